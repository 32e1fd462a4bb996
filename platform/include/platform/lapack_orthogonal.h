// The core's sequential routines under the orthogonal factors and the reductions.
#pragma once

#include "platform/lapack.h"
#include "zul/orthogonal.h"

/// A tuning value of the tall-skinny QR for value type 0 to 3 (s, d, c, z). See TallTuning.
ZUL_API int64_t zul_lapack_ilaenv_dt(int64_t type, int64_t one, int64_t query, int64_t m,
                                     int64_t n);

namespace zul::core {

enum class TallTuning : int64_t {
    block_height = 2,  ///< In units of n.
    parts = 6,
};

/// The fourth size with which zul_lapack_ilaenv is asked the same of "?GETSQR", in rows and parts.
inline constexpr int64_t tall_height_query = 1, tall_parts_query = 2;

template <Value T>
using ApplyUnblocked = void(Letter side, Letter trans, Size m, Size n, Size k, const T* a, Size lda,
                            const T* tau, T* c, Size ldc, T* work, Info);

/// Further standard routines, in the form of ZUL_STANDARD_ROUTINES.
#define ZUL_ORTHOGONAL_ROUTINES(ONE, PAIR)                                                 \
    PAIR(xormqr, "x", ormqr, unmqr, ZUL_AS_PAIR(ormqr, unmqr))                             \
    PAIR(xormlq, "x", ormlq, unmlq, ZUL_AS_PAIR(ormlq, unmlq))                             \
    PAIR(xormrq, "x", ormrq, unmrq, ZUL_AS_PAIR(ormrq, unmrq))                             \
    PAIR(xormql, "x", ormql, unmql, ZUL_AS_PAIR(ormql, unmql))                             \
    PAIR(orm2r, "", orm2r, unm2r, ApplyUnblocked<T>)                                       \
    PAIR(orml2, "", orml2, unml2, ApplyUnblocked<T>)                                       \
    PAIR(ormr2, "", ormr2, unmr2, ApplyUnblocked<T>)                                       \
    PAIR(orm2l, "", orm2l, unm2l, ApplyUnblocked<T>)                                       \
    PAIR(xorgqr, "x", orgqr, ungqr, ZUL_AS_PAIR(orgqr, ungqr))                             \
    PAIR(org2r, "", org2r, ung2r,                                                          \
         void(Size m, Size n, Size k, T * a, Size lda, const T* tau, T* work, Info))       \
    ONE(xgelqf, "x", gelqf, ZUL_AS(gelqf))                                                 \
    ONE(xlatrd, "x", latrd, ZUL_AS(latrd))                                                 \
    ONE(lasr, "", lasr,                                                                    \
        void(Letter side, Letter pivot, Letter direct, Size m, Size n, const real_t<T>* c, \
             const real_t<T>* s, T* a, Size lda))

ZUL_ORTHOGONAL_ROUTINES(ZUL_ROUTINE, ZUL_ROUTINE_PAIR)

ZUL_ROUTINE(xlasr3, "x", lasr3, ZUL_AS_REAL(lasr3))
ZUL_ROUTINE(xgeqrf_pf, "x", geqrf_pf,
            void(Size m, Size n, T* a, Size lda, T* tau, T* t, Size ldt,
                 const real_t<T>* threshold))

/// One share of the product of latrd's trailing block with the reflector in one-based column i.
/// Share 0 goes to column iw of W (lower: column i), and share s to column s of the n-row `work`.
ZUL_ROUTINE(latrd_compute_w, "", latrd_compute_w,
            void(Letter uplo, Size n, const T* a, Size lda, T* w, Size ldw, T* work, Size i,
                 Size iw, Size share, Size shares))

}  // namespace zul::core
