// The factorization phase on the calling thread. The core's sequential routines do the arithmetic,
// on the whole factor or chunk by chunk; this driver feeds them, and hands out the Schur block.
#include <numeric>

#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"
#include "solver/schur.h"

namespace zul::solver {
namespace {

/// Each step gives a ksv_error_code.
template <Value T, Index I>
class FactorizationPhase {
public:
    // The object keeps a reference to the record, so the record must outlive it. `has_schur_` is
    // computed from `schur_mode_`, which therefore has to stay declared before it. With a Schur
    // order below 1 the mode counts as 0, whatever the parameter says.
    explicit FactorizationPhase(Record<I>& record)
        : r_(record),
          structure_(record.structure()),
          count_(record.supernode_count),
          schur_mode_(record.schur_order >= 1 ? record.parameters[entry_schur_mode] : 0),
          has_schur_(schur_mode_ == schur_only || schur_mode_ == schur_and_factor),
          inverts_(Real<T> && record.parameters[entry_invert_diagonal_blocks] == 1) {}

    // Prepares the arrays, runs factor_in_stages and then copies the pivot statistics into the
    // parameters. A failure in the preparation returns before the statistics are written; a
    // failure of the factorization itself still publishes them.
    int run() {
        // Counting needs the structure but no values, so it can come before the factorization.
        // copy_schur_block later relies on the row pointers and the fill counters set up here.
        if (has_schur_ && r_.schur_sparse_switch == 1) {
            if (const int error = count_schur_rows()) return error;
        }
        // Each thread gets 256 bytes, so 8 threads take 2048. The product is formed in 64 bits.
        thread_counter_block_ = Buffer<std::byte>::zeroed(256 * int64_t{r_.thread_count}, 128);
        if (!thread_counter_block_) return ksv_no_memory;
        std::fill_n(r_.work_array_0.data(), count_, 0);
        const OneBasedRanges<I> one_based(r_);
        if (r_.message_level == 1) {
            zul_serv_printf_s("Memory allocated on phase %3d \t%4.4lf MB\n", phase_factor,
                              r_.current_bytes / 1048576.0);
        }
        if (inverts_ && !provide_inverse_arrays()) return ksv_no_memory;

        const int error = factor_in_stages();
        r_.parameters[entry_perturbed_pivots] = statistics_[statistic_perturbed];
        r_.parameters[entry_positive_eigenvalues] = statistics_[statistic_positive];
        r_.parameters[entry_negative_eigenvalues] = statistics_[statistic_negative];
        // For a definite matrix one perturbed pivot is enough to fail the phase. This result
        // replaces whatever `error` holds, success included.
        const bool failed_pivot =
            is_definite(r_.matrix_type) && statistics_[statistic_perturbed] >= 1;
        return failed_pivot ? ksv_not_positive_definite : error;
    }

private:
    int factor_in_stages() {
        // factor_in_chunks reads this field to decide whether panels must first come back from the
        // files, so it has to be set before each call of factor_from.
        r_.schur_stage = 0;
        std::fill_n(r_.value_work_array.template as<T>(), r_.value_work_length, T(0));
        if (r_.process_rank == 0 && wants_dense_schur()) dense_schur().clear();
        if (r_.process_rank == 0 && r_.message_level != 0) {
            const int32_t mode = ksv::progress_start, percent = 0;
            ksv::prints_per_cent<T, I>(&mode, &percent);
        }
        int error = factor_from(1);
        // The copy must come before the second stage, which factors the same trailing panels in
        // place and would overwrite the complement.
        if (!error && has_schur_) error = copy_schur_block();
        if (error || schur_mode_ != schur_and_factor) return error;
        r_.schur_stage = 1;
        return factor_from(r_.first_trailing_supernode());
    }

