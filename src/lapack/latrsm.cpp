// Shifted upper triangular systems with the overflow-safe scaling of latrs, one for each loop
// index.
#include "blas/sequential.h"
#include "lapack/core.h"
#include "lapack/drivers.h"
#include "platform/tkr.h"

namespace zul::lapack {
namespace {

/// The system of one right-hand side. It works on tscal (A - w I), and keeps a bound on the
/// solution so that it can scale down before a step would overflow.
template <Complex T>
class ScaledSystem {
public:
    using R = real_t<T>;

    ScaledSystem(const ShiftedSystems<T>& systems, int64_t column, Slice rows)
        : a_(systems.a.block(rows, rows)),
          b_(systems.x.col(column).slice(rows)),
          cnorm_(systems.cnorm),
          shift_(systems.w[column]),
          tscal_(systems.tscal) {
        const R eps = call<core::lamch<R>>("P");
        smallest_ = call<core::lamch<R>>("S");
        largest_ = 1 / smallest_;
        call<core::labad<R>>(&smallest_, &largest_);
        smallest_ /= eps;
        largest_ = 1 / smallest_;
        least_pivot_ = std::max(eps * abs1(shift_), systems.least_pivot);
        bound_right_hand_side();
    }

    // Both return the scale factor.

    R xlatrs_notrans() {
        for (int64_t j = b_.size - 1; j >= 0; --j) {
            divide(j, pivot(j) * tscal_, cnorm_[j]);
            // Make room for a multiple of column j.
            const R xj = abs1(b_[j]);
            if (xj > 1) {
                if (cnorm_[j] > (largest_ - xmax_) * (1 / xj)) rescale(1 / xj / 2);
            } else if (xj * cnorm_[j] > largest_ - xmax_) {
                rescale(0.5);
            }
            if (j == 0) break;
            const VectorView<T> above = b_.slice({0, j});
            blas::seq::axpy<T>(-b_[j] * tscal_, a_.col(j).slice({0, j}), above);
            xmax_ = abs1(above[blas::seq::iamax<T>(above) - 1]);
        }
        return scale_;
    }

    R xlatrs_ctrans() {
        for (int64_t j = 0; j < b_.size; ++j) {
            const T diagonal = conjugate(pivot(j)) * tscal_;
            // Make room for the product with column j; a large pivot divides it beforehand.
            T factor = tscal_;
            R room = 1 / std::max<R>(xmax_, 1);
            if (cnorm_[j] > (largest_ - abs1(b_[j])) * room) {
                room /= 2;
                if (abs1(diagonal) > 1) {
                    room = std::min<R>(1, room * abs1(diagonal));
                    factor = quotient(factor, diagonal);
                }
                if (room < 1) rescale(room);
            }
            const T sum = column_product(j, factor);
            if (factor == T(tscal_)) {
                b_[j] -= sum;
                divide(j, diagonal, 1);
            } else {
                b_[j] = quotient(b_[j], diagonal) - sum;
            }
            xmax_ = std::max(xmax_, abs1(b_[j]));
        }
        return scale_;
    }

private:
    static T quotient(T x, T y) { return call<core::ladiv<T>>(x, y); }

    T pivot(int64_t j) const {
        const T shifted = a_(j, j) - shift_;
        return abs1(shifted) < least_pivot_ ? least_pivot_ : shifted;
    }

    void rescale(R factor) {
        blas::seq::scal_real<T>(factor, b_);
        scale_ *= factor;
        xmax_ *= factor;
    }

    void bound_right_hand_side() {
        R half = 0;  // Halved before the sum, which could overflow.
        for (int64_t i = 0; i < b_.size; ++i) half = std::max(half, abs1(b_[i] / R(2)));
        if (half > largest_ / 2) rescale(largest_ / 2 / half);
        xmax_ = 2 * std::min(half, largest_ / 2);
    }

    /// b[j] /= diagonal, leaving room for a later product with `growth` if the pivot is tiny.
    void divide(int64_t j, T diagonal, R growth) {
        const R xj = abs1(b_[j]), size = abs1(diagonal);
        if (size > smallest_) {
            if (size < 1 && xj > size * largest_) rescale(1 / xj);
        } else if (size > 0) {
            if (xj > size * largest_) rescale(size * largest_ / xj / std::max<R>(growth, 1));
        } else if (size == 0) {
            // Singular: go on to a solution of the homogeneous system.
            std::fill_n(b_.data, b_.size, T(0));
            b_[j] = 1;
            scale_ = xmax_ = 0;
            return;
        }
        b_[j] = quotient(b_[j], diagonal);
    }

    /// (factor A(0:j, j)^H) b(0:j)
    T column_product(int64_t j, T factor) const {
        if (factor == T(1)) return blas::seq::dotc<T>(a_.col(j).slice({0, j}), b_.slice({0, j}));
        T sum = 0;
        for (int64_t i = 0; i < j; ++i) sum += (conjugate(a_(i, j)) * factor) * b_[i];
        return sum;
    }

    const MatrixView<const T> a_;
    const VectorView<T> b_;
    const R* const cnorm_;
    const T shift_;
    const R tscal_;
    R smallest_, largest_, least_pivot_;
    R scale_ = 1;
    R xmax_ = 0;
};

}  // namespace

template <Complex T>
void latrsm_uxny(bool conjugate_transposed, const ShiftedSystems<T>& systems) {
    const int64_t n = systems.a.rows, count = systems.x.cols;
    if (n == 0) return;
    tkr::parallel_for({0, count}, [&](tkr::Range range) {
        // System k has order n - k: a leading block of A, or a trailing one when transposed.
        for (int64_t k = range.begin; k < range.end; ++k) {
            const int64_t column = conjugate_transposed ? k : count - 1 - k;
            real_t<T> scale = 1;
            if (k < n) {
                scale = conjugate_transposed
                            ? ScaledSystem<T>(systems, column, {k, n}).xlatrs_ctrans()
                            : ScaledSystem<T>(systems, column, {0, n - k}).xlatrs_notrans();
            }
            systems.scale[column] = scale / systems.tscal;
        }
    });
}

#define ZUL_INSTANTIATE(t, T) template void latrsm_uxny(bool, const ShiftedSystems<T>&);
ZUL_FOR_EACH_COMPLEX(ZUL_INSTANTIATE)

}  // namespace zul::lapack
