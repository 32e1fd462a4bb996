// The processors this process may use, as Linux describes them.
#pragma once

namespace zul::platform {

/// The logical processors within the affinity mask and the cgroup quota, or those that ZUL_TOPOLOGY
/// states; at least 1. Read once, and not affected by testing::set_topology.
int usable_processors();

}  // namespace zul::platform
