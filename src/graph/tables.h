// The exported tables of typed instances: their signatures, and the slot of each combination.
//
// A slot is a mixed-radix number with a digit for each type and flag. The same function places an
// instance when its table is built, at compile time, and finds it when a driver runs.
#pragma once

#include <array>
#include <initializer_list>

#include "graph/arrays.h"
#include "support/export.h"
#include "support/semiring.h"

namespace zul::graph {

template <class Instance, std::size_t Slots>
struct Table : std::array<Instance*, Slots> {
    struct Row {
        int slot;
        Instance* instance;
    };

    /// Slots without a row are null.
    constexpr Table(std::initializer_list<Row> rows) : std::array<Instance*, Slots>{} {
        for (const Row& row : rows) (*this)[row.slot] = row.instance;
    }
};

/// Begins a table's definition; its rows follow in braces.
#define ZUL_GRAPH_DEFINE_TABLE(name) constinit decltype(name) name

// ---- Digits ------------------------------------------------------------------------------------

/// int32, int64, fp32, fp64, bool. An unknown tag counts as int32.
constexpr int value_digit(Type type) { return is_value_type(type) ? (type + 4) % 5 : 0; }
// These two run opposite ways.
constexpr int pointer_digit(Type type) { return type == tag<i32>; }
constexpr int index_digit(Type type) { return type == tag<i64>; }

template <class P, class I, class V>
inline constexpr FormTypes form_types{tag<P>, tag<I>, tag<V>};

constexpr int pattern_slot(Type pointer, Type index) {
    return index_digit(index) + 2 * pointer_digit(pointer);
}
constexpr int form_slot(FormTypes t) {
    return value_digit(t.value) + 5 * pattern_slot(t.pointer, t.index);
}

// ---- Transposition -----------------------------------------------------------------------------

/// Allocates the three arrays of the transpose; a pattern instance leaves new_values alone.
using TransposeInstance = Status(i64 outer, i64 inner, const void* pointers, const void* indices,
                                 const void* values, void** new_pointers, void** new_indices,
                                 void** new_values);

constexpr int transpose_slot(FormTypes types, bool pattern) {
    return pattern + 2 * form_slot(types);
}

ZUL_EXPORT const Table<TransposeInstance, 40> zul_graph_create_transposed_format_thr_funcptr_table;

// ---- Matrix times matrix -----------------------------------------------------------------------

using CountInstance = Status(void* c_pointers, i64* entries, const void* a_pointers,
                             const void* a_indices, const void* b_pointers, const void* b_indices,
                             i64 rows, i64 columns);
using FillInstance = Status(const void* c_pointers, void* c_indices, void* c_values,
                            const void* a_pointers, const void* a_indices, const void* a_values,
                            const void* b_pointers, const void* b_indices, const void* b_values,
                            i64 rows, i64 columns);
using DotInstance = Status(const void* c_pointers, void* c_indices, void* c_values,
                           const void* mask_values, const void* a_pointers, const void* a_indices,
                           const void* a_values, const void* b_pointers, const void* b_indices,
                           const void* b_values, i64 rows, i32 mark_zombies, i64* zombies);
/// Squeezes out, in place, the entries with a negative index.
using ZombieInstance = Status(i64 rows, i64 entries, i64 zombies, void* pointers, void* indices,
                              void* values, i64* kept);
using RowBlockingInstance = Status(i64 rows, const void* pointers, const void* indices,
                                   void* block_rows, i64* blocks, i64 max_height);
using BlockPointersInstance = Status(i64 rows, const void* pointers, const void* indices,
                                     const void* block_rows, i64 blocks, i64 max_height,
                                     void* width_sums, void* entry_sums, i64* size_a, i64* size_b,
                                     i64* size_c);

constexpr int mxm_slot(Type output, FormTypes types) {
    return form_slot(types) + 20 * value_digit(output);
}
constexpr int aliased_dot_slot(Type output, FormTypes types, bool matrix_values, bool mask_values) {
    return mask_values + 2 * matrix_values + 4 * mxm_slot(output, types);
}

ZUL_EXPORT const Table<CountInstance, 4> zul_graph_mxm_gus_phase1_thr_funcptr_table;
ZUL_EXPORT const Table<FillInstance, 60> zul_graph_mxm_gus_phase2_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<DotInstance, 60>
    zul_graph_mxm_dot_fallback_phase2_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<DotInstance, 160>
    zul_graph_mxm_dot_aliased_phase2_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<ZombieInstance, 20> zul_graph_matrix_remove_zombies_thr_funcptr_table;
ZUL_EXPORT const Table<RowBlockingInstance, 4>
    zul_graph_vbsr_compute_row_blocking_thr_funcptr_table;
ZUL_EXPORT const Table<BlockPointersInstance, 4> zul_graph_vbsr_compute_ia_arrays_thr_funcptr_table;

// ---- Masks -------------------------------------------------------------------------------------
// Both filters allocate their outputs, and write them only on success.

using MatrixMaskInstance = Status(i64* new_entries, void** new_pointers, void** new_indices,
                                  void** new_values, i32 transpose, i32 complement, i64 mask_rows,
                                  i64 mask_columns, const void* mask_values, i64 rows,
                                  const void* pointers, const void* indices, const void* values);

/// A mask with as many entries as its length is dense. Under any other, both index lists ascend.
using VectorMaskInstance = Status(i64* new_entries, void** new_indices, void** new_values,
                                  i32 complement, i64 mask_length, i64 mask_entries,
                                  const void* mask_indices, const void* mask_values, i64 entries,
                                  const void* indices, const void* values);

constexpr int vector_mask_slot(Type mask_index, Type mask_value, Type index, Type value) {
    return value_digit(value) + 5 * index_digit(index) + 10 * value_digit(mask_value) +
           50 * index_digit(mask_index);
}

ZUL_EXPORT const Table<MatrixMaskInstance, 20> zul_graph_apply_dense_matrix_mask_thr_funcptr_table;
ZUL_EXPORT const Table<VectorMaskInstance, 100> zul_graph_apply_vector_mask_thr_funcptr_table;

// ---- Matrix times dense vector -----------------------------------------------------------------

/// Bytes of an element of y, which is fp32 or int32.
inline constexpr int output_width = 4;

/// Writes, or accumulates into, the rows of y that have entries.
using CsrMxvInstance = Status(void* y, const void* pointers, const void* indices,
                              const void* values, const void* x, i64 part_count, i32 threads,
                              const i64* parts);
/// Folds the products into what y holds.
using CscMxvInstance = Status(void* y, i64 rows, const void* pointers, const void* indices,
                              const void* values, const void* x, i64 part_count, i32 threads,
                              const i64* parts);

/// The slot for a matrix of `types` and a vector of value type x. Only plus_times and min_plus
/// have an accumulator digit, and only over CSR; min_plus has no output digit.
constexpr int mxv_slot(Side side, Monoid monoid, Type output, bool accumulate, FormTypes types,
                       Type x, bool matrix_values) {
    int family = monoid != Monoid::min && output == tag<i32>;
    if (side == csr && monoid != Monoid::any) family = accumulate + 2 * family;
    return matrix_values + 2 * value_digit(x) + 10 * form_slot(types) + 200 * family;
}

ZUL_EXPORT const Table<CsrMxvInstance, 800> zul_graph_mxv_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<CsrMxvInstance, 400> zul_graph_mxv_thr_any_times_funcptr_table;
ZUL_EXPORT const Table<CsrMxvInstance, 400> zul_graph_mxv_thr_min_plus_funcptr_table;
ZUL_EXPORT const Table<CscMxvInstance, 400> zul_graph_mxv_csc_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<CscMxvInstance, 400> zul_graph_mxv_csc_thr_any_times_funcptr_table;
ZUL_EXPORT const Table<CscMxvInstance, 200> zul_graph_mxv_csc_thr_min_plus_funcptr_table;

}  // namespace zul::graph
