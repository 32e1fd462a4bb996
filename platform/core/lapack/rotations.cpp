// Sequences of plane rotations.
#include "core/kernel_list.h"
#include "core/lapack/fortran_routines.h"
#include "platform/lapack_orthogonal.h"

namespace zul::platform::lapack {
namespace {

/// Sequence j has its cosines in column 2 j of cs, and its sines in the next.
template <Real T>
void lasr3(Letter side, Letter pivot, Letter direct, Size m, Size n, Size k, const T* cs, Size ldcs,
           T* a, Size lda, T*, Unread, Unread) {
    // The sequences are applied one after another, as rotations in general do not commute.
    // Sequence 1 reads its cosines from column 2 and its sines from column 3.
    for (int64_t j = 0; j < *k; ++j) {
        fortran_lasr<T>(side, pivot, direct, m, n, cs + 2 * j * *ldcs, cs + (2 * j + 1) * *ldcs, a,
                        lda);
    }
}

// The side and pivot are fixed: rotations act from the right on neighbouring columns, and only
// their direction is the caller's choice. The null arguments fill parameters that `lasr3` does not
// read.
template <Real T>
void lasinc(Letter direct, Unread, Size m, Size n, Size k, Size ldcs, const T* cs, T* a, Size lda,
            Unread, Unread, Unread, Unread, Unread, Unread, Unread) {
    lasr3<T>("R", "V", direct, m, n, k, cs, ldcs, a, lda, nullptr, nullptr, nullptr);
}

template <Complex T>
void applycr(Size m, Size n, const real_t<T>* c, const real_t<T>* s, T* a, Size lda) {
    // Column pairs are rotated from the first to the last, so c and s hold n - 1 values each, real
    // even though the matrix is complex.
    fortran_lasr<T>("R", "V", "F", m, n, c, s, a, lda);
}

#define ZUL_REAL_ROWS(t, T)                                                     \
    provide<core::xlasr3<T>>(lasr3<T>), provide<core::xlasr3_csd<T>>(lasr3<T>), \
        provide<core::xlasinc<T>>(lasinc<T>),
#define ZUL_COMPLEX_ROWS(t, T) \
    provide<core::xgghrd_applycr<T>>(applycr<T>), provide<core::xhgeqz_applycr<T>>(applycr<T>),
const KernelList routines{ZUL_FOR_EACH_REAL(ZUL_REAL_ROWS) ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)};

}  // namespace
}  // namespace zul::platform::lapack
