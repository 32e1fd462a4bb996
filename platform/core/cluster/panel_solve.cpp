// The solves of the distributed solver's panel road, from b on rank 0 to x on rank 0, and the
// refinement that follows a whole solve, through the library's one-column and block drivers.
#include "core/cluster/panels.h"

#include <limits>
#include <tuple>

#include "core/solver/analysis.h"
#include "platform/cluster/level_solve.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"
#include "platform/solver/kept_corrections.h"
#include "platform/solver/record_solve.h"
#include "zul/cluster.h"
#include "zul/service.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

/// zul_ksv_[lp64_][sp_][c_]amuxy_cquarven, called as distributed_product<T, I>.
#define ZUL_PRODUCT_OF_BUILD(prefix)            \
    if constexpr (Complex<T>) {                 \
        prefix##c_amuxy_cquarven(arguments...); \
    } else {                                    \
        prefix##amuxy_cquarven(arguments...);   \
    }
template <Value T, Index I>
void distributed_product(auto... arguments) {
    if constexpr (sizeof(I) == 8 && std::is_same_v<real_t<T>, double>) {
        ZUL_PRODUCT_OF_BUILD(zul_ksv_)
    } else if constexpr (sizeof(I) == 8) {
        ZUL_PRODUCT_OF_BUILD(zul_ksv_sp_)
    } else if constexpr (std::is_same_v<real_t<T>, double>) {
        ZUL_PRODUCT_OF_BUILD(zul_ksv_lp64_)
    } else {
        ZUL_PRODUCT_OF_BUILD(zul_ksv_lp64_sp_)
    }
}
#undef ZUL_PRODUCT_OF_BUILD

template <Value T, Index I>
class PanelSolve {
public:
    PanelSolve(DistributedRecord<I>& record, PanelRoad<I>& road,
               const typename PanelRoad<I>::Factor& factor, I* parameters)
        : record_(record),
          road_(road),
          factor_(factor),
          comm_(record.comm),
          structure_(road.structure()),
          view_{structure_,
                nullptr,
                nullptr,
                factor.pivots.data(),
                factor.pivot_aux.data(),
                solve_form(road.matrix_type, factor.kernel_option,
                           mode_of(parameters[entry_transposition]))},
          mode_(mode_of(parameters[entry_transposition])) {}

    /// Up to entry 7 steps of refinement follow a whole solve; their residuals come from the
    /// matrix on rank 0, through the library's distributed product. Rank 0 keeps each step only
    /// where it leaves the residual finite and no larger (kept_corrections.h).
    I run(I phase, I nrhs, void* b, void* x, const CallerMatrix<I>& a, I* parameters) {
        const int64_t n = road_.scalar_order(), length = n * nrhs;
        const I step =
            phase >= phase_forward ? I(step_forward + (phase - phase_forward)) : I(step_all);
        const I refinements =
            step == step_all ? std::max<I>(parameters[entry_refinement_steps], 0) : I(0);
        const bool root = comm_.is_root();
        if (!comm_.all_succeeded(!root || refinements == 0 || a.complete())) return ksv_bad_input;
        Buffer<T> permuted, residual, correction;
        const bool scaled = root && analysed(record_).scaling_factors;
        if (scaled) {
            const Record<I>& inner = analysed(record_);
            matching_ = Buffer<I>(n, 128);
            for (int64_t i = 0; matching_ && i < n; ++i) {
                matching_[i] = (inner.row_permutation ? inner.row_permutation[i] : I(i)) + 1;
            }
        }
        if (root) {
            permuted = Buffer<T>(length, 128);
            if (refinements > 0)
                residual = Buffer<T>(length, 128), correction = Buffer<T>(length, 128);
        }
        block_ = Buffer<T>(length, 128);
        marks_ = Buffer<I>(std::max<int64_t>(road_.supernode_count, 1), 128);
        KeptCorrections kept(n, root && refinements > 0 ? nrhs : 0);
        const bool made =
            (!root || (permuted && (refinements == 0 || (residual && correction && kept)))) &&
            (!scaled || matching_) && block_ && marks_;
        if (!comm_.all_succeeded(made)) return ksv_no_memory;
        nrhs_ = nrhs;
        permuted_ = permuted.data();
        if (refinements > 0 && !take_operator(a)) return ksv_no_memory;

        T* const solution = static_cast<T*>(x);
        const T* const rhs = static_cast<const T*>(b);
        I error = once(step, rhs, solution);
        if (!error && refinements > 0) {
            error = residual_of(solution, rhs, residual.data());
            if (root) kept.start(residual.data());
        }
        // Rank 0's judgement, which the others follow.
        const auto agreed = [&](int64_t value) {
            comm_.broadcast(&value, 1);
            return value;
        };
        for (I round = 0; !error && round < refinements && agreed(root && kept.any_taking());
             ++round) {
            // x -= op(A)^-1 (op(A) x - b), tried in the correction's place.
            if (root) kept.clear_stopped(residual.data());
            error = once(step_all, residual.data(), correction.data());
            if (error) break;
            for (int64_t i = 0; root && i < length; ++i)
                correction[i] = solution[i] - correction[i];
            error = residual_of(correction.data(), rhs, residual.data());
            if (error || !root) continue;
            kept.judge(residual.data());
            for (int64_t j = 0; j < nrhs; ++j) {
                if (kept.took(j)) std::copy_n(&correction[j * n], n, &solution[j * n]);
            }
        }
        parameters[entry_steps_done] = I(agreed(kept.kept()));
        // Under entry 5 the solution replaces b, which the refinement has read until now.
        if (root && !error && parameters[entry_solution_over_rhs] != 0) {
            std::copy_n(solution, length, static_cast<T*>(b));
        }
        return error;
    }

private:
    /// The steps of `step` from b to x, both in the caller's order on rank 0.
    I once(I step, const T* b, T* x) {
        const int64_t n = road_.scalar_order();
        // A factor without a diagonal step hands the vector on as it is, in the caller's order.
        if (step == step_diagonal && !has_diagonal_step(road_.matrix_type)) {
            if (comm_.is_root()) std::copy_n(b, n * nrhs_, x);
            return ksv_success;
        }
        if (comm_.is_root()) {
            Record<I>& inner = analysed(record_);
            inner.nrhs = nrhs_;
            inner.rhs = const_cast<T*>(b);
            inner.solution = x;
            inner.permuted_rhs = permuted_;
            inner.solve_step = step;
            inner.parameters[entry_solution_over_rhs] = 0;
            inner.parameters[entry_partial_solve] = 0;
            into_factor_order(inner, step);
            std::copy_n(permuted_, n * nrhs_, block_.data());
        }
        const I error = drive(step);
        if (comm_.is_root()) {
            if (!error) out_of_factor_order(analysed(record_), step);
            analysed(record_).permuted_rhs = nullptr;
        }
        return error;
    }

