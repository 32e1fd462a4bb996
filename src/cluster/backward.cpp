// The panel road's backward substitution: over a process's own panels, and across the group of a
// level for one column or a block, where the members broadcast their solved rows from the highest
// rank down and each applies what it has received as soon as it arrives.
#include "cluster/substitution.h"

namespace zul::cluster {
namespace {

/// The backward step of each panel, from the last: x1 -= op(A) x2, then the diagonal block.
template <Value T, Index I>
I backward_range(const FactorView<T, I>& factor, SupernodeRange<I> range, MatrixView<T> x,
                 T* work) {
    const Sweeps<T, I> sweeps{factor, x, work};
    const BelowRows<T, I> below{factor, work};
    FirstFailure<I> failure;
    for (int64_t s = range.last; s >= range.first; --s) {
        const Panel<I> panel = factor.structure.panel(s);
        below.backward(panel, 0, panel.row_count - panel.columns, x);
        failure(sweeps.backward_block(panel, factor.values(panel).l));
    }
    return failure.status;
}

template <Value T, Index I, class... Variable>
void backward_list(ZUL_KSV_LIST_BACKWARD_PARAMETERS, Variable... vbsr) {
    ZUL_KERNEL_FACTOR(n, pivoting_mode, symmetry_kind, supernode_column_pivots);
    *backward_status =
        backward_range(factor, {first_panel, last_panel}, {rhs, rows, 1, rows}, panel_work_vector);
}

/// One level across its group. A pass applies, from each own panel's last unapplied row down,
/// the rows whose solution is known; the last pass, once the member above has broadcast, also
/// solves the diagonal blocks. Then the member broadcasts its rows and only receives.
template <Value T, Index I>
struct GroupBackward {
    const FactorView<T, I>& factor;
    const I* distribution;
    int64_t stride, level, first_process, group_last;
    MatrixView<T> x;  ///< The columns that the broadcasts carry.
    Slice chunk;      ///< The columns that are solved.
    T* work;
    int64_t* marks;  ///< By supernode: how many of its last rows below are applied.
    bool exchange;
    int64_t comm;

    I run() const {
        using R = Route<I>;
        const Structure<I>& s = factor.structure;
        const int rank = R::rank(comm), size = R::size(comm);
        const auto range = [&](int member) {
            return SupernodeRange<I>::at(distribution, (first_process + member) * stride + level);
        };
        const SupernodeRange<I> own = range(rank);
        const MatrixView<T> solved{x.data + chunk.begin * x.ld, x.rows, chunk.size(), x.ld};
        const Sweeps<T, I> sweeps{factor, solved, work};
        const BelowRows<T, I> below{factor, work};
        FirstFailure<I> failure;
        // Rows from the first column of `known` on are solved; all of them in the last pass.
        const auto pass = [&](bool last, int64_t known, bool first) {
            for (int64_t sn = own.last; sn >= own.first; --sn) {
                const Panel<I> panel = s.panel(sn);
                if (first) marks[sn - 1] = 0;
                const I* below_rows = panel.rows + panel.columns;
                const int64_t left = panel.row_count - panel.columns - marks[sn - 1];
                const int64_t begin = last ? 0
                                           : std::lower_bound(below_rows, below_rows + left,
                                                              s.supernode_first_column[known]) -
                                                 below_rows;
                below.backward(panel, begin, left, solved);
                if (last) failure(sweeps.backward_block(panel, factor.values(panel).l));
                marks[sn - 1] += left - begin;
            }
        };
        pass(rank == size - 1, group_last + 1, true);
        for (int root = size - 1; root >= 0; --root) {
            const Slice piece = range_rows(s, distribution, stride, first_process + root, level);
            for (int64_t j = 0; exchange && piece.size() > 0 && j < x.cols; ++j) {
                R::broadcast(&x(piece.begin, j), piece.size(), root, comm);
            }
            if (root <= rank) continue;
            if (root - 1 == rank) {
                pass(true, 0, false);
            } else if (!range(root).empty()) {
                pass(false, range(root).first, false);
            }
        }
        return failure.status;
    }
};

template <Value T, Index I, class... Variable>
void backward_group(ZUL_KSV_GROUP_BACKWARD_PARAMETERS, Variable... vbsr) {
    ZUL_KERNEL_FACTOR(n, pivoting_mode, symmetry_kind, supernode_column_pivots);
    *backward_status = GroupBackward<T, I>{factor,
                                           process_level_panel_ranges,
                                           solve_levels,
                                           level,
                                           group_first_process,
                                           group_last_panel,
                                           {rhs, rows, 1, rows},
                                           {0, 1},
                                           panel_work_vector,
                                           shared_panel_marks,
                                           true,
                                           group_comm}
                           .run();
}

template <Value T, Index I, class... Variable>
void backward_block(ZUL_KSV_BLOCK_BACKWARD_PARAMETERS, Variable... vbsr) {
    ZUL_KERNEL_FACTOR(n, pivoting_mode, symmetry_kind, supernode_column_pivots);
    *backward_status = GroupBackward<T, I>{factor,
                                           process_level_panel_ranges,
                                           solve_levels,
                                           level,
                                           group_first_process,
                                           group_last_panel,
                                           {rhs, rows, std::max<int64_t>(nrhs, 0), rows},
                                           {chunk_first_column, chunk_first_column + chunk_columns},
                                           panel_work_block,
                                           shared_panel_marks,
                                           chunk_index == 0,
                                           group_comm}
                           .run();
}

}  // namespace

// zul_ksv_[lp64_][sp_]{bwd_omp,bwd_omp_nrhs}[_vbsr]_{real,cmplx},
// zul_ksv_[lp64_][sp_]bwd_omp[_vbsr]_list_{real,cmplx}
#define ZUL_VBSR const int64_t*, const int64_t*, const int64_t*
ZUL_KSV_EXPORT_BY_VALUE(bwd_omp_list_real, bwd_omp_list_cmplx, backward_list<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(bwd_omp_vbsr_list_real, bwd_omp_vbsr_list_cmplx,
                        backward_list<T, I, ZUL_VBSR>)
ZUL_KSV_EXPORT_BY_VALUE(bwd_omp_real, bwd_omp_cmplx, backward_group<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(bwd_omp_vbsr_real, bwd_omp_vbsr_cmplx, backward_group<T, I, ZUL_VBSR>)
ZUL_KSV_EXPORT_BY_VALUE(bwd_omp_nrhs_real, bwd_omp_nrhs_cmplx, backward_block<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(bwd_omp_nrhs_vbsr_real, bwd_omp_nrhs_vbsr_cmplx,
                        backward_block<T, I, ZUL_VBSR>)
#undef ZUL_VBSR

}  // namespace zul::cluster
