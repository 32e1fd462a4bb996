// Phase 22: loads the values, provides the factor's storage and calls one of the library's drivers.
#include "core/solver/phases.h"
#include "platform/solver/drivers.h"
#include "platform/solver/solve_form.h"
#include "platform/solver/step.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

// Computes a numeric factorization for a record whose structure arrays are already filled.
// factorize resets the counts, finds or adds the stored factor and calls make_factor, which loads
// the values, derives the pivot threshold, provides storage and runs a driver, in that order
// because later steps read what earlier ones left in the record. The factor's own arrays outlive
// the call and are used again for the same matrix number, while scratch arrays and pointers to the
// caller's data are dropped at the end. Some of the steps are also instantiated for callers
// elsewhere.
constexpr int64_t default_memory_limit_mib = 2048;

/// Sets `pivot_threshold` from the largest magnitude of the matrix that is factored.
template <Value T, Index I>
int inspect_values(Record<I>& record) {
    const T* values = static_cast<const T*>(record.input_values);
    const real_t<T>* scale = record.scaling_factors.template as<real_t<T>>();
    const int64_t n = record.input_order;
    // Row pointers count entries, and an entry is a square block in the value array. With
    // block_size 3, a row whose pointers are 2 and 4 covers values 18 to 35.
    const int64_t per_entry = int64_t{record.block_size} * record.block_size;
    double largest = 0;
    bool has_nan = false;
    for (int64_t row = 0; row < n; ++row) {
        const int64_t input_row = record.row_permutation ? record.row_permutation[row] : row;
        const int64_t end = record.input_row_pointer[row + 1] * per_entry;
        for (int64_t k = record.input_row_pointer[row] * per_entry; k < end; ++k) {
            double magnitude = std::abs(values[k]);
            // The array holds n column factors followed by n row factors, and the row factors are
            // found by the permuted row number. The threshold must suit the scaled magnitudes, not
            // the raw ones.
            if (scale)
                magnitude = magnitude * scale[record.input_column_index[k]] * scale[n + input_row];
            // The argument order matters: a comparison with NaN is false, so std::max returns its
            // first argument and a NaN never becomes the largest magnitude.
            largest = std::max(largest, magnitude);
            has_nan |= is_nan(values[k]);
        }
    }
    // Unless the check is switched on, a NaN is let through to the driver. The stop comes before
    // pivot_threshold is written, so the record keeps its previous value.
    if (has_nan && record.parameters[entry_check_nan] == 1) return ksv_stopped;

    const I digits = record.parameters[entry_small_pivot];
    // A positive parameter counts decimal digits: 8 digits and a largest magnitude of 250 give a
    // threshold of 2.5e-6. Zero or a negative number selects the share that depends on the
    // precision of T.
    const double share = digits > 0 ? std::pow(10.0, -double(digits)) : std::pow(epsilon<T>, 0.75);
    // A matrix of zeros is treated as if its largest magnitude were 1, which keeps the threshold
    // above zero.
    record.pivot_threshold = share * (largest > 0 ? largest : 1);
    return ksv_success;
}

