// The Jacobian of a caller's function, by central differences.
#include "blas/sequential.h"
#include "support/buffer.h"
#include "support/export.h"
#include "zul/blas.h"
#include "zul/domains.h"

namespace zul::trs {
namespace {

/// `user_data` is one pointer, or nothing.
template <Real T, class Function>
int jacobian(Function fcn, const int64_t* n, const int64_t* m, T* fjac, T* x, const T* eps,
             auto*... user_data) {
    // The null tests come first, so n, m and eps are dereferenced only when present. Without user
    // data the fold over the empty pack is false, and the check passes on the other arguments
    // alone.
    if (!fcn || !n || !m || !fjac || !x || !eps || (!user_data || ...) || *n < 1 || *m < 1 ||
        *eps <= 0) {
        return ZUL_TRS_INVALID_ARGUMENT;
    }
    const MatrixView<T> result{fjac, *m, *n, *m};
    const Buffer<T> f1(result.rows, 128), f2(result.rows, 128);
    if (!f1 || !f2) return ZUL_TRS_OUT_OF_MEMORY;

    // This is a view of f1, not a third array: the subtraction and the scaling below both work in
    // place there, and the next column's first evaluation overwrites it.
    const VectorView<T> difference{f1.data(), result.rows};
    const auto scal = for_type<T>(zul_blas_sscal, zul_blas_dscal, nullptr, nullptr);
    const T step = *eps;
    for (int64_t j = 0; j < result.cols; ++j) {
        // The step is relative, except near 0.
        const T v = x[j];
        // With eps 0.001, v = 0.0005 takes the absolute step: x becomes 0.0015 and -0.0005, a
        // distance of 0.002. v = -4 takes the relative one: -4.004 and -3.996, with distance
        // -0.008, whose sign matches the order of the two points.
        const bool absolute = step > std::abs(v);
        x[j] = absolute ? v + step : v * (1 + step);
        fcn(m, n, x, f1.data(), user_data...);
        x[j] = absolute ? v - step : v * (1 - step);
        fcn(m, n, x, f2.data(), user_data...);
        // Put back from the saved value, not by undoing the step, so no rounding stays in the
        // caller's x and the next column perturbs one variable alone.
        x[j] = v;

        // J(:, j) = (f1 - f2) / distance
        const T reciprocal = 1 / (absolute ? 2 * step : v * (2 * step));
        blas::seq::axpy<T>(-1, {f2.data(), result.rows}, difference);
        scal(&difference.size, &reciprocal, difference.data, &difference.inc);
        blas::seq::copy<T>(difference, result.col(j));
    }
    return ZUL_TRS_SUCCESS;
}

}  // namespace

// zul_trs_{s,d}jacobi, zul_trs_{s,d}jacobix
#define ZUL_JACOBI(t, T)                                                                           \
    ZUL_EXPORT int zul_trs_##t##jacobi(zul_trs_##t##fcn fcn, const int64_t* n, const int64_t* m,   \
                                       T* fjac, T* x, const T* eps) {                              \
        return jacobian(fcn, n, m, fjac, x, eps);                                                  \
    }                                                                                              \
    ZUL_EXPORT int zul_trs_##t##jacobix(zul_trs_##t##fcnx fcn, const int64_t* n, const int64_t* m, \
                                        T* fjac, T* x, const T* eps, void* user_data) {            \
        return jacobian(fcn, n, m, fjac, x, eps, user_data);                                       \
    }
ZUL_FOR_EACH_REAL(ZUL_JACOBI)

}  // namespace zul::trs
