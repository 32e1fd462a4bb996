// The steps of a solve on one supernode, and the sweeps over a range of them, for every storage
// and kind of factor. Both libraries use them; none allocates, and none writes the factor.
//
// `x` is always the whole block of right-hand sides, in the factor's order. A forward step leaves
// a supernode's rows in pivoted order, where the diagonal and the backward step expect them.
// Routines that give an int give 0 or the status of a Bunch-Kaufman routine.
#pragma once

#include "platform/interchanges.h"
#include "platform/solver/panel.h"
#include "platform/solver/solve_form.h"
#include "platform/solver/solve_routines.h"

namespace zul::solver {

/// Supernodes `first` to `last`, from 1.
using Supernodes = SupernodeRange<int64_t>;

/// Where one supernode's two panels begin, in the factor or in a buffer.
template <Value T>
struct PanelValues {
    const T* l;
    const T* u;
};

template <Value T, Index I>
struct FactorView {
    Structure<I> structure;
    const T* factor_l_values;  ///< Both may be null for a caller who brings the panels.
    const T* factor_u_values;
    const I* supernode_pivots;
    const I* transposed_pivots;  ///< The column interchanges of LU.
    SolveForm form;

    PanelValues<T> values(const Panel<I>& panel) const {
        return {factor_l_values + panel.l_offset, factor_u_values + panel.u_offset};
    }
};

/// The scalar rows of some supernodes. Needs only the first columns and the block sizes.
template <Index I>
Slice scalar_rows(const Structure<I>& structure, Supernodes range) {
    return {structure.scalar_start(structure.supernode_first_column[range.first]),
            structure.scalar_start(structure.supernode_first_column[range.last + 1])};
}

template <Value T>
void conjugate_in_place(bool wanted, MatrixView<T> a) {
    if (Real<T> || !wanted) return;
    for (int64_t j = 0; j < a.cols; ++j) {
        for (int64_t i = 0; i < a.rows; ++i) a(i, j) = conjugate(a(i, j));
    }
}

// ---- Pivots
// --------------------------------------------------------------------------------------

/// Brings one supernode's rows into pivoted order. The last row has none left to change with.
template <Value T, Index I>
void apply_interchanges(const I* pivots, MatrixView<T> own) {
    for (int64_t k = 0; k + 1 < own.rows; ++k) {
        const int64_t other = std::abs(pivots[k]) - 1;
        k += pivots[k] < 0;
        for (int64_t j = 0; other != k && j < own.cols; ++j) std::swap(own(k, j), own(other, j));
    }
}

template <Value T, Index I>
void undo_interchanges(const I* pivots, MatrixView<T> own) {
    for (int64_t k = own.rows - 1; k >= 0; k -= pivots[k] < 0 ? 2 : 1) {
        if (k == own.rows - 1 && pivots[k] > 0) continue;
        const int64_t other = std::abs(pivots[k]) - 1;
        for (int64_t j = 0; other != k && j < own.cols; ++j) std::swap(own(k, j), own(other, j));
    }
}

/// Between two steps of an LDL solve of which only one runs, turns the rows of supernodes 1 to
/// `count` into the order that the caller or the later step expects.
template <Value T, Index I>
void pivot_pass(const Structure<I>& structure, const I* pivots, bool preceding_step,
                bool following_step, int64_t count, MatrixView<T> x) {
    if (preceding_step == following_step) return;
    for (int64_t s = 1; s <= count; ++s) {
        const Slice rows = scalar_rows(structure, {s, s});
        if (following_step) {
            apply_interchanges(pivots + rows.begin, x.row_block(rows));
        } else {
            undo_interchanges(pivots + rows.begin, x.row_block(rows));
        }
    }
}

// ---- The diagonal block
// --------------------------------------------------------------------------

/// Runs one of the core's Bunch-Kaufman routines on a supernode's own rows.
template <Value T, Index I>
int call_bunch_kaufman(ksv::BunchKaufmanRoutine<T, I>* routine, const FactorView<T, I>& factor,
                       const Panel<I>& panel, const T* l, MatrixView<T> own) {
    const I width = panel.width, columns = own.cols, lda = panel.height, ldb = own.ld;
    I info = 0;
    conjugate_in_place(factor.form.conjugate_block, own);
    routine("L", &width, &columns, l, &lda, factor.supernode_pivots + panel.start, own.data, &ldb,
            &info);
    conjugate_in_place(factor.form.conjugate_block, own);
    return info;
}

template <Value T, Index I>
MatrixView<T> own_rows(const Panel<I>& panel, MatrixView<T> x) {
    return x.row_block({panel.start, panel.start + panel.width});
}

/// x1 = D^-1 x1, for an LDL factor. Under the Fortran rules with which the project is compiled, a
/// complex quotient is scaled, and does not square its divisor.
template <Value T, Index I>
int diagonal_step(const FactorView<T, I>& factor, const Panel<I>& panel, const T* l,
                  MatrixView<T> x) {
    const MatrixView<T> own = own_rows(panel, x);
    if (factor.form.kind == FactorKind::ldl_bunch_kaufman) {
        return call_bunch_kaufman<T, I>(
            factor.form.hermitian ? ksv::hetrs_diagonal<T, I> : ksv::sytrs_diagonal<T, I>, factor,
            panel, l, own);
    }
    for (int64_t k = 0; k < own.rows; ++k) {
        const T d = conjugate_if(factor.form.conjugate_block, l[k * (panel.height + 1)]);
        for (int64_t j = 0; j < own.cols; ++j) own(k, j) /= d;
    }
    return 0;
}

/// Does nothing for a factor without a D. Like all sweeps, it stops at the first failure.
template <Value T, Index I>
int diagonal_sweep(const FactorView<T, I>& factor, Supernodes range, MatrixView<T> x) {
    for (int64_t s = range.first; factor.form.is_ldl() && s <= range.last; ++s) {
        const Panel<I> panel = factor.structure.panel(s);
        if (const int status = diagonal_step(factor, panel, factor.values(panel).l, x)) {
            return status;
        }
    }
    return 0;
}

/// Triangles up to this order take plain loops.
inline constexpr int64_t loop_triangle_order = 12;

/// x = op(A)^-1 x by plain loops. With `pivots`, the entry inside each 2 x 2 pivot counts as zero.
template <Value T, Index I = int32_t>
void solve_small_triangle(Uplo uplo, Op op, Diag diag, MatrixIn<T> a, MatrixView<T> x,
                          const I* pivots = nullptr) {
    const int64_t n = x.rows;
    const bool lower = uplo == Uplo::lower, ascending = lower == (op == Op::none);
    const bool conjugated = op == Op::conj_trans;
    bool in_pair = false;
    for (int64_t step = 0; step < n; ++step) {
        const int64_t k = ascending ? step : n - 1 - step;
        in_pair = pivots && pivots[k] < 0 && !in_pair;
        const bool opens_pair = pivots && pivots[k] < 0 && in_pair == ascending;
        const Slice others = lower ? Slice{k + 1 + opens_pair, n} : Slice{0, k};
        const T* column = &a(0, k);
        for (int64_t j = 0; j < x.cols; ++j) {
            T* v = &x(0, j);
            T value = v[k];
            for (int64_t i = others.begin; op != Op::none && i < others.end; ++i) {
                value -= conjugate_if(conjugated, column[i]) * v[i];
            }
            if (diag == Diag::non_unit) value /= conjugate_if(conjugated, column[k]);
            v[k] = value;
            for (int64_t i = others.begin; op == Op::none && i < others.end; ++i) {
                v[i] -= column[i] * value;
            }
        }
    }
}

// ---- The forward and backward steps
// --------------------------------------------------------------

/// Sends the forward updates of rows from `first_row` on to a copy that is laid out like x.
template <Value T>
struct Spill {
    T* copy = nullptr;
    int64_t first_row = INT64_MAX;
};

/// Defines `Name`, the Dense argument below, over a namespace of sequential BLAS on views and
/// `laswp`, a variable template of the 64-bit laswp with every argument by address.
#define ZUL_KSV_DENSE_KERNELS(Name, blas, laswp)                                                \
    struct Name {                                                                               \
        /* Rows 1 to count of x exchanged in turn with the rows that pivots name */             \
        template <Value T, Index I>                                                             \
        static void interchange(const I* pivots, int64_t count, MatrixView<T> x) {              \
            if constexpr (std::same_as<I, int32_t>) {                                           \
                core::laswp_narrow_pivots(laswp<T>, x.cols, x.data, x.ld, 1, count, pivots, 1); \
            } else {                                                                            \
                const int64_t one = 1;                                                          \
                laswp<T>(&x.cols, x.data, &x.ld, &one, &count, pivots, &one);                   \
            }                                                                                   \
        }                                                                                       \
        /* y = alpha op(A) x + beta y */                                                        \
        template <Value T>                                                                      \
        static void multiply(Op op, same<T> alpha, MatrixIn<T> a, MatrixIn<T> x, same<T> beta,  \
                             MatrixView<T> y) {                                                 \
            if (y.cols == 1) return blas::gemv<T>(op, alpha, a, x.col(0), beta, y.col(0));      \
            blas::gemm<T>(op, Op::none, alpha, a, x, beta, y);                                  \
        }                                                                                       \
        /* x = op(A)^-1 x */                                                                    \
        template <Value T>                                                                      \
        static void solve(Uplo uplo, Op op, Diag diag, MatrixIn<T> a, MatrixView<T> x) {        \
            if (x.cols == 1) return blas::trsv<T>(uplo, op, diag, a, x.col(0));                 \
            blas::trsm<T>(Side::left, uplo, op, diag, 1, a, x);                                 \
        }                                                                                       \
    }

/// One worker's solve on the block `x`. `work` has room for x.cols times the most rows below a
/// diagonal block. Use the aliases in src/solver/sweeps.h and platform/core/solver/sweeps.h.
template <Value T, Index I, class Dense>
struct Substitution {
    const FactorView<T, I>& factor;
    MatrixView<T> x;
    T* work;
    Spill<T> spill = {};

