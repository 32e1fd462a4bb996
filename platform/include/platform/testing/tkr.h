// Test seams of the task layer.
#pragma once

#include "platform/tkr.h"

namespace tkr::testing {

/// While set, no thread can be created. Threads that exist go on working, so a test that wants
/// none at all runs in a forked child; a team of more than max_slots() members fails anywhere.
TKR_API void refuse_new_threads(bool refuse) noexcept;

/// While set, every team of two or more fails, as if its threads could not be had.
TKR_API void refuse_teams(bool refuse) noexcept;

/// While set, TaskGroup::run finds no memory for its task.
TKR_API void refuse_task_memory(bool refuse) noexcept;

}  // namespace tkr::testing
