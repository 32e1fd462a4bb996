// The typed instances of matrix times dense vector. They hand each part to a kernel, and need only
// the widths of the arrays for that.
#include <algorithm>

#include "dispatch/stub.h"
#include "graph/tables.h"
#include "platform/kernels/graph.h"
#include "platform/tkr.h"
#include "support/split.h"

namespace zul::graph {
namespace {

/// A matrix cut into parts, with the kernel that multiplies one.
struct PartedMatrix {
    // A reference, so the struct owns nothing: the stub, like the arrays below, has to outlive
    // every call to multiply_part.
    const dispatch::Stub<kernel::GraphMxv>& multiply;
    FormTypes types;
    // The values are null in the nomatval instances, while `types` still names a value type, which
    // multiply_columns needs for the width of x.
    const void *pointers, *indices, *values;
    // Part p covers the rows (columns) from parts[p] up to, but not including, parts[p + 1], so
    // there is one more bound than there are parts.
    const i64* parts;

    // Hands the kernel arrays that begin at the part, but with pointers that still count from the
    // start of the matrix. With parts {0, 3, 7} and pointers {0, 2, 2, 5, ...}, part 1 begins at
    // row 3, its first entry is 5, and 32-bit indices are passed from byte 20 on. The caller
    // shifts whichever vector runs along the parts: y for rows, x for columns.
    void multiply_part(i64 part, void* y, const void* x) const {
        const i64 begin = parts[part], first = Integers{pointers, types.pointer}[begin];
        multiply(begin, parts[part + 1], y, x, element(values, first, width_of(types.value)),
                 element(pointers, begin, width_of(types.pointer)),
                 element(indices, first, width_of(types.index)));
    }
};

/// Parts of rows write disjoint slices of y.
struct zul_graph_testmxv_tkr_worker {
    PartedMatrix a;
    const void* x;
    void* y;