/// Three quarters of the limit hold a chunk, and the rest the earlier panels that update it.
template <Index I>
int provide_chunk_storage(Record<I>& record, StoredFactor<I>& factor) {
    const bool has_u = record.unsymmetric_structure;
    // The U file is opened only for an unsymmetric structure. Files that are still open from an
    // earlier factorization are kept.
    for (int part = part_l; part <= (has_u ? part_u : part_l); ++part) {
        if (!factor.files[part].is_open() && !factor.files[part].open()) return ksv_file_error;
    }
    OocChunkState& state = record.ooc_chunk_state;
    // This array is the last one allocated below, so its presence shows that the buffers exist
    // too. After a failed attempt it is still empty, and the next call tries again.
    if (state.supernode_residency) return ksv_success;

    const int64_t asked = record.parameters[entry_memory_limit];
    // The cap keeps the shift by 20 below from overflowing. Zero or a negative limit selects the
    // default.
    const int64_t mib = asked > 0 ? std::min(asked, INT64_MAX >> 20) : default_memory_limit_mib;
    // The limit becomes a count of values, halved when U needs buffers of the same size. The
    // default 2048 MiB with 8-byte values gives 268435456 elements, or 134217728 for each of L and
    // U.
    const int64_t elements = (mib << 20) / record.value_bytes() / (has_u ? 2 : 1);
    const int64_t whole = record.structure().l_offset(record.graph_order + 1);
    state.panel_element_limit = elements / 4 * 3;
    // A chunk must hold at least the largest panel, even if that exceeds the limit, and never
    // needs more than the whole factor. The clamp requires that largest_panel is not above whole.
    const int64_t chunk = std::clamp(state.panel_element_limit, record.largest_panel, whole);
    // What lies outside the chunk bounds the useful size of the source buffer. If the whole factor
    // fits in one chunk, the difference is 0 and the buffer falls back to one largest panel.
    const int64_t sources = std::max(std::min(elements / 4, whole - chunk), record.largest_panel);
    const bool allocated = record.allocate_values(state.l_panel_buffer, chunk) &&
                           record.allocate_values(state.l_source_buffer, sources) &&
                           record.allocate_values(state.u_panel_buffer, has_u ? chunk : 0) &&
                           record.allocate_values(state.u_source_buffer, has_u ? sources : 0) &&
                           record.allocate(state.supernode_residency, record.supernode_count, -1);
    return allocated ? ksv_success : ksv_no_memory;
}

/// Keeps what an earlier factorization of this number has allocated.
template <Index I>
int provide_storage(Record<I>& record, StoredFactor<I>& factor) {
    for (Counted<I>* pivots : {&factor.supernode_pivots, &factor.supernode_pivot_aux}) {
        if (!*pivots && !record.allocate(*pivots, record.scalar_order, 1)) return ksv_no_memory;
    }
    // Out of core, only the pivots are allocated in full, and panels go through the chunk buffers
    // instead of whole L and U arrays.
    if (record.out_of_core()) return provide_chunk_storage(record, factor);

    const Structure<I> structure = record.structure();
    // An array that exists is taken without comparing its size, so it must have been allocated for
    // the same structure. A longer one does no harm.
    const auto provide = [&](ValueArray& array, int64_t size) {
        return array || record.allocate_values(array, size);
    };
    const bool provided =
        provide(factor.factor_l_values, structure.l_offset(record.graph_order + 1)) &&
        provide(factor.factor_u_values, structure.u_offset(record.graph_order + 1));
    return provided ? ksv_success : ksv_no_memory;
}

template <Index I>
bool provide_own_scratch(Record<I>& record) {
    // Widening the first factor makes the product 64-bit: a work_size of 60000 with block_size 200
    // gives 2400000000, which a 32-bit integer cannot hold.
    record.value_work_length = int64_t{record.work_size} * record.block_size * record.block_size;
    return record.allocate_values(record.value_work_array, record.value_work_length) &&
           record.allocate(record.supernode_index_map, record.graph_order) &&
           record.allocate(record.relative_row_indices, record.graph_order);
}

/// The arguments of the two drivers that take arrays and no record.
template <Value T, Index I>
struct ArrayDrivers {
    // The reference has to stay the first member, because the initializers below run in
    // declaration order and read it.
    Record<I>& r;
    const Factorization<T, I> f = factorization_of<T>(r);
    const I scaled = bool(r.scaling_factors);
    // These three point into the parameter array, so the counts a driver writes arrive in the
    // caller's entries without a copy.
    I* const perturbed = &r.parameters[entry_perturbed_pivots];
    I* const positive = &r.parameters[entry_positive_eigenvalues];
    I* const negative = &r.parameters[entry_negative_eigenvalues];
    I error = 0;

