// The C entries of the vector drivers.
#include "blas/level1.h"

#include "support/export.h"
#include "zul/blas.h"

namespace zul::blas {

// The braces carry no type of their own; the driver's parameter decides which view they build.
// This lets one macro serve a vector that is only read, as in dot, and one that is overwritten, as
// in scal. It is also why the drivers are called with an explicit <T>: nothing can be deduced from
// a braced list.
#define ZUL_X \
    { x, *n, *incx }
// Both vectors take their length from the same *n, so the two views cannot differ in length; only
// the increments are separate. With n = 3, incx = 1 and incy = 2, the x view covers offsets 0, 1
// and 2 and the y view offsets 0, 2 and 4. The increment is passed on with its sign, and nothing
// is checked here.
#define ZUL_Y \
    { y, *n, *incy }

// zul_blas_{s,d,c,z}{axpy,axpby,copy,swap,scal}, zul_blas_i{s,d,c,z}{amax,amin}
#define ZUL_ENTRIES(t, T)                                                                          \
    ZUL_EXPORT void zul_blas_##t##axpy(ZUL_AXPY_PARAMS(T, int64_t)) {                              \
        axpy<T>(*alpha, ZUL_X, ZUL_Y);                                                             \
    }                                                                                              \
    ZUL_EXPORT void zul_blas_##t##axpby(ZUL_AXPBY_PARAMS(T, int64_t)) {                            \
        axpby<T>(*alpha, ZUL_X, *beta, ZUL_Y);                                                     \
    }                                                                                              \
    ZUL_EXPORT void zul_blas_##t##copy(ZUL_COPY_PARAMS(T, int64_t)) { copy<T>(ZUL_X, ZUL_Y); }     \
    ZUL_EXPORT void zul_blas_##t##swap(ZUL_SWAP_PARAMS(T, int64_t)) { swap<T>(ZUL_X, ZUL_Y); }     \
    ZUL_EXPORT void zul_blas_##t##scal(ZUL_SCAL_PARAMS(T, T, int64_t)) { scal<T>(*alpha, ZUL_X); } \
    ZUL_EXPORT int64_t zul_blas_i##t##amax(ZUL_VECTOR_PARAMS(T, int64_t)) {                        \
        return iamax<T>(ZUL_X);                                                                    \
    }                                                                                              \
    ZUL_EXPORT int64_t zul_blas_i##t##amin(ZUL_VECTOR_PARAMS(T, int64_t)) {                        \
        return iamin<T>(ZUL_X);                                                                    \
    }
// ZUL_X and ZUL_Y are expanded inside each entry, so they pick up that entry's own x, y, n, incx
// and incy; a parameter list without one of these names would not compile. The scalars are read
// here and reach the drivers as values. amax and amin return the driver's index unchanged, without
// any shift of its base.
ZUL_FOR_EACH_VALUE(ZUL_ENTRIES)

// zul_blas_{s,d}{rot,rotm,dot,asum,nrm2}
#define ZUL_REAL_ENTRIES(t, T)                                                                   \
    ZUL_EXPORT void zul_blas_##t##rot(ZUL_ROT_PARAMS(T, T, T, int64_t)) {                        \
        rot<T>(ZUL_X, ZUL_Y, *c, *s);                                                            \
    }                                                                                            \
    ZUL_EXPORT void zul_blas_##t##rotm(ZUL_SWAP_PARAMS(T, int64_t), const T* param) {            \
        rotm<T>(ZUL_X, ZUL_Y, param);                                                            \
    }                                                                                            \
    ZUL_EXPORT T zul_blas_##t##dot(ZUL_DOT_PARAMS(T, int64_t)) { return dotu<T>(ZUL_X, ZUL_Y); } \
    ZUL_EXPORT T zul_blas_##t##asum(ZUL_VECTOR_PARAMS(T, int64_t)) { return asum<T>(ZUL_X); }    \
    ZUL_EXPORT T zul_blas_##t##nrm2(ZUL_VECTOR_PARAMS(T, int64_t)) { return nrm2<T>(ZUL_X); }
ZUL_FOR_EACH_REAL(ZUL_REAL_ENTRIES)

// zul_blas_{c,z}{rot,dotu,dotc}, zul_blas_{cs,zd}{scal,rot}, zul_blas_{sc,dz}{asum,nrm2}
#define ZUL_COMPLEX_ENTRIES(t, T, r, R)                                                          \
    ZUL_EXPORT void zul_blas_##t##r##scal(ZUL_SCAL_PARAMS(T, R, int64_t)) {                      \
        scal<T, R>(*alpha, ZUL_X);                                                               \
    }                                                                                            \
    ZUL_EXPORT void zul_blas_##t##rot(ZUL_ROT_PARAMS(T, R, T, int64_t)) {                        \
        rot<T>(ZUL_X, ZUL_Y, *c, *s);                                                            \
    }                                                                                            \
    ZUL_EXPORT void zul_blas_##t##r##rot(ZUL_ROT_PARAMS(T, R, R, int64_t)) {                     \
        rot<T, R>(ZUL_X, ZUL_Y, *c, *s);                                                         \
    }                                                                                            \
    ZUL_EXPORT void zul_blas_##t##dotu(T* result, ZUL_DOT_PARAMS(T, int64_t)) {                  \
        *result = dotu<T>(ZUL_X, ZUL_Y);                                                         \
    }                                                                                            \
    ZUL_EXPORT void zul_blas_##t##dotc(T* result, ZUL_DOT_PARAMS(T, int64_t)) {                  \
        *result = dotc<T>(ZUL_X, ZUL_Y);                                                         \
    }                                                                                            \
    ZUL_EXPORT R zul_blas_##r##t##asum(ZUL_VECTOR_PARAMS(T, int64_t)) { return asum<T>(ZUL_X); } \
    ZUL_EXPORT R zul_blas_##r##t##nrm2(ZUL_VECTOR_PARAMS(T, int64_t)) { return nrm2<T>(ZUL_X); }
ZUL_FOR_EACH_COMPLEX_AND_REAL(ZUL_COMPLEX_ENTRIES)

ZUL_EXPORT double zul_blas_dsdot(ZUL_DOT_PARAMS(float, int64_t)) { return dsdot(ZUL_X, ZUL_Y); }

// The parameters are written out because sb stands between n and x, where ZUL_DOT_PARAMS has no
// place for it. As BLAS defines the routine, sb is added to the dot product: sb = 1, x = (1, 2)
// and y = (3, 4) give 1 + 3 + 8 = 12.
ZUL_EXPORT float zul_blas_sdsdot(const int64_t* n, const float* sb, const float* x,
                                 const int64_t* incx, const float* y, const int64_t* incy) {
    // sb is read before the driver sees the length, so its address must be valid even when n is 0.
    // Both views are read-only, since x and y point to const floats.
    return sdsdot(*sb, ZUL_X, ZUL_Y);
}

}  // namespace zul::blas
