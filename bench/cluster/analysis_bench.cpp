// Phase 11 of the distributed solver on 4 processes, beside the analysis of MUMPS on the same
// processes, and its factor's entries beside CHOLMOD's with METIS.
//
// The program starts its own processes. Rank 0 runs the cases; the others wait for its orders,
// so that every collective call is made the same number of times everywhere.
#include <dmumps_c.h>
#include <mpi.h>
#include <suitesparse/cholmod.h>
#include <unistd.h>

#include <dlfcn.h>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/mpiexec.h"
#include "platform/testing.h"
#include "tests/support/sparse.h"
#include "zul/cluster.h"

namespace zul::bench {
namespace {

// Start launches this many processes, and Problem::make divides the rows by it rather than by the
// communicator's size, so the two must stay equal.
constexpr int processes = 4;

/// What rank 0 asks of all processes.
enum Order : int {
    // Ends the waiting loop in Start. Both receivers test for it before they call obey.
    stop,
    zul_analyse,
    zul_release,
    mumps_start,
    mumps_analyse,
    mumps_end,
    panels_analyse,
    rows_analyse,
    // Factor and solve keep the road that the last analysis set, so these two orders serve the row
    // road as well.
    panels_factor,
    panels_solve,
    mumps_factor,
    mumps_solve,
    // Rank 0 alone, with the handle -1; the others do nothing.
    alone_analyse,
    // Needs alone_analyse first, which fills the separate handle.
    alone_factor,
    alone_release,
    // The memory that Zul holds: the watch starts, and later rank 0 takes the largest peak.
    memory_watch,
    memory_peak,
    // Phase 13 with one right-hand side: on all processes, on rank 0 alone, and MUMPS's job 6.
    panels_whole,
    rows_whole,
    alone_panels_whole,
    alone_rows_whole,
    mumps_whole,
};

/// The right-hand sides of the solves.
constexpr int solve_columns = 32;

/// A grid Laplacian, its upper triangle (type 2), with each process's rows. Negative dimensions
/// ask for an unsymmetric matrix of the same pattern, whole (type 11).
struct Problem {
    int side = 0, dimensions = 0;
    int32_t type = 2;
    test::Csr<double, int32_t> matrix;
    // One-based and inclusive; 1 to 0 is an empty range until make runs.
    int32_t first = 1, last = 0;

    // Each process builds the whole matrix, and only the range of rows differs between them.
    void make(int new_side, int new_dimensions) {
        // Orders arrive inside timed runs, so an unchanged problem must cost nothing here.
        if (side == new_side && dimensions == new_dimensions) return;
        side = new_side;
        dimensions = new_dimensions;
        type = dimensions < 0 ? 11 : 2;
        // A third extent of 1 makes the grid flat, so 2 dimensions give side * side rows and 3
        // give side cubed.
        matrix = test::laplacian<double, int32_t>(side, side, std::abs(dimensions) == 3 ? side : 1);
        if (type == 2) {
            matrix = matrix.upper();
        } else {
            // A flow along the numbering: the entries after the diagonal weigh more.
            for (int32_t i = 0; i < matrix.rows; ++i) {
                for (int32_t k = matrix.start[i]; k < matrix.start[i + 1]; ++k) {
                    // An off-diagonal pair v, v becomes 1.25 v above and 0.75 v below the
                    // diagonal: the pattern stays symmetric, the values do not.
                    if (matrix.index[k] != i) matrix.values[k] *= matrix.index[k] > i ? 1.25 : 0.75;
                }
            }
        }
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        // For 10 rows on 4 processes the ranges are 1-2, 3-5, 6-7 and 8-10: no gap and no overlap.
        // The product is taken in 64 bits so that it cannot overflow.
        first = int32_t(int64_t{rank} * matrix.rows / processes + 1);
        last = int32_t(int64_t{rank + 1} * matrix.rows / processes);
    }
};

// The state of one process, kept between orders. Rank 0 broadcasts an order, every process passes
// it to obey, and the calls of both solvers work on these members. An analysis must come before a
// factorization and that before a solve, since each phase continues from the handle or the MUMPS
// instance that the last one left.
struct Processes {
    Problem problem;
    // Starts as all null pointers and must be passed unchanged from the analysis to the release.
    void* handle[64] = {};
    std::vector<int32_t> order;
    // The status of the latest Zul call other than a release; the checks read rank 0's copy.
    int32_t error = 0;
    DMUMPS_STRUC_C mumps{};
    // MUMPS is given pointers into these and into `values`, so they must stay untouched while the
    // instance is in use.
    std::vector<int32_t> rows, columns;

