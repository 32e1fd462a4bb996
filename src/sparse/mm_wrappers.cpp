// Finding the legacy range wrapper that a hinted CSR mm calls.
#include "sparse/legacy.h"
#include "sparse/optimizers.h"
#include "spblas/stubs.h"

namespace zul::sparse {
namespace {

template <Value T, Index I>
struct Wrapper {
    // Key of the folded variant, which csr_mm_wrapper works out again at run time from the
    // operation and descriptor.
    int variant_key;
    MmWrapper<T, I>* function;
};

/// A diagonal has no range wrapper: its place is taken by the stub of its sequential kernel.
template <Value T, Index I, spblas::Variant Bound>
void diagonal_mm(ZUL_CSR_MM_ARGS) {
    // The variant is a template argument because the wrapper signature has no room for one, so
    // each diagonal code gets its own instance.
    spblas::stubs<spblas::names::csr_mmout_seq<T, I>>(Bound, m, n, k, alpha, val, indices, starts,
                                                      ends, b, ldb, c, ldc, beta);
}

// Only declared here: ZUL_TABLE specialises it for each value type and index width, and must do so
// before csr_mm_wrapper first uses it.
template <Value T, Index I>
std::span<const Wrapper<T, I>> wrappers();

}  // namespace

#define ZUL_DECLARE(code, form, T, I) \
    ZUL_API MmWrapper<T, I> zul_spblas_##form##csr##code##__mmout_omp;
// The key and the symbol come from one code token, so they cannot drift apart.
#define ZUL_RANGE_ROW(code, form) \
    {spblas::parse_variant(#code).key(), zul_spblas_##form##csr##code##__mmout_omp},
#define ZUL_DIAGONAL_ROW(code, T, I) \
    {spblas::parse_variant(#code).key(), diagonal_mm<T, I, spblas::parse_variant(#code)>},

// clang-format off
#define ZUL_TABLE(t, T, KIND, w, I)                                   \
    ZUL_CSR_MM_CODES(ZUL_DECLARE, KIND, w##t, T, I)                   \
    namespace {                                                       \
    template <>                                                       \
    std::span<const Wrapper<T, I>> wrappers() {                       \
        static constexpr Wrapper<T, I> table[] = {                    \
            ZUL_CSR_MM_CODES(ZUL_RANGE_ROW, KIND, w##t)               \
            ZUL_CSR_MM_SEQ_CODES(ZUL_DIAGONAL_ROW, KIND, T, I)};      \
        return table;                                                 \
    }                                                                 \
    }
// clang-format on
ZUL_FOR_EACH_REAL_WITH(ZUL_TABLE, REAL, , int64_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_TABLE, REAL, lp64_, int32_t)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_TABLE, COMPLEX, , int64_t)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_TABLE, COMPLEX, lp64_, int32_t)

template <Value T, Index I>
MmWrapper<T, I>* csr_mm_wrapper(int operation, sparse_descriptor descr, int base, int layout) {
    const spblas::Descriptor legacy = legacy_descriptor(descr, base, layout);
    // The tables hold keys of folded variants, so the call must be folded before it is looked up.
    // Calls that fold alike share a wrapper.
    const int key = spblas::fold(legacy_op(operation), legacy, Complex<T>).variant.key();
    // A linear search is enough: optimize_csr_mm runs it once per layout and keeps the result in
    // the node.
    for (const auto& wrapper : wrappers<T, I>()) {
        if (wrapper.variant_key == key) return wrapper.function;
    }
    // Not an error: default_csr_mm takes a null wrapper as a call for the default procedure.
    return nullptr;
}
ZUL_SPARSE_INSTANTIATE(csr_mm_wrapper)

}  // namespace zul::sparse
