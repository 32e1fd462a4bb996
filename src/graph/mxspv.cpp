// The driver of y = A x for a sparse x. It checks the operands, has the work estimated, and chooses
// between the masked product and the unmasked one followed by a filter.
//
// Once A has its CSC form, nothing here costs time or memory for each row of A.
#include "graph/mxspv.h"

#include <utility>

namespace zul::graph {
namespace {

/// The product's keys hold row + 1 in 61 bits.
constexpr i64 most_rows = (i64{1} << 61) - 1;

/// A semiring and its two tables. The slots that the driver forms are all filled.
struct Family {
    Monoid monoid;
    Type output;
    MxspvInstance* const* unmasked;
    MaskedMxspvInstance* const* masked;
};

/// A sparse vector's arrays, as an instance writes them. Released unless a vector takes them.
struct Result {
    Result() = default;
    Result(const Result&) = delete;
    ~Result() {
        zul_serv_free(indices);
        zul_serv_free(values);
    }

    void swap(Result& other) {
        std::swap(entries, other.entries);
        std::swap(indices, other.indices);
        std::swap(values, other.values);
    }

    i64 entries = 0;
    void *indices = nullptr, *values = nullptr;
};

// ---- Checks ------------------------------------------------------------------------------------

/// Whether a sparse vector's arrays are there, with indices in [0, limit).
bool is_readable(const Vector& v, i64 limit, bool must_ascend) {
    if (v.entries == 0) return true;
    if (!v.indices || !v.values) return false;
    const Integers indices = v.indices.integers();
    for (i64 k = 0, least = 0; k < v.entries; ++k) {
        if (indices[k] < least || indices[k] >= limit) return false;
        if (must_ascend) least = indices[k] + 1;
    }
    return true;
}

Status check_operands(const Vector* mask, const Matrix& a, const Vector& x) {
    if (x.storage != Storage::sparse || !is_readable(x, a.columns, false)) return invalid_value;
    if (mask && mask->length != a.rows) return invalid_value;
    if (mask && mask->storage == Storage::sparse && !is_readable(*mask, a.rows, true))
        return invalid_value;
    if (lacks_pointers(a) && !a.form[csr].absent()) return invalid_value;
    return a.rows > most_rows ? not_supported : success;
}

/// Gives A a CSC form that can be read with x.
Status prepare_columns(Matrix& a, const Vector& x, bool pattern) {
    if (!a.usable(csc)) {
        if (const Status status =
                zul_graph_create_transposed_format_thr(&a, csr, x.indices.type == tag<i64>, 0))
            return status;
    }
    const Form& form = a.form[csc];
    const bool fits =
        form.indices.type == x.indices.type && (pattern || form.values.type == x.values.type);
    return fits ? success : not_supported;
}

// ---- The product -------------------------------------------------------------------------------

/// Fills the prefix, under the mask if one is given.
Status estimate_work(i64* prefix, const Vector* mask, bool complement, const Form& a,
                     const Vector& x) {
    const auto estimate = zul_graph_mxspv_work_estimate_thr_funcptr_table[work_estimate_slot(
        mask ? mask->indices.type : tag<i32>, a.pointers.type, a.indices.type, x.indices.type)];
    i64 mask_count = 0;
    return estimate(&mask_count, prefix, mask ? complement : -1, mask ? mask->entries : -1,
                    mask ? mask->indices.data : nullptr, a.pointers.data, a.indices.data, x.entries,
                    x.indices.data);
}

Status filter(Result& y, const MxspvVariant& variant, const Vector& mask, bool complement) {
    const auto instance = zul_graph_apply_vector_mask_thr_funcptr_table[vector_mask_slot(
        mask.indices.type, mask.values.type, variant.types.index, variant.output)];
    Result kept;
    const Status status =
        instance(&kept.entries, &kept.indices, &kept.values, complement, mask.length, mask.entries,
                 mask.indices.data, mask.values.data, y.entries, y.indices, y.values);
    if (status == success) y.swap(kept);
    return status;
}

/// The mask is null or has entries.
Status multiply(Result& y, const Family& family, const Vector* mask, bool complement, const Form& a,
                bool pattern, const Vector& x) {
    const MxspvVariant variant{
        family.monoid, family.output, !pattern, {a.pointers.type, a.indices.type, x.values.type}};
    const Buffer<i64> mxspv_work_prefix(x.entries + 1, alignment);
    if (!mxspv_work_prefix) return no_memory;
    i64* const prefix = mxspv_work_prefix.data();

    // The masked product takes a sparse mask at the width of the rows, and pays for marking it
    // unless it has more than a hundred entries for each product.
    if (mask && mask->entries != mask->length && mask->indices.type == x.indices.type) {
        if (const Status status = estimate_work(prefix, mask, complement, a, x)) return status;
        if (0.01 * double(mask->entries) <= double(prefix[x.entries])) {
            return family.masked[variant.masked_slot(mask->values.type)](
                &y.entries, &y.indices, &y.values, complement, mask->entries, mask->indices.data,
                mask->values.data, a.pointers.data, a.indices.data, a.values.data, x.entries,
                x.indices.data, x.values.data, prefix);
        }
    }
    if (const Status status = estimate_work(prefix, nullptr, complement, a, x)) return status;
    if (const Status status = family.unmasked[variant.slot()](
            &y.entries, &y.indices, &y.values, a.pointers.data, a.indices.data, a.values.data,
            x.entries, x.indices.data, x.values.data, prefix))
        return status;
    return mask ? filter(y, variant, *mask, complement) : success;
}

/// Like every other result, an empty one has its two arrays.
Status make_empty(Result& y, Type index, Type output) {
    y.indices = NewArray(0, index).release().data;
    y.values = NewArray(0, output).release().data;
    return y.indices && y.values ? success : no_memory;
}

Status compute(Result& y, const Family& family, const Vector* mask, Matrix& a, const Vector& x,
               const Descriptor& flags) {
    const bool complement = flags.mask & complemented, pattern = flags.first & only_structure;
    if (a.entries == 0) return make_empty(y, x.indices.type, family.output);
    if (const Status status = prepare_columns(a, x, pattern)) return status;
    if (mask && mask->entries == 0) {
        if (!complement) return make_empty(y, x.indices.type, family.output);
        mask = nullptr;
    }
    return multiply(y, family, mask, complement, a.form[csc], pattern, x);
}

/// y may be x or the mask, so it is touched only when the result is complete.
Status mxspv(const Family& family, Vector& y, const Vector* mask, Accumulator accumulator,
             Matrix& a, const Vector& x, const Descriptor& flags) {
    // The result replaces y, so accumulating would lose its values. Other codes mean none.
    if (accumulator == ZUL_GRAPH_ACCUMULATOR_PLUS || accumulator == ZUL_GRAPH_ACCUMULATOR_MIN)
        return not_supported;
    if (mask && mask->length == 0) mask = nullptr;
    if (const Status status = check_operands(mask, a, x)) return status;
    Result result;
    if (const Status status = compute(result, family, mask, a, x, flags)) return status;

    const Type index_type = x.indices.type;
    clear(y);
    y.indices = {std::exchange(result.indices, nullptr), 1, index_type};
    y.values = {std::exchange(result.values, nullptr), 1, family.output};
    y.set_shape(Storage::sparse, a.rows, result.entries);
    return success;
}

}  // namespace

// zul_graph_mxspv_{semiring}_{output type}_thr
#define ZUL_DRIVER(ring, name, monoid, o)                                                          \
    Status zul_graph_mxspv_##ring##_##name##_thr(Vector* y, Vector* mask, Accumulator accumulator, \
                                                 Matrix* a, Vector* x,                             \
                                                 const Descriptor* descriptor, i32, i32) {         \
        return mxspv({monoid, tag<o>, zul_graph_mxspv_thr_##ring##_funcptr_table.data(),           \
                      zul_graph_mxspv_masked_thr_##ring##_funcptr_table.data()},                   \
                     *y, mask, accumulator, *a, *x, flags_of(descriptor));                         \
    }
ZUL_DRIVER(plus_times, fp32, Monoid::plus, fp32)
ZUL_DRIVER(plus_times, int32, Monoid::plus, i32)
ZUL_DRIVER(min_plus, int32, Monoid::min, i32)
ZUL_DRIVER(any_times, fp32, Monoid::any, fp32)
ZUL_DRIVER(any_times, int32, Monoid::any, i32)
ZUL_DRIVER(any_pair, bool, Monoid::any, bl)

}  // namespace zul::graph
