// The panel road's forward substitution: the pipeline of one level across its group, for one
// column or a block; the walk of a process's own panels, window by window; and the chained
// reduction that brings each member's rows together before a level.
#include "cluster/substitution.h"

namespace zul::cluster {
namespace {

/// The tag of the shares that flow from lower to higher ranks of a group.
constexpr int forward_tag = 62;

/// The pipeline of one level, as one member runs it. Member m holds, on entry, its own share of
/// its rows and those of the members above it; it first receives the shares of the members below,
/// then solves its supernodes pass by pass: pass k applies the rows below the end of member
/// m + k's range, and its results for that member's rows go there. A last pass applies the rest,
/// which the next level's reduction sums.
template <Value T, Index I>
struct GroupForward {
    const FactorView<T, I>& factor;
    const I* distribution;
    int64_t stride, level, first_process;
    MatrixView<T> x;  ///< The columns that the messages carry.
    Slice chunk;      ///< The columns that are solved.
    T* work;
    int64_t work_ld;
    int64_t* applied;  ///< By supernode: the entries below the diagonal block applied so far.
    bool solve, exchange;
    int64_t comm;

    SupernodeRange<I> range(int member) const {
        return SupernodeRange<I>::at(distribution, (first_process + member) * stride + level);
    }
    Slice rows(int member) const {
        return range_rows(factor.structure, distribution, stride, first_process + member, level);
    }

