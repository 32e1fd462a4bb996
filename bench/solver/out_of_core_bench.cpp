// The factor out of core: road 3 beside road 0 in memory, road 0 out of core and MUMPS out of
// core, on the Laplacian of a cube. Each case runs in a process of its own, so that its peak
// resident memory is its own; it reports that peak, the bytes it read and wrote, and its times.
#define OMPI_SKIP_MPICXX 1
#include <dmumps_c.h>
#include <mpi.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bench/solver/cube.h"
#include "bench/support/compare.h"
#include "platform/testing/solver.h"

namespace zul::bench {
namespace {

using namespace solver;

constexpr int64_t limit_mib = 400;

/// What a case measured in its process.
struct Measured {
    double factor_seconds = 0;
    double solve_seconds[2] = {};  ///< For one and for sixteen columns.
    double peak_mib = 0;           ///< Resident, above what the matrix and b needed.
    double read_mib = 0, written_mib = 0;
    double residual = 0;
    bool good = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double resident_peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

/// Bytes that the process has moved through read and write calls.
std::pair<double, double> moved_mib() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0, read = 0, written = 0;
    while (io >> key >> value) {
        if (key == "rchar:") read = value;
        if (key == "wchar:") written = value;
    }
    return {read / (1 << 20), written / (1 << 20)};
}

/// Runs `measure` in a child process and gives what it measured.
Measured in_own_process(const std::function<void(Measured&)>& measure) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Measured m;
        measure(m);
        const ssize_t sent = write(channel[1], &m, sizeof m);
        _exit(sent == sizeof m ? 0 : 1);
    }
    close(channel[1]);
    Measured m;
    const bool received = read(channel[0], &m, sizeof m) == sizeof m;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) m.good = false;
    return m;
}

/// max |A x - b| / (|A| |x|) over the entries, with A the cube's operator (6 on the diagonal).
double residual_of(int64_t side, const std::vector<double>& x, const std::vector<double>& b) {
    const int64_t n = side * side * side;
    double worst = 0, x_max = 0;
    for (double v : x) x_max = std::max(x_max, std::abs(v));
    for (int64_t i = 0; i < n; ++i) {
        double sum = 6 * x[i];
        for (int64_t stride : {int64_t{1}, side, side * side}) {
            if (i / stride % side != 0) sum -= x[i - stride];
            if (i / stride % side != side - 1) sum -= x[i + stride];
        }
        worst = std::max(worst, std::abs(sum - b[i]));
    }
    return worst / (12 * x_max);
}

/// The direct solver on a road: analysis, factorization, and solves of 1 and 16 columns.
void measure_zul(int64_t side, Settings settings, Measured& m) {
    settings.push_back({entry_zero_based, 1});
    Solver<double> solver(cube_operator(real_positive_definite, side), settings);
    const int64_t n = solver.matrix.n;
    solver.b.assign(16 * n, 1.0);
    solver.x.assign(16 * n, 0.0);
    const double base = resident_peak_mib();
    const auto [read_before, written_before] = moved_mib();
    bool good = solver.run(phase_analyse) == 0;
    auto start = std::chrono::steady_clock::now();
    good &= solver.run(phase_factor) == 0;
    m.factor_seconds = seconds_since(start);
    const testing::PanelStoreTraffic schedule =
        testing::panel_store_traffic<int32_t>(solver.handle);
    if (schedule.tree_levels > 0) {
        std::printf("  windowed: %ld levels, %ld groups, %ld branches, %ld runs\n",
                    long(schedule.tree_levels), long(schedule.level_groups),
                    long(schedule.branches), long(schedule.runs));
        std::fflush(stdout);  // This process ends without flushing.
    }
    for (int k = 0; k < 2; ++k) {
        solver.nrhs = k == 0 ? 1 : 16;
        start = std::chrono::steady_clock::now();
        good &= solver.run(phase_solve) == 0;
        m.solve_seconds[k] = seconds_since(start);
    }
    m.residual = residual_of(side, solver.x, solver.b);
    const auto [read_after, written_after] = moved_mib();
    m.read_mib = read_after - read_before;
    m.written_mib = written_after - written_before;
    m.peak_mib = resident_peak_mib() - base;
    m.good = good && m.residual < 1e-10;
}

