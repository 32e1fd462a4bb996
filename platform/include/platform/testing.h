// Test seams of the core: a pretended machine, and an allocator that counts and can refuse.
// Every setting is process-wide and stays until it is changed back. An area's own seams are in
// platform/testing/<area>.h.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace zul::testing {

// ---- The machine -------------------------------------------------------------------------------

/// Makes the core report these counts, sensible or not. The library reads them once, so follow
/// either call with frame::forget_topology().
void set_topology(int packages, int physical, int logical);
void reset_topology();

/// The processors that the cgroup quota would allow if /proc and /sys were below `root`; INT_MAX
/// when there is no quota.
int processor_quota_below(const char* root);

/// The answer of zul_serv_cpu_detect; 0 restores the real one.
void set_processor_code(int code);

/// The answer of zul_serv_tolan_cpu; true at first.
void set_tolan_cpu(bool tolan);

/// The two parts of zul_serv_cbwr_get's answer; false and 1 at first.
void set_strict_reproducibility(bool strict);
void set_reproducibility_code(int code);

/// Where verbose lines go; null or empty for standard output. The name is copied. Not to be called
/// while a line is being printed.
void set_verbose_file(const char* name);

// ---- The allocator -----------------------------------------------------------------------------

/// Refuses only the n-th allocation from now, counted from 1 over all threads; 0 switches this
/// off. A resize counts as an allocation.
void refuse_allocation(int64_t nth);
void refuse_all_allocations(bool refuse);

/// How many allocations the two switches above have refused since the process began.
int64_t refused_allocations();

/// How many allocations have been asked for since the process began, refused or not, counted as
/// refuse_allocation counts them.
int64_t allocations_asked();

/// The blocks not yet released, and the bytes asked for in them. Exact while no other thread is
/// allocating.
int64_t live_allocations();
int64_t live_bytes();

/// The highest live_bytes() since reset_peak_bytes(), whose first call starts the watch.
int64_t peak_bytes();
void reset_peak_bytes();

// ---- Message passing ---------------------------------------------------------------------------

/// Cuts every exchange with 64-bit counts into pieces of at most this many elements, as it
/// otherwise does only beyond the 32-bit range; 0 restores that.
void set_message_piece_limit(int64_t elements);

}  // namespace zul::testing

#pragma GCC visibility pop
