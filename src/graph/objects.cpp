// Creating, filling, reading and destroying matrices, vectors, descriptors and block records.
#include <array>
#include <new>
#include <utility>

#include "graph/arrays.h"
#include "graph/services.h"

namespace zul::graph {
namespace {

// ---- Life cycle --------------------------------------------------------------------------------

using graph::clear;

void clear(Descriptor&) {}

// Block arrays have no owned flag, as the record always owns them. The freed addresses stay in the
// record, so it must be freed or reset next, as destroy does.
void clear(Blocks& blocks) {
    for (const BlockArray& array : {blocks.rows, blocks.width_sums, blocks.entry_sums})
        zul_serv_free(array.data);
}

// Value-initialisation sets the defaults that raw memory lacks, such as not_counted for the empty
// counts. On failure the handle keeps its old value.
template <class Record>
Status create(Record** handle) {
    if (!handle) return invalid_value;
    void* memory = zul_serv_malloc(sizeof(Record), alignment);
    if (!memory) return no_memory;
    *handle = new (memory) Record{};
    return success;
}

// Releases the arrays first, then the record, without running a destructor, since the records hold
// only plain members. The handle becomes null, so a second call returns null_pointer instead of
// freeing again. drop_preparations relies on that for absent blocks.
template <class Record>
Status destroy(Record** handle) {
    if (!handle) return invalid_value;
    if (!*handle) return null_pointer;
    clear(**handle);
    zul_serv_free(std::exchange(*handle, nullptr));
    return success;
}

// Resetting overwrites the addresses of owned arrays, so they are released first unless another
// record has taken them over, for instance through copy. That is the case for `keep`.
template <class Record>
Status set_to_default(Record* record, bool keep) {
    if (!record) return invalid_value;
    if (!keep) clear(*record);
    *record = {};
    return success;
}

// Frees nothing that `to` held, and duplicates the owned flags. Afterwards one of the two records
// has to be reset with `keep`, or both would free the same arrays.
template <class Record>
Status copy(Record* to, const Record* from) {
    if (!to || !from) return null_pointer;
    *to = *from;
    return success;
}

// ---- Setting -----------------------------------------------------------------------------------

Array borrowed(void* data, Type type) { return {data, 0, type}; }

bool bad_index_type(const Array& given) { return given && !is_index_type(given.type); }
bool bad_value_type(const Array& given) { return given && !is_value_type(given.type); }

/// A null array, or the one already held, changes nothing.
bool is_new(const Array& given, const Array& held) { return given && given.data != held.data; }

std::array<Array*, 3> arrays_of(Form& form) {
    return {&form.pointers, &form.indices, &form.values};
}

/// Takes from `old` the ownership of the arrays that `form` goes on using. They may come from
/// either side, since a caller can set what a getter has lent.
void inherit_arrays(Form& form, Matrix& old) {
    // `form` starts as a copy of the old form, flags included, so each flag is cleared and then
    // earned again by address. Exchanging the old flag for 0 does two things: the later clear of
    // `old` skips the array, and an address that sits in two slots of `form` gets one owner, the
    // first.
    for (Array* array : arrays_of(form)) {
        array->owned = 0;
        for (Form& old_form : old.form) {
            for (Array* held : arrays_of(old_form)) {
                if (*held && held->data == array->data)
                    array->owned |= std::exchange(held->owned, 0);
            }
        }
    }
}

// Builds the updated matrix in `next` and puts it in place at the end. Invalid input is refused
// before inherit_arrays strips any owned flag, so a refused call leaves the matrix as it was. Null
// arrays in `given` mean that the held ones stay, which lets a caller set a form piece by piece.
Status set_form(Matrix* a, Side side, i64 rows, i64 columns, const Form& given) {
    if (!a) return null_pointer;
    if (rows < 1 || columns < 1 || bad_index_type(given.pointers) ||
        bad_index_type(given.indices) || bad_value_type(given.values))
        return invalid_value;

    Form form = a->form[side];
    // Row pointers that a vector product made from the other form describe the old matrix.
    if (form.pointers.owned && !form.indices) form.pointers = {};
    const bool resized = rows != a->rows || columns != a->columns;
    bool changed = resized;
    const auto take = [&](Array& held, const Array& array) {
        if (!is_new(array, held)) return;
        held = array;
        changed = true;
    };
    take(form.pointers, given.pointers);
    take(form.indices, given.indices);
    take(form.values, given.values);
    // Setting what is already held keeps the derived form, the 32-bit copies and the balancing,
    // which would otherwise be thrown away.
    if (!changed) return success;

    // Held pointers are checked against the new size, whereas newly given ones are borrowed and
    // pass. Library pointers for 4 rows have 5 elements, so growing to 6 rows needs a new array.
    Matrix next;
    next.rows = rows;
    next.columns = columns;
    // Pointers that the library allocated are known to be too short for a larger matrix.
    if (form.pointers.owned && next.outer(side) > a->outer(side)) return invalid_value;

    const Form& twin = a->form[other(side)];
    // An owned array marks the other form as built by the library, so it may mirror the arrays now
    // being changed. A twin made wholly of borrowed arrays came from the caller and survives
    // unless the shape changes.
    const bool twin_is_derived = twin.pointers.owned || twin.indices.owned || twin.values.owned;
    if (!resized && !twin_is_derived) replace_form(next, other(side), twin);
    // Must come before clear(*a), which frees whatever is still marked as owned.
    inherit_arrays(form, *a);
    replace_form(next, side, form);

    // Entries are the last pointer less the first, as the first need not be 0: {2, 5, 7} gives 5.
    // With no pointers on either side, as in a dense mask, the count stays 0.
    const Side counted = form.pointers ? side : other(side);
    if (const Array& pointers = next.form[counted].pointers)
        next.entries = pointers.integers()[next.outer(counted)] - pointers.integers()[0];
    // Frees what `next` did not take: a derived twin, 32-bit copies, balancing and blocks. The
    // empty counts start again at not_counted.
    clear(*a);
    *a = next;
    return success;
}

// ---- Getting -----------------------------------------------------------------------------------

template <class T>
void store(T* address, T value) {
    if (address) *address = value;
}

/// Where a getter puts an array and its tag.
struct ArrayOut {
    void** data;
    Type* type;

