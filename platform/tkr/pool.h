// tkr's threads. Each has a slot, from 1 up, and a mailbox through which regions reach it.
//
// Threads start on demand and never end. Those below default_thread_count() are the *workers*,
// which help in any region; the others exist because a team needed them, and serve only teams.
#pragma once

namespace tkr::detail {

class Region;

namespace pool {

/// One more than the highest possible slot.
inline constexpr int capacity = 4096;

/// Invites the worker in `slot`, if it exists, is idle and the region admits it.
bool invite(Region& region, int slot);

/// Invites up to `count` idle workers, starting new ones if need be, and returns how many.
int invite_idle(Region& region, int count);

/// Takes back the region's invitations that have not been accepted, and returns how many.
int withdraw(Region& region);

/// Sets aside `count` threads and returns a handle for start_members(); 0 if they cannot be had.
int reserve(int count);

/// Sends the reserved threads to `team` as its members 1 to `count`.
void start_members(Region& team, int reserved, int count);

}  // namespace pool
}  // namespace tkr::detail