    // Gives the core's range routines one short signature. The counter block, the statistics and
    // the status word are the same for each call, so they carry over between chunks and stages.
    int call(ksv::SupernodeRangeRoutine<I>* routine, I first, I last) {
        return routine(&r_, 0, r_.thread_count, thread_counter_block_.data(), kernel_control_block_,
                       first, last, 0, statistics_, &driver_status_word_);
    }

    int factor_from(I first) {
        int error = r_.out_of_core() ? factor_in_chunks(first)
                                     : call(ksv::ksv_fct_single<T, I>, first, count_);
        if (!error && inverts_) error = call(ksv::ksv_inverse_single_real<T, I>, 1, count_);
        return error;
    }

    // ---- Out of core ----

    /// The last supernode of the chunk from `first`. A panel above the limit is a chunk by itself.
    I single_chunk(I first) const {
        // With a limit of 100 and L panels of 60, 30 and 20 elements, the sum goes 60, 90, 110:
        // the chunk ends after the second panel, and the third starts the next one.
        int64_t total = structure_.panel(first).l_size();
        I last = first;
        while (last < count_) {
            total += structure_.panel(last + 1).l_size();
            if (total > r_.ooc_chunk_state.panel_element_limit) break;
            ++last;
        }
        return last;
    }

    /// Moves the panels of some supernodes between the files and the panel buffers.
    int transfer(auto* routine, I first, I last) {
        const OocChunkState& state = r_.ooc_chunk_state;
        const I begin = structure_.supernode_first_column[first];
        const I end = structure_.supernode_first_column[last + 1];
        // The panels of consecutive supernodes lie back to back, so one transfer covers them all,
        // from the first column of `first` to the column after `last`. Lengths are in elements,
        // with the element size passed separately.
        const int error =
            routine(&r_, part_l, state.l_panel_buffer.data(), structure_.l_offset(begin),
                    structure_.l_offset(end) - structure_.l_offset(begin), sizeof(T));
        if (error || !structure_.unsymmetric) return error;
        return routine(&r_, part_u, state.u_panel_buffer.data(), structure_.u_offset(begin),
                       structure_.u_offset(end) - structure_.u_offset(begin), sizeof(T));
    }

    int factor_in_chunks(I first) {
        while (first <= count_) {
            const I last = single_chunk(first);
            // In stage 0 the panels have not been written yet, so there is nothing to read. In
            // stage 1 the trailing panels were written by stage 0 and must be read back, as the
            // buffers have since held other chunks.
            int error = r_.schur_stage == 0 ? 0 : transfer(ksv::ksv_ooc_read<T, I>, first, last);
            if (!error) error = call(ksv::ksv_fct_right_single<T, I>, first, last);
            if (!error) error = call(ksv::ksv_fct_single<T, I>, first, last);
            if (!error) error = transfer(ksv::ksv_ooc_write<T, I>, first, last);
            // The next chunk reuses the buffers, so these supernodes are marked as no longer
            // there, also after a failure. Supernodes count from 1 and the array from 0: chunk 4
            // to 6 resets entries 3 to 5.
            std::fill_n(&r_.ooc_chunk_state.supernode_residency[first - 1], last - first + 1, -1);
            if (error) return error;
            first = last + 1;
        }
        return ksv_success;
    }

    // ---- The Schur block ----

    int64_t schur_base() const { return r_.graph_order - r_.schur_order + 1; }
    bool wants_dense_schur() const {
        return has_schur_ && r_.schur_sparse_switch != 1 && r_.schur_block;
    }
    DenseSchur<T> dense_schur() const {
        return {static_cast<T*>(r_.schur_block), r_.schur_order, schur_base(),
                structure_.unsymmetric, is_hermitian(r_.matrix_type)};
    }
    SparseSchur<T, I> sparse_schur() const {
        return {r_.schur_row_pointer, r_.schur_column_index, static_cast<T*>(r_.schur_values),
                schur_base(), structure_.unsymmetric};
    }