    void lend(const Array& array) const {
        store(data, array.data);
        store(type, array.type);
    }
};

Status get_form(Matrix* a, Side side, i64* rows, i64* columns, ArrayOut pointers, ArrayOut indices,
                ArrayOut values) {
    if (!a) return null_pointer;
    const Form& form = a->form[side];
    const bool pattern = !values.data;
    // `usable` would also accept an empty matrix that has no arrays; a pattern request instead
    // insists on real pointers and indices. `form` is a reference, so the arrays lent below
    // include those just built.
    if (pattern ? !form.has_pattern() : !a->usable(side)) {
        if (const Status status =
                zul_graph_create_transposed_format_thr(a, other(side), 0, pattern))
            return status;
    }
    store(rows, a->rows);
    store(columns, a->columns);
    pointers.lend(form.pointers);
    indices.lend(form.indices);
    values.lend(form.values);
    return success;
}

Status answer_count(void* answer, i64 count) {
    // Copied bytewise, so `answer` need not be aligned for an i64. Counts and flags are written as
    // different types, so the caller's buffer must suit the property asked for.
    std::memcpy(answer, &count, sizeof count);
    return success;
}

Status answer_flag(void* answer, bool flag) {
    *static_cast<bl*>(answer) = flag;
    return success;
}

struct FieldSetting {
    i32 field, modifier;
    Descriptor bits;
};

// Each row names an accepted pair of field and modifier and the bits it adds. Keeping the mask's
// structure touches two words: output gets 2 and mask gets 1.
constexpr FieldSetting field_settings[] = {
    {ZUL_GRAPH_FIELD_OUTPUT,
     ZUL_GRAPH_KEEP_MASK_STRUCTURE,
     {.output = keep_mask_structure, .mask = only_structure}},
    {ZUL_GRAPH_FIELD_FIRST_INPUT, ZUL_GRAPH_ONLY_STRUCTURE, {.first = only_structure}},
    {ZUL_GRAPH_FIELD_FIRST_INPUT, ZUL_GRAPH_TRANSPOSE, {.first = transposed}},
    {ZUL_GRAPH_FIELD_SECOND_INPUT, ZUL_GRAPH_TRANSPOSE, {.second = transposed}},
    {ZUL_GRAPH_FIELD_MASK, ZUL_GRAPH_ONLY_STRUCTURE, {.mask = only_structure}},
    {ZUL_GRAPH_FIELD_MASK, ZUL_GRAPH_COMPLEMENT, {.mask = complemented}},
};

}  // namespace

// zul_graph_{matrix,vector,descriptor,internal_vbsr}_{create,destroy}_internal
#define ZUL_LIFE_CYCLE(name, Record)                                         \
    ZUL_EXPORT Status zul_graph_##name##_create_internal(Record** handle) {  \
        return create(handle);                                               \
    }                                                                        \
    ZUL_EXPORT Status zul_graph_##name##_destroy_internal(Record** handle) { \
        return destroy(handle);                                              \
    }