    void analyse_with_zul() {
        const Problem& p = problem;
        std::vector<int32_t> parameters(64, 0), row_pointer, local_columns;
        parameters[34] = 1;  // zero-based
        parameters[39] = 1;  // rows by process
        // The bounds are one-based although the row pointers and columns are zero-based.
        parameters[40] = p.first;
        parameters[41] = p.last;
        parameters[60] = 1;  // the order into x
        // Local row pointers must start at 0, so the entries before this process's first row are
        // subtracted, and the arrays passed below are moved on by as much.
        const int32_t begin = p.matrix.start[p.first - 1];
        // The bound is inclusive because n rows need n + 1 pointers: for rows 3 to 5 it pushes
        // four, from start[2] to start[5].
        for (int32_t row = p.first - 1; row <= p.last; ++row) {
            row_pointer.push_back(p.matrix.start[row] - begin);
        }
        // Every process makes room for the whole order, not just for its own rows.
        order.assign(p.matrix.rows, 0);
        // The type is fixed at 2, so this call is for problems with positive dimensions, as
        // run_grid makes them.
        const int32_t one = 1, type = 2, phase = 11, n = p.matrix.rows;
        const int32_t comm = MPI_Comm_c2f(MPI_COMM_WORLD) + 1;
        zul_ksv_lp64_cquarven(handle, &one, &one, &type, &phase, &n, p.matrix.values.data() + begin,
                              row_pointer.data(), p.matrix.index.data() + begin, nullptr, nullptr,
                              parameters.data(), nullptr, nullptr, order.data(), &comm, &error);
    }
    // The panel road (or the row road), with the matrix, b and x on rank 0; alone, rank 0 by
    // itself with its own handle.
    std::vector<double> b, x;
    // Set by the orders that analyse or run phase 13 and read by each later call; 1 is the panel
    // road, 0 the row road.
    int32_t road = 1;
    // A second handle lets rank 0's own factorization exist beside the shared one, as
    // run_rows_scaling needs.
    void* alone_handle[64] = {};
    void call_panels(int32_t phase, bool alone = false) {
        const Problem& p = problem;
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        // The lone call is not collective, so the other ranks go straight back to wait for the
        // next order.
        if (alone && rank != 0) return;
        std::vector<int32_t> parameters(64, 0);
        parameters[34] = 1;  // zero-based
        parameters[63] = road;
        const int32_t one = 1, type = p.type, n = p.matrix.rows,
                      nrhs = phase == 13 ? 1 : solve_columns;
        const int32_t comm = alone ? -1 : MPI_Comm_c2f(MPI_COMM_WORLD) + 1;
        // Only the phases that solve need b and x. For side 60 and 32 columns each has 216,000 *
        // 32 = 6,912,000 entries. They are refilled at each solve, as solve_with_mumps refills its
        // own.
        if (rank == 0 && (phase == 33 || phase == 13)) {
            b.assign(int64_t{n} * nrhs, 1.0);
            x.assign(b.size(), 0.0);
        }
        const bool root = rank == 0;
        // Only rank 0 passes the matrix, b and x; the other ranks give null pointers.
        zul_ksv_lp64_cquarven(
            alone ? alone_handle : handle, &one, &one, &type, &phase, &n,
            root ? p.matrix.values.data() : nullptr, root ? p.matrix.start.data() : nullptr,
            root ? p.matrix.index.data() : nullptr, nullptr, &nrhs, parameters.data(), nullptr,
            root ? b.data() : nullptr, root ? x.data() : nullptr, &comm, &error);
    }