    I run() const {
        using R = Route<I>;
        const Structure<I>& s = factor.structure;
        const int rank = R::rank(comm), size = R::size(comm);
        const SupernodeRange<I> own = range(rank);
        const Slice mine = rows(rank);
        for (int q = 0; exchange && q < rank && mine.size() > 0; ++q) {
            for (int64_t j = 0; j < x.cols; ++j) {
                T* received = work + j * work_ld;
                R::receive(received, mine.size(), q, forward_tag, comm);
                for (int64_t i = 0; i < mine.size(); ++i) x(mine.begin + i, j) += received[i];
            }
        }

        const MatrixView<T> solved{x.data + chunk.begin * x.ld, x.rows, chunk.size(), x.ld};
        const Sweeps<T, I> sweeps{factor, solved, work};
        const BelowRows<T, I> below{factor, work};
        FirstFailure<I> failure;
        // A target without supernodes bounds the pass by the own range's end.
        const auto bound = [&](int member) {
            const SupernodeRange<I> target = range(member).empty() ? own : range(member);
            return int64_t{s.supernode_first_column[target.last + 1]};
        };
        int target = rank + 1;
        bool final = target >= size;
        for (int pass = 1;; ++pass) {
            const int64_t end_row = final ? INT64_MAX : bound(target);
            for (int64_t sn = own.first; solve && sn <= own.last; ++sn) {
                const Panel<I> panel = s.panel(sn);
                if (pass == 1) failure(sweeps.forward_block(panel, factor.values(panel).l));
                const int64_t count = panel.row_count - panel.columns, begin = applied[sn - 1];
                int64_t end = begin;
                while (end < count && panel.rows[panel.columns + end] < end_row) ++end;
                below.forward(panel, begin, end, solved, solved);
                applied[sn - 1] = end;
            }
            if (rank + pass >= size) break;
            const Slice theirs = rows(target);
            for (int64_t j = 0; exchange && theirs.size() > 0 && j < x.cols; ++j) {
                R::send(&x(theirs.begin, j), theirs.size(), target, forward_tag, comm);
            }
            final = target + 1 >= size;
            if (!final) ++target;
        }
        return failure.status;
    }
};

template <Value T, Index I, class... Variable>
void forward_group(ZUL_KSV_GROUP_FORWARD_PARAMETERS, Variable... vbsr) {
    ZUL_KERNEL_FACTOR(matrix_order, pivot_mode, symmetry_code, supernode_transpose_pivots);
    *error = GroupForward<T, I>{factor,
                                panel_distribution,
                                distribution_stride,
                                level,
                                group_first_process,
                                {rhs, rows, 1, rows},
                                {0, 1},
                                work_vector,
                                rows,
                                supernode_rows_applied,
                                messages_only == 0,
                                true,
                                group_comm}
                 .run();
}

template <Value T, Index I, class... Variable>
void forward_block(ZUL_KSV_BLOCK_FORWARD_PARAMETERS, Variable... vbsr) {
    ZUL_KERNEL_FACTOR(matrix_order, pivot_mode, symmetry_code, supernode_transpose_pivots);
    const int64_t columns = std::max<int64_t>(nrhs, 0);
    *error = GroupForward<T, I>{factor,
                                panel_distribution,
                                distribution_stride,
                                level,
                                group_first_process,
                                {rhs, rows, columns, rows},
                                {chunk_first_column, chunk_first_column + chunk_nrhs},
                                work_block,
                                int64_t{work_rows} * block_size,
                                supernode_rows_applied,
                                true,
                                skip_messages == 0,
                                group_comm}
                 .run();
}

/// The walk of a process's own panels in windows of c + 1: the leader solves each panel of a
/// window and applies its rows inside the window to `rhs`, then publishes it; the walkers take
/// the published panels and collect the updates of rows beyond the window in their own copy,
/// which is added to `rhs` when the window that holds those rows begins. A team is one thread:
/// the leader walks alone, and any other member has nothing to do.
template <Value T, Index I, class... Variable>
void forward_list(ZUL_KSV_LIST_FORWARD_PARAMETERS, Variable... vbsr) {
    ZUL_KERNEL_FACTOR(matrix_order, pivot_mode, symmetry_code, supernode_transpose_pivots);
    const Structure<I>& s = factor.structure;
    const MatrixView<T> x{rhs, rows, 1, rows}, copy{thread_rhs, rows, 1, rows};
    const Sweeps<T, I> sweeps{factor, x, work_vector};
    const BelowRows<T, I> below{factor, work_vector};
    FirstFailure<I> failure;
    *error = 0;
    if (team_member != 0) return;
    const int64_t width = std::max<int64_t>(level != 0 ? team_size / (level + 1) : team_size, 1);
    const int64_t last = group_last_panel;
    for (int64_t first = group_first_panel, end = std::min(first + width, last);;) {
        team_table[cursor_slot] = first;
        const int64_t beyond = first <= end ? s.supernode_first_column[end + 1] : 0;
        for (int64_t j = first; j <= end; ++j) {
            const Panel<I> panel = s.panel(j);
            const int64_t count = panel.row_count - panel.columns;
            int64_t split = 0;
            while (split < count && panel.rows[panel.columns + split] < beyond) ++split;
            failure(sweeps.forward_block(panel, factor.values(panel).l));
            below.forward(panel, 0, split, x, x);
            // The published mark is the list position of the first row beyond, from 1.
            const int64_t position = s.supernode_row_pointer[j] + panel.columns + split;
            panel_split_marks[j - 1] = split < count ? I(position) : I(0);
        }
        for (;;) {
            int64_t next = 0;
            // Both precisions take the cursor of the double build of their width.
            ksv::get_jpanel<double, I>(I(cursor_slot + 1), &next, team_table);
            if (next > end) break;
            const I mark = panel_split_marks[next - 1];
            if (mark <= 0) continue;
            const Panel<I> panel = s.panel(next);
            const int64_t split = mark - s.supernode_row_pointer[next] - panel.columns;
            below.forward(panel, split, panel.row_count - panel.columns, x, copy);
        }
        const int64_t next_first = end + 1, next_end = std::min(next_first + width, last);
        if (next_first > last) break;
        if constexpr (sizeof...(Variable) > 0) {
            const int64_t* block_first_row = std::get<2>(std::tuple{vbsr...});
            ksv::copy_rhs_omp_to_rhs_vbsr<T, I>(cursor_slot, supernode_first_column, I(next_first),
                                                I(next_end), rhs, thread_rhs, block_first_row);
        } else {
            ksv::copy_rhs_omp_to_rhs<T, I>(cursor_slot, supernode_first_column, I(next_first),
                                           I(next_end), rhs, thread_rhs, block_size);
        }
        const Slice flushed = scalar_rows(s, {next_first, next_end});
        std::fill(thread_rhs + flushed.begin, thread_rhs + flushed.end, T(0));
        first = next_first;
        end = next_end;
    }
    *error = failure.status;
}

/// Stage i sums member i's rows over members i to size - 1 at member i, on a communicator of
/// those members; member i then leaves, and the others split off the next one.
template <Value T, Index I, class... Variable>
void reduce_rhs(ZUL_KSV_REDUCE_PARAMETERS, Variable... block_first_row) {
    using R = Route<I>;
    *error = 0;
    const int size = R::size(group_comm), rank = R::rank(group_comm);
    Structure<I> s{.block_size = block_size, .supernode_first_column = supernode_first_column};
    if constexpr (sizeof...(Variable) > 0) s.vbsr.vbsr_block_first_column = {block_first_row...};
    const int64_t rhs_ld =
        sizeof...(Variable) > 0 ? int64_t{rhs_rows} : int64_t{rhs_rows} * block_size;
    const int64_t work_ld = int64_t{work_rows} * block_size;
    Buffer<int64_t> stages = Buffer<int64_t>::filled(size, 0, 128);
    // Every member takes part in the agreement, so a refusal on one leaves none waiting.
    if (R::agree(I(!stages), group_comm) != 0) {
        *error = ksv_no_memory;
        return;
    }
    if (size < 2) return;
    stages[0] = R::split(group_comm, 1, 0);
    for (int i = 0;; ++i) {
        const Slice rows = range_rows(s, panel_distribution, distribution_stride,
                                      int64_t{group_first_process} + i, level);
        for (int64_t j = 0; rows.size() > 0 && j < nrhs; ++j) {
            T* column = rhs + j * rhs_ld + rows.begin;
            T* sum = work_block + j * work_ld;
            R::reduce_sum(column, sum, rows.size(), 0, stages[i]);
            if (rank == i) std::copy_n(sum, rows.size(), column);
        }
        stages[i + 1] = R::split(stages[i], rank == i ? 0 : 1, 0);
        if (rank == i || i + 1 >= size - 1) break;
    }
    for (int64_t i = 0; i < size; ++i) R::free(stages[i]);
}

}  // namespace

// zul_ksv_[lp64_][sp_]{fwd_omp,fwd_omp_nrhs,fwd_omp_list}[_vbsr]_{real,cmplx}
#define ZUL_VBSR const int64_t*, const int64_t*, const int64_t*
ZUL_KSV_EXPORT_BY_VALUE(fwd_omp_real, fwd_omp_cmplx, forward_group<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(fwd_omp_vbsr_real, fwd_omp_vbsr_cmplx, forward_group<T, I, ZUL_VBSR>)
ZUL_KSV_EXPORT_BY_VALUE(fwd_omp_nrhs_real, fwd_omp_nrhs_cmplx, forward_block<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(fwd_omp_nrhs_vbsr_real, fwd_omp_nrhs_vbsr_cmplx,
                        forward_block<T, I, ZUL_VBSR>)
ZUL_KSV_EXPORT_BY_VALUE(fwd_omp_list_real, fwd_omp_list_cmplx, forward_list<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(fwd_omp_list_vbsr_real, fwd_omp_list_vbsr_cmplx,
                        forward_list<T, I, ZUL_VBSR>)
// zul_ksv_[lp64_][sp_]reduce_rhs[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(reduce_rhs_real, reduce_rhs_cmplx, reduce_rhs<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(reduce_rhs_vbsr_real, reduce_rhs_vbsr_cmplx,
                        reduce_rhs<T, I, const int64_t*>)
#undef ZUL_VBSR

}  // namespace zul::cluster