    // The drivers take scalars by address, hence the named locals for plain constants. Arguments
    // are matched by position alone, so a change here must follow the driver's declaration
    // exactly. The trailing pack is empty for uniform blocks and carries the four block arguments
    // for variable ones.
    void call_queue(auto driver, auto... variable_blocks) {
        // The factor's Schur mode counts only if there is a trailing block. The factor must exist
        // already, which factorize ensures through provide_factor.
        const I schur_mode = r.schur_order > 0 ? r.factor()->schur_mode : I(schur_none);
        const I no_diagonals = 0;
        driver(
            nullptr, r.matrix_column_indices.data(), f.map.matrix_values, nullptr, &r.graph_order,
            &r.supernode_count, nullptr, r.supernode_row_pointer.data(),
            r.supernode_row_indices.data(), r.factor_column_pointer.data(), f.factor_l_values,
            nullptr, nullptr, &r.work_size, nullptr, r.supernode_update_count.data(),
            r.update_list_pointer.data(), r.column_supernode.data(),
            r.supernode_first_column.data(), f.supernode_pivots, r.value_map_column_pointer.data(),
            r.value_map_position.data(), r.value_map_source.data(), f.map.column_input_index.data(),
            nullptr, nullptr, &error, nullptr, r.factor_u_column_pointer.data(), f.factor_u_values,
            r.value_map_u_column_pointer.data(), r.value_map_u_position.data(),
            f.supernode_pivot_aux, perturbed, &f.pivot_threshold, f.map.scaling_factors.data(),
            &f.kernel_option, &scaled, negative, positive, r.value_map_scaling_index.data(),
            r.work_array_0.data(), r.update_list_supernode.data(), r.update_list_row_count.data(),
            &r.unsymmetric_structure, &f.pivoting_option, &f.map.conjugation_sign, &schur_mode,
            &r.schur_order, static_cast<T*>(r.schur_block), nullptr, nullptr, &no_diagonals,
            &r.block_size, r.supernode_processing_order.data(), variable_blocks...);
    }

    // Unlike call_queue, this passes the index map, the relative rows and the value work array, so
    // provide_own_scratch must have succeeded first.
    void call_static(auto driver, I* ready_list, auto... variable_blocks) {
        // The driver is told of at least one thread, whatever the service returns.
        const I threads = std::max(zul_serv_get_max_threads(), 1);
        driver(nullptr, r.matrix_column_indices.data(), f.map.matrix_values, &threads,
               &r.graph_order, &r.supernode_count, &r.total_factor_work, nullptr,
               r.supernode_row_pointer.data(), r.supernode_row_indices.data(),
               r.factor_column_pointer.data(), f.factor_l_values, r.supernode_index_map.data(),
               r.relative_row_indices.data(), &r.work_size, r.value_work_array.template as<T>(),
               r.supernode_update_count.data(), r.update_list_pointer.data(),
               r.column_supernode.data(), r.supernode_first_column.data(), f.supernode_pivots,
               r.value_map_column_pointer.data(), r.value_map_position.data(),
               r.value_map_source.data(), f.map.column_input_index.data(), nullptr,
               r.tree_distribution.data(), &r.supernode_range_count, &r.message_level, &error,
               nullptr, r.factor_u_column_pointer.data(), f.factor_u_values,
               r.value_map_u_column_pointer.data(), r.value_map_u_position.data(),
               f.supernode_pivot_aux, perturbed, &f.pivot_threshold, f.map.scaling_factors.data(),
               &f.kernel_option, &scaled, negative, positive, r.value_map_scaling_index.data(),
               r.work_array_0.data(), nullptr, nullptr, r.update_list_supernode.data(),
               r.update_list_row_count.data(), &r.unsymmetric_structure, &f.pivoting_option,
               &f.map.conjugation_sign, ready_list, r.supernode_parent.data(), &r.block_size,
               variable_blocks...);
    }