/// MUMPS with its factor out of core, on the upper triangle by one-based coordinates.
void measure_mumps(int64_t side, Measured& m) {
    const SparseMatrix<double> a = cube_operator(real_positive_definite, side);
    std::vector<int> rows, columns;
    std::vector<double> values;
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : a.rows[i]) {
            if (j < i) continue;
            rows.push_back(i + 1);
            columns.push_back(j + 1);
            values.push_back(value);
        }
    }
    std::vector<double> b(16 * a.order(), 1.0), x;
    int argc = 0;
    char** argv = nullptr;
    MPI_Init(&argc, &argv);
    DMUMPS_STRUC_C id{};
    id.comm_fortran = int(MPI_Comm_c2f(MPI_COMM_WORLD));
    id.par = 1;
    id.sym = 1;
    id.job = -1;
    dmumps_c(&id);
    for (int k = 1; k <= 4; ++k) id.icntl[k - 1] = -1;  // No messages.
    id.icntl[6] = 5;                                    // METIS.
    id.icntl[21] = 1;                                   // The factor out of core.
    const char* folder = std::getenv("TMPDIR");
    std::snprintf(id.ooc_tmpdir, sizeof id.ooc_tmpdir, "%s", folder ? folder : "/tmp");
    id.n = int(a.order());
    id.nnz = int64_t(values.size());
    id.irn = rows.data();
    id.jcn = columns.data();
    id.a = values.data();
    const double base = resident_peak_mib();
    const auto [read_before, written_before] = moved_mib();
    id.job = 1;
    dmumps_c(&id);
    auto start = std::chrono::steady_clock::now();
    id.job = 2;
    dmumps_c(&id);
    m.factor_seconds = seconds_since(start);
    bool good = id.infog[0] == 0;
    for (int k = 0; k < 2; ++k) {
        x = b;
        id.nrhs = k == 0 ? 1 : 16;
        id.lrhs = id.n;
        id.rhs = x.data();
        id.job = 3;
        start = std::chrono::steady_clock::now();
        dmumps_c(&id);
        m.solve_seconds[k] = seconds_since(start);
        good &= id.infog[0] == 0;
    }
    m.residual = residual_of(side, x, b);
    const auto [read_after, written_after] = moved_mib();
    m.read_mib = read_after - read_before;
    m.written_mib = written_after - written_before;
    m.peak_mib = resident_peak_mib() - base;
    id.job = -2;
    dmumps_c(&id);
    MPI_Finalize();
    m.good = good && m.residual < 1e-10;
}

void print(const std::string& name, const Measured& m) {
    std::printf(
        "%-40s %s  factor %8.2f s  solve %7.2f s (1) %7.2f s (16)  peak %8.0f MiB  "
        "read %9.0f MiB  written %8.0f MiB\n",
        name.c_str(), m.good ? "ok    " : "FAILED", m.factor_seconds, m.solve_seconds[0],
        m.solve_seconds[1], m.peak_mib, m.read_mib, m.written_mib);
    if (!m.good) std::exit(1);
}

ZUL_BENCH(out_of_core) {
    const int64_t side = size(80, 12);
    const std::string problem = " on " + std::to_string(side) + "^3";
    const int limit = int(tiny() ? 1 : limit_mib);

    const Measured road3 = in_own_process([&](Measured& m) {
        measure_zul(side, {{entry_road, road_out_of_core}, {entry_memory_limit, limit}}, m);
    });
    print("road 3" + problem, road3);
    const Measured memory = in_own_process([&](Measured& m) { measure_zul(side, {}, m); });
    print("road 0 in memory" + problem, memory);
    const Measured chunks = in_own_process([&](Measured& m) {
        measure_zul(side, {{entry_out_of_core, 1}, {entry_memory_limit, limit}}, m);
    });
    print("road 0 out of core" + problem, chunks);
    const Measured mumps = in_own_process([&](Measured& m) { measure_mumps(side, m); });
    print("MUMPS out of core" + problem, mumps);

    report("road 3: peak over the limit, MiB", road3.peak_mib - limit, "aim: at most 300");
    report("road 3: peak over road 0's in memory", road3.peak_mib / memory.peak_mib,
           "aim: at most 1/3");
    report("road 3: factorization time over road 0's in memory",
           road3.factor_seconds / memory.factor_seconds, "aim: at most 3");
    report("road 3: factorization time over MUMPS out of core",
           road3.factor_seconds / mumps.factor_seconds, "aim: at most 1.5");
    report("road 3: factorization time over road 0 out of core",
           road3.factor_seconds / chunks.factor_seconds, "for comparison");
}

}  // namespace
}  // namespace zul::bench
