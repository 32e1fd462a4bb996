// trsv on the triangles of grid stencils and of rows of power-law lengths: without hints on one
// thread, hinted sequential on one thread and scheduled on 8, against CXSparse and Eigen. Zul's
// trsv reads x and writes y; the peers solve in place, so each of their calls is timed with the
// copy of x into their result, as a caller who keeps x would make it.
#include <suitesparse/cs.h>

#include <chrono>

#include "bench/sparse/eigen_peer.h"
#include "bench/sparse/generated.h"
#include "sparse/triangular.h"
#include "zul/sparse.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;

/// The entries of `m` on one side of the diagonal, the diagonal included, in stored order.
Csr triangle(const Csr& m, bool lower) {
    Csr t(m.cols);
    for (int64_t i = 0; i < m.rows; ++i) {
        for (int k = m.start[i]; k < m.start[i + 1]; ++k) {
            if (lower ? m.index[k] <= i : m.index[k] >= i) t.push(m.index[k], m.values[k]);
        }
        t.end_row();
    }
    return t;
}

double seconds_of(auto run) {
    const auto begin = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

/// The lower triangle of a matrix in a handle, and a right-hand side. `upper` is the CSR of its
/// transpose, which is its CSC, diagonal first.
struct Triangle {
    Csr lower, upper;
    int n;
    std::vector<double> x, ours, theirs;
    sparse_matrix* a = nullptr;

    explicit Triangle(const Csr& m)
        : lower(triangle(m, true)), upper(lower.transposed()), n(m.rows), ours(n), theirs(n) {
        test::Random random;
        x = random.vector(n);
        zul_sparse_d_create_csr_i4(&a, 0, n, n, lower.start.data(), lower.start.data() + 1,
                                   lower.index.data(), lower.values.data());
    }
    ~Triangle() { zul_sparse_destroy_i4(a); }
};

const sparse_descriptor descr{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};

/// A peer's solve in place, timed with the copy of x into its result: Zul's solves read x and write
/// their result into another array, so that both sides do the same work.
std::function<void()> from_x(Triangle& t, std::function<void()> solve_in_place) {
    return [&t, solve_in_place] {
        t.theirs = t.x;
        solve_in_place();
    };
}

/// The mean number of rows in a level of the forward solve with `lower`.
double mean_level(const Csr& lower) {
    std::vector<int> level(lower.rows);
    int levels = 0;
    for (int64_t i = 0; i < lower.rows; ++i) {
        for (int k = lower.start[i]; k < lower.start[i + 1]; ++k) {
            if (lower.index[k] < i) level[i] = std::max(level[i], level[lower.index[k]] + 1);
        }
        levels = std::max(levels, level[i] + 1);
    }
    return double(lower.rows) / std::max(levels, 1);
}

/// Without hints, on one thread: L y = x and L^T y = x.
void unhinted(const std::string& name, const Csr& m) {
    const OneThread one;
    Triangle t(m);
    auto& [lower, upper, n, x, ours, theirs, a] = t;
    const cs_di columns{upper.nnz(),         n, n, upper.start.data(), upper.index.data(),
                        upper.values.data(), -1};
    for (int operation : {ZUL_SPARSE_NO_TRANSPOSE, ZUL_SPARSE_TRANSPOSE}) {
        const bool forward = operation == ZUL_SPARSE_NO_TRANSPOSE;
        compare({.name = std::string(forward ? "forward" : "transposed") + " trsv, " + name,
                 .peer = forward ? "CXSparse cs_lsolve" : "CXSparse cs_ltsolve",
                 .aim = 0.9,
                 .run_zul =
                     [&] { zul_sparse_d_trsv_i4(operation, 1, a, descr, x.data(), ours.data()); },
                 .run_peer = from_x(t,
                                    [&] {
                                        forward ? cs_di_lsolve(&columns, theirs.data())
                                                : cs_di_ltsolve(&columns, theirs.data());
                                    }),
                 .agree = [&] { return test::distance(ours, theirs) < 1e-10; },
                 .rounds = 5});
    }
}

void run(const std::string& name, const Csr& m, double aim = 1) {
    Triangle t(m);
    auto& [lower, upper, n, x, ours, theirs, a] = t;
    zul_sparse_set_trsv_hint_i4(a, ZUL_SPARSE_NO_TRANSPOSE, descr, 3);
    const double optimize = seconds_of([&] { zul_sparse_optimize_i4(a); });
    const double solve = seconds_of(
        [&] { zul_sparse_d_trsv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, a, descr, x.data(), ours.data()); });
    report("optimize of a sequential trsv hint, " + name, optimize / solve, "solves");
    report("bytes that it adds, " + name, double(n) * (3 * sizeof(int) + 2 * sizeof(double)),
           "bytes: three positions and the reciprocal a row");

    const auto against = [&](const char* peer, const std::function<void()>& run_peer) {
        compare({.name = "hinted sequential forward trsv, " + name,
                 .peer = peer,
                 .aim = aim,
                 .run_zul =
                     [&] {
                         zul_sparse_d_trsv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, a, descr, x.data(),
                                              ours.data());
                     },
                 .run_peer = from_x(t, run_peer),
                 .agree = [&] { return test::distance(ours, theirs) < 1e-10; },
                 .rounds = 7});
    };
    const cs_di columns{upper.nnz(),         n, n, upper.start.data(), upper.index.data(),
                        upper.values.data(), -1};
    against("CXSparse", [&] { cs_di_lsolve(&columns, theirs.data()); });
    against("Eigen", [&] { eigen::lower_solve(lower, theirs.data()); });
}