ZUL_LIFE_CYCLE(matrix, Matrix)
ZUL_LIFE_CYCLE(vector, Vector)
ZUL_LIFE_CYCLE(descriptor, Descriptor)
ZUL_LIFE_CYCLE(internal_vbsr, Blocks)

Status zul_graph_matrix_set_to_default_thr(Matrix* a, i32 keep) { return set_to_default(a, keep); }
Status zul_graph_vector_set_to_default_thr(Vector* v, i32 keep) { return set_to_default(v, keep); }
Status zul_graph_matrix_shallow_copy_internals_thr(Matrix* to, const Matrix* from) {
    return copy(to, from);
}
Status zul_graph_descriptor_copy_thr(Descriptor* to, const Descriptor* from) {
    return copy(to, from);
}

Status zul_graph_swap_with_transpose_thr(Matrix* a) {
    swap_with_transpose(*a);
    return success;
}

ZUL_EXPORT i32 zul_graph_sizeof_type(Type type) { return width_of(type); }

// zul_graph_matrix_{set,get}_{csr,csc}_internal
#define ZUL_FORM_ACCESS(side)                                                                    \
    ZUL_EXPORT Status zul_graph_matrix_set_##side##_internal(                                    \
        Matrix* a, i64 rows, i64 columns, void* pointers, Type pointer_type, void* indices,      \
        Type index_type, void* values, Type value_type) {                                        \
        return set_form(a, side, rows, columns,                                                  \
                        {borrowed(pointers, pointer_type), borrowed(indices, index_type),        \
                         borrowed(values, value_type)});                                         \
    }                                                                                            \
    ZUL_EXPORT Status zul_graph_matrix_get_##side##_internal(                                    \
        Matrix* a, i64* rows, i64* columns, void** pointers, Type* pointer_type, void** indices, \
        Type* index_type, void** values, Type* value_type) {                                     \
        return get_form(a, side, rows, columns, {pointers, pointer_type}, {indices, index_type}, \
                        {values, value_type});                                                   \
    }
ZUL_FORM_ACCESS(csr)
ZUL_FORM_ACCESS(csc)

ZUL_EXPORT Status zul_graph_vector_set_dense_internal(Vector* v, i64 length, void* values,
                                                      Type value_type) {
    if (!v) return null_pointer;
    if (length < 1 || !values || !is_value_type(value_type)) return invalid_value;
    // Replacing an owned array by itself would free it and keep the dangling address, so the same
    // address is left alone, flag and all. Its type is still updated below.
    if (values != v->values.data) replace(v->values, borrowed(values, value_type));
    v->values.type = value_type;
    v->set_shape(Storage::dense, length, length);
    return success;
}

ZUL_EXPORT Status zul_graph_vector_get_dense_internal(Vector* v, i64* length, void** values,
                                                      Type* value_type) {
    if (!v) return null_pointer;
    if (v->storage != Storage::dense) return not_supported;
    store(length, v->length);
    ArrayOut{values, value_type}.lend(v->values);
    return success;
}

