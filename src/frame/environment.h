// The threading variables of the environment. They are recorded, and change no thread count.
#pragma once

namespace zul::frame {

struct Environment {
    static constexpr int unset = -1;

    int threads = unset;       ///< ZUL_NUM_THREADS, else the domain list's ZUL_DOMAIN_ALL.
    int stripes = unset;       ///< ZUL_NUM_STRIPES.
    int blas_threads = unset;  ///< These four come from ZUL_DOMAIN_NUM_THREADS.
    int fft_threads = unset;
    int vml_threads = unset;
    int quarven_threads = unset;
    int dynamic = unset;             ///< ZUL_DYNAMIC.
    int omp_threads = unset;         ///< OMP_NUM_THREADS.
    int processes_per_node = unset;  ///< As processes_per_node() gives it.
    int mpi_thread_level = unset;    ///< Q_MPI_THREAD_LEVEL.
};

/// Parses the variables as they stand now.
Environment read_environment();

/// The MPI processes on this node, from the first launcher variable that states them, or
/// Environment::unset. The first answer is kept.
int processes_per_node();

/// Drops that answer; see forget_topology().
void forget_processes_per_node();

}  // namespace zul::frame
