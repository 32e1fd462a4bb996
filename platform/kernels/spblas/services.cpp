// Small services of the sparse drivers: zul_spblas_[lp64_]?{zeros,ones,neones,zerocheck,matcopy}.
#include "kernels/spblas/family.h"
#include "kernels/spblas/panel.h"

namespace zul::platform::spblas {
namespace {

// Scalar and block helpers that work through pointers: filling with zeros, setting to one,
// negating in place, testing against zero, and matcopy, which forms c = beta c + buffer over m
// rows and n columns.
template <Value T, Index I>
void matcopy(const I* m, const I* n, T* c, const I* ldc, const T* buffer, const I* ld,
             const T* beta) {
    const Operands<T> operands{buffer, *ld, c, *ldc, false, {0, *n}};
    // Scaling has to come first, or beta would also reach the buffer's share: beta 2, c 3 and
    // buffer 5 give 11, not 16.
    operands.scale({0, *m}, *beta);
    operands.for_each({0, *m},
                      [&](int64_t i, int64_t j) { operands.output(i, j) += operands.input(i, j); });
}

template <class T, class I>
struct Kernels {
    KernelList<5> list{
        provide<names::zeros<T, I>>([](T* x, const I* count) { std::fill_n(x, *count, T(0)); }),
        provide<names::ones<T, I>>([](T* x) { *x = 1; }),
        provide<names::neones<T, I>>([](T* x) { *x = -*x; }),
        provide<names::zerocheck<T, I>>([](const T* x, I* nonzero) { *nonzero = *x != T(0); }),
        provide<names::matcopy<T, I>>(matcopy<T, I>)};
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
