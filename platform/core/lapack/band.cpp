// Routines on band and bidiagonal matrices.
#include "core/kernel_list.h"
#include "core/lapack/fortran_routines.h"
#include "platform/sizes.h"
#include "support/argument_checks.h"
#include "support/buffer.h"

namespace zul::platform::lapack {
namespace {

/// Solves with op(L U) for a unit lower bidiagonal L and an upper bidiagonal U.
template <Value T>
void dttrsb(Letter trans, Size order, Size nrhs, const T* dl, const T* d, const T* du, T* b,
            Size ldb, Info info) {
    const int64_t n = *order;
    const Op op = to_op(trans);
    // Both transposed forms share the second branch below; only conj_trans conjugates the factors.
    const auto read = [&](T x) { return conjugate_if(op == Op::conj_trans, x); };
    for (int64_t j = 0; j < *nrhs; ++j) {
        T* const x = b + j * *ldb;
        if (op == Op::none) {
            // L comes first, from the top down. Its diagonal is one, so nothing is divided until U
            // is solved from the bottom up.
            for (int64_t i = 1; i < n; ++i) x[i] -= dl[i - 1] * x[i - 1];
            x[n - 1] /= d[n - 1];
            for (int64_t i = n - 2; i >= 0; --i) x[i] = (x[i] - du[i] * x[i + 1]) / d[i];
        } else {
            // Transposing reverses the product, so op(U) is solved first. It is lower bidiagonal
            // with du below the diagonal, hence the downward sweep; op(L) then runs upward.
            x[0] /= read(d[0]);
            for (int64_t i = 1; i < n; ++i) x[i] = (x[i] - read(du[i - 1]) * x[i - 1]) / read(d[i]);
            for (int64_t i = n - 2; i >= 0; --i) x[i] -= read(dl[i]) * x[i + 1];
        }
    }
    *info = 0;
}

/// gbbrd on a copy in band storage. The upper bidiagonal and zeros replace the band.
template <Value T>
void gbbrdm(Letter vect, Unread, Size m, Size n, Size ncc, Size kl, Size ku, T* data, Size lda,
            T* q, Size ldq, T* pt, Size ldpt, T* c, Size ldc, T* work, Info info) {
    using R = real_t<T>;
    const MatrixView<T> a{data, *m, *n, *lda};
    // Widths beyond the matrix are cut to its edge: with m = 3, a kl of 5 gives lower = 2.
    const int64_t k = std::min(*m, *n), lower = std::min(*kl, *m - 1),
                  upper = std::min(*ku, *n - 1);
    const int64_t ldab = lower + upper + 1;
    const auto band = Buffer<T>::zeroed(ldab * *n);
    // Holds k diagonal entries, k for the superdiagonal, and max(m, n) more that serve as the real
    // work array in the complex case.
    const Buffer<R> reals(2 * k + std::max(*m, *n));
    // Checked before the matrix is touched, so a failed allocation leaves it as it was.
    if (!band || !reals) {
        *info = ZUL_LAPACK_FAILED;
        return;
    }
    for (int64_t j = 0; j < *n; ++j) {
        for (int64_t i = std::max<int64_t>(j - upper, 0); i < std::min(j + lower + 1, *m); ++i) {
            // The diagonal lands in band row upper: with upper = 1, a(2, 1) goes to row 2 of
            // column 1. The exchange clears the source, so only the bidiagonal written below
            // remains of the band.
            band[upper + i - j + j * ldab] = std::exchange(a(i, j), T(0));
        }
    }
    R *const d = reals.data(), *const e = d + k;
    const auto gbbrd = [&](auto... last) {
        fortran_gbbrd<T>(vect, m, n, ncc, lower, upper, band.data(), ldab, d, e, q, ldq, pt, ldpt,
                         c, ldc, work, last...);
    };
    if constexpr (Complex<T>) {
        gbbrd(e + k, info);
    } else {
        gbbrd(info);
    }
    for (int64_t i = 0; i < k; ++i) a(i, i) = d[i];
    for (int64_t i = 0; i + 1 < k; ++i) a(i, i + 1) = e[i];
}

/// sbtrd with the size of its work array.
template <Value T>
void sbrdb(Letter vect, Letter uplo, Size n, Size kd, T* ab, Size ldab, real_t<T>* d, real_t<T>* e,
           T* q, Size ldq, T* work, Size lwork, Info info) {
    const int64_t needed = std::max<int64_t>(*n, 1);
    *info = report_invalid<T>(Real<T> ? "SBRDB" : "HBRDB",
                              {{12, *lwork < needed && *lwork != size_query}});
    // A query passes the check above whatever n is, and returns only the size, without touching
    // the matrix.
    if (*lwork == size_query) {
        // The size is returned as a floating-point number. Plain conversion of 16777217 to float
        // would give 16777216, one too few.
        work[0] =
            sizeof(real_t<T>) == 4 ? zul_serv_int2f_ceil(&needed) : zul_serv_int2d_ceil(&needed);
    } else if (*info == 0) {
        fortran_sbtrd<T>(vect, uplo, n, kd, ab, ldab, d, e, q, ldq, work, info);
    }
}

#define ZUL_ROWS(t, T)                                                          \
    provide<core::xdttrsb<T>>(dttrsb<T>), provide<core::xgbbrdm<T>>(gbbrdm<T>), \
        provide<core::sbrdb<T>>(sbrdb<T>),
const KernelList routines{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform::lapack
