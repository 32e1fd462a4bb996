// Groups of processes for the distributed tests. Under mpiexec the world is split into groups of
// each size up to the world's; alone, the one group is the handle -1, which needs no MPI.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/cluster/communicator.h"
#include "platform/solver/builds.h"
#include "platform/solver/codes.h"
#include "tests/support/sparse.h"

namespace zul::test {

constexpr bool solver_complex(int64_t type) { return solver::is_complex(type); }

using solver::for_width;

/// What a body sees of its group.
struct Group {
    int32_t handle;
    int rank, size;
    bool root() const { return rank == 0; }
};

/// Runs body on every process of each group: handle -1 first, then groups of 1 .. world size
/// (or the sizes given). Processes outside a group wait at the end.
void for_each_group(const std::function<void(const Group&)>& body,
                    std::initializer_list<int> sizes = {});

/// Whether the world has several processes.
bool under_mpi();

/// Where the next new communicators of this process go in MPI's handle table: the same before and
/// after a call that leaves no communicator behind. Collective; -1 without MPI.
int free_communicator_slot(const Group& group);

/// The sum over the group, for checks that all processes must agree on.
int64_t group_sum(const Group& group, int64_t value);

}  // namespace zul::test