/// The bytes of the arrays of a schedule, of its view and of the view's diagonal record.
int64_t bytes_of(const sparse::Handle<double, int>& h) {
    const auto& view = *h.lower_view;
    const auto& s = *sparse::schedule_of(view);
    int64_t bytes = (int64_t{view.rows} + 1) * sizeof(int) + view.nnz * (sizeof(int) + 8);
    // The diagonal values of a view that borrows them belong to the primary form's record.
    const int64_t values = view.diagonal.owns_values ? 2 * sizeof(double) : 0;
    bytes += (4 * sizeof(int) + values) * int64_t{view.rows};
    const auto add = [&](const auto&... buffers) {
        ((bytes += buffers.size() * sizeof(*buffers.data())), ...);
    };
    add(s.supernode_block, s.node_dependency_counters, s.sequential_counters,
        s.color_dag_pointer_block, s.color_dag_list_block, s.work_vector_block, s.split_esb_block,
        s.lower_slice_start, s.lower_indices, s.lower_values, s.upper_slice_start, s.upper_indices,
        s.upper_values, s.lower_off_width, s.upper_off_slice_start, s.upper_off_indices,
        s.upper_off_values, s.block_lower_start, s.block_lower_indices, s.block_lower_values,
        s.block_upper_start, s.block_upper_indices, s.block_upper_values);
    return bytes;
}

/// Forward (L y = x) and backward (L^T y = x) solves on all of 8 threads.
void run_scheduled(const std::string& name, const Csr& m, double aim = 2.5) {
    constexpr int threads = 8;
    const tkr::ConcurrencyLimit limit(threads);
    const int previous = zul_serv_set_num_threads_local(threads);
    Triangle t(m);
    auto& [lower, upper, n, x, ours, theirs, a] = t;
    zul_sparse_set_trsv_hint_i4(a, ZUL_SPARSE_NO_TRANSPOSE, descr, 100);
    zul_sparse_set_trsv_hint_i4(a, ZUL_SPARSE_TRANSPOSE, descr, 100);
    const double optimize = seconds_of([&] { zul_sparse_optimize_i4(a); });
    const double solve = seconds_of(
        [&] { zul_sparse_d_trsv_i4(ZUL_SPARSE_NO_TRANSPOSE, 1, a, descr, x.data(), ours.data()); });
    const auto& h = sparse::handle_of<double, int>(a);
    const auto* s = h.lower_view ? sparse::schedule_of(*h.lower_view) : nullptr;
    report("rows in a level, " + name, mean_level(lower), "on average, in the forward solve");
    if (s) {
        report("colours of the schedule, " + name, s->color_count,
               "colours, of " + std::to_string(s->supernode_count) + " supernodes");
        report("optimize of scheduled trsv hints, " + name, optimize / solve, "solves");
        report("bytes that it adds, " + name, double(bytes_of(h)),
               "bytes: the general view, its diagonal, the schedule and the sliced copy");
    } else if (h.lower_view) {
        // The optimizer drops a colouring of one colour, or of fewer than 4 rows a colour, and the
        // hinted solves then run in order on the calling thread.
        report("scheduled trsv, " + name, 0, "no schedule was built: the solves run in order");
    } else {
        report("scheduled trsv, " + name, 0, "no schedule was built");
        zul_serv_set_num_threads_local(previous);
        return;
    }

    const cs_di columns{upper.nnz(),         n, n, upper.start.data(), upper.index.data(),
                        upper.values.data(), -1};
    for (int operation : {ZUL_SPARSE_NO_TRANSPOSE, ZUL_SPARSE_TRANSPOSE}) {
        const bool forward = operation == ZUL_SPARSE_NO_TRANSPOSE;
        const auto against = [&](const char* peer, const std::function<void()>& run_peer) {
            compare(
                {.name = std::string(s ? "scheduled " : "hinted, unscheduled ") +
                         (forward ? "forward" : "backward") + " trsv on 8 threads, " + name,
                 .peer = peer,
                 .aim = aim,
                 .run_zul =
                     [&] { zul_sparse_d_trsv_i4(operation, 1, a, descr, x.data(), ours.data()); },
                 .run_peer = from_x(t, run_peer),
                 .agree = [&] { return test::distance(ours, theirs) < 1e-10; },
                 .rounds = 7});
        };
        against("CXSparse", [&] {
            forward ? cs_di_lsolve(&columns, theirs.data())
                    : cs_di_ltsolve(&columns, theirs.data());
        });
        against("Eigen", [&] {
            forward ? eigen::lower_solve(lower, theirs.data())
                    : eigen::lower_transposed_solve(lower, theirs.data());
        });
    }
    zul_serv_set_num_threads_local(previous);
}

ZUL_BENCH(trsv_without_hints) {
    for (auto& [name, m] : generated_matrices()) unhinted(name, m);
}

ZUL_BENCH(trsv_with_hints) {
    for (auto& [name, m] : generated_matrices()) {
        {
            const OneThread one;
            run(name, m, 1.2);
        }
        run_scheduled(name, m, 2);
    }
}

ZUL_BENCH(seven_point) {
    const int64_t side = size(128, 12);
    run("7-point grid", test::laplacian<double>(side, side, side, test::Stencil::star));
    run_scheduled("7-point grid", test::laplacian<double>(side, side, side, test::Stencil::star));
}

ZUL_BENCH(twenty_seven_point) {
    const int64_t side = size(128, 12);
    run("27-point grid", test::laplacian<double>(side, side, side, test::Stencil::box));
    run_scheduled("27-point grid", test::laplacian<double>(side, side, side, test::Stencil::box));
}

}  // namespace
}  // namespace zul::bench
