// How many workers a call may use.
#pragma once

#include "zul/service.h"

namespace zul::frame {

/// The calling thread's override when it has one, else topology_threads(). At least 1.
int max_threads();

/// Packages times cores per package, whatever the override. At least 1.
int topology_threads();

/// Sets the calling thread's override for a scope. A task body that calls back into the library
/// holds a `ThreadOverride sequential(1)`.
class ThreadOverride {
public:
    [[nodiscard]] explicit ThreadOverride(int count)
        : previous_(zul_serv_set_num_threads_local(count)) {}
    ~ThreadOverride() { zul_serv_set_num_threads_local(previous_); }

    ThreadOverride(const ThreadOverride&) = delete;
    ThreadOverride& operator=(const ThreadOverride&) = delete;

private:
    int previous_;
};

/// Makes the next query read the topology and the environment again. For tests, while no other
/// thread is inside the library.
void forget_topology();

}  // namespace zul::frame