    // The codes of the factor, as the library's kernels and drivers take them.
    I factor_kind() const {
        return is_definite(road_.matrix_type) ? pivoting_none : pivoting_in_block;
    }
    I symmetry() const { return is_hermitian(road_.matrix_type) ? -1 : 1; }
    I one_by_one() const { return factor_.kernel_option; }

    T* l_values() const {
        return reinterpret_cast<T*>(const_cast<std::byte*>(factor_.values.data()));
    }
    T* u_values() const { return l_values() + road_.l_share; }

    /// The one-column or the block driver, which broadcast rank 0's vectors, solve, and sum the
    /// solution there. Every process holds every row list, so the local offsets name them as
    /// they are.
    I drive(I step) {
        const I n = road_.n, nsuper = road_.supernode_count, leaves = I(road_.leaves);
        const I kind = factor_kind(), symmetry_kind = symmetry(), pivoting = one_by_one();
        const I unsymmetric = road_.unsymmetric(), bs = road_.block_size;
        const I transposition = I(mode_), nrhs = nrhs_;
        const int64_t s = std::clamp<int64_t>(road_.tree_part_ranges[2 * int64_t{leaves}], 1,
                                              int64_t{nsuper} + 1);
        const int64_t offsets[6] = {0, 0, road_.supernode_row_pointer[s - 1] - 1, 0, 0, 1};
        T* const rhs = comm_.is_root() ? permuted_ : block_.data();
        // A step alone has its interchanges made on rank 0 (by the one-column driver, and here
        // around the block driver, which makes none), which then needs every supernode's
        // pivots; each process holds those of its own panels.
        const bool interchanges = view_.form.is_ldl() && step != step_all;
        const I* pivots = factor_.pivots.data();
        Buffer<I> whole;
        if (interchanges) {
            Buffer<I> own = Buffer<I>::filled(road_.scalar_order(), 0, 128);
            if (comm_.is_root()) whole = Buffer<I>(road_.scalar_order(), 128);
            if (!comm_.all_succeeded(own && (!comm_.is_root() || whole))) return ksv_no_memory;
            for (int64_t s = 1; s <= nsuper; ++s) {
                if (road_.owner[s] != comm_.rank()) continue;
                const Panel<I> panel = structure_.panel(s);
                std::copy_n(pivots + panel.start, panel.width, own.data() + panel.start);
            }
            comm_.reduce_sum(own.data(), whole.data(), own.size());
            if (comm_.is_root()) pivots = whole.data();
        }
        I error = 0;
        // The drivers' arguments; the one-column driver takes its forward marks after the
        // pivoting mode.
        const auto arguments = [&](auto... marks) {
            return std::tuple{offsets,
                              &n,
                              nullptr,
                              &nrhs,
                              nullptr,
                              &nsuper,
                              road_.supernode_first_column.data(),
                              road_.supernode_row_pointer.data(),
                              road_.supernode_row_indices.data(),
                              road_.factor_column_pointer.data(),
                              l_values(),
                              road_.factor_u_column_pointer.data(),
                              u_values(),
                              pivots,
                              factor_.pivot_aux.data(),
                              rhs,
                              &pivoting,
                              marks...,
                              &leaves,
                              road_.tree_part_ranges.data(),
                              road_.level_panel_ranges.data(),
                              road_.tree_node_process_ranges.data(),
                              &unsymmetric,
                              &kind,
                              &symmetry_kind,
                              &step,
                              &transposition,
                              &bs,
                              &error,
                              int32_t(comm_.handle())};
        };
        const auto blocks =
            std::tuple{road_.vbsr_value_pointer.data(), road_.vbsr_row_offset.data(),
                       road_.vbsr_block_first_column.data()};
        // The interchanges of a block's step alone, column by column on rank 0; the variable
        // blocks' first rows, or the block size, give each supernode's rows.
        const auto around_block = [&](auto&& interchange) {
            if (nrhs == 1 || !interchanges || !comm_.is_root()) return;
            const int64_t rows = road_.scalar_order();
            for (int64_t j = 0; j < nrhs; ++j) {
                if (road_.has_variable_blocks()) {
                    interchange(rhs + j * rows, road_.vbsr_block_first_column.data());
                } else {
                    interchange(rhs + j * rows, bs);
                }
            }
        };
        around_block([&](T* column, auto storage) {
            interchanges_before<T, I>(step, pivoting, nsuper, road_.supernode_first_column.data(),
                                      pivots, column, storage);
        });
        if (nrhs == 1 && road_.has_variable_blocks()) {
            std::apply(ksv::slv_omp_vbsr<T, I>, std::tuple_cat(arguments(marks_.data()), blocks));
        } else if (nrhs == 1) {
            std::apply(ksv::slv_omp<T, I>, arguments(marks_.data()));
        } else if (road_.has_variable_blocks()) {
            std::apply(ksv::slv_omp_nrhs_vbsr<T, I>, std::tuple_cat(arguments(), blocks));
        } else {
            std::apply(ksv::slv_omp_nrhs<T, I>, arguments());
        }
        if (error == 0) {
            around_block([&](T* column, auto storage) {
                interchanges_after<T, I>(step, pivoting, nsuper,
                                         road_.supernode_first_column.data(), pivots, column,
                                         storage);
            });
        }
        return error;
    }

