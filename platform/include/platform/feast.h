// The core's contour-integral subspace iteration: its parameter array, the drivers over the upper
// triangle of a standard or generalized problem in one-based CSR, and the reverse-communication
// form with a caller-supplied polynomial filter.
//
//     zul_feast_feastinit(params);
//     zul_feast_dfeast_scsrev("U", &n, a, ia, ja, params, &eps, &loops, &emin, &emax, &m0, e, x,
//                             &m, res, &info);
//
// Every integer is 64-bit. Info: 0 converged; 1 the interval holds no eigenvalue; 2 the loop
// limit came first; 3 the subspace of m0 is too small (all its Ritz values lie inside, m0 < n);
// negative: -1 no memory, -2 the direct solver failed, -3 a bad argument, -4 (generalized
// problem) B as stored is not positive definite, or its factor replaced a pivot for being small.
#pragma once

#include <complex>
#include <cstdint>

#include "zul/types.h"

/// The entries of the parameter array that the drivers read (0-based).
enum zul_feast_entry {
    ZUL_FEAST_NODES = 1,            ///< quadrature nodes on the half circle
    ZUL_FEAST_DOUBLE_EXPONENT = 2,  ///< residuals below 10^-value stop a double run
    ZUL_FEAST_LOOPS = 3,            ///< the loop limit
    ZUL_FEAST_SINGLE_EXPONENT = 6,  ///< the same for a single run
    ZUL_FEAST_FIRST_COLUMN = 23,    ///< of a request's block, from 1
    ZUL_FEAST_COLUMNS = 24,         ///< of a request's block
    ZUL_FEAST_ABSOLUTE = 30,        ///< nonzero: residuals are not scaled
    ZUL_FEAST_STATE = 100,          ///< from here on: the reverse-communication state
    ZUL_FEAST_ENTRIES = 128
};

/// The info of a generalized problem whose B, as stored, is not positive definite: the factor of
/// B in double precision has a pivot that is not positive, or one that it replaced for being small
/// beside B. Single-precision values that a factor in their own precision takes for definite can
/// be indefinite by less than their rounding, and the pencil's values are then others.
enum zul_feast_info { ZUL_FEAST_NOT_DEFINITE = -4 };

/// The requests of the reverse-communication driver.
enum zul_feast_request {
    ZUL_FEAST_DONE = 0,
    ZUL_FEAST_START = -1,
    ZUL_FEAST_PRODUCT = 30,   ///< work(block) = A X(block)
    ZUL_FEAST_MASS = 40,      ///< work(block) = B X(block): a copy for the standard problem
    ZUL_FEAST_FILTER = -100,  ///< X(first k columns) = p(A) work(first k columns)
    ZUL_FEAST_VALUES = -101   ///< filter values(j) = p(e[j]), j < m0
};

ZUL_API void zul_feast_feastinit(int64_t* params);

#define ZUL_FEAST_DECLARE(t, T)                                                                    \
    ZUL_API void zul_feast_##t##feast_scsrev(                                                      \
        const char* uplo, const int64_t* n, const T* a, const int64_t* ia, const int64_t* ja,      \
        int64_t* params, T* eps, int64_t* loops, const T* emin, const T* emax, int64_t* m0, T* e,  \
        T* x, int64_t* m, T* res, int64_t* info);                                                  \
    ZUL_API void zul_feast_##t##feast_scsrgv(                                                      \
        const char* uplo, const int64_t* n, const T* a, const int64_t* ia, const int64_t* ja,      \
        const T* b, const int64_t* ib, const int64_t* jb, int64_t* params, T* eps, int64_t* loops, \
        const T* emin, const T* emax, int64_t* m0, T* e, T* x, int64_t* m, T* res, int64_t* info); \
    ZUL_API void zul_feast_##t##feast_srci_pfilter(                                                \
        int64_t* request, const int64_t* n, std::complex<T>* shift, T* work,                       \
        std::complex<T>* complex_work, T* reduced_a, T* reduced_b, int64_t* params, T* eps,        \
        int64_t* loops, const T* emin, const T* emax, int64_t* m0, T* e, T* x, int64_t* m, T* res, \
        int64_t* info, T* filter_values);
ZUL_FEAST_DECLARE(s, float)
ZUL_FEAST_DECLARE(d, double)
#undef ZUL_FEAST_DECLARE
