// The factorization of a range of supernodes on the calling thread, in memory or as a chunk of a
// factor on file, and the inverses of the diagonal blocks.
#include "dense/blas.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/step.h"

namespace zul::solver {
namespace {

/// The work on one range. With a Schur block the factorization has two stages: in the first, the
/// block's supernodes only take the updates from before the block; in the second, the others.
template <Value T, Index I>
class RangeWork {
public:
    // Supernodes count from 1, and `last` is included. Without a Schur block, `schur_first_` lies
    // one past the last supernode, so in_this_stage() holds for every supernode while the stage is
    // 0.
    RangeWork(Record<I>& record, I first, I last)
        : record_(record),
          state_(record.ooc_chunk_state),
          f_(factorization_of<T>(record)),
          step_(f_, {record.value_work_array.template as<T>(), record.supernode_index_map.data(),
                     record.relative_row_indices.data()}),
          first_(first),
          last_(last),
          schur_first_(record.factor()->schur_mode != schur_none ? record.first_trailing_supernode()
                                                                 : record.supernode_count + 1) {}

    /// Fills the chunk's panels and applies the updates from the files.
    int prepare_chunk() {
        const Window<T> chunk = own_window();
        // One flag per supernode before the chunk; index 0 stays unused. The first pass only marks
        // the sources and skips them all, so that the files can then be read in runs and not once
        // per target.
        const auto needed = Buffer<bool>::zeroed(first_);
        if (!needed) return ksv_no_memory;
        for (I s = first_; s <= last_; ++s) {
            const Supernode<T, I> target = step_.locate(s, chunk);
            // The array counts from 0 while s counts from 1. It holds the panel's distance from
            // the start of the chunk's L buffer, in values.
            state_.supernode_residency[s - 1] = target.l - chunk.l_values;
            if (record_.schur_stage == 0) step_.fill(target);
            step_.pull_updates(target, chunk, [&](int64_t d) {
                if (d < first_ && in_this_stage(d)) needed[d] = true;
                return Descendant::skip;
            });
        }

        const int64_t room = state_.l_source_buffer.bytes() / sizeof(T);
        // A run starts at a needed supernode, grows while its L values fit `room` and ends after
        // the last needed one. If 1 to 5 fit and only 1 and 3 are needed, `end` becomes 4:
        // supernode 2 is read along, 4 and 5 are not. The first of a run is not measured, so the
        // source buffers must hold any single supernode.
        for (I begin = 1; begin < first_;) {
            I end = begin + 1;
            if (needed[begin]) {
                for (I d = end; d < first_ && l_offset(d + 1) - l_offset(begin) <= room; ++d) {
                    if (needed[d]) end = d + 1;
                }
                if (const int error = apply_from_file(begin, end)) return error;
            }
            begin = end;
        }
        return ksv_success;
    }

    // Each supernode pulls the updates of earlier ones and is then factored. With a Schur block
    // from supernode 8 on, stage 0 gives supernode 9 the updates from 1 to 7 and leaves it
    // unfactored; stage 1 adds those from 8 and factors it.
    int factor(I* statistics) {
        const Window<T> window = own_window();
        // Out of core, prepare_chunk() has already applied the sources before the chunk; taking
        // them again would count them twice.
        const I lowest_source = record_.out_of_core() ? first_ : 1;
        I info = 0;
        for (I s = first_; s <= last_ && info == 0; ++s) {
            const Supernode<T, I> target = step_.begin(s, window);
            // In the second stage a fill would wipe out the updates gathered in the first. Out of
            // core, prepare_chunk() does the filling.
            if (record_.schur_stage == 0 && !record_.out_of_core()) step_.fill(target);
            step_.pull_updates(target, window, [&](int64_t d) {
                return d >= lowest_source && in_this_stage(d) ? Descendant::apply
                                                              : Descendant::skip;
            });
            if (in_this_stage(s)) info = step_.factor(target);
        }
        // The counters are added, not stored, so ranges accumulate, and the work done before a
        // failure counts too. The entry `statistic_error` is left alone.
        for (int k = 0; k < statistic_error; ++k) statistics[k] += step_.counters[k];
        return info == 0  ? ksv_success
               : info > 0 ? ksv_not_positive_definite
                          : ksv_numerical_failure;
    }

    /// A supernode that is not factored gets zeros.
    int invert_diagonal_blocks() {
        for (I s = first_; s <= last_; ++s) {
            const Panel<I> panel = f_.structure.panel(s);
            const int64_t n = panel.width;
            const MatrixView<T> inverse{
                record_.inverse_values.template as<T>() + record_.inverse_block_offsets[s - 1], n,
                n, n};
            // invert() sets only the ones of the identity, so the rest of the block must be zero
            // beforehand.
            std::fill_n(inverse.data, n * n, T(0));
            if (s >= schur_first_ && record_.schur_stage == 0) continue;

            Window<T> window = step_.whole_factor();
            if (record_.out_of_core()) {
                // The window begins at s itself, so one panel buffer serves every supernode in
                // turn. Only L is read, since the inverse does not involve U.
                window = window_from(s, state_.l_panel_buffer, state_.u_panel_buffer);
                if (const int error =
                        read(part_l, window.l_values, panel.l_offset, panel.l_size())) {
                    return error;
                }
            }
            invert(step_.locate(s, window).l_panel(), f_.supernode_pivots + panel.start, inverse);
        }
        return ksv_success;
    }

private:
    bool in_this_stage(int64_t s) const {
        return (s >= schur_first_) == (record_.schur_stage != 0);
    }