    /// Rank 0: b into `permuted_`, and back into x. Scaled factors also scale the vectors, and
    /// undo the matching's row order.
    void into_factor_order(Record<I>& inner, I step) const {
        if (!inner.scaling_factors) {
            ksv::ksv_fwd_perm_sol<T, I>(&inner);
            return;
        }
        const ScalingRule in(true, inner.matrix_type, step == step_backward);
        const I order = I(road_.scalar_order()), first = 1;
        const I mode = mode_of(inner.parameters[entry_transposition]);
        I parts = 1, scaling = in.scales, divide = in.divides;
        ksv::gather<T, I>(&parts, &order, &inner.matrix_type, &nrhs_, permuted_,
                          static_cast<T*>(inner.rhs), inner.column_input_index.data(),
                          matching_.data(), inner.scaling_factors.template as<real_t<T>>(),
                          &scaling, &divide, &first, &mode);
    }
    void out_of_factor_order(Record<I>& inner, I step) const {
        if (!inner.scaling_factors) {
            ksv::ksv_bwd_perm_sol<T, I>(&inner);
            return;
        }
        const ScalingRule out(true, inner.matrix_type, step == step_forward);
        const I order = I(road_.scalar_order()), first = 1, placement = place_in_b;
        const I mode = mode_of(inner.parameters[entry_transposition]);
        I parts = 1, scaling = out.scales, divide = out.divides;
        ksv::scatter_zrc<T, I>(&placement, &parts, &order, &inner.matrix_type, &nrhs_, permuted_,
                               static_cast<T*>(inner.solution), nullptr,
                               inner.column_input_index.data(),
                               inner.scaling_factors.template as<real_t<T>>(), matching_.data(),
                               &nrhs_, &scaling, &divide, &first, &mode);
    }