    void release_zul(bool alone = false) {
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        if (alone && rank != 0) return;
        const int32_t phase = -1, comm = alone ? -1 : MPI_Comm_c2f(MPI_COMM_WORLD) + 1;
        // Kept apart from `error`, so that a release does not overwrite the status that a check
        // reads.
        int32_t ignored = 0;
        zul_ksv_lp64_cquarven(alone ? alone_handle : handle, nullptr, nullptr, nullptr, &phase,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &comm, &ignored);
    }

    // MUMPS, symmetric positive definite, with each process's entries.
    void start_mumps() {
        // Drops whatever the structure held, so a running instance must be ended first.
        mumps = {};
        // 0 means unsymmetric, 1 symmetric positive definite.
        mumps.sym = problem.type == 11 ? 0 : 1;
        // Rank 0 takes part in the work as well as directing it.
        mumps.par = 1;
        // Job -1 creates the instance and fills in default controls, so the icntl settings must
        // come after this call.
        mumps.job = -1;
        mumps.comm_fortran = MPI_Comm_c2f(MPI_COMM_WORLD);
        dmumps_c(&mumps);
        mumps_running = true;
        // MUMPS numbers its controls from 1, hence k - 1. Negative units silence its three output
        // streams, and the next line sets the print level to 0.
        for (int k : {1, 2, 3}) mumps.icntl[k - 1] = -1;
        mumps.icntl[3] = 0;
        mumps.icntl[17] = 3;  // distributed entries
        const Problem& p = problem;
        rows.clear();
        columns.clear();
        for (int32_t row = p.first - 1; row < p.last; ++row) {
            for (int32_t k = p.matrix.start[row]; k < p.matrix.start[row + 1]; ++k) {
                // MUMPS counts rows and columns from 1, the matrix from 0. For type 2 only the
                // upper triangle is passed, as a symmetric MUMPS problem wants one triangle.
                rows.push_back(row + 1);
                columns.push_back(p.matrix.index[k] + 1);
            }
        }
        mumps.n = p.matrix.rows;
        mumps.nnz_loc = int64_t(rows.size());
        mumps.irn_loc = rows.data();
        mumps.jcn_loc = columns.data();
        // The same range of entries as the loop above, in the same order, so values[i] belongs to
        // rows[i] and columns[i].
        values.assign(p.matrix.values.begin() + p.matrix.start[p.first - 1],
                      p.matrix.values.begin() + p.matrix.start[p.last]);
        mumps.a_loc = values.data();
    }
    std::vector<double> values, mumps_rhs;
    void factor_with_mumps() {
        mumps.job = 2;
        dmumps_c(&mumps);
    }
    // Job 3 solves with an existing factorization; job 6 does analysis, factorization and solve in
    // one call.
    void solve_with_mumps(int job = 3, int nrhs = solve_columns) {
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        if (rank == 0) {
            // MUMPS overwrites the right-hand side with the solution, so the ones must be written
            // again before each solve. Afterwards this vector is what the checks compare with x.
            mumps_rhs.assign(int64_t{problem.matrix.rows} * nrhs, 1.0);
            mumps.rhs = mumps_rhs.data();
            mumps.nrhs = nrhs;
            mumps.lrhs = problem.matrix.rows;
        }
        mumps.job = job;
        dmumps_c(&mumps);
    }
    void analyse_with_mumps() {
        mumps.job = 1;
        dmumps_c(&mumps);
    }
    void end_mumps() {
        // Lets reset_peer give mumps_end before any instance was started.
        if (!mumps_running) return;
        mumps.job = -2;
        dmumps_c(&mumps);
        mumps_running = false;
    }
    bool mumps_running = false;