    int forward_sweep(Supernodes range) const {
        for (int64_t s = range.first; s <= range.last; ++s) {
            const Panel<I> panel = factor.structure.panel(s);
            if (const int status = forward_step(panel, factor.values(panel))) return status;
        }
        return 0;
    }

    int backward_sweep(Supernodes range) const {
        for (int64_t s = range.last; s >= range.first; --s) {
            const Panel<I> panel = factor.structure.panel(s);
            if (const int status = backward_step(panel, factor.values(panel))) return status;
        }
        return 0;
    }

    int forward_step(const Panel<I>& panel, PanelValues<T> values) const {
        const int status = forward_block(panel, values.l);
        if (status == 0) forward_below(panel, values);
        return status;
    }

    int backward_step(const Panel<I>& panel, PanelValues<T> values) const {
        backward_below(panel, values);
        return backward_block(panel, values.l);
    }

    /// x1 = L11^-1 P x1, or U11^-T Q x1
    int forward_block(const Panel<I>& panel, const T* l) const {
        const SolveForm form = factor.form;
        const MatrixView<T> own = own_rows(panel, x);
        if (form.kind == FactorKind::ldl_bunch_kaufman) {
            return call_bunch_kaufman<T, I>(
                form.hermitian ? ksv::hetrs_forward<T, I> : ksv::sytrs_forward<T, I>, factor, panel,
                l, own);
        }
        const bool cholesky = form.kind == FactorKind::cholesky;
        // Rows 1 to w - 1: the last row has none left to change with.
        if (!cholesky) Dense::interchange(pivots(panel, form.transposed), own.rows - 1, own);
        solve_block(form.transposed ? Uplo::upper : Uplo::lower, form.transposed,
                    cholesky || form.transposed ? Diag::non_unit : Diag::unit, panel, l);
        return 0;
    }

