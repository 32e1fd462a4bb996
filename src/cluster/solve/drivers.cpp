// The solve drivers of the distributed solver's row road: the steps that the record's solve_step
// asks for, over the solve vector that every process holds in the factor's order. Each process
// takes its share of the substitution level by level through the core's kernels, applies the
// block diagonal of its supernodes and sends its rows to rank 0, which then holds the solution.
#include "platform/cluster/rows.h"
#include "platform/cluster/steps.h"
#include "platform/solver/substitution.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

template <Index I>
using SweepKernel = void(ClusterRecord<I>*, I, I, void*, I, I, I, I, I*);

template <Index I>
struct SweepKernels {
    SweepKernel<I>*forward_single, *forward_update, *backward_single, *backward_update;
};

/// Per thread of the many-column drivers, two barrier slots of 128 bytes; in each the arrival
/// counter and the release target lie 64 bytes apart, so that a waiting thread never shares a
/// cache line with the writer of the other word.
constexpr int64_t barrier_bytes_per_thread = 256;

/// Reads `count` L values of this process's panel store from `position`, through the store entry
/// of the build.
template <Value T, Index I>
int32_t read_stored(ClusterRecord<I>* r, T* to, int64_t position, int64_t count) {
    constexpr bool single = std::is_same_v<real_t<T>, float>;
    const I bytes = I(sizeof(T));
    if constexpr (sizeof(I) == 8 && single) {
        return zul_cksv_sp_cksv_ooc_read(r, I(part_l), to, position, count, bytes);
    } else if constexpr (sizeof(I) == 8) {
        return zul_cksv_cksv_ooc_read(r, I(part_l), to, position, count, bytes);
    } else if constexpr (single) {
        return zul_cksv_lp64_sp_cksv_ooc_read(r, I(part_l), to, position, count, bytes);
    } else {
        return zul_cksv_lp64_cksv_ooc_read(r, I(part_l), to, position, count, bytes);
    }
}

template <Value T, Index I>
class SolveDriver {
public:
    SolveDriver(ClusterRecord<I>& r, SweepKernels<I> sweeps, bool many, I threads)
        : r_(r),
          road_(*r.numeric),
          comm_(r.communicator),
          me_(r.process_rank),
          sweeps_(sweeps),
          many_(many),
          threads_(threads),
          structure_(structure_of(r)),
          x_{static_cast<T*>(road_.solve_vector), r.n, many ? road_.solve_columns : I(1), r.n},
          plan_(plan_of(road_)) {}

    int32_t run() {
        // The barrier area of the many-column kernels; every wait of a team of one returns at
        // once.
        if (many_) {
            barriers_ =
                Buffer<std::byte>::filled(threads_ * barrier_bytes_per_thread, std::byte{0}, 128);
            if (!comm_.all_succeeded(bool(barriers_))) return ksv_no_memory;
        }
        const bool pivoted = has_diagonal_step(road_.matrix_type);
        const bool alone = road_.solve_step != step_all;
        // A step alone takes its rows in the caller's order and gives them back so.
        if (pivoted && alone) {
            if (plan_.diagonal) turn(plan_.forward, true, plan_.diagonal_subset);
            if (plan_.backward) turn(plan_.diagonal, true, plan_.backward_subset);
        }
        // The forward sweep counts each row's right-hand side once, on its owner; a backward
        // sweep alone reads the rows above it that no level of the step solves.
        if (plan_.forward) clear_foreign_rows();
        const bool conjugated = conjugates_in_place();
        if (conjugated) conjugate_diagonal_blocks();
        road_.diagonal_blocks_conjugated = conjugated;
        if (plan_.forward) forward_sweep();
        if (plan_.diagonal && pivoted) diagonal_step();
        if (plan_.backward) backward_sweep();
        road_.solve_subset = SolveSubset::all;
        error_ = agreed_failure(comm_, failed_at_, error_);
        gather();
        if (conjugated) conjugate_diagonal_blocks();
        road_.diagonal_blocks_conjugated = false;
        if (pivoted && alone && me_ == 0) {
            if (plan_.forward) turn(true, plan_.diagonal, plan_.forward_subset);
            if (plan_.diagonal) turn(true, plan_.backward, plan_.diagonal_subset);
        }
        return int32_t(error_);
    }

private:
    void failed(I status, int64_t where) {
        if (status != 0 && error_ == 0) {
            error_ = status;
            failed_at_ = where;
        }
    }

