// The solve kernels on one right-hand side: one task against CHOLMOD's solve, the tree against one
// task, the block storages against the plain one, and a conjugated solve against its twin.
#include "bench/solver/cube.h"
#include "bench/support/compare.h"
#include "solver/solve_kernels.h"
#include "zul/service.h"

namespace zul::bench {
namespace {

using namespace solver;
using I = int32_t;

/// A factored handle, whose arrays the kernels take as they are, in the factor's order.
template <Value T>
struct Factored {
    // The order of these members matters: solver comes first, r is bound to its record by a call
    // that also analyses and factorizes, and marks takes its length from that record.
    Solver<T> solver;
    Record<I>& r;
    // At least two entries, because solve clears marks[0] and marks[1] before a call even when the
    // factor has a single supernode.
    std::vector<I> marks;
    // The kernels get its address. solve never clears it, so the agree functions read it after the
    // runs.
    I error = 0;

    Factored(const SparseMatrix<T>& a, Settings settings, int threads)
        : solver(a, with_road(settings)),
          r(factored(solver, threads)),
          marks(std::max<I>(r.supernode_count, 2)) {}

    static Settings with_road(Settings settings) {
        settings.insert(settings.end(), {{entry_zero_based, 1}, {entry_road, road_static}});
        return settings;
    }

    // The thread count holds for analysis and factorization only. The former setting is put back
    // before returning, so later solves run under whatever their caller has chosen.
    static Record<I>& factored(Solver<T>& solver, int threads) {
        const int previous = zul_serv_set_num_threads_local(threads);
        solver.run(phase_analyse_factor);
        zul_serv_set_num_threads_local(previous);
        return solver.record();
    }

    /// Calls a `ll` kernel, or a `tl` one with the handle's tree, on x.
    template <class... Tail>
    void solve(auto* kernel, T* x, Tail... tail) {
        const StoredFactor<I>& f = *r.factor();
        marks[0] = marks[1] = 0;
        const I rows = I(r.scalar_order), scratch = I(r.largest_height), count = r.supernode_count;
        const I leaves = r.supernode_range_count;
#define ZUL_FACTOR                                                            \
    r.supernode_first_column.data(), r.supernode_row_pointer.data(),          \
        r.supernode_row_indices.data(), r.factor_column_pointer.data(),       \
        f.factor_l_values.template as<T>(), r.factor_u_column_pointer.data(), \
        f.factor_u_values.template as<T>(), f.supernode_pivots.data(),        \
        f.supernode_pivot_aux.data(), x
        // Chooses the branch at compile time by asking whether the kernel accepts the ll argument
        // list, tail included; the values in the test are never evaluated. A tail that does not
        // fit an ll kernel also makes the test false, and the compile error then appears at the tl
        // call below.
        if constexpr (requires {
                          kernel(rows, 1, 1, scratch, count, 1, 1, ZUL_FACTOR, marks.data(),
                                 step_all, 0, &error, tail...);
                      }) {
            kernel(rows, 1, 1, scratch, count, 1, count, ZUL_FACTOR, marks.data(), step_all, 0,
                   &error, tail...);
        } else {
            kernel(rows, leaves, 1, scratch, count, ZUL_FACTOR, leaves, r.tree_distribution.data(),
                   marks.data(), step_all, &error, tail...);
        }
#undef ZUL_FACTOR
    }