    /// Every process: op(A) in scalar rows (one-based, unsymmetric storage), written by rank 0
    /// from its matrix and taken whole by the others, as the distributed product takes it; and
    /// that product's work. False on every process when refused on one.
    bool take_operator(const CallerMatrix<I>& a) {
        const bool root = comm_.is_root(), scalars = road_.has_variable_blocks();
        const int64_t n = road_.scalar_order();
        op_rows_ = Buffer<I>(n + 1, 128);
        Buffer<int64_t> next;
        int64_t entries = 0;
        bool held = bool(op_rows_);
        const auto each_entry = [&](auto&& visit) {
            for_each_op_entry<T, I>(a, road_.matrix_type,
                                    analysed(record_).parameters[entry_transposition],
                                    scalars ? n : int64_t{road_.n},
                                    scalars ? int64_t{1} : int64_t{road_.block_size}, visit);
        };
        if (root && held) {
            next = Buffer<int64_t>::filled(n + 1, 0, 128);
            held = bool(next);
        }
        if (root && held) {
            each_entry([&](int64_t i, int64_t, T) { ++next[i + 1]; });
            for (int64_t i = 0; i < n; ++i) next[i + 1] += next[i];
            entries = next[n];
            // The positions are of the build's width.
            held = entries + 1 <= int64_t{std::numeric_limits<I>::max()};
            for (int64_t i = 0; held && i <= n; ++i) op_rows_[i] = I(next[i] + 1);
        }
        comm_.broadcast(&entries, 1);
        op_columns_ = Buffer<I>(entries, 128);
        op_values_ = Buffer<T>(entries, 128);
        // The others hold up to nrhs / P + 1 vectors of the product.
        const int64_t held_vectors = root ? 0 : nrhs_ / comm_.size() + 1;
        product_x_ = Buffer<T>(n * held_vectors, 128);
        product_y_ = Buffer<T>(n * held_vectors, 128);
        product_work_ = Buffer<T>(n, 128);
        held = held && (entries == 0 || (op_columns_ && op_values_)) &&
               (root || (product_x_ && product_y_)) && product_work_;
        if (!comm_.all_succeeded(held)) return false;
        if (root) {
            each_entry([&](int64_t i, int64_t j, T value) {
                const int64_t at = next[i]++;
                op_columns_[at] = I(j + 1);
                op_values_[at] = value;
            });
        }
        comm_.broadcast(op_rows_.data(), n + 1);
        comm_.broadcast(op_columns_.data(), entries);
        comm_.broadcast(op_values_.data(), entries);
        return true;
    }

    /// Every process: r = op(A) x - b on rank 0; -2 on every process when the product was
    /// refused its work.
    I residual_of(T* x, const T* b, T* r) {
        const bool root = comm_.is_root();
        // The product's opening broadcast, which the processes other than 0 take before it.
        if (!root) {
            int64_t one = 0;
            comm_.broadcast(&one, 1);
        }
        const I n = I(road_.scalar_order()), processes = I(comm_.size());
        const I type = Complex<T> ? I(complex_unsymmetric) : I(real_unsymmetric);
        const int32_t handle = int32_t(comm_.handle());
        I status = 0;
        distributed_product<T, I>(&status, &n, &nrhs_, &type, &processes, nullptr, op_rows_.data(),
                                  op_columns_.data(), op_values_.data(),
                                  root ? x : product_x_.data(), root ? r : product_y_.data(),
                                  product_work_.data(), &handle);
        if (status != 0) return ksv_no_memory;
        for (int64_t i = 0; root && i < int64_t{n} * nrhs_; ++i) r[i] -= b[i];
        return ksv_success;
    }

    DistributedRecord<I>& record_;
    PanelRoad<I>& road_;
    const typename PanelRoad<I>::Factor& factor_;
    const Communicator<I>& comm_;
    const Structure<I> structure_;
    const FactorView<T, I> view_;
    I nrhs_ = 1;
    T* permuted_ = nullptr;
    Buffer<I> matching_;  ///< Rank 0, with scaling: the matched row of each row, from 1.
    transpose_mode mode_;
    Buffer<T> block_;  ///< The vectors of the processes other than 0.
    /// op(A) in scalar rows on every process, and the distributed product's work.
    Buffer<I> op_rows_, op_columns_;
    Buffer<T> op_values_, product_x_, product_y_, product_work_;
    Buffer<I> marks_;  ///< The one-column driver's marks of the own panels.
};

}  // namespace

template <Index I>
I solve_panels(DistributedRecord<I>& record, I number, I phase, I nrhs, void* b, void* x,
               const CallerMatrix<I>& a, I* parameters) {
    PanelRoad<I>& road = *record.panels;
    const auto* factor = road.factor(number);
    if (!factor || !factor->factored) return ksv_bad_input;
    return with_value_type(road, [&]<Value T>(T) {
        return PanelSolve<T, I>(record, road, *factor, parameters)
            .run(phase, nrhs, b, x, a, parameters);
    });
}

#define ZUL_INSTANTIATE(I)                                                                        \
    template I solve_panels(DistributedRecord<I>&, I, I, I, void*, void*, const CallerMatrix<I>&, \
                            I*);
ZUL_INSTANTIATE(int32_t)
ZUL_INSTANTIATE(int64_t)

}  // namespace zul::cluster