    void call(SweepKernel<I>* kernel, int k) {
        const auto part = road_.part(me_, k);
        I status = 0;
        kernel(&r_, 0, many_ ? threads_ : I(1), many_ ? barriers_.data() : nullptr, 0,
               I(part.first), I(part.last), I(k), &status);
        failed(status, k);
    }
    bool shared(int k) const { return k > 0 && road_.group_size[k] > 1; }
    bool group_has_node(int k) const { return road_.node_first[k] <= road_.node_last[k]; }

    /// Between a step that ran and one that does not, or the other way round, an LDL solve
    /// turns the rows of the subset into the order that follows, in every column.
    void turn(bool preceding, bool following, SolveSubset subset) {
        if (preceding == following) return;
        const I* first_column = r_.supernode_first_column.data();
        int64_t count = road_.supernode_count;
        if (subset == SolveSubset::outside_block) count = road_.schur_first - 1;
        if (subset == SolveSubset::inside_block) {
            first_column += road_.schur_first - 1;
            count -= road_.schur_first - 1;
        }
        const I* pivots = road_.current->pivots.data();
        for (int64_t c = 0; c < x_.cols; ++c) {
            ksv::fdb_perm_zrc<T, I>(I(0), I(preceding), I(following), I(count), first_column,
                                    pivots, &x_(0, c), I(1));
        }
    }

