// Filtering a finished result by a mask: a CSR matrix by a dense one, a sparse vector by any.
//
// Each filter walks twice, first to count what it keeps and then to copy it.
#include "graph/services.h"
#include "graph/tables.h"

namespace zul::graph {
namespace {

/// A list of entries, in the types of an instance.
struct Entries {
    Integers indices;
    const void* values;
    Type value_type;
};

/// Copies `count` entries into new arrays. walk(keep) calls keep(k) for the position of each.
template <class Walk>
Status gather(const Entries& from, i64 count, Walk walk, i64* new_entries, void** new_indices,
              void** new_values) {
    // Both arrays have exactly count slots and nothing below checks next against that, so walk has
    // to call keep exactly count times. The callers count with the same test that they copy by.
    NewArray indices(count, from.indices.type), values(count, from.value_type);
    if (!indices || !values) return no_memory;
    const int index_width = width_of(from.indices.type), value_width = width_of(from.value_type);
    i64 next = 0;
    // Both copies use the slot next, which moves on only in the second, so an index and its value
    // share a position.
    walk([&](i64 k) {
        copy_element(indices.data(), next, from.indices.data, k, index_width);
        copy_element(values.data(), next++, from.values, k, value_width);
    });
    *new_entries = count;
    *new_indices = indices.release().data;
    *new_values = values.release().data;
    return success;
}

// A dense mask stored row by row: the value for row r and column c is values[r * columns + c].
// With 4 columns, row 2 and column 1 read values[9].
template <class M>
struct MatrixMask {
    const M* values;
    i64 columns;
    bool complement, transpose;
};

// Counts row by row to build the new row pointers, then has gather repeat the walk to copy. The
// outputs are written only on success. The lookup in the mask has no bounds check, so the caller
// compares the shapes first.
template <class M>
[[gnu::noinline]] Status filter_matrix(const MatrixMask<M>& mask, i64 rows, Integers pointers,
                                       const Entries& entries, i64* new_entries,
                                       void** new_pointers, void** new_indices, void** new_values) {
    NewArray starts = NewArray::zeroed(rows + 1, pointers.type);
    if (!starts) return no_memory;
    // Only a row-major mask over a CSR matrix can be walked here. mask_form sets transpose as soon
    // as either side is CSC.
    if (mask.transpose) return not_supported;
    const auto walk_row = [&](i64 row, auto keep) {
        const M* truth = mask.values + row * mask.columns;
        for (i64 k = pointers[row], end = pointers[row + 1]; k < end; ++k) {
            // The comparison acts as an exclusive or: a plain mask keeps the entries where it is
            // true, a complemented one those where it is false.
            if (is_true(truth[entries.indices[k]]) != mask.complement) keep(k);
        }
    };
    i64 count = 0;
    // The running count after a row is where the next one starts; element 0 keeps the zero it was
    // allocated with. Rows that keep 2, 0 and 1 entries give the pointers 0, 2, 2, 3.
    for (i64 row = 0; row < rows; ++row) {
        walk_row(row, [&](i64) { ++count; });
        starts.integers().set(row + 1, count);
    }
    const auto walk = [&](auto keep) {
        for (i64 row = 0; row < rows; ++row) walk_row(row, keep);
    };
    const Status status = gather(entries, count, walk, new_entries, new_indices, new_values);
    if (status == success) *new_pointers = starts.release().data;
    return status;
}

// With entries equal to length the mask is read by position and its indices are ignored. Otherwise
// the indices must ascend, since the filter moves through them in one direction.
template <class M>
struct VectorMask {
    i64 length, entries;
    Integers indices;
    const M* values;
    bool complement;
};

template <class M>
[[gnu::noinline]] Status filter_vector(const VectorMask<M>& mask, i64 count, const Entries& entries,
                                       i64* new_entries, void** new_indices, void** new_values) {
    const auto walk = [&](auto keep) {
        // A sparse mask with an entry for every position also comes here. Its distinct ascending
        // indices are then 0 to length - 1, so position and index agree.
        if (mask.entries == mask.length) {
            for (i64 k = 0; k < count; ++k) {
                if (is_true(mask.values[entries.indices[k]]) != mask.complement) keep(k);
            }
            return;
        }
        // A merge of two ascending lists: m is not reset between entries, so the entries' indices
        // have to ascend too. With true mask entries at 1, 4 and 7 and vector entries at 0, 4 and
        // 5, a plain mask keeps 4 and a complemented one keeps 0 and 5.
        for (i64 k = 0, m = 0; k < count; ++k) {
            const i64 index = entries.indices[k];
            while (m < mask.entries && mask.indices[m] < index) ++m;
            // A position without a mask entry counts as false, like one whose stored value is
            // false. The bound on m comes first, as the search may have run off the end.
            const bool allowed =
                m < mask.entries && mask.indices[m] == index && is_true(mask.values[m]);
            if (allowed != mask.complement) keep(k);
        }
    };
    i64 kept = 0;
    walk([&](i64) { ++kept; });
    return gather(entries, kept, walk, new_entries, new_indices, new_values);
}

Status mask_form(Matrix& result, const Matrix& mask, bool complement) {
    const Side side = result.form[csc].complete() ? csc : csr;
    const Form& form = result.form[side];
    if (!form.complete()) return success;
    // Exactly one form of the mask may hold values; both or neither is refused.
    if (bool(mask.form[csr].values) == bool(mask.form[csc].values)) return invalid_value;
    if (mask.rows != result.rows || mask.columns != result.columns) return invalid_value;
    const Side mask_side = mask.form[csr].values ? csr : csc;
    const Array& mask_values = mask.form[mask_side].values;
    // The table slot is formed from the result's types alone, and the instance reads the mask as
    // that same value type, so a mask of another type would be misread.
    if (mask_values.type != form.values.type) return not_supported;

    Form kept = form_to_receive(types_of(form));
    const auto filter =
        zul_graph_apply_dense_matrix_mask_thr_funcptr_table[form_slot(types_of(form))];
    // The filter writes result.entries itself, and only on success, so after a failure the count
    // still matches the old form.
    if (const Status status = filter(&result.entries, &kept.pointers.data, &kept.indices.data,
                                     &kept.values.data, side == csc || mask_side == csc, complement,
                                     mask.rows, mask.columns, mask_values.data, result.outer(side),
                                     form.pointers.data, form.indices.data, form.values.data))
        return status;
    replace_form(result, side, kept);
    // The other side would still have the entries that the mask removed, so it is dropped.
    replace_form(result, other(side), {});
    drop_preparations(result);
    return success;
}

}  // namespace

Status zul_graph_is_supported_apply_matrix_mask_thr(const Matrix* a, const Matrix* mask,
                                                    Accumulator, const Descriptor* descriptor) {
    if (!is_dense_mask(*mask) || (flags_of(descriptor).mask & only_structure)) return not_supported;
    const Side side = a->usable(csr) ? csr : csc;
    // Without a usable form there are no value types to compare.
    if (!a->usable(side)) return success;
    return a->form[side].values.type == mask->form[csr].values.type ? success : not_supported;
}

Status zul_graph_apply_matrix_mask_thr(Matrix* result, const Matrix* mask, Accumulator accumulator,
                                       const Descriptor* descriptor, i32 check) {
    if (check && zul_graph_is_supported_apply_matrix_mask_thr(result, mask, accumulator,
                                                              descriptor) != success)
        return not_supported;
    if (result->entries != 0) {
        if (const Status status =
                mask_form(*result, *mask, flags_of(descriptor).mask & complemented))
            return status;
    }
    // Tested again because the filter may have removed the last entry. Either way an empty result
    // ends up cleared, with the mask's shape.
    if (result->entries == 0) {
        clear(*result);
        result->rows = mask->rows;
        result->columns = mask->columns;
    }
    return success;
}

// zul_graph_apply_dense_matrix_mask_thr_{pointer}_{index}_{value}
#define ZUL_MATRIX_NAME(p, i, v) zul_graph_apply_dense_matrix_mask_thr_##p##_##i##_##v
// Only v picks a template instance. The pointer and index types travel as tags, so their functions
// share one filter_matrix<v>. The unnamed i64 is the mask's row count, which the filter does not
// need.
#define ZUL_MATRIX_FILTER(p, i, v)                                                               \
    ZUL_EXPORT Status ZUL_MATRIX_NAME(p, i, v)(                                                  \
        i64 * new_entries, void** new_pointers, void** new_indices, void** new_values,           \
        i32 transpose, i32 complement, i64, i64 mask_columns, const void* mask_values, i64 rows, \
        const void* pointers, const void* indices, const void* values) {                         \
        return filter_matrix<v>(                                                                 \
            {static_cast<const v*>(mask_values), mask_columns, complement != 0, transpose != 0}, \
            rows, {pointers, tag<p>}, {{indices, tag<i>}, values, tag<v>}, new_entries,          \
            new_pointers, new_indices, new_values);                                              \
    }
ZUL_GRAPH_FORMS(ZUL_MATRIX_FILTER)

#define ZUL_MATRIX_ROW(p, i, v) {form_slot(form_types<p, i, v>), ZUL_MATRIX_NAME(p, i, v)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_apply_dense_matrix_mask_thr_funcptr_table){
    // The rows come from the list that defined the functions, and their slots from form_slot,
    // which mask_form also uses for its lookup.
    ZUL_GRAPH_FORMS(ZUL_MATRIX_ROW)};

