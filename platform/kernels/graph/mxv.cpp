// The kernels of matrix times dense vector: zul_graph_mxv_[csc_]*_def_* and
// zul_graph_merge_*_def_*.
#include "core/kernel_list.h"
#include "platform/kernels/graph.h"
#include "support/semiring.h"

namespace zul::graph {
namespace {

/// y(r) = A(r, :) x for each row with entries, combined with the old y(r) when accumulating.
template <class Ring, class I, class A, class X>
[[gnu::noinline]] void multiply_rows(i64 rows, typename Ring::Out* y, const X* x, const A* values,
                                     Integers pointers, const I* indices, bool accumulate) {
    using Out = typename Ring::Out;
    // The entry number k selects both the matrix value and, through its column index, the element
    // of x, which is converted to the result type before the ring multiplies.
    const auto term = [&](i64 k) {
        return entry_times<Ring>(values, k, convert<Out>(x[indices[k]]));
    };
    // The first pointer need not be zero. It is subtracted from the later ones, so values and
    // indices are addressed from the first entry of these rows: pointers 5, 7, 10 give entries 0
    // to 1 for row 0 and 2 to 4 for row 1.
    const i64 base = pointers[0];
    for (i64 r = 0, begin = 0, end; r < rows; ++r, begin = end) {
        end = pointers[r + 1] - base;
        // An empty row leaves y[r] as it was, even when not accumulating.
        if (begin >= end) continue;
        // The sum starts from the first product, so no identity of the monoid is needed; the test
        // above guarantees that this entry exists.
        Out result = term(begin);
        for (i64 k = begin + 1; k < end; ++k) result = Ring::add(result, term(k));
        y[r] = accumulate ? Ring::add(y[r], result) : result;
    }
}

/// Folds A(:, c) x(c) into y for each column.
template <class Ring, class I, class A, class X>
[[gnu::noinline]] void fold_columns(i64 columns, typename Ring::Out* y, const X* x, const A* values,
                                    Integers pointers, const I* indices) {
    // As in multiply_rows, entries are counted from the first pointer of the range.
    const i64 base = pointers[0];
    for (i64 c = 0, begin = 0, end; c < columns; ++c, begin = end) {
        end = pointers[c + 1] - base;
        const auto factor = convert<typename Ring::Out>(x[c]);
        // The product goes first, so that "any" takes it rather than the value y was filled with.
        for (i64 k = begin; k < end; ++k)
            y[indices[k]] = Ring::add(entry_times<Ring>(values, k, factor), y[indices[k]]);
    }
}

// Only the length of the range is used: y and pointers must already point at row `begin`, while x
// is addressed by the stored column indices.
template <class Ring, bool Accumulate, class P, class I, class A, class X>
int csr_kernel(i64 begin, i64 end, void* y, const void* x, const void* values, const void* pointers,
               const void* indices) {
    multiply_rows<Ring>(end - begin, static_cast<typename Ring::Out*>(y), static_cast<const X*>(x),
                        static_cast<const A*>(values), {pointers, tag<P>},
                        static_cast<const I*>(indices), Accumulate);
    return 0;
}

// Here x and pointers start at column `begin`, and y is addressed by the stored row indices. Since
// y is always folded into, it must hold meaningful values beforehand.
template <class Ring, class P, class I, class A, class X>
int csc_kernel(i64 begin, i64 end, void* y, const void* x, const void* values, const void* pointers,
               const void* indices) {
    fold_columns<Ring>(end - begin, static_cast<typename Ring::Out*>(y), static_cast<const X*>(x),
                       static_cast<const A*>(values), {pointers, tag<P>},
                       static_cast<const I*>(indices));
    return 0;
}

// Unlike in the kernels above, begin and end are positions within y and within each part. With a
// stride of 100, element 5 of part 2 is scratch[205]. Calls on disjoint ranges write disjoint
// elements of y.
template <class Ring>
int merge(i64 begin, i64 end, i64 stride, i32 count, const void* scratch, void* output) {
    using Out = typename Ring::Out;
    Out* y = static_cast<Out*>(output);
    // Parts are taken in ascending order, which decides the outcome for "any": with y[i] = 0 and
    // parts 0, 3, 7 the result is 3.
    for (i64 s = 0; s < count; ++s) {
        const Out* part = static_cast<const Out*>(scratch) + s * stride;
        for (i64 i = begin; i < end; ++i) {
            if constexpr (Ring::monoid == Monoid::any) {
                // A zero may be an element that no column reached, so it never replaces a value.
                y[i] = !is_true(y[i]) && is_true(part[i]) ? part[i] : y[i];
            } else {
                y[i] = Ring::add(y[i], part[i]);
            }
        }
    }
    return 0;
}

// Only the type of the matrix values depends on nomatval; x has type v either way.
#define ZUL_CSR_ROW(ring, o, nomatval, accumulator, p, i, v)                              \
    platform::provide<ZUL_GRAPH_MXV_CSR_KERNEL(ring, o, nomatval, accumulator, p, i, v)>( \
        csr_kernel<ring<o>, ZUL_GRAPH_HAS(accumulator), p, i,                             \
                   PatternIf<v, ZUL_GRAPH_HAS(nomatval)>, v>),
const platform::KernelList csr_kernels{ZUL_GRAPH_MXV_CSR(ZUL_CSR_ROW)};

// The accumulator takes no part in choosing a kernel, because fold_columns folds into y in either
// case.
#define ZUL_CSC_ROW(ring, o, nomatval, accumulator, p, i, v)                 \
    platform::provide<ZUL_GRAPH_MXV_CSC_KERNEL(ring, o, nomatval, p, i, v)>( \
        csc_kernel<ring<o>, p, i, PatternIf<v, ZUL_GRAPH_HAS(nomatval)>, v>),
const platform::KernelList csc_kernels{ZUL_GRAPH_MXV_CSC(ZUL_CSC_ROW)};

#define ZUL_MERGE_ROW(ring, o, p, i) \
    platform::provide<ZUL_GRAPH_MERGE_KERNEL(ring, o, p, i)>(merge<ring<o>>),
const platform::KernelList merge_kernels{ZUL_GRAPH_MERGES(ZUL_MERGE_ROW)};

}  // namespace
}  // namespace zul::graph
