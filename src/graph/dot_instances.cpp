// The typed instances of the masked product: its loops over the rows, and the removal of zombies.
#include "dispatch/stub.h"
#include "graph/tables.h"
#include "platform/kernels/graph.h"

namespace zul::graph {
namespace {

/// The arguments of a DotInstance.
struct DotCall {
    // The pointers are const because the mask's copy has already fixed where each row lies.
    // Kernels change the indices, to mark zombies, and the values.
    const void* c_pointers;
    void *c_indices, *c_values;
    const void* mask_values;
    const void *a_pointers, *a_indices, *a_values;
    const void *b_pointers, *b_indices, *b_values;
    i64 rows;
    // `zombies` is written only when this is nonzero.
    i32 mark_zombies;
    i64* zombies;
};

// The instances share this list so that they all have the one signature that a table of
// DotInstance pointers needs.
#define ZUL_DOT_PARAMETERS                                                             \
    const void *c_pointers, void *c_indices, void *c_values, const void *mask_values,  \
        const void *a_pointers, const void *a_indices, const void *a_values,           \
        const void *b_pointers, const void *b_indices, const void *b_values, i64 rows, \
        i32 mark_zombies, i64 *zombies
// The fields are set by position, so this order must follow DotCall's. Two exchanged pointers of
// the same type would still compile.
#define ZUL_DOT_CALL                                                                               \
    DotCall {                                                                                      \
        c_pointers, c_indices, c_values, mask_values, a_pointers, a_indices, a_values, b_pointers, \
            b_indices, b_values, rows, mark_zombies, zombies                                       \
    }

// Makes one kernel call per row and adds up the zombies they report. The kernel gets the result's
// whole arrays with their pointers, and so can find the row's place itself.
[[gnu::noinline]] Status fallback_dot(const dispatch::Stub<kernel::GraphDot>& dot,
                                      const DotCall& call) {
    i64 zombies = 0;
    for (i64 row = 0; row < call.rows; ++row) {
        zombies += dot(row, row + 1, call.mask_values, call.a_pointers, call.a_indices,
                       call.a_values, call.b_pointers, call.b_indices, call.b_values,
                       call.c_pointers, call.c_indices, call.c_values, call.mark_zombies);
    }
    // With marking off the caller's counter stays as it was; compute counts on its 0.
    if (call.mark_zombies) *call.zombies = zombies;
    return success;
}

// Unlike in fallback_dot, the kernel gets no result pointers, so the row's start is worked out
// here. If pointers[row] is 6, int32 indices start 24 bytes in and int64 values 48 bytes in. The
// mask's values are not passed on either; c_values begins as a copy of them.
[[gnu::noinline]] Status aliased_dot(const dispatch::Stub<kernel::GraphAliasedDot>& dot,
                                     FormTypes result, bool pattern, const DotCall& call) {
    const Integers pointers{call.c_pointers, result.pointer};
    i64 zombies = 0;
    for (i64 row = 0; row < call.rows; ++row) {
        zombies +=
            dot(row, row + 1, call.a_pointers, call.a_indices, pattern ? nullptr : call.a_values,
                call.b_pointers, call.b_indices, pattern ? nullptr : call.b_values,
                element(call.c_indices, pointers[row], width_of(result.index)),
                element(call.c_values, pointers[row], width_of(result.value)), call.mark_zombies);
    }
    if (call.mark_zombies) *call.zombies = zombies;
    return success;
}

// Squeezes the arrays in place. Pointers 0, 2, 3, 5 with indices 4, -1, -1, 0, 7 become pointers
// 0, 1, 1, 3 with indices 4, 0, 7.
template <class I, int Width>
[[gnu::noinline]] Status remove_zombies(i64 rows, i64 survivors, WritableIntegers pointers,
                                        I* indices, void* values, i64* kept_out) {
    if (!kept_out) return invalid_value;
    i64 kept = 0;
    for (i64 row = 0; row < rows; ++row) {
        // Both bounds are read before this row's pointer is overwritten. The next row's pointer
        // still holds its old value at this point.
        const i64 begin = pointers[row], end = pointers[row + 1];
        if (row > 0) pointers.set(row, kept);
        for (i64 k = begin; k < end; ++k) {
            // A negative index is the mark of a zombie.
            if (indices[k] < 0) continue;
            // `kept` does not pass k, so an entry moves down onto a place that has already been
            // read.
            indices[kept] = indices[k];
            copy_element(values, kept++, values, k, Width);
        }
    }
    // The end comes from the expected count and not from `kept`. compute compares the two
    // afterwards.
    pointers.set(rows, pointers[0] + survivors);
    *kept_out = kept;
    return success;
}

}  // namespace

// zul_graph_mxm_dot_fallback_phase2_plus_times_{output}_thr_{pointer}_{index}_{value}
#define ZUL_FALLBACK_NAME(o, p, i, v) \
    zul_graph_mxm_dot_fallback_phase2_plus_times_##o##_thr_##p##_##i##_##v
#define ZUL_FALLBACK(...)                                                           \
    ZUL_EXPORT Status ZUL_FALLBACK_NAME(__VA_ARGS__)(ZUL_DOT_PARAMETERS) {          \
        return fallback_dot(stub<ZUL_GRAPH_DOT_KERNEL(__VA_ARGS__)>, ZUL_DOT_CALL); \
    }
// The functions and the table's rows expand from the same list, so a type combination added there
// gets both.
ZUL_GRAPH_MXM(ZUL_FALLBACK)

#define ZUL_FALLBACK_ROW(o, p, i, v) \
    {mxm_slot(tag<o>, form_types<p, i, v>), ZUL_FALLBACK_NAME(o, p, i, v)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxm_dot_fallback_phase2_thr_plus_times_funcptr_table){
    // The key must come from mxm_slot, as in compute's lookup, or a call would reach an instance
    // for other types.
    ZUL_GRAPH_MXM(ZUL_FALLBACK_ROW)};

// zul_graph_mxm_dot_aliased_phase2_plus_times_{output}_thr[_nomatval][_nomaskval]_{p}_{i}_{value}
#define ZUL_ALIASED_NAME(o, nomatval, nomaskval, p, i, v) \
    zul_graph_mxm_dot_aliased_phase2_plus_times_##o##_thr##nomatval##nomaskval##_##p##_##i##_##v
// The result's form takes the output type o for its values, while the kernel is chosen by the
// operands' type v. The two differ when, say, int32 operands give an int64 result, and the row's
// offset in c_values depends on o.
#define ZUL_ALIASED(o, nomatval, nomaskval, p, i, v)                                            \
    ZUL_EXPORT Status ZUL_ALIASED_NAME(o, nomatval, nomaskval, p, i, v)(ZUL_DOT_PARAMETERS) {   \
        return aliased_dot(stub<ZUL_GRAPH_ALIASED_DOT_KERNEL(o, nomatval, nomaskval, p, i, v)>, \
                           form_types<p, i, o>, ZUL_GRAPH_HAS(nomatval), ZUL_DOT_CALL);         \
    }
ZUL_GRAPH_ALIASED_DOTS(ZUL_ALIASED)

#define ZUL_ALIASED_ROW(o, nomatval, nomaskval, p, i, v)                     \
    {aliased_dot_slot(tag<o>, form_types<p, i, v>, !ZUL_GRAPH_HAS(nomatval), \
                      !ZUL_GRAPH_HAS(nomaskval)),                            \
     ZUL_ALIASED_NAME(o, nomatval, nomaskval, p, i, v)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_mxm_dot_aliased_phase2_thr_plus_times_funcptr_table){
    // The names say which values are absent and the slot says which are present, hence the
    // negations in the row. For two patterns compute asks with false, which is the nomatval row.
    ZUL_GRAPH_ALIASED_DOTS(ZUL_ALIASED_ROW)};

// zul_graph_matrix_remove_zombies_thr_{pointer}_{index}_{value}
#define ZUL_ZOMBIES_NAME(p, i, v) zul_graph_matrix_remove_zombies_thr_##p##_##i##_##v
// Of the value type only the size is passed on, since values are moved and not computed with. 5
// entries with 2 zombies give 3 survivors.
#define ZUL_ZOMBIES(p, i, v)                                                                 \
    ZUL_EXPORT Status ZUL_ZOMBIES_NAME(p, i, v)(i64 rows, i64 entries, i64 zombies,          \
                                                void* pointers, void* indices, void* values, \
                                                i64* kept) {                                 \
        return remove_zombies<i, sizeof(v)>(rows, entries - zombies, {pointers, tag<p>},     \
                                            static_cast<i*>(indices), values, kept);         \
    }
ZUL_GRAPH_FORMS(ZUL_ZOMBIES)

#define ZUL_ZOMBIES_ROW(p, i, v) {form_slot(form_types<p, i, v>), ZUL_ZOMBIES_NAME(p, i, v)},
ZUL_GRAPH_DEFINE_TABLE(zul_graph_matrix_remove_zombies_thr_funcptr_table){
    // The row is keyed by the result's form, whose value type is the product's output type.
    ZUL_GRAPH_FORMS(ZUL_ZOMBIES_ROW)};

}  // namespace zul::graph
