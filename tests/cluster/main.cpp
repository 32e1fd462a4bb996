// Starts MPI when the program runs under mpiexec; every process runs every test, and the exit
// code fails when any process failed.
// The C interface alone.
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/services.h"
#include "tests/cluster/cluster.h"
#include "tests/support/machine.h"
#include "tests/support/seed.h"

#if defined(__SANITIZE_ADDRESS__)
// Open MPI closes some of the components that it opens while it starts, and what they allocated
// and kept is then found lost with no module to name in a suppression. Here nothing is unloaded,
// so that each such leak is told by the module that made it.
extern "C" __attribute__((visibility("default"))) int dlclose(void*) { return 0; }
#endif

namespace zul::test {
namespace {

bool started = false;

/// A process that missed ZUL_TEST_PROCESSOR or ZUL_TEST_SEED would run other roads or draws than
/// its peers, and their exchanges would fail far from the cause.
void check_same_environment() {
    const long long mine[2] = {zul_serv_cpu_detect(), static_cast<long long>(seed_shift())};
    long long low[2], high[2];
    MPI_Allreduce(mine, low, 2, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(mine, high, 2, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
    if (low[0] == high[0] && low[1] == high[1]) return;
    std::fprintf(stderr, "ZUL_TEST_PROCESSOR or ZUL_TEST_SEED differs between the processes\n");
    MPI_Abort(MPI_COMM_WORLD, 2);
}

}  // namespace

bool under_mpi() { return started; }

void for_each_group(const std::function<void(const Group&)>& body,
                    std::initializer_list<int> sizes) {
    body({-1, 0, 1});
    if (!started) return;
    int world_rank = 0, world_size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &world_size);
    std::vector<int> wanted(sizes);
    if (wanted.empty()) {
        for (int size = 1; size <= world_size; ++size) wanted.push_back(size);
    }
    for (int size : wanted) {
        if (size > world_size) continue;
        MPI_Comm group;
        MPI_Comm_split(MPI_COMM_WORLD, world_rank < size ? 0 : MPI_UNDEFINED, world_rank, &group);
        if (group != MPI_COMM_NULL) {
            SCOPED_TRACE(::testing::Message() << "group of " << size);
            body({MPI_Comm_c2f(group) + 1, world_rank, size});
            MPI_Comm_free(&group);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

int free_communicator_slot(const Group& group) {
    if (!started || group.handle == -1) return -1;
    // Open MPI hands a new communicator the lowest free slot of its handle table. A communicator
    // left behind takes one of the lowest free slots, so it moves the eighth of them up.
    MPI_Comm probes[8];
    int slot = 0;
    for (MPI_Comm& probe : probes) {
        MPI_Comm_dup(MPI_Comm_f2c(group.handle - 1), &probe);
        slot = std::max(slot, MPI_Comm_c2f(probe));
    }
    for (MPI_Comm& probe : probes) MPI_Comm_free(&probe);
    return slot;
}

int64_t group_sum(const Group& group, int64_t value) {
    const cluster::Communicator<int64_t> comm(group.handle);
    return comm.sum(value);
}

}  // namespace zul::test

int main(int argc, char** argv) {
    zul::test::take_environment();
    testing::InitGoogleTest(&argc, argv);
    // Open MPI sets this in every process it starts.
    if (std::getenv("OMPI_COMM_WORLD_SIZE")) {
        MPI_Init(&argc, &argv);
        zul::test::started = true;
        zul::test::check_same_environment();
    }
    int failed = RUN_ALL_TESTS();
    if (zul::test::started) {
        int any = 0;
        MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        failed = any;
        MPI_Finalize();
    }
    return failed;
}