// zul_graph_apply_vector_mask_thr_{mask index}_{mask value}_{index}_{value}
#define ZUL_VECTOR_FILTERS(X)                                                     \
    ZUL_GRAPH_MASK_INDEX_TYPES(ZUL_GRAPH_MASK_VALUE_TYPES, ZUL_GRAPH_INDEX_TYPES, \
                               ZUL_GRAPH_VALUE_TYPES, X)
#define ZUL_VECTOR_NAME(mi, mv, i, v) zul_graph_apply_vector_mask_thr_##mi##_##mv##_##i##_##v
// Here the template argument is the mask's value type, since its values are tested while those of
// the entries are only copied.
#define ZUL_VECTOR_FILTER(mi, mv, i, v)                                                            \
    ZUL_EXPORT Status ZUL_VECTOR_NAME(mi, mv, i, v)(                                               \
        i64 * new_entries, void** new_indices, void** new_values, i32 complement, i64 mask_length, \
        i64 mask_entries, const void* mask_indices, const void* mask_values, i64 entries,          \
        const void* indices, const void* values) {                                                 \
        return filter_vector<mv>({mask_length,                                                     \
                                  mask_entries,                                                    \
                                  {mask_indices, tag<mi>},                                         \
                                  static_cast<const mv*>(mask_values),                             \
                                  complement != 0},                                                \
                                 entries, {{indices, tag<i>}, values, tag<v>}, new_entries,        \
                                 new_indices, new_values);                                         \
    }
ZUL_VECTOR_FILTERS(ZUL_VECTOR_FILTER)

#define ZUL_VECTOR_ROW(mi, mv, i, v) \
    {vector_mask_slot(tag<mi>, tag<mv>, tag<i>, tag<v>), ZUL_VECTOR_NAME(mi, mv, i, v)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_apply_vector_mask_thr_funcptr_table){
    ZUL_VECTOR_FILTERS(ZUL_VECTOR_ROW)};

}  // namespace zul::graph