    /// Calls it on b, in the caller's order, and gives x in the caller's order.
    std::vector<T> solved(auto* kernel, const std::vector<T>& b, auto... tail) {
        std::vector<T> x(b.size()), y(b.size());
        // The permutation is zero-based and maps a place in the factor to a place in the caller's
        // vector. With {2, 0, 1} and b = {10, 20, 30}, y becomes {30, 10, 20}; the loop after the
        // solve writes through the same indices and so undoes it. Both loops and the two
        // allocations belong to the run that compare gets.
        for (int64_t i = 0; i < r.scalar_order; ++i) y[i] = b[r.scalar_permutation()[i]];
        solve(kernel, y.data(), tail...);
        for (int64_t i = 0; i < r.scalar_order; ++i) x[r.scalar_permutation()[i]] = y[i];
        return x;
    }
};

// Takes the largest difference relative to the largest entry of y, which is the reference and
// needs at least as many entries as x. With a largest entry of 50, differences up to 5e-7 pass;
// two zero vectors agree.
template <Value T>
bool close(const std::vector<T>& x, const std::vector<T>& y) {
    double worst = 0, largest = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        worst = std::max(worst, double(std::abs(x[i] - y[i])));
        largest = std::max(largest, double(std::abs(y[i])));
    }
    return worst <= 1e-8 * largest;
}

ZUL_BENCH(solve_kernels) {
    const int64_t side = size(60, 10);
    const std::string problem = " of the " + std::to_string(side) + "^3 Laplacian";
    Factored<double> zul(cube_operator(real_positive_definite, side), {}, 8);
    Cholmod peer(zul.solver.matrix);
    peer.analyse();
    peer.factorize();
    const std::vector<double> b = Random().vector<double>(zul.r.scalar_order);
    std::vector<double> x, tree_x, y = b;
    // A one-column view of y, which is why rows, capacity and leading dimension are one number. y
    // is a copy of b because the view wants a pointer to non-const data.
    cholmod_dense rhs{};
    rhs.nrow = rhs.nzmax = rhs.d = b.size();
    rhs.ncol = 1;
    rhs.x = y.data();
    rhs.xtype = CHOLMOD_REAL;
    cholmod_dense* solution = nullptr;
    // Frees the result of the run before, not its own, so the last solution is still there when
    // agree reads it.
    const auto peer_solve = [&] {
        cholmod_free_dense(&solution, &peer.common);
        solution = cholmod_solve(CHOLMOD_A, peer.factor, &rhs, &peer.common);
    };
    const auto ll = ksv::zul_ksv_lp64_blkslv_ll_posdef_real;
    const auto tl = ksv::zul_ksv_lp64_blkslv_tl_posdef_real;
    {
        // Both sides on one thread: CHOLMOD's solve calls the threaded OpenBLAS.
        const auto peer_threads = [](int count) {
            if (void* set = dlsym(RTLD_DEFAULT, "openblas_set_num_threads")) {
                reinterpret_cast<void (*)(int)>(set)(count);
            }
        };
        const int peer_default = std::max(zul_serv_get_max_threads(), 1);
        peer_threads(1);
        const int previous = zul_serv_set_num_threads_local(1);
        compare({.name = "one-task solve" + problem,
                 .peer = "CHOLMOD",
                 .aim = 1 / 1.1,
                 .run_zul = [&] { x = zul.solved(ll, b); },
                 .run_peer = peer_solve,
                 .agree =
                     [&] {
                         const auto* z = static_cast<double*>(solution->x);
                         // Both vectors are in the caller's order: solved undoes its permutation,
                         // and a solve with CHOLMOD_A applies CHOLMOD's own at both ends.
                         return zul.error == 0 && close(x, std::vector<double>(z, z + b.size()));
                     }});
        zul_serv_set_num_threads_local(previous);
        peer_threads(peer_default);
    }
    cholmod_free_dense(&solution, &peer.common);
    compare({.name = "tree-level solve" + problem + " on " +
                     std::to_string(zul.r.supernode_range_count) + " leaves",
             .peer = "the one-task solve",
             .aim = 1.8,
             .run_zul = [&] { tree_x = zul.solved(tl, b); },
             .run_peer = [&] { x = zul.solved(ll, b); },
             .agree = [&] { return zul.error == 0 && close(tree_x, x); }});
}

/// The Laplacian with three coupled unknowns at a node, as the Kronecker product with a small
/// positive definite block.
SparseMatrix<double> three_unknowns(int64_t side) {
    const SparseMatrix<double> nodes = cube_operator(real_positive_definite, side);
    // Its eigenvalues are 4 and 4 ± √2, all positive, so its Kronecker product with a positive
    // definite matrix is positive definite too.
    const double block[3][3] = {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}};
    SparseMatrix<double> a(real_positive_definite, 3 * nodes.order());
    for (int64_t i = 0; i < nodes.order(); ++i) {
        for (const auto& [j, value] : nodes.rows[i]) {
            for (int p = 0; p < 3; ++p) {
                // Unknown p of node i is row 3i + p: node 2, unknown 1 is row 7. The block's zeros
                // are assigned as well, so a coupled pair of nodes gives nine entries, not seven.
                for (int q = 0; q < 3; ++q) a.rows[3 * i + p][3 * j + q] = value * block[p][q];
            }
        }
    }
    return a;
}

