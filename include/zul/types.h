/* The types and the linkage shared by all of Zul's headers. They compile as C99 and as C++. */
#ifndef ZUL_TYPES_H
#define ZUL_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <complex>
#define ZUL_API extern "C" __attribute__((visibility("default")))
typedef std::complex<float> zul_complex_float;
typedef std::complex<double> zul_complex_double;
#else
#define ZUL_API extern __attribute__((visibility("default")))
typedef float _Complex zul_complex_float;
typedef double _Complex zul_complex_double;
#endif

/* Most routines exist once for each value type, told by a letter in the name. These lists call
   X(letter, type), or X(letter, type, further arguments) in their _WITH forms. */
#define ZUL_FOR_EACH_REAL(X) X(s, float) X(d, double)
#define ZUL_FOR_EACH_COMPLEX(X) X(c, zul_complex_float) X(z, zul_complex_double)
#define ZUL_FOR_EACH_VALUE(X) ZUL_FOR_EACH_REAL(X) ZUL_FOR_EACH_COMPLEX(X)

#define ZUL_FOR_EACH_REAL_WITH(X, ...) X(s, float, __VA_ARGS__) X(d, double, __VA_ARGS__)
#define ZUL_FOR_EACH_COMPLEX_WITH(X, ...) \
    X(c, zul_complex_float, __VA_ARGS__) X(z, zul_complex_double, __VA_ARGS__)
#define ZUL_FOR_EACH_VALUE_WITH(X, ...) \
    ZUL_FOR_EACH_REAL_WITH(X, __VA_ARGS__) ZUL_FOR_EACH_COMPLEX_WITH(X, __VA_ARGS__)

#endif