    // Differences of these offsets are sizes: l_offset(end) - l_offset(begin) counts the L values
    // of [begin, end).
    int64_t l_offset(I s) const {
        return f_.structure.l_offset(f_.structure.supernode_first_column[s]);
    }
    int64_t u_offset(I s) const {
        return f_.structure.u_offset(f_.structure.supernode_first_column[s]);
    }

    // The buffer's first value stands for the first value of supernode s. The window carries both
    // offsets, so that positions in the whole factor can be turned into positions in the buffer.
    Window<T> window_from(I s, const ValueArray& l, const ValueArray& u) const {
        return {l.as<T>(), u.as<T>(), l_offset(s), u_offset(s)};
    }
    Window<T> own_window() const {
        if (!record_.out_of_core()) return step_.whole_factor();
        return window_from(first_, state_.l_panel_buffer, state_.u_panel_buffer);
    }

    int read(ooc_factor_part part, T* to, int64_t offset, int64_t count) const {
        return ksv::ksv_ooc_read<T, I>(&record_, part, to, offset, count, sizeof(T));
    }

    /// Reads the supernodes [begin, end) and applies them to the chunk.
    int apply_from_file(I begin, I end) {
        const Window<T> sources =
            window_from(begin, state_.l_source_buffer, state_.u_source_buffer);
        int error =
            read(part_l, sources.l_values, sources.l_offset, l_offset(end) - sources.l_offset);
        // A symmetric structure has no U part to read. After a failed read the loop below does not
        // start, so no update is made from a half-filled buffer.
        if (!error && f_.structure.unsymmetric) {
            error =
                read(part_u, sources.u_values, sources.u_offset, u_offset(end) - sources.u_offset);
        }
        for (I s = first_; s <= last_ && !error; ++s) {
            bool mapped = false;
            step_.pull_updates(step_.locate(s, own_window()), sources, [&](int64_t d) {
                if (d < begin || d >= end || !in_this_stage(d)) return Descendant::skip;
                // Preparing the target waits for the first source that applies, so a target
                // without sources in this run costs only the scan.
                if (!std::exchange(mapped, true)) step_.begin(s, own_window());
                return Descendant::apply;
            });
        }
        return error;
    }

    /// Solves for the identity, on a copy of L11 without the entries of D that lie inside it.
    void invert(MatrixView<T> l, const I* pivots, MatrixView<T> inverse) const {
        const int64_t n = l.cols;
        const MatrixView<T> triangle{record_.value_work_array.template as<T>(), n, n, n};
        for (int64_t j = 0; j < n; ++j) {
            std::copy_n(&l(0, j), n, &triangle(0, j));
            inverse(j, j) = 1;
        }
        // A negative pivot marks the first column of a 2 by 2 block of D, whose off-diagonal entry
        // is stored just below the diagonal. For pivots 1, -3, -3 the entry (2, 1) is cleared and
        // column 2 is skipped. Both columns of such a pair must lie in the same supernode, or k +
        // 1 would leave the triangle.
        for (int64_t k = 0; k < n; ++k) {
            if (pivots[k] >= 0) continue;
            triangle(k + 1, k) = 0;
            ++k;
        }
        // Only a Cholesky factor keeps its own diagonal in L11. In the other forms that diagonal
        // belongs to D, so L counts as having ones there.
        dense::trsm<T>(Side::left, Uplo::lower, Op::none,
                       f_.is_cholesky() ? Diag::non_unit : Diag::unit, 1, triangle, inverse);
    }

    Record<I>& record_;
    OocChunkState& state_;
    const Factorization<T, I> f_;
    Step<T, I> step_;
    const I first_, last_, schur_first_;
};

template <Value T, Index I>
int fct_single(Record<I>* record, I, I, void*, const void*, I first, I last, I, I* statistics,
               I* status) {
    return *status = RangeWork<T, I>(*record, first, last).factor(statistics);
}

// Out of core this has to run before fct_single on the same chunk, which neither fills the panels
// nor looks at sources before `first`.
template <Value T, Index I>
int fct_right_single(Record<I>* record, I, I, void*, const void*, I first, I last, I, I*,
                     I* status) {
    return *status = RangeWork<T, I>(*record, first, last).prepare_chunk();
}

template <Real T, Index I>
int inverse_single(Record<I>* record, I, I, void*, const void*, I first, I last, I, I*, I* status) {
    return *status = RangeWork<T, I>(*record, first, last).invert_diagonal_blocks();
}

}  // namespace

ZUL_KSV_EXPORT_BY_VALUE(ksv_fct_single_real, ksv_fct_single_cmplx, fct_single<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(ksv_fct_right_single_real, ksv_fct_right_single_cmplx,
                        fct_right_single<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(ksv_inverse_single_real, inverse_single<T, I>)

}  // namespace zul::solver
