// The names and tables of matrix times sparse vector. Each name passes its variant to one product.
#include "graph/mxspv_product.h"

// The parameter lists and their argument lists must keep the same order, which is also that of
// MxspvInstance and MaskedMxspvInstance. Neighbours such as rows and values are both const void*,
// so the compiler would accept them swapped.
#define ZUL_Y_PARAMETERS i64 *y_entries, void **y_indices, void **y_values
#define ZUL_Y y_entries, y_indices, y_values
#define ZUL_MASK_PARAMETERS \
    i32 complement, i64 mask_entries, const void *mask_indices, const void *mask_values
#define ZUL_MASK complement, mask_entries, mask_indices, mask_values
#define ZUL_OPERAND_PARAMETERS                                                 \
    const void *pointers, const void *rows, const void *values, i64 x_entries, \
        const void *x_indices, const void *x_values, const i64 *work_prefix
#define ZUL_OPERANDS pointers, rows, values, x_entries, x_indices, x_values, work_prefix

namespace zul::graph {
namespace {

// These two pack the arguments, so that a forwarder only passes them on.

[[gnu::noipa]] Status unmasked(ZUL_Y_PARAMETERS, ZUL_OPERAND_PARAMETERS,
                               const MxspvVariant& variant) {
    return hash_product(variant, {ZUL_OPERANDS}, {}, ZUL_Y);
}

// The mask's values arrive untyped, so their type is passed along at run time. Its indices need no
// tag, having the width of the rows.
[[gnu::noipa]] Status masked(ZUL_Y_PARAMETERS, ZUL_MASK_PARAMETERS, ZUL_OPERAND_PARAMETERS,
                             const MxspvVariant& variant, Type mask_value) {
    return hash_product(variant, {ZUL_OPERANDS},
                        {complement != 0, mask_entries, mask_indices, mask_values, mask_value},
                        ZUL_Y);
}

// Unread is true for the _nomatval names and becomes a false matrix_values, which puts such a
// variant one slot below its twin that reads A's values.
template <class Ring, bool Unread, class P, class I, class V>
constexpr MxspvVariant variant{Ring::monoid, tag<typename Ring::Out>, !Unread, form_types<P, I, V>};

// The output bl is what makes is_any_pair true, so the operand slot depends on the pointer and
// index types alone. The bl in form_types only fills the place of a value type.
template <class P, class I>
constexpr MxspvVariant pair_variant{Monoid::any, tag<bl>, false, form_types<P, I, bl>};

}  // namespace

// Each list calls X(name, variant), or for a masked product X(name, variant, mask value type).
#define ZUL_VARIANT(ring, o, nomatval, p, i, v) (variant<ring<o>, ZUL_GRAPH_HAS(nomatval), p, i, v>)

// zul_graph_mxspv_{semiring}_{output}_thr[_nomatval]_{pointer}_{index}_{value}_{index}_{value}
#define ZUL_MEMBER(X, ring, o, nomatval, p, i, v)                                 \
    X(zul_graph_mxspv_##ring##_##o##_thr##nomatval##_##p##_##i##_##v##_##i##_##v, \
      ZUL_VARIANT(ring, o, nomatval, p, i, v))
// Lists each form twice, the first time with an empty nomatval that adds nothing to the name.
#define ZUL_FAMILY(X, ring, o) \
    ZUL_GRAPH_FORMS(ZUL_MEMBER, X, ring, o, ) ZUL_GRAPH_FORMS(ZUL_MEMBER, X, ring, o, _nomatval)

// zul_graph_mxspv_masked_{semiring}_{output}_thr[_nomatval]_{mask value}_..., then as above
#define ZUL_MASKED_MEMBER(X, ring, o, nomatval, m, p, i, v)                                    \
    X(zul_graph_mxspv_masked_##ring##_##o##_thr##nomatval##_##m##_##p##_##i##_##v##_##i##_##v, \
      ZUL_VARIANT(ring, o, nomatval, p, i, v), m)
#define ZUL_MASKED_FAMILY(X, ring, o)                                            \
    ZUL_GRAPH_MASK_VALUE_TYPES(ZUL_GRAPH_FORMS, ZUL_MASKED_MEMBER, X, ring, o, ) \
    ZUL_GRAPH_MASK_VALUE_TYPES(ZUL_GRAPH_FORMS, ZUL_MASKED_MEMBER, X, ring, o, _nomatval)

// zul_graph_mxspv_any_pair_bl_thr_{pointer}_{index}_{index}
#define ZUL_PAIR_MEMBER(X, p, i) \
    X(zul_graph_mxspv_any_pair_bl_thr_##p##_##i##_##i, (pair_variant<p, i>))
// Goes through patterns, not forms, and has no _nomatval half, since this semiring reads no
// values.
#define ZUL_PAIR_FAMILY(X) ZUL_GRAPH_PATTERNS(ZUL_PAIR_MEMBER, X)

// zul_graph_mxspv_masked_any_pair_bl_thr_{mask value}_{pointer}_{index}_{index}
#define ZUL_MASKED_PAIR_MEMBER(X, m, p, i) \
    X(zul_graph_mxspv_masked_any_pair_bl_thr_##m##_##p##_##i##_##i, (pair_variant<p, i>), m)
#define ZUL_MASKED_PAIR_FAMILY(X) \
    ZUL_GRAPH_MASK_VALUE_TYPES(ZUL_GRAPH_PATTERNS, ZUL_MASKED_PAIR_MEMBER, X)

// Both outputs share one table. At operand slot 37 the fp32 product has slot 37 and the i32 one
// 437; masked, with a mask value digit of 3, they have 1237 and 3237.
#define ZUL_BOTH_OUTPUTS(X, FAMILY, ring) FAMILY(X, ring, fp32) FAMILY(X, ring, i32)

#define ZUL_INSTANCE(name, variant)                                    \
    ZUL_EXPORT Status name(ZUL_Y_PARAMETERS, ZUL_OPERAND_PARAMETERS) { \
        return unmasked(ZUL_Y, ZUL_OPERANDS, variant);                 \
    }
#define ZUL_MASKED_INSTANCE(name, variant, m)                                               \
    ZUL_EXPORT Status name(ZUL_Y_PARAMETERS, ZUL_MASK_PARAMETERS, ZUL_OPERAND_PARAMETERS) { \
        return masked(ZUL_Y, ZUL_MASK, ZUL_OPERANDS, variant, tag<m>);                      \
    }
// The slot comes from the same function that the driver calls for its lookup, so a new numbering
// reaches both. The table sizes in mxspv.h must still cover the largest slot.
#define ZUL_ROW(name, variant) {variant.slot(), name},
#define ZUL_MASKED_ROW(name, variant, m) {variant.masked_slot(tag<m>), name},

/// Defines the members of a list, and their table.
#define ZUL_TABLE(ring, LIST, ...)                                       \
    LIST(ZUL_INSTANCE __VA_OPT__(, ) __VA_ARGS__)                        \
    ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxspv_thr_##ring##_funcptr_table) { \
        LIST(ZUL_ROW __VA_OPT__(, ) __VA_ARGS__)                         \
    }
// The list is expanded twice, first to define the functions and then to enter them in the table,
// so the two cannot drift apart. __VA_OPT__ drops the comma when a list takes no further
// arguments, as for any_pair.
#define ZUL_MASKED_TABLE(ring, LIST, ...)                                       \
    LIST(ZUL_MASKED_INSTANCE __VA_OPT__(, ) __VA_ARGS__)                        \
    ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxspv_masked_thr_##ring##_funcptr_table) { \
        LIST(ZUL_MASKED_ROW __VA_OPT__(, ) __VA_ARGS__)                         \
    }

// zul_graph_mxspv[_masked]_thr_{semiring}_funcptr_table
ZUL_TABLE(plus_times, ZUL_BOTH_OUTPUTS, ZUL_FAMILY, plus_times);
ZUL_TABLE(any_times, ZUL_BOTH_OUTPUTS, ZUL_FAMILY, any_times);
// There is one output, so the family is used directly. output_digit is 0 for the min monoid even
// with i32, which is why this table needs no second block of 400 slots.
ZUL_TABLE(min_plus, ZUL_FAMILY, min_plus, i32);
ZUL_TABLE(any_pair, ZUL_PAIR_FAMILY);
ZUL_MASKED_TABLE(plus_times, ZUL_BOTH_OUTPUTS, ZUL_MASKED_FAMILY, plus_times);
ZUL_MASKED_TABLE(any_times, ZUL_BOTH_OUTPUTS, ZUL_MASKED_FAMILY, any_times);
ZUL_MASKED_TABLE(min_plus, ZUL_MASKED_FAMILY, min_plus, i32);
ZUL_MASKED_TABLE(any_pair, ZUL_MASKED_PAIR_FAMILY);

}  // namespace zul::graph