    // The bytes that Zul holds beyond those at the watch's start; rank 0 takes the largest.
    int64_t watched_from = 0, largest_peak = 0;
    void watch_memory() {
        // The peak is brought down first, so that take_peak sees only what was reached after this
        // point.
        testing::reset_peak_bytes();
        watched_from = testing::live_bytes();
    }
    void take_peak() {
        const int64_t own = testing::peak_bytes() - watched_from;
        // Collective, so every process must take part, even when rank 0 worked alone. The maximum
        // arrives on rank 0 only.
        MPI_Reduce(&own, &largest_peak, 1, MPI_INT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
    }

    void obey(int order_code) {
        switch (order_code) {
            case zul_analyse:
                analyse_with_zul();
                break;
            case zul_release:
                release_zul();
                break;
            case mumps_start:
                start_mumps();
                break;
            case mumps_analyse:
                analyse_with_mumps();
                break;
            case mumps_end:
                end_mumps();
                break;
            case panels_analyse:
                road = 1;
                call_panels(11);
                break;
            case rows_analyse:
                road = 0;
                call_panels(11);
                break;
            case panels_factor:
                call_panels(22);
                break;
            case panels_solve:
                call_panels(33);
                break;
            case mumps_factor:
                factor_with_mumps();
                break;
            case mumps_solve:
                solve_with_mumps();
                break;
            case alone_analyse:
                // The lone analysis takes the row road, and alone_factor then keeps it.
                road = 0;
                call_panels(11, true);
                break;
            case alone_factor:
                call_panels(22, true);
                break;
            case alone_release:
                release_zul(true);
                break;
            case memory_watch:
                watch_memory();
                break;
            case memory_peak:
                take_peak();
                break;
            case panels_whole:
            case rows_whole:
                // Phase 13 includes the analysis, so the road is chosen here instead of by an
                // earlier order.
                road = order_code == panels_whole ? 1 : 0;
                call_panels(13);
                break;
            case alone_panels_whole:
            case alone_rows_whole:
                road = order_code == alone_panels_whole ? 1 : 0;
                call_panels(13, true);
                break;
            case mumps_whole:
                solve_with_mumps(6, 1);
                break;
            default:
                break;
        }
    }
};

// Built on first use, so it does not depend on the order in which static objects are initialized;
// the waiting loop runs before main.
Processes& world() {
    static Processes processes_here;
    return processes_here;
}

/// Rank 0 names the order and the problem; every process carries it out.
void order_all(int code, int side = 0, int dimensions = 0) {
    int message[3] = {code, side, dimensions};
    MPI_Bcast(message, 3, MPI_INT, 0, MPI_COMM_WORLD);
    // Returns before touching world(): at exit rank 0's static Processes is already destroyed when
    // the handler sends this order, since it was built after the handler was registered.
    if (message[0] == stop) return;
    world().problem.make(message[1], message[2]);
    world().obey(message[0]);
}

/// The factor's entries in the order `position` (null: METIS), by CHOLMOD's count.
double factor_entries(const test::Csr<double, int32_t>& upper, const int32_t* position) {
    cholmod_common common;
    cholmod_start(&common);
    // CHOLMOD would otherwise be free to try several orderings and keep the best; this holds it to
    // the one chosen below.
    common.nmethods = 1;
    common.method[0].ordering = position ? CHOLMOD_GIVEN : CHOLMOD_METIS;
    common.supernodal = CHOLMOD_SIMPLICIAL;
    // cholmod_sparse holds non-const pointers, so it gets a copy that it may point into.
    test::Csr<double, int32_t> copy = upper;
    cholmod_sparse a{};
    a.nrow = a.ncol = copy.rows;
    a.nzmax = copy.values.size();
    a.p = copy.start.data();
    a.i = copy.index.data();
    a.x = copy.values.data();
    // CHOLMOD stores by columns. The rows of the upper triangle read as columns are the lower
    // triangle of the same symmetric matrix, hence -1.
    a.stype = -1;
    a.xtype = CHOLMOD_REAL;
    a.sorted = a.packed = true;
    // A null position gives an empty range, and then no permutation is passed.
    std::vector<int32_t> given(position, position ? position + copy.rows : position);
    cholmod_factor* factor =
        cholmod_analyze_p(&a, position ? given.data() : nullptr, nullptr, 0, &common);
    // The symbolic analysis alone gives the count, with no numeric factorization. Without a factor
    // the result is -1.
    const double entries = factor ? common.lnz : -1;
    cholmod_free_factor(&factor, &common);
    cholmod_finish(&common);
    return entries;
}

void run_grid(int side, int dimensions) {
    const std::string problem = std::to_string(side) + (dimensions == 3 ? "^3" : "^2") + " grid";
    // Rank 0 builds its matrix before any timing; the other processes build theirs on the first
    // order.
    world().problem.make(side, dimensions);
    compare({.name = "phase 11 on " + std::to_string(processes) + " processes, " + problem,
             .peer = "MUMPS analysis",
             .aim = 0.5,
             .run_zul = [&] { order_all(zul_analyse, side, dimensions); },
             .run_peer = [&] { order_all(mumps_analyse, side, dimensions); },
             .agree = [&] { return world().error == 0 && world().mumps.infog[0] == 0; },
             .reset_zul = [&] { order_all(zul_release, side, dimensions); },
             .reset_peer =
                 [&] {
                     // Analysis needs a fresh instance, and making one here keeps that cost out of
                     // run_peer.
                     order_all(mumps_end, side, dimensions);
                     order_all(mumps_start, side, dimensions);
                 },
             .rounds = 2});
    // `order` still holds the result of the last analysis on rank 0. A count of 12 million against
    // 10 million would be reported as 1.2.
    const double ours = factor_entries(world().problem.matrix, world().order.data());
    const double metis = factor_entries(world().problem.matrix, nullptr);
    report("factor entries over CHOLMOD's with METIS, " + problem, ours / metis,
           "aim: at most 1.5");
    order_all(zul_release, side, dimensions);
    order_all(mumps_end, side, dimensions);
}

/// Factorization and a solve of 32 columns on a road, beside MUMPS on the same processes.
void run_panels(int side, int type, int road = 1) {
    // The sign carries the type to every process, because an order holds only a side and
    // dimensions.
    const int d = type == 11 ? -3 : 3;
    const std::string problem = std::to_string(side) + "^3 grid, type " + std::to_string(type);
    const std::string name = road == 1 ? "panel road" : "row road";
    world().problem.make(side, d);
    // Both analyses are done before compare, so the first comparison covers the factorizations
    // alone.
    order_all(road == 1 ? panels_analyse : rows_analyse, side, d);
    order_all(mumps_start, side, d);
    order_all(mumps_analyse, side, d);
    compare(
        {.name = name + " factorization on " + std::to_string(processes) + " processes, " + problem,
         .peer = "MUMPS factorization",
         .aim = 0.6,
         .run_zul = [&] { order_all(panels_factor, side, d); },
         .run_peer = [&] { order_all(mumps_factor, side, d); },
         .agree = [&] { return world().error == 0 && world().mumps.infog[0] == 0; },
         .rounds = 1});
    // Uses the factors that the comparison above left in both solvers, so the two must stay in
    // this order.
    compare({.name = name + " solve of 32 columns, " + problem,
             .peer = "MUMPS solve",
             .aim = 0.6,
             .run_zul = [&] { order_all(panels_solve, side, d); },
             .run_peer = [&] { order_all(mumps_solve, side, d); },
             .agree =
                 [&] {
                     // Both solve A x = 1.
                     double largest = 0;
                     // x and mumps_rhs both hold 32 columns of n entries one after another, so
                     // equal indices mean the same unknown.
                     for (size_t i = 0; i < world().x.size(); ++i) {
                         largest = std::max(largest, std::abs(world().x[i] - world().mumps_rhs[i]));
                     }
                     return world().error == 0 && world().mumps.infog[0] == 0 && largest < 1e-6;
                 },
             .rounds = 1});
    order_all(zul_release, side, d);
    order_all(mumps_end, side, d);
}

/// The row road on four processes beside rank 0 alone: the factorization's speed-up, and the
/// largest peak of memory that a process of the four holds over that of the one, from the
/// analysis to the end of the factorization.
void run_rows_scaling(int side, int type) {
    const int d = type == 11 ? -3 : 3;
    const std::string problem = std::to_string(side) + "^3 grid, type " + std::to_string(type);
    world().problem.make(side, d);
    double peaks[2] = {};
    // The shared run comes first and fills peaks[0], the lone run peaks[1]. Each is released at
    // the end of its pass, so the second watch does not start with the first factor in memory.
    for (const bool alone : {false, true}) {
        order_all(memory_watch, side, d);
        order_all(alone ? alone_analyse : rows_analyse, side, d);
        // panels_factor follows the row road here, because rows_analyse set it.
        order_all(alone ? alone_factor : panels_factor, side, d);
        order_all(memory_peak, side, d);
        peaks[alone] = double(world().largest_peak);
        order_all(alone ? alone_release : zul_release, side, d);
    }
    // A perfect split over 4 processes would give 0.25. A lone peak of zero reports 0 instead of
    // dividing by it.
    report("row road, largest peak of 4 processes over that of 1, " + problem,
           peaks[1] > 0 ? peaks[0] / peaks[1] : 0, "aim: at most 0.45");
    // Both analyses are held at once under their two handles, so that compare can time the two
    // factorizations.
    order_all(rows_analyse, side, d);
    order_all(alone_analyse, side, d);
    compare({.name = "row road factorization on " + std::to_string(processes) + " processes, " +
                     problem,
             .peer = "the same on 1",
             .aim = 2,
             .run_zul = [&] { order_all(panels_factor, side, d); },
             .run_peer = [&] { order_all(alone_factor, side, d); },
             .agree = [&] { return world().error == 0; },
             .rounds = 1});
    order_all(zul_release, side, d);
    order_all(alone_release, side, d);
}

/// Phase 13 of both distributed solvers, with one right-hand side, on all processes and on one,
/// beside MUMPS's analysis, factorization and solve on all.
void run_whole(int side) {
    const std::string problem = std::to_string(side) + "^2 grid";
    world().problem.make(side, 2);
    // Compares the single column of x with the solution that MUMPS left in mumps_rhs, so both
    // sides must have run first.
    const auto solved = [&] {
        double largest = 0;
        for (size_t i = 0; i < world().x.size(); ++i) {
            largest = std::max(largest, std::abs(world().x[i] - world().mumps_rhs[i]));
        }
        return world().error == 0 && world().mumps.infog[0] == 0 && largest < 1e-6;
    };
    // The road is part of the order given, so one loop body serves both.
    for (const int road : {0, 1}) {
        const std::string name = (road == 1 ? "panel" : "row") + std::string(" road phase 13 on ") +
                                 std::to_string(processes) + " processes, " + problem;
        const Order all = road == 1 ? panels_whole : rows_whole;
        const Order alone = road == 1 ? alone_panels_whole : alone_rows_whole;
        compare({.name = name,
                 .peer = "MUMPS job 6",
                 .aim = 1,
                 .run_zul = [&] { order_all(all, side, 2); },
                 .run_peer = [&] { order_all(mumps_whole, side, 2); },
                 .agree = solved,
                 .reset_zul = [&] { order_all(zul_release, side, 2); },
                 .reset_peer =
                     [&] {
                         order_all(mumps_end, side, 2);
                         order_all(mumps_start, side, 2);
                     },
                 .rounds = 2});
        // The reset for the peer now frees rank 0's own handle, since MUMPS takes no part in this
        // comparison.
        compare({.name = name,
                 .peer = "the same on 1",
                 .aim = 2,
                 .run_zul = [&] { order_all(all, side, 2); },
                 .run_peer = [&] { order_all(alone, side, 2); },
                 .agree = [&] { return world().error == 0; },
                 .reset_zul = [&] { order_all(zul_release, side, 2); },
                 .reset_peer = [&] { order_all(alone_release, side, 2); },
                 .rounds = 2});
        order_all(zul_release, side, 2);
        order_all(alone_release, side, 2);
    }
    // MUMPS's last instance outlives the loop: reset_peer replaces it, and this order ends the
    // final one.
    order_all(mumps_end, side, 2);
}

// At full size this is 300 * 300 = 90,000 unknowns; a cube of side 60 below has 216,000.
ZUL_BENCH(whole_grid) { run_whole(int(size(300, 30))); }
ZUL_BENCH(analysis_grid) { run_grid(int(size(500, 40)), 2); }
ZUL_BENCH(panels_cube) { run_panels(int(size(60, 8)), 2); }
ZUL_BENCH(panels_unsymmetric_cube) { run_panels(int(size(60, 8)), 11); }
ZUL_BENCH(rows_cube) { run_panels(int(size(60, 8)), 2, 0); }
ZUL_BENCH(rows_unsymmetric_cube) { run_panels(int(size(60, 8)), 11, 0); }
ZUL_BENCH(rows_scaling_cube) { run_rows_scaling(int(size(60, 8)), 2); }
ZUL_BENCH(rows_unsymmetric_scaling_cube) { run_rows_scaling(int(size(60, 8)), 11); }
ZUL_BENCH(analysis_cube) { run_grid(int(size(50, 8)), 3); }

/// Starts the processes before main: rank 0 goes on to run the cases, the others obey it.
struct Start {
    // Runs up to twice in one process. Started directly, the program finds no Open MPI variable
    // and replaces itself with mpiexec, which starts the copies; in those the variable is set, and
    // they go on to MPI_Init.
    Start() {
        if (!std::getenv("OMPI_COMM_WORLD_SIZE")) {
            std::vector<std::string> words = mpiexec_words(ZUL_MPIEXEC, processes);
            if (words.empty()) std::exit(2);
            // Passes the command line on, so that the started copies see the same arguments.
            for (const std::string& word : arguments()) words.push_back(word);
            std::vector<char*> argv;
            // The pointers are taken only once `words` is complete: a later push_back could move
            // the strings and leave them dangling.
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            // One thread a process on both sides: a BLAS reads this when it is loaded, which is
            // before main.
            setenv("OPENBLAS_NUM_THREADS", "1", 1);
            setenv("OMP_NUM_THREADS", "1", 1);
            execv(argv[0], argv.data());
            // Reached only if execv failed, since on success it does not return.
            std::exit(2);
        }
        MPI_Init(nullptr, nullptr);
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        // MUMPS calls a BLAS that may start its own threads: one a process here.
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        if (rank != 0) {
            // Mirrors order_all step by step: the same broadcast of three integers, the same test
            // for stop, then make and obey. A change to one must be made in the other, or the
            // collective calls no longer match.
            for (;;) {
                int message[3];
                MPI_Bcast(message, 3, MPI_INT, 0, MPI_COMM_WORLD);
                if (message[0] == stop) break;
                world().problem.make(message[1], message[2]);
                world().obey(message[0]);
            }
            MPI_Finalize();
            // Leaves from inside the constructor, so these ranks do not reach main or run cases of
            // their own.
            std::exit(0);
        }
        // Runs when rank 0 exits normally. The stop order must come before MPI_Finalize, because
        // the other ranks are still waiting in a broadcast.
        std::atexit([] {
            order_all(stop);
            MPI_Finalize();
        });
    }

    /// This program's own arguments, from /proc.
    static std::vector<std::string> arguments() {
        // Static constructors get no argv, so the arguments are read from the system instead.
        std::vector<std::string> words;
        if (FILE* file = std::fopen("/proc/self/cmdline", "r")) {
            std::string word;
            for (int c; (c = std::fgetc(file)) != EOF;) {
                // A zero byte ends each argument: "bench\0dsymm\0" gives two words, and an empty
                // argument stays as an empty word.
                if (c) {
                    word += char(c);
                } else {
                    words.push_back(word);
                    word.clear();
                }
            }
            std::fclose(file);
        }
        // The first word is the program's own name, not an argument.
        if (!words.empty()) words.erase(words.begin());
        return words;
    }
};

// Being a static object, it does all this before main begins.
const Start start;

}  // namespace
}  // namespace zul::bench