    /// Each row keeps its right-hand side on its owner only.
    void clear_foreign_rows() const {
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] == me_) continue;
            const Panel<I> panel = structure_.panel(s);
            for (int64_t c = 0; c < x_.cols; ++c) {
                std::fill_n(&x_(panel.start, c), panel.width, T(0));
            }
        }
    }

    void forward_sweep() {
        road_.solve_subset = plan_.forward_subset;
        for (int k = 0; k < road_.level_count; ++k) {
            if (!group_has_node(k)) continue;
            if (shared(k)) {
                reduce_rhs(k);
                call(sweeps_.forward_update, k);
            } else if (!road_.part(me_, k).empty()) {
                call(sweeps_.forward_single, k);
            }
        }
    }

    /// Before the forward step of a shared level: each member of the group but the last ends
    /// with the sum of what it and the members after it hold on the rows of its part, each turn
    /// on the members that remain, split off the turn before. The update kernel then adds what
    /// the members before it hold.
    void reduce_rhs(int k) {
        const Communicator<I>& group = *road_.groups[k];
        const int size = group.size(), me = group.rank();
        const int g0 = road_.owner[road_.node_first[k]];
        int64_t largest = 0;
        for (int m = 0; m + 1 < size; ++m) {
            largest = std::max(largest, part_values(g0 + m, k, true));
        }
        Buffer<T> own(largest, 128);
        if (!group.all_succeeded(own || largest == 0)) return failed(ksv_no_memory, k);
        T* const sums = static_cast<T*>(road_.reduce_buffer);
        Communicator<I> turn = group.split(1, 0);
        for (int m = 0; m + 1 < size; ++m) {
            const int64_t values = part_values(g0 + m, k, true);
            if (values > 0) {
                pack(g0 + m, k, own.data(), false, true);
                turn.reduce_sum(own.data(), sums, values);
                if (me == m) pack(g0 + m, k, sums, true, true);
            }
            Communicator<I> rest = turn.split(me == m ? 0 : 1, 0);
            if (me == m) break;
            turn = std::move(rest);
        }
    }

    void backward_sweep() {
        road_.solve_subset = plan_.backward_subset;
        for (int k = road_.level_count - 1; k >= 0; --k) {
            if (!group_has_node(k)) continue;
            if (shared(k)) {
                call(sweeps_.backward_update, k);
            } else if (!road_.part(me_, k).empty()) {
                call(sweeps_.backward_single, k);
            }
        }
    }

    /// The L panel of one of this process's supernodes: in memory, or read from the process's
    /// panel store into the solve's panel buffer when the factor was made out of core.
    T* l_panel(int64_t s) {
        if (!road_.out_of_core()) {
            return reinterpret_cast<T*>(road_.current->values.data()) + road_.l_place[s];
        }
        T* const panel = reinterpret_cast<T*>(road_.ooc.l_buffer.data());
        failed(I(read_stored(&r_, panel, road_.l_place[s], structure_.panel(s).l_size())),
               road_.level_count);
        return panel;
    }

    /// x1 = D^-1 x1 on this process's supernodes: a division by the diagonal, or the core's
    /// Bunch-Kaufman routine, which fails only on a pivot entry that names no row of its block.
    void diagonal_step() {
        road_.solve_subset = plan_.diagonal_subset;
        const FactorView<T, I> view{structure_,
                                    nullptr,
                                    nullptr,
                                    road_.current->pivots.data(),
                                    road_.current->pivot_aux.data(),
                                    form_of(road_)};
        for (int64_t s = 1; s <= road_.supernode_count; ++s) {
            if (road_.owner[s] != me_ || !road_.in_solve_subset(s)) continue;
            failed(I(solver::diagonal_step(view, structure_.panel(s), l_panel(s), x_)),
                   road_.level_count);
        }
    }

    /// The many-column solve of a Bunch-Kaufman factor in memory hands its kernels the
    /// conjugated diagonal blocks where the system asks for them: A^H of a complex symmetric
    /// matrix, A^T of a Hermitian one.
    bool conjugates_in_place() const {
        if (!many_ || Real<T> || !has_diagonal_step(road_.matrix_type)) return false;
        // A factor kept out of core is read back block by block, whatever entry 59 says now.
        return !road_.out_of_core() && road_.current->kernel_option == bunch_kaufman_pivots &&
               form_of(road_).conjugate_block;
    }

    /// Flips the sign of the imaginary part of the lower triangle, diagonal included, of each
    /// diagonal block of this process; a second pass restores the factor bit for bit.
    void conjugate_diagonal_blocks() {
        if constexpr (Complex<T>) {
            for (int64_t s = 1; s <= road_.supernode_count; ++s) {
                if (road_.owner[s] != me_) continue;
                const Panel<I> panel = structure_.panel(s);
                T* const l = l_panel(s);
                for (int64_t j = 0; j < panel.width; ++j) {
                    for (int64_t i = j; i < panel.width; ++i) {
                        T& entry = l[j * panel.height + i];
                        entry = T(entry.real(), -entry.imag());
                    }
                }
            }
        }
    }

    /// Whether the gather takes a supernode's rows from its owner. A forward step that stops
    /// before the trailing block leaves there the contributions of every process, which are
    /// summed instead.
    bool gathered(int64_t s) const { return !block_summed_ || !road_.in_schur_block(s); }
    /// The reduction of a shared level takes the supernodes that the forward step solves.
    bool taken(int64_t s, bool reduced) const {
        return reduced ? road_.in_solve_subset(s) : gathered(s);
    }

    /// The rows, in every column, of the supernodes that process q holds at level k; an empty
    /// range holds none and reads no table.
    int64_t part_values(int q, int k, bool reduced = false) const {
        const auto part = road_.part(q, k);
        int64_t rows = 0;
        for (int64_t s = part.first; s <= part.last; ++s) {
            if (road_.in_part(s, q, k) && taken(s, reduced)) rows += structure_.panel(s).width;
        }
        return rows * x_.cols;
    }

    /// Moves a process's rows of level k between the solve vector and a packed buffer, supernode
    /// by supernode, each with all its columns.
    void pack(int q, int k, T* buffer, bool into_vector, bool reduced = false) const {
        const auto part = road_.part(q, k);
        for (int64_t s = part.first; s <= part.last; ++s) {
            if (!road_.in_part(s, q, k) || !taken(s, reduced)) continue;
            const Panel<I> panel = structure_.panel(s);
            for (int64_t c = 0; c < x_.cols; ++c, buffer += panel.width) {
                T* const rows = &x_(panel.start, c);
                if (into_vector) {
                    std::copy_n(buffer, panel.width, rows);
                } else {
                    std::copy_n(rows, panel.width, buffer);
                }
            }
        }
    }

    /// Rank 0 receives every other process's rows, level by level, into its solve vector.
    void gather() {
        const int P = comm_.size();
        if (P == 1) return;
        T* const buffer = static_cast<T*>(road_.reduce_buffer);
        block_summed_ = plan_.forward && !plan_.backward &&
                        plan_.forward_subset == SolveSubset::outside_block &&
                        road_.schur_first <= road_.supernode_count;
        if (block_summed_) {
            const int64_t from = structure_.panel(road_.schur_first).start,
                          rows = int64_t{r_.n} - from;
            for (int64_t c = 0; c < x_.cols; ++c) {
                comm_.reduce_sum(&x_(from, c), buffer, rows);
                if (me_ == 0) std::copy_n(buffer, rows, &x_(from, c));
            }
        }
        // A level's rows in all columns may pass the 32-bit counts of the lp64 builds: the
        // gather counts in 64 bits, through the helpers.
        const Communicator<int64_t> wide(r_.communicator);
        const bool root = me_ == 0;
        Buffer<int64_t> counts(root ? P : 0, 128), displacements(root ? P : 0, 128);
        if (!comm_.all_succeeded(!root || (counts && displacements))) {
            if (error_ == ksv_success) error_ = ksv_no_memory;
            return;
        }
        for (int k = 0; k < road_.level_count; ++k) {
            if (!root) {
                pack(me_, k, buffer, false);
                wide.gatherv(buffer, part_values(me_, k), static_cast<T*>(nullptr), nullptr,
                             nullptr);
                continue;
            }
            int64_t offset = 0;
            counts[0] = displacements[0] = 0;
            for (int q = 1; q < P; ++q) {
                counts[q] = part_values(q, k);
                displacements[q] = offset;
                offset += counts[q];
            }
            wide.gatherv(x_.data, 0, buffer, counts.data(), displacements.data());
            for (int q = 1; q < P; ++q) pack(q, k, buffer + displacements[q], true);
        }
    }

    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const Communicator<I> comm_;
    const int me_;
    const SweepKernels<I> sweeps_;
    const bool many_;
    const I threads_;
    const Structure<I> structure_;
    const MatrixView<T> x_;
    const SolvePlan plan_;
    Buffer<std::byte> barriers_;
    I error_ = ksv_success;
    int64_t failed_at_ = 0;
    bool block_summed_ = false;
};

