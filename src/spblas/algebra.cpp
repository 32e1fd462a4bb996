// Sums, products and the row sort of one-based CSR matrices.
#include "spblas/algebra.h"

#include <numeric>

#include "spblas/stubs.h"

namespace zul::spblas {
namespace {

// Prepares the arguments of the sparse sum and product kernels and finishes what they return. The
// kernels take scalars by address, which is why these constants are objects. The operation decides
// between a plain and a transposed kernel, and the request decides whether row lengths are counted
// or entries are written. A plain product sorts its operands in place if asked, runs the kernel,
// and then either completes the row pointers or sorts the result; a failure ends it before both.
template <Index I>
constexpr I zero = 0;
template <Index I>
constexpr I small_block = 4;
template <Index I>
constexpr I large_block = 4000;
/// The columns of A from which a transposed product goes to the kernel for large matrices.
constexpr int64_t large_transposed_product = 28000;

/// Turns the row lengths in pointers[1..rows] into one-based row pointers.
template <Index I>
void complete_pointers(I rows, I* pointers) {
    // Starting the running sum at 1 makes the pointers one-based: the lengths 2, 0, 3 become 1, 3,
    // 3, 6. The array needs rows + 1 entries, and the first is written even for an empty matrix.
    pointers[0] = 1;
    if (rows > 0) std::partial_sum(pointers, pointers + rows + 1, pointers);
}

// What the `sort` argument of a product asks for.
bool sorts_a(int64_t sort) { return sort == 1 || sort == 3 || sort == 4 || sort == 6; }
bool sorts_b(int64_t sort) { return sort == 2 || sort == 3 || sort == 5 || sort == 6; }
// Taken together, 1 sorts A and C, 2 sorts B and C, 3 all three, 4 A, 5 B, 6 A and B, and 7
// nothing. Any value outside 1 to 7 sorts C alone.
bool sorts_c(int64_t sort) { return sort < 4 || sort > 7; }

// The result has n rows here, the columns of A, and n also selects the kernel. Only multcsr_trom
// is passed the sort argument. The info of the kernel goes back to multiply's caller directly,
// without the steps that follow a plain product.
template <Value T, Index I>
I multiply_transposed(I conj, I sort, I m, I n, I k, ThreeArrays<T, I> a, ThreeArrays<T, I> b,
                      SparseResult<T, I> c) {
    I info = 0;
    if (n >= large_transposed_product) {
        const int32_t threads = 1;
        stub<names::multcsr_trom<T, I>>(&conj, &m, &n, &k, &c.request, &sort, &large_block<I>,
                                        a.values, a.indices, a.pointers, b.values, b.indices,
                                        b.pointers, c.values, c.indices, c.pointers, &c.capacity,
                                        &threads, &info);
    } else {
        stub<names::multcsr_tr<T, I>>(&conj, &m, &n, &k, &c.request, &small_block<I>, a.values,
                                      a.indices, a.pointers, b.values, b.indices, b.pointers,
                                      c.values, c.indices, c.pointers, &c.capacity, &info);
    }
    return info;
}

}  // namespace

template <Value T, Index I>
int64_t sort_rows(I first, I last, ThreeArrays<T, I> a) {
    return stub<names::sortrow<T, I>>(&first, &last, a.pointers, a.indices, a.values);
}

template <Value T, Index I>
I add(Op op, I sort, I m, I n, ThreeArrays<const T, const I> a, T beta,
      ThreeArrays<const T, const I> b, SparseResult<T, I> c) {
    I info = 0;
    if (op == Op::none) {
        stub<names::mcsradd_notr<T, I>>(&one<I>, &m, &c.request, &sort, a.values, a.indices,
                                        a.pointers, &beta, b.values, b.indices, b.pointers,
                                        c.values, c.indices, c.pointers, &c.capacity, &info);
    } else {
        // Both transposed forms share one kernel, told apart by this 0 or 1.
        const I conj = op == Op::conj_trans;
        stub<names::mcsradd_tr<T, I>>(&conj, &m, &n, &c.request, &sort, a.values, a.indices,
                                      a.pointers, &beta, b.values, b.indices, b.pointers, c.values,
                                      c.indices, c.pointers, &c.capacity, &small_block<I>, &info);
    }
    // Only a successful count leaves lengths to be summed. Summing after any other request would
    // destroy pointers that are already complete.
    if (info == 0 && c.request == names::request_count) complete_pointers(m, c.pointers);
    return info;
}

template <Value T, Index I>
I multiply(Op op, I sort, I m, I n, I k, ThreeArrays<T, I> a, ThreeArrays<T, I> b,
           SparseResult<T, I> c) {
    const bool plain = op == Op::none;
    // C has m rows for a plain product and n for a transposed one, plus one closing pointer. The
    // 64-bit sum cannot overflow at the largest 32-bit row count. A fill request skips this, as it
    // relies on the pointers of the counting call.
    if (c.request < names::request_fill) std::fill_n(c.pointers, int64_t{plain ? m : n} + 1, 0);
    if (sorts_a(sort)) sort_rows<T, I>(1, m, a);
    // The rows of B match the inner dimension of the product: n for A B, but m once A is
    // transposed.
    if (sorts_b(sort)) sort_rows<T, I>(1, plain ? n : m, b);
    if (!plain) return multiply_transposed<T, I>(op == Op::conj_trans, sort, m, n, k, a, b, c);

    I info = 0;
    stub<names::mcsr_notr<T, I>>(&one<I>, &m, &k, &c.request, &sort, a.values, a.indices,
                                 a.pointers, b.values, b.indices, b.pointers, c.values, c.indices,
                                 c.pointers, &c.capacity, &zero<I>, &one<I>, &info);
    // After a failure the row pointers are unfinished, and nothing may follow them.
    if (info != 0) return info;
    // A counting call has produced no entries, so there is nothing to sort yet; the sort waits for
    // a call that writes them.
    if (c.request == names::request_count) {
        complete_pointers(m, c.pointers);
    } else if (sorts_c(sort)) {
        sort_rows<T, I>(1, m, {c.values, c.indices, c.pointers});
    }
    return 0;
}

template <Value T, Index I>
void multiply_dense(Op op, I m, I n, I k, ThreeArrays<const T, const I> a,
                    ThreeArrays<const T, const I> b, T* c, I ldc) {
    const I conj = op == Op::conj_trans;
    // The plain kernel is not passed n, while the transposed one needs it for the rows of C.
    // Neither reports an info value.
    if (op == Op::none) {
        stub<names::csrmultd_ker<T, I>>(&conj, &one<I>, &m, &k, a.values, a.indices, a.pointers,
                                        b.values, b.indices, b.pointers, c, &ldc);
    } else {
        stub<names::csrmultd_ker_t<T, I>>(&conj, &m, &n, &k, a.values, a.indices, a.pointers,
                                          b.values, b.indices, b.pointers, c, &ldc);
    }
}

// Taking the type by decltype spares repeating each signature, so a changed parameter list needs
// no edit here. A new public template does need a line of its own.
#define ZUL_INSTANTIATE(t, T, I)                                  \
    template decltype(add<T, I>) add<T, I>;                       \
    template decltype(multiply<T, I>) multiply<T, I>;             \
    template decltype(multiply_dense<T, I>) multiply_dense<T, I>; \
    template decltype(sort_rows<T, I>) sort_rows<T, I>;
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int32_t)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, int64_t)

}  // namespace zul::spblas
