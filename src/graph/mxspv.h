// Matrix times sparse vector: its drivers, and the tables of instances that they call.
#pragma once

#include <limits>

#include "graph/services.h"
#include "graph/tables.h"

namespace zul::graph {

// ---- Drivers -----------------------------------------------------------------------------------

ZUL_EXPORT MxvDriver zul_graph_mxspv_plus_times_fp32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxspv_plus_times_int32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxspv_min_plus_int32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxspv_any_times_fp32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxspv_any_times_int32_thr;
ZUL_EXPORT MxvDriver zul_graph_mxspv_any_pair_bool_thr;

// ---- Work estimate -----------------------------------------------------------------------------

/// Fills the x_entries + 1 running sums of the lengths of the columns that x selects. Under a plain
/// mask a column outside its range counts 0. Null mask indices mean no mask, and a mask_count of 0.
using WorkEstimateInstance = Status(i64* mask_count, i64* mxspv_work_prefix, i32 complement,
                                    i64 mask_entries, const void* mask_indices,
                                    const void* pointers, const void* rows, i64 x_entries,
                                    const void* x_indices);

constexpr int work_estimate_slot(Type mask_index, Type pointer, Type row, Type x_index) {
    return index_digit(x_index) + 2 * pattern_slot(pointer, row) + 8 * index_digit(mask_index);
}

ZUL_EXPORT const Table<WorkEstimateInstance, 16> zul_graph_mxspv_work_estimate_thr_funcptr_table;

/// The first and last index of a plain sparse mask. The estimate and the product must skip the same
/// columns, since the one sizes the other's table.
class MaskRange {
public:
    MaskRange(i64 entries, Integers indices) {
        if (entries <= 0) return;
        first_ = indices[0];
        last_ = indices[entries - 1];
    }

    /// Whether the ascending rows [begin, end), at least one, lie all below or all above it.
    bool misses(Integers rows, i64 begin, i64 end) const {
        return last_ < rows[begin] || first_ > rows[end - 1];
    }

private:
    i64 first_ = std::numeric_limits<i64>::max(), last_ = -1;
};

// ---- Products ----------------------------------------------------------------------------------
// An instance checks nothing. It allocates its outputs, and writes them only on success.

using MxspvInstance = Status(i64* y_entries, void** y_indices, void** y_values,
                             const void* pointers, const void* rows, const void* values,
                             i64 x_entries, const void* x_indices, const void* x_values,
                             const i64* mxspv_work_prefix);

/// The mask's indices ascend, and have the width of the rows.
using MaskedMxspvInstance = Status(i64* y_entries, void** y_indices, void** y_values,
                                   i32 complement, i64 mask_entries, const void* mask_indices,
                                   const void* mask_values, const void* pointers, const void* rows,
                                   const void* values, i64 x_entries, const void* x_indices,
                                   const void* x_values, const i64* mxspv_work_prefix);

/// What sets one product instance apart from the others, leaving aside its mask.
struct MxspvVariant {
    Monoid monoid;
    Type output;
    bool matrix_values;
    /// A's. x has the same index and value types.
    FormTypes types;

    /// any_pair is the one semiring with a bool output. It reads no values at all.
    constexpr bool is_any_pair() const { return output == tag<bl>; }

    /// The digits for x's types and for A's.
    constexpr int operand_slot() const {
        if (is_any_pair())
            return index_digit(types.index) + 2 * pattern_slot(types.pointer, types.index);
        return matrix_values + 2 * value_digit(types.value) + 10 * index_digit(types.index) +
               20 * form_slot(types);
    }
    constexpr int output_digit() const { return monoid != Monoid::min && output == tag<i32>; }

    constexpr int slot() const { return operand_slot() + 400 * output_digit(); }
    constexpr int masked_slot(Type mask_value) const {
        return operand_slot() + (is_any_pair() ? 8 : 400) * value_digit(mask_value) +
               2000 * output_digit();
    }
};

ZUL_EXPORT const Table<MxspvInstance, 800> zul_graph_mxspv_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<MxspvInstance, 800> zul_graph_mxspv_thr_any_times_funcptr_table;
ZUL_EXPORT const Table<MxspvInstance, 400> zul_graph_mxspv_thr_min_plus_funcptr_table;
ZUL_EXPORT const Table<MxspvInstance, 8> zul_graph_mxspv_thr_any_pair_funcptr_table;
ZUL_EXPORT const Table<MaskedMxspvInstance, 4000>
    zul_graph_mxspv_masked_thr_plus_times_funcptr_table;
ZUL_EXPORT const Table<MaskedMxspvInstance, 4000>
    zul_graph_mxspv_masked_thr_any_times_funcptr_table;
ZUL_EXPORT const Table<MaskedMxspvInstance, 2000> zul_graph_mxspv_masked_thr_min_plus_funcptr_table;
ZUL_EXPORT const Table<MaskedMxspvInstance, 40> zul_graph_mxspv_masked_thr_any_pair_funcptr_table;

}  // namespace zul::graph