    /// x2 -= L21 x1, or U12^T x1
    void forward_below(const Panel<I>& panel, PanelValues<T> values) const {
        if (panel.below() == 0) return;
        const MatrixView<const T> a = below(panel, values, factor.form.transposed);
        const MatrixView<T> own = own_rows(panel, x);
        const bool conjugated = factor.form.conjugate_below;
        // conj(A) x = conj(A conj(x))
        conjugate_in_place(conjugated, own);
        const auto subtract = [&](int64_t j, auto product) {
            T* const inside = &x(0, j);
            T* const beyond = spill.copy ? spill.copy + j * x.ld : inside;
            const int64_t split = spill.first_row;
            factor.structure.for_each_row_below(panel, [&](int64_t i, int64_t row) {
                (row < split ? inside : beyond)[row] -= conjugate_if(conjugated, product(i));
            });
        };
        const bool narrow = with_narrow_width(a.cols, [&](auto width) {
            for (int64_t j = 0; j < x.cols; ++j) {
                T solved[width()];
                std::copy_n(&own(0, j), width(), solved);
                subtract(j, [&](int64_t i) {
                    T sum = a(i, 0) * solved[0];
                    for (int k = 1; k < width(); ++k) sum += a(i, k) * solved[k];
                    return sum;
                });
            }
        });
        if (!narrow) {
            const MatrixView<T> product{work, a.rows, x.cols, a.rows};
            Dense::template multiply<T>(Op::none, 1, a, own, 0, product);
            for (int64_t j = 0; j < x.cols; ++j) {
                subtract(j, [&](int64_t i) { return product(i, j); });
            }
        }
        conjugate_in_place(conjugated, own);
    }

