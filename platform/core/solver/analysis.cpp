// Phase 11: from the caller's pattern to the factor's structure.
#include "core/solver/analysis.h"

namespace zul::solver {
namespace {

// Checks the caller's matrix and runs the analysis that turns its pattern into the factor's
// layout. `analyse` reads the matrix through `check_matrix`, copies the pattern, then passes one
// record through a fixed list of stages, each working on what earlier ones left in it. The first
// error ends the run and is returned. `check_matrix` can also be called alone, to validate a
// matrix without analysing it.
template <Index I>
int mark_trailing_rows(Record<I>& record, const I* flags) {
    if (!record.has_trailing_block) return ksv_success;
    if (!flags) return ksv_bad_input;
    if (!record.allocate(record.row_marker, record.input_order)) return ksv_no_memory;
    for (int64_t row = 0; row < record.input_order; ++row) {
        // A row joins the trailing block on a flag of exactly 1: flags 1, 0, 2, 1 give
        // `schur_order` 2. The sum starts from what the record holds, so it must arrive at zero.
        record.row_marker[row] = flags[row] == 1;
        record.schur_order += record.row_marker[row];
    }
    return ksv_success;
}

}  // namespace

template <Index I>
int check_matrix(Record<I>& record, const Call<I>& call, bool pattern_checked) {
    const I n = record.input_order;
    record.block_size = std::max<I>(record.parameters[entry_blocks], 1);
    record.vbsr_switch = record.parameters[entry_blocks] < 0;
    record.graph_order = n;
    // Scalar rows, and the values of a block, are counted in the index type.
    constexpr I most = std::numeric_limits<I>::max() - 2;
    // Dividing first keeps the test itself from overflowing. With 32-bit indices and blocks of 4,
    // `n` may reach 2147483645 / 4 = 536870911.
    if (std::max(n, record.block_size) > most / record.block_size) return ksv_bad_input;
    record.scalar_order = int64_t{n} * record.block_size;

    const InputPattern<I> pattern{n, call.row_pointer, call.columns, record.index_base()};
    if (!pattern_checked) {
        if (const int error = check_pattern(pattern, !record.unsymmetric_structure)) return error;
    }
    if (const int error = mark_trailing_rows(record, call.permutation)) return error;
    if (record.parameters[entry_scaling] > 0 && !is_definite(record.matrix_type)) {
        if (!call.values) return ksv_bad_input;
        if (const int error = choose_scaling(record, pattern, call.values)) return error;
    }
    return ksv_success;
}

namespace {

template <Index I>
int read_matrix(Record<I>& record, const Call<I>& call) {
    if (const int error = check_matrix(record, call)) return error;
    return copy_pattern(record, InputPattern<I>{record.input_order, call.row_pointer, call.columns,
                                                record.index_base()});
}

// Returns a code, though it cannot fail, so that it fits the stage list. Stages placed after it
// must not read these arrays, `row_marker` included.
template <Index I>
int release_graphs(Record<I>& r) {
    for (Counted<I>* array :
         {&r.process_work, &r.transposed_pointer, &r.transposed_index, &r.adjacency_pointer,
          &r.adjacency_pointer_copy, &r.adjacency_index, &r.full_pattern_pointer, &r.row_marker,
          &r.point_full_pattern_pointer, &r.point_adjacency_pointer, &r.work_array_0}) {
        *array = {};
    }
    return ksv_success;
}

}  // namespace

template <Index I>
int analyse(Record<I>& record, const Call<I>& call) {
    if (const int error = read_matrix(record, call)) return error;
    for (auto* stage : {build_graph<I>, order_graph<I>, count_columns<I>, find_supernodes<I>,
                        release_graphs<I>, cut_static_tree<I>, lay_out_factor<I>, plan_updates<I>,
                        map_values<I>, prepare_out_of_core<I>}) {
        if (const int error = stage(record)) return error;
    }
    return ksv_success;
}

template int check_matrix(Record<int32_t>&, const Call<int32_t>&, bool);
template int check_matrix(Record<int64_t>&, const Call<int64_t>&, bool);
template int analyse(Record<int32_t>&, const Call<int32_t>&);
template int analyse(Record<int64_t>&, const Call<int64_t>&);

}  // namespace zul::solver