    int count_schur_rows() {
        const int64_t k = r_.schur_order;
        // The entry count must fit the index type. With 32-bit indices an order of 46340 passes
        // (2147395600 entries at most) and 46341 is refused. `k` is 64 bits wide so that the
        // product itself does not overflow.
        if (k * k > std::numeric_limits<I>::max()) return ksv_bad_input;
        std::fill_n(r_.schur_row_pointer, k + 1, 0);
        // Besides counting, this buffer is the flag by which copy_schur_block chooses the sparse
        // form: it stays null unless this method ran.
        schur_row_counts_ = Buffer<I>::zeroed(k, 128);
        if (!schur_row_counts_) return ksv_no_memory;
        for (I s = r_.first_trailing_supernode(); s <= count_; ++s)
            sparse_schur().count(structure_.panel(s));
        // Turns counts into row starts. For a symmetric complement of order 3 the entries 0, 1, 2,
        // 3 become 0, 1, 3, 6.
        std::partial_sum(r_.schur_row_pointer, r_.schur_row_pointer + k + 1, r_.schur_row_pointer);
        return ksv_success;
    }

    int copy_schur_block() {
        for (I s = r_.first_trailing_supernode(); s <= count_; ++s) {
            const Panel<I> panel = structure_.panel(s);
            const T* l = r_.ooc_chunk_state.l_panel_buffer.template as<T>();
            const T* u = r_.ooc_chunk_state.u_panel_buffer.template as<T>();
            if (!r_.out_of_core()) {
                // In core, a panel is found at its offset in the whole factor. Out of core, each
                // panel is read alone to the front of the buffers, so no offset is added.
                l = r_.factor()->factor_l_values.template as<T>() + panel.l_offset;
                u = r_.factor()->factor_u_values.template as<T>() + panel.u_offset;
            } else if (const int error = transfer(ksv::ksv_ooc_read<T, I>, s, s)) {
                return error;
            }
            if (schur_row_counts_) {
                sparse_schur().store_schur_complement_sparse(panel, l, u, schur_row_counts_.data());
            } else if (wants_dense_schur()) {
                dense_schur().store_schur_complement(panel, l, u);
            }
        }
        return ksv_success;
    }

    // ---- The inverses of the diagonal blocks ----

    bool provide_inverse_arrays() {
        Counted<int64_t>& offsets = r_.inverse_block_offsets;
        if (!offsets && !r_.allocate(offsets, int64_t{r_.graph_order} + 2)) return false;
        offsets[0] = 0;
        for (I s = 1; s <= count_; ++s) {
            // Block s takes width * width places from offsets[s - 1]. Widths 2 and 3 give offsets
            // 0, 4, 13. The 64-bit width keeps the square from overflowing a 32-bit index.
            const int64_t width = structure_.panel(s).width;
            offsets[s] = offsets[s - 1] + width * width;
        }
        // An array left by an earlier run is used again; only a missing one is allocated.
        return r_.inverse_values ||
               r_.allocate(r_.inverse_values, (offsets[count_] + 1) * sizeof(T));
    }

    Record<I>& r_;
    const Structure<I> structure_;
    const I count_;
    const I schur_mode_;
    const bool has_schur_;
    const bool inverts_;
    // The block has 1024 bytes for either index width; entries after the first are zero.
    const I kernel_control_block_[1024 / sizeof(I)] = {48};
    Buffer<std::byte> thread_counter_block_;
    Buffer<I> schur_row_counts_;  ///< By row: the entries stored so far.
    I statistics_[statistic_count] = {};
    I driver_status_word_ = 0;
};

template <Value T, Index I>
int fct_omp_driver(Record<I>* record) {
    return FactorizationPhase<T, I>(*record).run();
}

}  // namespace

// zul_ksv_[lp64_][sp_]ksv_fct_omp_driver_{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(ksv_fct_omp_driver_real, ksv_fct_omp_driver_cmplx, fct_omp_driver<T, I>)

}  // namespace zul::solver
