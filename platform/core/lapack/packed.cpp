// Routines on a triangle that is packed by columns.
#include "core/kernel_list.h"
#include "core/lapack/fortran_routines.h"
#include "support/argument_checks.h"
#include "support/buffer.h"
#include "support/triangle.h"

namespace zul::platform::lapack {
namespace {

// Gives a triangle packed by columns the indexing of a full matrix, and builds on it the copying
// of blocks in and out and two symmetric factorizations. `for_each` walks the part of a block that
// the triangle stores, and the lambda passed to it sets the direction of the copy. `laspf` unpacks
// the whole triangle, factors the full copy and packs it again, while `spffrt` works directly on
// the packed elements.
template <class T>
struct PackedTriangle {
    Uplo uplo;
    int64_t n;
    T* ap;

    T& operator()(int64_t i, int64_t j) const {
        // For n = 4, upper (1, 2) is element 1 + 6 / 2 = 4, and lower (2, 1) is 2 + 6 / 2 = 5. The
        // caller must keep (i, j) inside the stored triangle.
        return ap[i + (uplo == Uplo::upper ? j * (j + 1) : j * (2 * n - j - 1)) / 2];
    }

    /// Calls visit(packed element, element of b) for the stored part of b, which lies at (i0, j0).
    void for_each(int64_t i0, int64_t j0, auto b, auto visit) const {
        for (int64_t j = 0; j < b.cols; ++j) {
            const Slice stored = triangle_rows(uplo, n, j0 + j);
            // The stored rows are shifted to b's own numbering and cut to its height, so a block
            // may straddle the diagonal and its other elements stay untouched.
            const int64_t end = std::min(stored.end - i0, b.rows);
            for (int64_t i = std::max<int64_t>(stored.begin - i0, 0); i < end; ++i) {
                visit((*this)(i0 + i, j0 + j), b(i, j));
            }
        }
    }
};

// Only the destination is taken by reference, which lets the source be a view of const elements.
constexpr auto pack = [](auto& packed, auto full) { packed = full; };
constexpr auto unpack = [](auto packed, auto& full) { full = packed; };

template <Value T>
void pppack(Letter uplo, T* ap, Size n, Size i, Size j, Size rows, Size cols, const T* b,
            Size ldb) {
    PackedTriangle<T>{to_uplo(uplo), *n, ap}.for_each(
        *i - 1, *j - 1, MatrixView<const T>{b, *rows, *cols, *ldb}, pack);
}

template <Value T>
void ppunpack(Letter uplo, const T* ap, Size n, Size i, Size j, Size rows, Size cols, T* b,
              Size ldb) {
    PackedTriangle<const T>{to_uplo(uplo), *n, ap}.for_each(
        *i - 1, *j - 1, MatrixView<T>{b, *rows, *cols, *ldb}, unpack);
}

/// lasyf or lahef on a full copy, whose update is a matrix product.
template <Value T, bool Hermitian>
void laspf(Letter uplo, Size n, Size nb, int64_t* kb, T* ap, int64_t* ipiv, T* w, Size ldw,
           Info info) {
    *info = *kb = 0;
    // kb is already 0 here, which tells the caller that no columns were factored.
    if (*n <= 0 || *nb < 2) return;
    const Buffer<T> copy(*n * *n);
    // The allocation comes before any change to ap, so a failure leaves the packed matrix intact.
    if (!copy) {
        *info = ZUL_LAPACK_FAILED;
        return;
    }
    const PackedTriangle<T> triangle{to_uplo(uplo), *n, ap};
    const MatrixView<T> full{copy.data(), *n, *n, *n};
    triangle.for_each(0, 0, full, unpack);
    if (Hermitian) {
        fortran_lahef<T>(uplo, n, nb, kb, full.data, n, ipiv, w, ldw, info);
    } else {
        fortran_lasyf<T>(uplo, n, nb, kb, full.data, n, ipiv, w, ldw, info);
    }
    triangle.for_each(0, 0, full, pack);
}

/// L D L^T of the first k columns. It stops at a zero pivot.
template <Value T>
void spffrt(Size n, Size k, T* ap, Info info) {
    *info = report_invalid<T>("SPFFRT", {{1, *n < 0}, {2, *k < 0 || *k > *n}});
    const PackedTriangle<T> a{Uplo::lower, *n, ap};
    // Invalid arguments leave `info` nonzero, so this condition also keeps them out of the loop.
    for (int64_t p = 0; p < *k && *info == 0; ++p) {
        if (a(p, p) == T(0)) *info = p + 1;
        for (int64_t j = p + 1; j < *n && *info == 0; ++j) {
            // A zero pivot has set `info` by now, so this division is not reached with one.
            const T multiplier = a(j, p) / a(p, p);
            const T* const source = &a(j, p);
            T* const target = &a(j, j);
            for (int64_t i = 0; i < *n - j; ++i) target[i] -= source[i] * multiplier;
            // Stored only after the update, which still reads the old a(j, p) as source[0]. From
            // (4, 2, 5) with n = 2 and k = 1 the multiplier is 0.5, and the result is (4, 0.5, 4).
            a(j, p) = multiplier;
        }
    }
}

#define ZUL_ROWS(t, T)                                                                    \
    provide<core::pppack<T>>(pppack<T>), provide<core::ppunpack<T>>(ppunpack<T>),         \
        provide<core::xlaspf<T>>(laspf<T, false>), provide<core::xspffrt2<T>>(spffrt<T>), \
        provide<core::xspffrtx<T>>(spffrt<T>),
#define ZUL_COMPLEX_ROWS(t, T) provide<core::xlahpf<T>>(laspf<T, true>),
const KernelList routines{ZUL_FOR_EACH_VALUE(ZUL_ROWS) ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)};

}  // namespace
}  // namespace zul::platform::lapack