    /// x1 -= L21^H x2, or L21^T x2, or U12 x2
    void backward_below(const Panel<I>& panel, PanelValues<T> values) const {
        if (panel.below() == 0) return;
        const MatrixView<const T> a = below(panel, values, solves_back_with_u());
        const MatrixView<T> own = own_rows(panel, x);
        const bool conjugated = factor.form.conjugate_below != factor.form.hermitian;
        const bool narrow = with_narrow_width(a.cols, [&](auto width) {
            for (int64_t j = 0; j < x.cols; ++j) {
                T sums[width()] = {};
                factor.structure.for_each_row_below(panel, [&](int64_t i, int64_t row) {
                    const T known = conjugate_if(conjugated, x(row, j));
                    for (int k = 0; k < width(); ++k) sums[k] += a(i, k) * known;
                });
                for (int k = 0; k < width(); ++k) own(k, j) -= conjugate_if(conjugated, sums[k]);
            }
        });
        if (narrow) return;
        const MatrixView<T> known{work, a.rows, x.cols, a.rows};
        for (int64_t j = 0; j < x.cols; ++j) {
            factor.structure.for_each_row_below(
                panel, [&](int64_t i, int64_t row) { known(i, j) = x(row, j); });
        }
        Dense::template multiply<T>(conjugated ? Op::conj_trans : Op::trans, -1, a, known, 1, own);
    }

    /// x1 = P^T L11^-H x1, or P^T L11^-T x1, or Q^T U11^-1 x1
    int backward_block(const Panel<I>& panel, const T* l) const {
        const SolveForm form = factor.form;
        const MatrixView<T> own = own_rows(panel, x);
        if (form.kind == FactorKind::ldl_bunch_kaufman) {
            return call_bunch_kaufman<T, I>(
                form.hermitian ? ksv::hetrs_backward<T, I> : ksv::sytrs_backward<T, I>, factor,
                panel, l, own);
        }
        const bool cholesky = form.kind == FactorKind::cholesky, with_u = solves_back_with_u();
        solve_block(with_u ? Uplo::upper : Uplo::lower, !with_u,
                    with_u || (cholesky && !form.unit_backward) ? Diag::non_unit : Diag::unit,
                    panel, l);
        if (!cholesky) undo_interchanges(pivots(panel, with_u), own);
        return 0;
    }

private:
    bool solves_back_with_u() const {
        return factor.form.kind == FactorKind::lu && !factor.form.transposed;
    }

    const I* pivots(const Panel<I>& panel, bool of_u) const {
        return (of_u ? factor.transposed_pivots : factor.supernode_pivots) + panel.start;
    }

    static MatrixView<const T> below(const Panel<I>& panel, PanelValues<T> values, bool of_u) {
        if (of_u) return {values.u, panel.below(), panel.width, panel.below()};
        return {values.l + panel.width, panel.below(), panel.width, panel.height};
    }

    /// A narrow panel is not worth a call: gives true, having run body(constant width).
    static bool with_narrow_width(int64_t width, auto&& body) {
        const auto run_if = [&]<int W>(std::integral_constant<int, W> constant) {
            if (width == W) body(constant);
            return width == W;
        };
        return [&]<int... W>(std::integer_sequence<int, W...>) {
            return (run_if(std::integral_constant<int, W + 1>()) || ...);
        }
        (std::make_integer_sequence < int, Real<T> ? 4 : 2 > ());
    }

    void solve_block(Uplo uplo, bool transposed, Diag diag, const Panel<I>& panel,
                     const T* l) const {
        const MatrixView<const T> a{l, panel.width, panel.width, panel.height};
        const MatrixView<T> own = own_rows(panel, x);
        const bool conjugated =
            factor.form.conjugate_block != (transposed && factor.form.hermitian);
        const Op op = !transposed ? Op::none : conjugated ? Op::conj_trans : Op::trans;
        conjugate_in_place(conjugated && !transposed, own);
        if (panel.width <= loop_triangle_order) {
            solve_small_triangle<T>(uplo, op, diag, a, own);
        } else {
            Dense::template solve<T>(uplo, op, diag, a, own);
        }
        conjugate_in_place(conjugated && !transposed, own);
    }
};

}  // namespace zul::solver
