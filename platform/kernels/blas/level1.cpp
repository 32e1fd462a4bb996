// The vector kernels: zul_blas_x?{axpy,axpby,copy,swap,scal,rot,rotm,dot,asum,nrm2} with their
// mixed and complex forms, and zul_blas_xi?{amax,amin}.
#include "core/kernel_list.h"
#include "dense/blas.h"
#include "platform/kernels/blas.h"
#include "support/extreme_scan.h"

namespace zul::platform {

// The four names after the first are the routines for float, double and the two complex types.
// Where BLAS has none for a type, a real one fills the place: rotm repeats srotm and drotm, and
// the kernel that calls it accepts real types only.
ZUL_FORTRAN(axpy)
ZUL_FORTRAN(copy)
ZUL_FORTRAN(swap)
ZUL_FORTRAN_NAMED(rot, srot, drot, csrot, zdrot)
ZUL_FORTRAN_NAMED(rotm, srotm, drotm, srotm, drotm)
ZUL_FORTRAN_NAMED(dotu, sdot, ddot, cdotu, zdotu)
ZUL_FORTRAN_NAMED(dotc, sdot, ddot, cdotc, zdotc)
ZUL_FORTRAN_NAMED(nrm2, snrm2, dnrm2, scnrm2, dznrm2)

namespace {

/// Calls update(x[i], y[i]) in order, with a loop of its own for contiguous vectors.
template <class X, class Y>
void for_each_pair(VectorView<X> x, VectorView<Y> y, auto update) {
    // Plain pointers with step 1 are easier for the compiler to vectorize than indexing through
    // the increment. y.size bounds both vectors, and a size of 0 or less runs no iteration.
    if (x.inc == 1 && y.inc == 1) {
        for (int64_t i = 0; i < y.size; ++i) update(x.data[i], y.data[i]);
    } else {
        for (int64_t i = 0; i < y.size; ++i) update(x[i], y[i]);
    }
}

template <Value T>
void axpy(const int64_t* n, const T* alpha, const T* x, const int64_t* incx, T* y,
          const int64_t* incy) {
    if (*n <= 0 || *alpha == T(0)) return;
    // With increment 0 every update lands on the same element and all must count: alpha = 2, x =
    // 1, 2, 3 and y = 1 give 1 + 2 + 4 + 6 = 13.
    if (*incy != 0) return fortran_axpy<T>(n, alpha, x, incx, y, incy);
    // OpenBLAS's unrolled loops lose updates of a repeated element.
    for_each_pair<const T, T>({x, *n, *incx}, {y, *n, 0},
                              [&](T from, T& to) { to += *alpha * from; });
}

/// An operand whose scalar is 0 is not read.
template <Value T>
void axpby(const int64_t* n, const T* alpha, const T* x, const int64_t* incx, const T* beta, T* y,
           const int64_t* incy) {
    const T a = *alpha;
    const T b = *beta;
    const VectorView<const T> xs{x, *n, *incx};
    const VectorView<T> ys{y, *n, *incy};
    // This test comes first, so when both scalars are 0, y is scaled by 0 and x is still not read.
    if (a == T(0)) return dense::scale(b, ys);
    // y is assigned without being read, so a NaN already in it does not survive.
    if (b == T(0)) return for_each_pair(xs, ys, [a](T from, T& to) { to = a * from; });
    for_each_pair(xs, ys, [a, b](T from, T& to) { to = a * from + b * to; });
}

template <Value T>
void copy(const int64_t* n, const T* x, const int64_t* incx, T* y, const int64_t* incy) {
    fortran_copy<T>(n, x, incx, y, incy);
}

template <Value T>
void swap(const int64_t* n, T* x, const int64_t* incx, T* y, const int64_t* incy) {
    // A zero increment makes the order of the swaps part of the result. With x = 1 fixed and y =
    // 2, 3, the loop leaves x = 3 and y = 1, 2.
    if (*incx != 0 && *incy != 0) return fortran_swap<T>(n, x, incx, y, incy);
    for_each_pair<T, T>({x, *n, *incx}, {y, *n, *incy}, [](T& u, T& v) { std::swap(u, v); });
}

/// The order of the elements does not matter, so the increment's sign does not either.
template <Value T, Value S>
void scal(const int64_t* n, const S* alpha, T* x, const int64_t* incx) {
    const S a = *alpha;
    // Scaling by 1 changes nothing, and increment 0 leaves x untouched whatever alpha is.
    if (*incx == 0 || a == S(1)) return;
    const VectorView<T> xs{x, *n, std::abs(*incx)};
    if (a == S(0)) return dense::scale(0, xs);
    // The vector is paired with itself only to reuse the loop, and the first argument is ignored.
    for_each_pair(xs, xs, [a](T, T& value) { value *= a; });
}

template <Value T, Value S>
void rot(const int64_t* n, T* x, const int64_t* incx, T* y, const int64_t* incy, const real_t<T>* c,
         const S* s) {
    // A real sine goes to the Fortran routine, also for complex vectors. A complex sine or a zero
    // increment takes the loop below.
    if (Real<S> && *incx != 0 && *incy != 0) return fortran_rot<T>(n, x, incx, y, incy, c, s);
    for_each_pair<T, T>({x, *n, *incx}, {y, *n, *incy}, [cosine = *c, sine = *s](T& u, T& v) {
        // The new u is held back because the new v needs the old one. With cosine 0 and sine 1, u
        // = 1 and v = 2 become u = 2 and v = -1.
        const T rotated = cosine * u + sine * v;
        v = cosine * v - conjugate(sine) * u;
        u = rotated;
    });
}

template <Real T>
void rotm(const int64_t* n, T* x, const int64_t* incx, T* y, const int64_t* incy, const T* param) {
    fortran_rotm<T>(n, x, incx, y, incy, param);
}

template <Real T>
T dot(const int64_t* n, const T* x, const int64_t* incx, const T* y, const int64_t* incy) {
    return fortran_dotu<T, T>(n, x, incx, y, incy);
}

// The result goes out through a pointer, not as a return value. When Conjugated is set, x is the
// conjugated vector and y is used as it is.
template <Complex T, bool Conjugated>
void complex_dot(T* result, const int64_t* n, const T* x, const int64_t* incx, const T* y,
                 const int64_t* incy) {
    if (*incx == 1 && *incy == 1) {
        *result = Conjugated ? fortran_dotc<T, T>(n, x, incx, y, incy)
                             : fortran_dotu<T, T>(n, x, incx, y, incy);
        return;
    }
    // OpenBLAS's strided loop reads one element beyond each vector.
    T sum = 0;
    for_each_pair<const T, const T>({x, *n, *incx}, {y, *n, *incy},
                                    [&](T u, T v) { sum += conjugate_if(Conjugated, u) * v; });
    *result = sum;
}

/// OpenBLAS's routine of this name forms part of the sum in single precision.
double dsdot(const int64_t* n, const float* x, const int64_t* incx, const float* y,
             const int64_t* incy) {
    double sum = 0;
    if (*incx == 1 && *incy == 1) {
#pragma omp simd reduction(+ : sum)
        // Widening before the multiplication makes each product exact, as two 24-bit significands
        // need at most 48 of a double's 53 bits. The reduction may reorder the additions, so the
        // last bits can differ from those of the strided loop.
        for (int64_t i = 0; i < *n; ++i) sum += double{x[i]} * y[i];
    } else {
        const VectorView<const float> xs{x, *n, *incx}, ys{y, *n, *incy};
        for (int64_t i = 0; i < *n; ++i) sum += double{xs[i]} * ys[i];
    }
    return sum;
}

float sdsdot(const int64_t* n, const float* sb, const float* x, const int64_t* incx, const float* y,
             const int64_t* incy) {
    // sb joins the sum in double precision, so the only rounding to float is the final one.
    return static_cast<float>(*sb + dsdot(n, x, incx, y, incy));
}

template <Value T>
real_t<T> asum(const int64_t* n, const T* x, const int64_t* incx) {
    // The sum does not depend on direction, so the sign is dropped. With increment 0 the first
    // element is added n times.
    const int64_t step = std::abs(*incx);
    real_t<T> sum = 0;
    if (step == 1) {
        // A contiguous complex vector is read as twice as many reals, since an element counts as
        // the sum of its parts' magnitudes: 3 - 4i adds 3 + 4 = 7.
        const auto* parts = reinterpret_cast<const real_t<T>*>(x);
        const int64_t count = *n * (Complex<T> ? 2 : 1);
#pragma omp simd reduction(+ : sum)
        for (int64_t i = 0; i < count; ++i) sum += std::abs(parts[i]);
    } else {
        for (int64_t i = 0; i < *n; ++i) sum += abs1(x[i * step]);
    }
    return sum;
}

template <Value T>
real_t<T> nrm2(const int64_t* n, const T* x, const int64_t* incx) {
    if (*n <= 0) return 0;
    // The norm of n copies of one element: for n = 4 and x = 3 it is 2 * 3 = 6.
    if (*incx == 0) return std::sqrt(static_cast<real_t<T>>(*n)) * std::abs(*x);
    return fortran_nrm2<T, real_t<T>>(n, x, std::abs(*incx));
}

/// A contiguous vector is searched in chunks. A vector loop tells whether a chunk holds anything
/// better than the best so far, and only such a chunk is scanned.
template <Value T, Extreme Wanted>
int64_t index_of_extreme(const int64_t* n, const T* x, const int64_t* incx) {
    // Positions are counted from 1 as in Fortran, which leaves 0 to mean an empty vector.
    if (*n < 1) return 0;
    if (*incx != 1) return scan_for_extreme<Wanted, T>({x, *n, *incx}) + 1;

    constexpr int64_t chunk = 64;
    int64_t position = 0;
    for (int64_t begin = 0; begin < *n; begin += chunk) {
        const real_t<T> best = abs1(x[position]);
        // Nothing can displace a NaN, so its position is the answer and the search ends.
        if (std::isnan(best)) break;
        const int64_t size = std::min(chunk, *n - begin);
        // The counter is as wide as the values compared, so the vector loop needs no conversion
        // between lane sizes.
        std::conditional_t<sizeof(best) == 4, int32_t, int64_t> no_better = 0;
        for (int64_t i = begin; i < begin + size; ++i) {
            // Equal values count as no better, so a tie in a later chunk keeps the earlier
            // position. Comparisons with NaN are false, so a chunk that holds one falls short of
            // size and gets scanned.
            no_better += Wanted == Extreme::largest ? best >= abs1(x[i]) : abs1(x[i]) >= best;
        }
        if (no_better < size) position = begin + scan_for_extreme<Wanted, T>({x + begin, size, 1});
    }
    return position + 1;
}

// The kernels passed to provide_widened do their usual work in loops written here, which gain from
// wider vectors.
#define ZUL_ROWS(t, T)                                                                        \
    provide<kernel::xaxpy<T>>(axpy<T>), provide_widened<kernel::xaxpby<T>, axpby<T>>(),       \
        provide<kernel::xcopy<T>>(copy<T>), provide<kernel::xswap<T>>(swap<T>),               \
        provide_widened<kernel::xscal<T>, scal<T, T>>(), provide<kernel::xrot<T>>(rot<T, T>), \
        provide_widened<kernel::xasum<T>, asum<T>>(), provide<kernel::xnrm2<T>>(nrm2<T>),     \
        provide_widened<kernel::xiamax<T>, index_of_extreme<T, Extreme::largest>>(),          \
        provide_widened<kernel::xiamin<T>, index_of_extreme<T, Extreme::smallest>>(),
#define ZUL_REAL_ROWS(t, T) provide<kernel::xrotm<T>>(rotm<T>), provide<kernel::xdot<T>>(dot<T>),
// Complex vectors have a second scal and rot, whose scalar or sine is real.
#define ZUL_COMPLEX_ROWS(t, T)                                          \
    provide_widened<kernel::xscal<T, real_t<T>>, scal<T, real_t<T>>>(), \
        provide<kernel::xrot<T, real_t<T>>>(rot<T, real_t<T>>),         \
        provide<kernel::xdotu<T>>(complex_dot<T, false>),               \
        provide<kernel::xdotc<T>>(complex_dot<T, true>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};
const KernelList real_kernels{ZUL_FOR_EACH_REAL(ZUL_REAL_ROWS)};
const KernelList complex_kernels{ZUL_FOR_EACH_COMPLEX(ZUL_COMPLEX_ROWS)};
// These two have fixed types, so they are listed by hand and not once for each value type.
const KernelList mixed_kernels{provide_widened<kernel::xdsdot, dsdot>(),
                               provide_widened<kernel::xsdsdot, sdsdot>()};

}  // namespace
}  // namespace zul::platform