template <Value T, Index I>
int32_t solve_driver(ClusterRecord<I>* r, SweepKernels<I> sweeps, bool many) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->current || !road->solve_vector || !road->reduce_buffer ||
        road->solve_columns < 1) {
        return ksv_bad_input;
    }
    // The team of the many-column kernels: the thread count, at most one a column.
    I threads = 1;
    if (many) {
        if constexpr (sizeof(I) == 8) {
            zul_cksv_cksv_get_num_threads(&threads);
        } else {
            zul_cksv_lp64_cksv_get_num_threads(&threads);
        }
        threads = std::clamp<I>(threads, 1, road->solve_columns);
    }
    return SolveDriver<T, I>(*r, sweeps, many, threads).run();
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_]cksv_get_num_threads
ZUL_EXPORT void zul_cksv_cksv_get_num_threads(int64_t* count) { *count = 1; }
ZUL_EXPORT void zul_cksv_lp64_cksv_get_num_threads(int32_t* count) { *count = 1; }

// zul_cksv_[lp64_][sp_]slv_omp_driver[_nrhs]_{real,cmplx}
#define ZUL_SOLVE_DRIVER(prefix, I, kind, T, columns, kernels, many)                   \
    ZUL_EXPORT int32_t prefix##slv_omp_driver##columns##kind(                          \
        zul::cluster::ClusterRecord<I>* record) {                                      \
        return zul::cluster::solve_driver<T>(                                          \
            record,                                                                    \
            zul::cluster::SweepKernels<I>{prefix##cksv_slv_fwd_single##kernels##kind,  \
                                          prefix##cksv_slv_fwd_update##kernels##kind,  \
                                          prefix##cksv_slv_bwd_single##kernels##kind,  \
                                          prefix##cksv_slv_bwd_update##kernels##kind}, \
            many);                                                                     \
    }
#define ZUL_SOLVE_DRIVERS_OF_KIND(prefix, I, kind, T) \
    ZUL_SOLVE_DRIVER(prefix, I, kind, T, _, _, false) \
    ZUL_SOLVE_DRIVER(prefix, I, kind, T, _nrhs_, _nrhs_, true)
#define ZUL_SOLVE_DRIVERS(prefix, I, R)           \
    ZUL_SOLVE_DRIVERS_OF_KIND(prefix, I, real, R) \
    ZUL_SOLVE_DRIVERS_OF_KIND(prefix, I, cmplx, std::complex<R>)
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_SOLVE_DRIVERS)
