// Building one compressed form from the other.
//
// A sequential pass gives every entry its rank within its new row. The scatter then needs no
// atomics and no sort: each entry has its own place, and the new rows come out ascending.
#include <algorithm>
#include <limits>
#include <numeric>

#include "frame/threads.h"
#include "graph/services.h"
#include "graph/tables.h"
#include "platform/tkr.h"
#include "support/split.h"

namespace zul::graph {
namespace {

/// Scatters the rows of some parts. Values have Width bytes; 0 stands for a pattern.
template <class P, class I, int Width>
struct zul_graph_create_transposed_format_tkr_worker {
    // Entries of row r lie at pointers[r] up to pointers[r + 1], counted from the start of
    // `indices` and `values`.
    const P* pointers;
    const I* indices;
    const void* values;
    const P* new_pointers;
    I* new_indices;
    void* new_values;
    // Part t covers the rows from parts[t] up to parts[t + 1], and may be empty.
    const i64* parts;
    // Indexed by an entry's distance from the first one, not by its position in `indices`.
    const P* ranks;

    // The range counts parts, not rows. Neighbouring parts hold neighbouring rows, so one loop
    // covers them all.
    void operator()(const tkr::Range& range) const {
        // The source's first pointer may be other than zero, while ranks start at zero.
        const i64 base = pointers[0];
        for (i64 row = parts[range.begin], last = parts[range.end]; row < last; ++row) {
            for (i64 k = pointers[row], end = pointers[row + 1]; k < end; ++k) {
                // If new row 2 starts at 5, the entry ranked 1 in it goes to place 6. No two
                // entries share a place, so workers write without locks.
                const i64 place = new_pointers[indices[k]] + ranks[k - base];
                new_indices[place] = static_cast<I>(row);
                if constexpr (Width > 0) copy_element(new_values, place, values, k, Width);
            }
        }
    }
};

/// Fills count + 1 boundaries. A row starts a part when its pointer has passed the next multiple
/// of the parts' share, so a long row ends one part only.
void split_rows(i64 rows, Integers pointers, i64 count, i64* parts) {
    // With pointers 0, 10, 11, 12, 13 and four parts, the share is 4. Rows 1, 2 and 3 pass 0, 4
    // and 8, which gives the boundaries 0, 2, 3, 4, 4: the last part is empty.
    const i64 share = ceil_div(pointers[rows] - pointers[0], count);
    // Boundaries that the loop does not reach stay at `rows`, which leaves their parts empty. The
    // final one is never overwritten, so the last row is always covered.
    std::fill_n(parts, count + 1, rows);
    for (i64 row = 0, found = 0; row < rows && found < count; ++row) {
        if (pointers[row] > found * share) parts[found++] = row;
    }
    // The loop's first find can lie after row 0, since a pointer of zero does not pass zero. The
    // rows before it belong to the first part.
    parts[0] = 0;
}

/// `new_pointers` comes in as zeros.
template <class P, class I>
void rank_entries(const I* indices, i64 entries, i64 inner, P* new_pointers, P* ranks) {
    // Counts go one slot above their row, and the count before the increment is the rank. Indices
    // 1, 0, 1 get ranks 0, 0, 1 and leave 0, 1, 2 here, which the sum turns into the pointers 0,
    // 1, 3. The index is widened first so that adding one cannot overflow I.
    for (i64 k = 0; k < entries; ++k) ranks[k] = new_pointers[i64{indices[k]} + 1]++;
    std::partial_sum(new_pointers, new_pointers + inner + 1, new_pointers);
}

// The form to be transposed: `outer` rows, with indices below `inner`. Its arrays stay untyped
// until transpose() casts them.
struct Source {
    i64 outer, inner;
    const void *pointers, *indices, *values;
};

// Depends on the width of a value, not on its type, so int32 and fp32 share one body; `value_type`
// only labels the new array.
template <class P, class I, int Width>
[[gnu::noinline]] Status transpose(const Source& source, Type value_type, void** new_pointers,
                                   void** new_indices, void** new_values) {
    // Row numbers become the new indices, so they must fit I.
    if (source.outer > std::numeric_limits<I>::max()) return not_supported;
    const P* pointers = static_cast<const P*>(source.pointers);
    const I* indices = static_cast<const I*>(source.indices);
    const i64 entries = i64{pointers[source.outer]} - pointers[0];
    const int threads = frame::max_threads();

    // Zeroed because rank_entries() counts in this array before it becomes the pointers.
    NewForm form{NewArray::zeroed(source.inner + 1, tag<P>),
                 {entries, tag<I>},
                 Width > 0 ? NewArray(entries, value_type) : NewArray()};
    const Buffer<P> ranks(entries, alignment);
    const Buffer<i64> parts(threads + 1, alignment);
    // The caller's outputs are still untouched here, so a failure leaves them as they were.
    if (!form.pointers || !form.indices || (Width > 0 && !form.values) || !ranks || !parts)
        return no_memory;

    P* starts = static_cast<P*>(form.pointers.data());
    split_rows(source.outer, {pointers, tag<P>}, threads, parts.data());
    // Must finish before the scatter, which reads both the row starts and the ranks. Skipping
    // pointers[0] indices makes ranks[0] belong to the first entry, as the worker expects.
    rank_entries(indices + pointers[0], entries, source.inner, starts, ranks.data());
    tkr::AffinityPartitioner affinity;
    tkr::parallel_for(
        {0, threads},
        zul_graph_create_transposed_format_tkr_worker<P, I, Width>{
            pointers, indices, source.values, starts, static_cast<I*>(form.indices.data()),
            form.values.data(), parts.data(), ranks.data()},
        affinity);

    *new_pointers = form.pointers.release().data;
    *new_indices = form.indices.release().data;
    if (Width > 0) *new_values = form.values.release().data;
    return success;
}

}  // namespace

// zul_graph_create_transposed_format_thr[_nomatval]_{pointer}_{index}_{value}
#define ZUL_TRANSPOSES(X)                                             \
    ZUL_GRAPH_FORMS(X, zul_graph_create_transposed_format_thr, false) \
    ZUL_GRAPH_FORMS(X, zul_graph_create_transposed_format_thr_nomatval, true)

#define ZUL_INSTANCE(stem, pattern, p, i, v)                                                 \
    ZUL_EXPORT Status stem##_##p##_##i##_##v(                                                \
        i64 outer, i64 inner, const void* pointers, const void* indices, const void* values, \
        void** new_pointers, void** new_indices, void** new_values) {                        \
        return transpose<p, i, (pattern ? 0 : sizeof(v))>(                                   \
            {outer, inner, pointers, indices, values}, tag<v>, new_pointers, new_indices,    \
            new_values);                                                                     \
    }
