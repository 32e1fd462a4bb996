// A saddle-point (KKT) system [[H, B^T], [B, 0]]: phase 13 with Bunch-Kaufman pivots and the
// matching of entry 12 on all of Zul's cores, beside MUMPS on the same symmetric indefinite matrix
// with its own pivoting on as many MPI processes as Zul has cores; and what the matching adds to
// the analysis.
//
// The case starts its own processes under mpiexec, all from this program. Rank 0 holds the
// matrix, runs Zul and tells the others when to join MUMPS. Between MUMPS's calls the others wait
// in a loop that sleeps, so that Zul's threads have every core to themselves.
#define OMPI_SKIP_MPICXX 1
#include <dmumps_c.h>
#include <mpi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/support/compare.h"
#include "bench/support/mpiexec.h"
#include "tests/solver/solver.h"
#include "tests/support/backward_error.h"
#include "tests/support/indefinite.h"
#include "zul/service.h"

extern char** environ;

namespace zul::bench {
namespace {

using namespace solver;
using namespace std::chrono_literals;

double seconds_of(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

SparseMatrix<double> as_sparse(const test::Csr<double>& a) {
    SparseMatrix<double> m(real_indefinite, a.rows);
    a.for_each([&](int64_t i, int64_t j, double value) { m.rows[i][j] = value; });
    return m;
}

/// What rank 0 tells the other processes.
enum Order : int { stop, mumps_solve };

/// Rank 0's side of an order. A nonblocking broadcast, as the others wait for it.
void order_all(int order) {
    MPI_Request request;
    MPI_Ibcast(&order, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    MPI_Wait(&request, MPI_STATUS_IGNORE);
}

/// The others' side: they look for the next order once a millisecond and sleep between.
int next_order() {
    int order = stop;
    MPI_Request request;
    MPI_Ibcast(&order, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    for (int done = 0;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return order;
        std::this_thread::sleep_for(1ms);
    }
}

/// MUMPS on all processes: symmetric indefinite, METIS ordering, no messages; the upper triangle,
/// b and x on rank 0.
struct Mumps {
    DMUMPS_STRUC_C id{};
    std::vector<int> rows, columns;
    std::vector<double> values, x;

    Mumps() {
        id.comm_fortran = int(MPI_Comm_c2f(MPI_COMM_WORLD));
        id.par = 1;
        id.sym = 2;
        id.job = -1;
        dmumps_c(&id);
        for (int k = 1; k <= 4; ++k) id.icntl[k - 1] = -1;
        id.icntl[6] = 5;
    }
    ~Mumps() {
        id.job = -2;
        dmumps_c(&id);
    }

    void hold(const test::Csr<double>& a) {
        a.for_each([&](int64_t i, int64_t j, double value) {
            if (j < i) return;
            rows.push_back(int(i + 1));
            columns.push_back(int(j + 1));
            values.push_back(value);
        });
        id.n = a.rows;
        id.nnz = int64_t(values.size());
        id.irn = rows.data();
        id.jcn = columns.data();
        id.a = values.data();
    }

    /// Analysis, factorization and solve in one call, on every process.
    void solve(const std::vector<double>& b) {
        x = b;
        id.nrhs = 1;
        id.lrhs = id.n;
        id.rhs = x.data();
        id.job = 6;
        dmumps_c(&id);
    }
};

void run_case(int processes) {
    // MUMPS starts on every process at once: the others then wait for orders, not in MUMPS.
    Mumps mumps;
    const int64_t constraints = size(50000, 500);
    const test::Kkt shape{.primal = 3 * constraints, .constraints = constraints, .coupling = 4};
    const test::Csr<double> a = test::kkt_matrix<double>(shape, false).matrix;
    const SparseMatrix<double> sparse = as_sparse(a);
    const std::vector<double> b = test::Random(3).vector<double>(a.rows);
    const std::string problem = "KKT of order " + std::to_string(a.rows);

    // The analysis alone, with and without the matching.
    double analysis[2] = {INFINITY, INFINITY};
    for (int round = 0; round < 3; ++round) {
        for (int matched : {0, 1}) {
            Solver<double> zul(sparse, {{entry_pivoting, 1}, {entry_scaling, matched}});
            analysis[matched] =
                std::min(analysis[matched], seconds_of([&] { zul.run(phase_analyse); }));
        }
    }

    Solver<double> zul(sparse, {{entry_pivoting, 1}, {entry_scaling, 1}});
    mumps.hold(a);
    int zul_error = 0;
    compare({.name = "phase 13 on a " + problem + ", entries 20 = 1 and 12 = 1, " +
                     std::to_string(zul_serv_get_max_threads()) + " threads",
             .peer = "MUMPS (symmetric indefinite, its own pivoting) on " +
                     std::to_string(processes) + " processes",
             .aim = 1.0,
             .run_zul =
                 [&] {
                     zul.run(phase_release);
                     zul.b = b;
                     zul.x.assign(b.size(), 0.0);
                     zul_error = zul.run(phase_analyse_factor_solve);
                 },
             .run_peer =
                 [&] {
                     order_all(mumps_solve);
                     mumps.solve(b);
                 },
             .agree = [&] { return zul_error == 0 && mumps.id.infog[0] == 0; }});
    order_all(stop);

    const double zul_error_norm = test::normwise_backward_error(sparse, zul.x, b);
    const double mumps_error_norm = test::normwise_backward_error(sparse, mumps.x, b);
    report("Zul error", zul_error, "");
    report("MUMPS INFOG(1)", mumps.id.infog[0], "");
    report("Zul backward error", zul_error_norm, "aim: no larger than MUMPS's");
    report("MUMPS backward error", mumps_error_norm, "");
    report("Zul backward error over MUMPS's", zul_error_norm / mumps_error_norm, "aim: at most 1");
    report("Zul perturbed pivots (entry 13)", zul.parameters[entry_perturbed_pivots], "");
    report("MUMPS perturbed pivots (INFOG(25))", mumps.id.infog[24], "");
    report("MUMPS delayed pivots (INFOG(13))", mumps.id.infog[12], "");
    report("Zul negative eigenvalues (entry 22)", zul.parameters[entry_negative_eigenvalues],
           "truth: " + std::to_string(shape.constraints));
    report("MUMPS negative pivots (INFOG(12))", mumps.id.infog[11],
           "truth: " + std::to_string(shape.constraints));
    report("analysis with the matching over without", analysis[1] / analysis[0],
           "aim: at most 1.5");
}

/// This program again under mpiexec on `processes` processes, running this case alone. MUMPS's
/// BLAS takes one thread a process; Zul's thread count reads neither variable.
bool run_under_mpiexec(int processes) {
    std::vector<std::string> words = mpiexec_words(ZUL_MPIEXEC, processes);
    if (words.empty()) return false;
    words.push_back("kkt");
    if (tiny()) words.push_back("--tiny");
    std::vector<std::string> variables{"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"};
    for (char** variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "OPENBLAS_NUM_THREADS=", 21) != 0 &&
            std::strncmp(*variable, "OMP_NUM_THREADS=", 16) != 0) {
            variables.push_back(*variable);
        }
    }
    std::vector<char*> argv, envp;
    for (std::string& word : words) argv.push_back(word.data());
    for (std::string& variable : variables) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ZUL_BENCH(kkt) {
    if (!std::getenv("OMPI_COMM_WORLD_SIZE")) {
        const int cores = zul_serv_get_max_threads();
        if (!run_under_mpiexec(int(size(cores, std::min(cores, 2))))) std::exit(1);
        return;
    }
    MPI_Init(nullptr, nullptr);
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (rank == 0) {
        run_case(processes);
    } else {
        Mumps mumps;
        while (next_order() == mumps_solve) mumps.solve({});
    }
    MPI_Finalize();
}

}  // namespace
}  // namespace zul::bench
