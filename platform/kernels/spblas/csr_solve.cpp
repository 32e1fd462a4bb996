// The CSR solves: zul_spblas_[lp64_]?csr<code>__smout_par and __svout_seq.
#include "kernels/spblas/csr_solve.h"

#include "kernels/spblas/family.h"

namespace zul::platform::spblas {

template <Value T, Index I>
void solve_csr(CsrRows<T, I> a, int64_t order, Variant v, const Operands<T>& operands) {
    solve_rows(a, order, v, operands);
}

#define ZUL_INSTANTIATE(t, T, I) \
    template void solve_csr(CsrRows<T, I>, int64_t, Variant, const Operands<T>&);
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int32_t)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int64_t)

namespace {

template <Value T, Index I>
void solve(Variant v, int64_t m, T alpha, ZUL_CSR_ARGS, const Operands<T>& operands) {
    if (m <= 0 || operands.columns.empty()) return;
    if (v.structure == Structure::diagonal) operands.scale({0, m}, alpha);
    solve_csr<T, I>({val, indices, starts, ends, starts[0], v.one_based}, m, v, operands);
}

template <Value T, Index I>
[[gnu::noinline]] void sm(Variant v, ZUL_RANGE_ARGS, const I* m, const I*, const T* alpha,
                          ZUL_CSR_ARGS, T* c, const I* ldc, const I* base_mismatch) {
    if (*base_mismatch) v.one_based = !v.one_based;
    solve(v, *m, *alpha, val, indices, starts, ends,
          Operands<T>::in_place(c, *ldc, v.row_major, range(first, last)));
}

template <Value T, Index I>
[[gnu::noinline]] void sv(Variant v, const I* m, const T* alpha, ZUL_CSR_ARGS, T* y) {
    solve(v, *m, *alpha, val, indices, starts, ends, Operands<T>::vectors(y, y));
}

template <class T, class I>
struct Kernels {
    ProvidedFamily<names::csr_smout_par<T, I>, sm<T, I>> smout_par;
    ProvidedFamily<names::csr_svout_seq<T, I>, sv<T, I>> svout_seq;
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