    int run_queue() {
        if (r.vbsr_switch) {
            call_queue(ksv::blkl_ll_vbsr<T, I>, nullptr, r.vbsr_value_pointer.data(),
                       r.vbsr_row_offset.data(), nullptr, r.vbsr_block_first_column.data());
        } else {
            call_queue(ksv::blkl_ll<T, I>);
        }
        return status();
    }

    int run_static() {
        // The list has one element per supernode and lives only for this call.
        const Buffer<I> ready_list(r.supernode_count);
        if (!ready_list) return ksv_no_memory;
        if (r.vbsr_switch) {
            call_static(ksv::blkl_omp_zrc_vbsr<T, I>, ready_list.data(),
                        r.vbsr_value_pointer.data(), r.vbsr_row_offset.data(), nullptr,
                        r.vbsr_block_first_column.data());
        } else {
            call_static(ksv::blkl_omp_zrc<T, I>, ready_list.data());
        }
        return status();
    }

    // A positive driver error is folded into the one status for a matrix that is not positive
    // definite, so a result of 7 loses its number. Zero and negative codes pass unchanged.
    int status() const { return error > 0 ? I(ksv_not_positive_definite) : error; }
};

template <Value T, Index I>
int run_driver(Record<I>& record) {
    // This runs ahead of the choice of driver, and a nonzero result ends the factorization with
    // that code.
    if (const int error = ksv::ksv_copy_a2l_value_omp<T, I>(&record)) return error;
    if (!record.allocate(record.work_array_0, record.supernode_count, 0)) return ksv_no_memory;
    // Element 0 serves as a switch, set to 1 for zero-based indices, so it must be written after
    // the allocation and before a driver receives the array.
    record.work_array_0[0] = record.index_base() == 0;  // The block layout switch.

    const bool schur = record.factor()->schur_mode != schur_none;
    // One of these conditions is enough to choose the driver that takes the whole record, and it
    // then wins over the road parameter.
    const bool sequential = record.out_of_core() || (schur && record.schur_sparse_switch) ||
                            (Real<T> && record.parameters[entry_invert_diagonal_blocks] == 1) ||
                            is_switched(record, test_sequential_drivers);
    // The static driver cannot stop at a trailing block.
    const bool by_tree = record.parameters[entry_road] == road_static && !schur;
    // A static road with a Schur complement ends up here, as by_tree is false for it. The queue
    // driver gets no scratch from the record, so this return comes before the scratch is
    // allocated.
    if (!sequential && !by_tree) return ArrayDrivers<T, I>{record}.run_queue();

    if (!provide_own_scratch(record)) return ksv_no_memory;
    return sequential ? ksv::ksv_fct_omp_driver<T, I>(&record)
                      : ArrayDrivers<T, I>{record}.run_static();
}

template <Index I>
int make_factor(Record<I>& record, StoredFactor<I>& factor, const Call<I>& call) {
    if (const int error = load_values(record, call.values)) return error;
    return record.with_value_type([&]<Value T>(T) {
        if (const int error = inspect_values<T>(record)) return error;
        // The out-of-core path with a panel store leaves before provide_storage, so no full-size L
        // or U array is allocated here for it.
        if (record.panel_store) return factor_out_of_core<T>(record, factor, call);
        if (const int error = provide_storage(record, factor)) return error;
        return run_driver<T>(record);
    });
}

}  // namespace