ZUL_EXPORT Status zul_graph_vector_set_sparse_internal(Vector* v, i64 length, i64 entries,
                                                       void* indices, Type index_type, void* values,
                                                       Type value_type) {
    if (!v) return null_pointer;
    const Array new_indices = borrowed(indices, index_type);
    const Array new_values = borrowed(values, value_type);
    if (entries < 1 || entries > length || bad_index_type(new_indices) ||
        bad_value_type(new_values))
        return invalid_value;
    // A vector that holds nothing needs both arrays at once. Later calls may pass null for an
    // array to keep the held one.
    if (!v->values && !v->indices && (!indices || !values)) return invalid_value;
    if (is_new(new_values, v->values)) replace(v->values, new_values);
    if (is_new(new_indices, v->indices)) replace(v->indices, new_indices);
    v->set_shape(Storage::sparse, length, entries);
    return success;
}

ZUL_EXPORT Status zul_graph_vector_get_sparse_internal(Vector* v, i64* length, i64* entries,
                                                       void** indices, Type* index_type,
                                                       void** values, Type* value_type) {
    if (!v) return null_pointer;
    if (v->storage != Storage::sparse) return not_supported;
    store(length, v->length);
    store(entries, v->entries);
    ArrayOut{indices, index_type}.lend(v->indices);
    ArrayOut{values, value_type}.lend(v->values);
    return success;
}

ZUL_EXPORT Status zul_graph_matrix_get_property_internal(Matrix* a, i32 property, void* answer) {
    if (!a) return null_pointer;
    if (!answer) return invalid_value;
    switch (property) {
        case ZUL_GRAPH_PROPERTY_ROWS:
            return answer_count(answer, a->rows);
        case ZUL_GRAPH_PROPERTY_COLUMNS:
            return answer_count(answer, a->columns);
        case ZUL_GRAPH_PROPERTY_ENTRIES:
            return answer_count(answer, a->entries);
        case ZUL_GRAPH_PROPERTY_HAS_CSR:
            // A matrix without arrays or entries counts as having both forms, so a newly created
            // one answers true to both questions. A CSR side with only derived row pointers
            // answers false.
            return answer_flag(answer, a->usable(csr));
        case ZUL_GRAPH_PROPERTY_HAS_CSC:
            return answer_flag(answer, a->usable(csc));
        default:
            return not_supported;
    }
}

ZUL_EXPORT Status zul_graph_vector_get_property_internal(Vector* v, i32 property, void* answer) {
    if (!v) return null_pointer;
    if (!answer) return invalid_value;
    switch (property) {
        case ZUL_GRAPH_PROPERTY_ROWS:
            return answer_count(answer, v->length);
        case ZUL_GRAPH_PROPERTY_COLUMNS:
            return answer_count(answer, 1);
        case ZUL_GRAPH_PROPERTY_ENTRIES:
            return answer_count(answer, v->counted_as == Storage::sparse ? v->entries : v->length);
        case ZUL_GRAPH_PROPERTY_HAS_DENSE:
            return answer_flag(answer, v->values && v->entries == v->length);
        case ZUL_GRAPH_PROPERTY_HAS_SPARSE:
            // Without values, only a vector with no indices and no entries passes, which is the
            // state of a new one.
            return answer_flag(answer,
                               v->values ? bool(v->indices) : !v->indices && v->entries == 0);
        default:
            return not_supported;
    }
}

ZUL_EXPORT Status zul_graph_descriptor_set_field_internal(Descriptor* descriptor, i32 field,
                                                          i32 modifier) {
    if (!descriptor) return null_pointer;
    for (const FieldSetting& setting : field_settings) {
        if (setting.field != field || setting.modifier != modifier) continue;
        // Bits accumulate and are not cleared here: only_structure followed by complemented on the
        // mask gives 1 | 4 = 5.
        descriptor->output |= setting.bits.output;
        descriptor->mask |= setting.bits.mask;
        descriptor->first |= setting.bits.first;
        descriptor->second |= setting.bits.second;
        return success;
    }
    return not_supported;
}

}  // namespace zul::graph