ZUL_TRANSPOSES(ZUL_INSTANCE)

#define ZUL_ROW(stem, pattern, p, i, v) \
    {transpose_slot(form_types<p, i, v>, pattern), stem##_##p##_##i##_##v},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_create_transposed_format_thr_funcptr_table){
    ZUL_TRANSPOSES(ZUL_ROW)};

// Builds the other form of `a` from the one named by `source`, unless it is there already. The
// arguments are checked even when there is nothing to build.
Status zul_graph_create_transposed_format_thr(Matrix* a, i32 source, i32 wide_indices,
                                              i32 pattern) {
    if (source != csr && source != csc) return invalid_value;
    const Side from = Side(source), to = other(from);
    Form form = a->form[from];
    if (from == csr && wide_indices && form.indices.type == tag<i32>) return invalid_value;
    // From here on the narrow copy stands in for the indices, so the instance chosen and the new
    // form use int32 too.
    if (from == csr && !wide_indices && a->narrow[csr].data)
        form.indices = {a->narrow[csr].data, 0, tag<i32>};
    if (a->usable(to)) return success;
    // Only the value 1 asks for a pattern; any other needs the values as well.
    if (pattern == 1 ? !form.has_pattern() : !form.complete()) return invalid_value;

    Form built = form_to_receive(types_of(form));
    // For int32 pointers, int64 indices and fp32 values, the form's slot is 2 + 5 * 3 = 17, and a
    // pattern's slot is 1 + 2 * 17 = 35.
    const auto instance = zul_graph_create_transposed_format_thr_funcptr_table[transpose_slot(
        types_of(form), pattern == 1)];
    const Status status =
        instance(a->outer(from), a->outer(to), form.pointers.data, form.indices.data,
                 form.values.data, &built.pointers.data, &built.indices.data, &built.values.data);
    // The matrix takes the new arrays only after success, so a failed build does not change it.
    if (status == success) replace_form(*a, to, built);
    return status;
}

}  // namespace zul::graph