    // The range counts parts, not rows. Any row may read any element of x, so x is passed whole.
    void operator()(const tkr::Range& range) const {
        for (i64 part = range.begin; part < range.end; ++part)
            a.multiply_part(part, element(y, a.parts[part], output_width), x);
    }
};

// Leaves y as it comes: whether old values are overwritten or added to is settled by the kernel in
// the stub. Out of line, one copy of the loop serves every row instance.
[[gnu::noinline]] Status multiply_rows(const zul_graph_testmxv_tkr_worker& worker, i64 part_count) {
    tkr::AffinityPartitioner affinity;
    tkr::parallel_for({0, part_count}, worker, affinity);
    return success;
}

/// Parts of columns reach any row. They are dealt round to `workers`, which run one after another:
/// the last folds into y, the others into scratch vectors that are merged into y at the end.
[[gnu::noinline]] Status multiply_columns(const PartedMatrix& a, i64 part_count, const void* x,
                                          void* y, i64 rows, i32 workers, Monoid monoid,
                                          const dispatch::Stub<kernel::GraphMerge>& merge) {
    // One fewer than the workers, as y itself serves the last. A single worker thus needs no
    // scratch and no merge.
    const i32 vectors = workers - 1;
    // The i32 tag also serves fp32 outputs: both are four bytes wide, and zero bits are 0.0.
    const NewArray scratch = vectors > 0 ? NewArray::zeroed(rows * vectors, tag<i32>) : NewArray();
    if (vectors > 0 && !scratch) return no_memory;
    // Zero would win against every positive sum: a row whose least sum is 7 would come out as 0.
    // Without scratch vectors the count is 0 and nothing is written.
    if (monoid == Monoid::min)
        std::fill_n(static_cast<i32*>(scratch.data()), rows * vectors, min_plus<i32>::identity);

    // y is not cleared here. It must arrive holding the identity or, under an accumulator, the old
    // values, since the last worker folds on top of them.
    for (i64 worker = 0; worker < workers; ++worker) {
        void* target = worker == vectors ? y : element(scratch.data(), worker * rows, output_width);
        // With 8 parts and 4 workers, worker 1 takes parts 1 and 5. The target is a whole vector
        // because a column's entries may lie in any row, but x starts at the part's first column.
        for (i64 part = worker; part < part_count; part += workers)
            a.multiply_part(part, target, element(x, a.parts[part], width_of(a.types.value)));
    }
    // Cut by rows, not by vector: each step merges one slice of rows from all the scratch vectors
    // into y, so every worker must be done first. 4 workers leave 3 vectors, merged in 3 slices.
    for (i64 chunk = 0; chunk < vectors; ++chunk) {
        const Slice own = spread_split(rows, vectors, chunk);
        merge(own.begin, own.end, rows, vectors, scratch.data(), y);
    }
    return success;
}

}  // namespace

// zul_graph_mxv[_csc]_{semiring}_{output}_thr[_nomatval][_plus|_min]_{pointer}_{index}_{v}_{v}
#define ZUL_NAME(stem, ring, o, nomatval, accumulator, p, i, v) \
    stem##_##ring##_##o##_thr##nomatval##accumulator##_##p##_##i##_##v##_##v

// The unnamed i32 is the thread count, which only the column instances use.
#define ZUL_CSR_INSTANCE(ring, o, nomatval, accumulator, p, i, v)                                 \
    ZUL_EXPORT Status ZUL_NAME(zul_graph_mxv, ring, o, nomatval, accumulator, p, i, v)(           \
        void* y, const void* pointers, const void* indices, const void* values, const void* x,    \
        i64 part_count, i32, const i64* parts) {                                                  \
        return multiply_rows(                                                                     \
            {{stub<ZUL_GRAPH_MXV_CSR_KERNEL(ring, o, nomatval, accumulator, p, i, v)>,            \
              form_types<p, i, v>, pointers, indices, ZUL_GRAPH_HAS(nomatval) ? nullptr : values, \
              parts},                                                                             \
             x,                                                                                   \
             y},                                                                                  \
            part_count);                                                                          \
    }
ZUL_GRAPH_MXV_CSR(ZUL_CSR_INSTANCE)

#define ZUL_CSC_INSTANCE(ring, o, nomatval, accumulator, p, i, v)                             \
    ZUL_EXPORT Status ZUL_NAME(zul_graph_mxv_csc, ring, o, nomatval, accumulator, p, i, v)(   \
        void* y, i64 rows, const void* pointers, const void* indices, const void* values,     \
        const void* x, i64 part_count, i32 threads, const i64* parts) {                       \
        return multiply_columns(                                                              \
            {stub<ZUL_GRAPH_MXV_CSC_KERNEL(ring, o, nomatval, p, i, v)>, form_types<p, i, v>, \
             pointers, indices, ZUL_GRAPH_HAS(nomatval) ? nullptr : values, parts},           \
            part_count, x, y, rows, threads, ring<o>::monoid,                                 \
            stub<ZUL_GRAPH_MERGE_KERNEL(ring, o, p, i)>);                                     \
    }
ZUL_GRAPH_MXV_CSC(ZUL_CSC_INSTANCE)

#define ZUL_ROW(side, stem, ring, o, nomatval, accumulator, p, i, v)                          \
    {mxv_slot(side, ring<o>::monoid, tag<o>, ZUL_GRAPH_HAS(accumulator), form_types<p, i, v>, \
              tag<v>, !ZUL_GRAPH_HAS(nomatval)),                                              \
     ZUL_NAME(stem, ring, o, nomatval, accumulator, p, i, v)},
#define ZUL_CSR_ROW(...) ZUL_ROW(csr, zul_graph_mxv, __VA_ARGS__)
#define ZUL_CSC_ROW(...) ZUL_ROW(csc, zul_graph_mxv_csc, __VA_ARGS__)

ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxv_thr_plus_times_funcptr_table){
    // The accumulating instances get slots of their own, because a row kernel is chosen with its
    // accumulator built in.
    ZUL_GRAPH_MXV_PLUS_TIMES(ZUL_CSR_ROW) ZUL_GRAPH_MXV_PLUS_TIMES_ACCUMULATING(ZUL_CSR_ROW)};
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxv_thr_any_times_funcptr_table){
    // No accumulating rows: accumulates_with is false for this monoid whatever the code.
    ZUL_GRAPH_MXV_ANY_TIMES(ZUL_CSR_ROW)};
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxv_thr_min_plus_funcptr_table){
    ZUL_GRAPH_MXV_MIN_PLUS(ZUL_CSR_ROW) ZUL_GRAPH_MXV_MIN_PLUS_ACCUMULATING(ZUL_CSR_ROW)};
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxv_csc_thr_plus_times_funcptr_table){
    // The column kernels are named without an accumulator. The difference lies in what y holds
    // beforehand, as compute fills it with the identity only when nothing is accumulated.
    ZUL_GRAPH_MXV_PLUS_TIMES(ZUL_CSC_ROW)};
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxv_csc_thr_any_times_funcptr_table){
    ZUL_GRAPH_MXV_ANY_TIMES(ZUL_CSC_ROW)};
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxv_csc_thr_min_plus_funcptr_table){
    ZUL_GRAPH_MXV_MIN_PLUS(ZUL_CSC_ROW)};

}  // namespace zul::graph