template <Index I>
int load_values(Record<I>& record, const void* values) {
    record.input_values = values;
    const int64_t entries = record.input_row_pointer[record.input_order];
    const Counted<I>& source = record.input_source;
    // Without a rearrangement the record points straight at the caller's array, which must stay
    // valid until factorize clears the pointer. Null is then an error.
    if (!source) return values ? ksv_success : ksv_bad_input;

    const int64_t per_entry = int64_t{record.block_size} * record.block_size;
    if (!record.allocate_values(record.arranged_values, entries * per_entry)) return ksv_no_memory;
    record.input_values = record.arranged_values.data();
    return record.with_value_type([&]<Value T>(T) {
        T* to = record.arranged_values.template as<T>();
        for (int64_t k = 0; k < entries; ++k, to += per_entry) {
            // Null values are accepted as long as no entry refers to them, since a negative source
            // means an entry that the caller did not supply and that is filled with zeros.
            if (source[k] >= 0 && !values) return ksv_bad_input;
            // Whole blocks are copied. With block_size 2, source[k] equal to 3 takes the caller's
            // values 12 to 15.
            for (int64_t i = 0; i < per_entry; ++i) {
                to[i] =
                    source[k] < 0 ? T(0) : static_cast<const T*>(values)[source[k] * per_entry + i];
            }
        }
        return ksv_success;
    });
}

template <Index I>
StoredFactor<I>* provide_factor(Record<I>& record) {
    if (!record.factor()) {
        Owned<StoredFactor<I>> fresh = make_owned<StoredFactor<I>>();
        if (!fresh) return nullptr;
        fresh->matrix_number = record.matrix_number;
        // The old list must move into the new node before the node becomes the head, or the
        // factors of other matrix numbers would be lost.
        fresh->next = std::move(record.stored_factors);
        record.stored_factors = std::move(fresh);
    }
    return record.factor();
}

// Lets callers without a value type set pivot_threshold. load_values must have succeeded before,
// because the scan reads input_values.
template <Index I>
int inspect_loaded_values(Record<I>& record) {
    return record.with_value_type([&]<Value T>(T) { return inspect_values<T>(record); });
}

template <Index I>
int factorize(Record<I>& record, const Call<I>& call) {
    I* parameters = record.parameters;
    parameters[entry_perturbed_pivots] = 0;
    parameters[entry_positive_eigenvalues] = parameters[entry_negative_eigenvalues] = 0;
    const bool dense_schur = parameters[entry_schur_mode] != schur_none && record.schur_order > 0 &&
                             !record.schur_sparse_switch;
    // A dense Schur block is written to the caller's x, so x is required. The refusal comes before
    // the stored factor is touched, which leaves an earlier factor usable.
    if (dense_schur && !call.x) return ksv_bad_input;
    record.schur_block = dense_schur ? call.x : nullptr;

    if (!provide_factor(record)) return ksv_no_memory;
    StoredFactor<I>& factor = *record.factor();
    factor.kernel_option = kernel_option_of(parameters[entry_pivoting]);
    factor.schur_mode = parameters[entry_schur_mode];
    // Road 1's saved values describe the factor no longer.
    factor.has_saved_values = false;
    const int error = make_factor(record, factor, call);
    // A failed run may have overwritten part of an earlier factor, so the flag is cleared on every
    // error from make_factor.
    factor.good = error == ksv_success;

    // Success and failure both come through here. The record must not keep pointers into memory
    // that the caller may free after the call.
    record.input_values = record.schur_block = nullptr;
    record.arranged_values = {};
    record.block_values = {};
    record.value_work_array = {};
    record.supernode_index_map = {};
    record.relative_row_indices = {};
    return error;
}

// The template bodies are visible only in this source, so each index width that other sources link
// against needs its own line here.
template int load_values(Record<int32_t>&, const void*);
template int load_values(Record<int64_t>&, const void*);
template int factorize(Record<int32_t>&, const Call<int32_t>&);
template StoredFactor<int32_t>* provide_factor(Record<int32_t>&);
template StoredFactor<int64_t>* provide_factor(Record<int64_t>&);
template int inspect_loaded_values(Record<int32_t>&);
template int inspect_loaded_values(Record<int64_t>&);
template int factorize(Record<int64_t>&, const Call<int64_t>&);

}  // namespace zul::solver