ZUL_BENCH(solve_storages) {
    const int64_t side = size(40, 6);
    const SparseMatrix<double> a = three_unknowns(side);
    const std::string problem = " on the " + std::to_string(side) + "^3 grid of 3 unknowns";
    const std::vector<double> b = Random().vector<double>(a.order());
    Factored<double> plain(a, {}, 8);
    std::vector<double> x, blocked_x;
    const auto run_plain = [&] { x = plain.solved(ksv::zul_ksv_lp64_blkslv_ll_posdef_real, b); };
    // A solve reads each stored value once, so the sizes of the factors bound the ratios.
    const auto against_plain = [&](const std::string& storage, Factored<double>& blocked,
                                   auto&& solve) {
        const auto stored = [](const Record<I>& r) {
            return double(r.structure().l_offset(r.graph_order + 1));
        };
        report("stored values of the " + storage + " factor over the plain one",
               stored(blocked.r) / stored(plain.r), "");
        compare({.name = storage + " solve" + problem,
                 .peer = "the plain storage",
                 .aim = 1,
                 .run_zul = [&] { blocked_x = solve(); },
                 .run_peer = run_plain,
                 .agree = [&] { return blocked.error == 0 && close(blocked_x, x); }});
    };
    {
        // Lives in a scope of its own, so this handle is gone before the variable-block one is
        // made.
        Factored<double> fixed(a, {{entry_blocks, 3}}, 8);
        against_plain("fixed-block", fixed, [&] {
            return fixed.solved(ksv::zul_ksv_lp64_blkslv_ll_bsr_posdef_real, b,
                                I(fixed.r.block_size));
        });
    }
    Factored<double> variable(a, {{entry_blocks, -90}}, 8);
    const Record<I>& r = variable.r;
    against_plain("variable-block", variable, [&] {
        // The tail comes from variable's own record; arrays of another handle would not match its
        // factor.
        return variable.solved(ksv::zul_ksv_lp64_blkslv_ll_vbsr_posdef_real, b,
                               r.vbsr_value_pointer.data(), r.vbsr_row_offset.data(),
                               r.vbsr_block_first_column.data());
    });
}

ZUL_BENCH(solve_conjugated) {
    const int64_t side = size(40, 8);
    SparseMatrix<complex_double> a(hermitian_positive_definite, side * side * side);
    const SparseMatrix<double> laplacian = cube_operator(real_positive_definite, side);
    // Only entries with j <= i are set, and the diagonal stays real, as a Hermitian matrix needs.
    // An off-diagonal entry of -1 grows to modulus √1.09, about 1.044, so six of them add 0.26 to
    // a row, less than the 1.5 put on its diagonal.
    for (int64_t i = 0; i < a.order(); ++i) {
        for (const auto& [j, value] : laplacian.rows[i]) {
            // Kept diagonally dominant.
            if (j <= i) a.set(i, j, i == j ? value + 1.5 : complex_double(value, 0.3));
        }
    }
    Factored<complex_double> zul(a, {}, 8);
    const std::vector<complex_double> b = Random().vector<complex_double>(a.order());
    std::vector<complex_double> conjugated_b(b.size()), x, twin_x;
    // conj(A) x = b is the same system as A conj(x) = conj(b), so the twin gets the conjugated
    // right-hand side and its result is conjugated back in agree.
    std::ranges::transform(b, conjugated_b.begin(), [](complex_double v) { return std::conj(v); });
    compare(
        {.name = "conjugated solve of a Hermitian " + std::to_string(side) + "^3 Laplacian",
         .peer = "its unconjugated twin",
         .aim = 1 / 1.2,
         .run_zul = [&] { x = zul.solved(ksv::zul_ksv_lp64_blkslv_ll_posdef_t_cmplx, b); },
         .run_peer =
             [&] { twin_x = zul.solved(ksv::zul_ksv_lp64_blkslv_ll_posdef_n_cmplx, conjugated_b); },
         .agree =
             [&] {
                 // Done in place, so each check needs a twin_x fresh from run_peer; a second check
                 // on the same one would flip the signs back. Conjugation changes only signs,
                 // hence the exact equality instead of close.
                 for (complex_double& v : twin_x) v = std::conj(v);
                 return zul.error == 0 && x == twin_x;
             }});
}

}  // namespace
}  // namespace zul::bench
