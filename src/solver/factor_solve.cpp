// The factor-and-solve drivers of road 1: plan, mark, factor, forward, diagonal, backward, copy
// out, save the values, print. One class serves all 288 members; a member only names its form.
//
// The static tree's P leaves come first in the supernodes' order and its top after them. The
// leaves and then the top are one shared range of a team: a worker claims a leaf, or a supernode
// of the top, by an atomic counter, and waits for descendants that are still under way. Each leaf
// sends the updates of the top's rows to a copy of its own, which the top adds in leaf order, so
// that any thread count gives the same bits.
#include <atomic>
#include <bit>
#include <optional>

#include "platform/solver/drivers.h"
#include "platform/solver/fused.h"
#include "platform/solver/record_solve.h"
#include "platform/solver/step.h"
#include "platform/tkr.h"
#include "solver/row_map.h"

namespace zul::solver {
namespace {

constexpr int64_t most_threads = 64;
constexpr int64_t one_thread_order = 1000;
constexpr int64_t few_threads_order = 10000;
constexpr int64_t few_threads = 8;
constexpr int64_t lead_words = 24;

/// What a phase code asks of a member.
struct Stages {
    bool factor, forward, diagonal, backward, gather, scatter;

    static Stages of(int64_t phase) {
        switch (phase) {
            case phase_analyse_factor:
            case phase_factor:
                return {true, false, false, false, false, false};
            case phase_analyse_factor_solve:
            case phase_factor_solve:
                return {true, true, true, true, true, true};
            case phase_solve:
                return {false, true, true, true, true, true};
            case phase_forward:
                return {false, true, false, false, true, false};
            case phase_diagonal:
                return {false, false, true, false, false, false};
            case phase_backward:
                return {false, false, false, true, false, true};
            default:
                return {};
        }
    }
    bool solves() const { return forward || diagonal || backward; }
};

/// The thread count: at most 64, fewer for a small matrix, and even unless 1.
int64_t thread_count(int64_t available, int64_t n, bool dynamic) {
    int64_t threads = std::clamp<int64_t>(available, 1, most_threads);
    if (dynamic && n < one_thread_order) threads = 1;
    if (dynamic && n < few_threads_order) threads = std::min(threads, few_threads);
    return threads == 1 ? 1 : threads & ~int64_t{1};
}

/// The kernels of one member.
template <Value T, Index I>
struct Kernels {
    ksv::FactorKernel<T, I>* range;
    ksv::FactorKernel<T, I>* single;
    ksv::ForwardKernel<T, I>* forward;
    ksv::BackwardKernel<T, I>* backward;
};

/// The factor kernels of many right-hand sides fuse no substitution with the factorization.
template <Value T, Index I>
Kernels<T, I> kernels_of(SolveForm wanted, bool parallel, bool many) {
#define ZUL_KERNELS_OF(family, suffix, value, flavour, single, nrhs)                     \
    Kernels<T, I>{ksv::ksv_##family##_ker##suffix##_##flavour##nrhs##_##value<T, I>,     \
                  ksv::ksv_##family##_ker_sngl##suffix##_##single##nrhs##_##value<T, I>, \
                  ksv::ksv_##family##_fwd_ker##suffix##_##single##_##value<T, I>,        \
                  ksv::ksv_##family##_bwd_ker##suffix##_##single##_##value<T, I>}
#define ZUL_CHOOSE(family, suffix, value, form, ...)                                              \
    if constexpr (std::same_as<T, value##_value<real_t<T>>>) {                                    \
        if (wanted == form) {                                                                     \
            if (parallel && many) return ZUL_KERNELS_OF(family, suffix, value, loop, par, _nrhs); \
            if (parallel) return ZUL_KERNELS_OF(family, suffix, value, loop, par, );              \
            if (many) return ZUL_KERNELS_OF(family, suffix, value, seq, seq, _nrhs);              \
            return ZUL_KERNELS_OF(family, suffix, value, seq, seq, );                             \
        }                                                                                         \
    }
    ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, )
#undef ZUL_CHOOSE
#undef ZUL_KERNELS_OF
    return {};
}

/// The driver's arguments, as one record.
template <Value T, Index I>
struct Arguments {
    I matrix_number;
    I phase;
    I* parameters;
    const I* row_pointer;
    const I* columns;
    const T* values;
    real_t<T> pivot_threshold;
    const I* changed_rows;
    T* solution;
    const T* rhs;
    I message_level;
};

template <Value T, Index I>
class FactorSolve {
public:
    FactorSolve(FusedMember member, const Arguments<T, I>& arguments, ksv_data_record<I>& record)
        : m_(member), a_(arguments), r_(record), stages_(Stages::of(arguments.phase)) {}

    /// Gives nothing where the error word is to stay as it was.
    std::optional<I> run() {
        r_.fct_slv_entered = 1;
        const bool dynamic = ksv::get_dynamic_quarven<I>() != 0;
        if (a_.message_level == 1) start_ = zul_serv_dsecnd();
        const I changed_mode = a_.parameters[entry_changed_rows];
        r_.select_factor(a_.matrix_number, a_.parameters);
        if (!r_.current_factor) return ksv_bad_input;
        StoredFactor<I>& factor = *r_.current_factor;
        // An empty list changes nothing, where a factor with saved values exists to keep.
        partial_ = stages_.factor && changed_mode == 1 && factor.good && factor.has_saved_values;
        if (partial_ && a_.changed_rows && a_.changed_rows[0] == 0 && !stages_.solves()) {
            return std::nullopt;
        }
        if (!stages_.factor && !stages_.solves()) return ksv_success;
        I available = 1;
        ksv::ksv_get_num_threads<I>(&available);
        threads_ = thread_count(available, r_.n, dynamic);
        r_.phase = a_.phase;
        if (const int error = plan()) return error;
        if (partial_ && (error_ = mark())) return error_;

        factor_stage();
        if (stages_.solves()) solve_stages();
        if (stages_.factor) save_values(changed_mode);
        if (a_.message_level == 1) print_lines();
        return error_;
    }

private:
    // ---- Plan ----

    /// Storage, the tree and the work array.
    int plan() {
        StoredFactor<I>& factor = *r_.current_factor;
        // The matrix's values, as the last factorization saw them, lie behind the L values.
        const int64_t l_values = r_.analysis.structure().l_offset(r_.n + 1);
        const int64_t room = (l_values + r_.matrix_entries) * int64_t{sizeof(T)};
        if (stages_.factor && (!factor.factor_l_values || factor.factor_l_values.bytes() < room)) {
            // Storage made anew holds no saved values.
            partial_ = factor.has_saved_values = false;
            if (const int error = ksv::alloc_data<T, I>(slot_l_values, 0, &r_)) return error;
            if (const int error = ksv::alloc_data<T, I>(slot_u_values, 0, &r_)) return error;
        }
        if (!factor.factor_l_values) return ksv_bad_input;
        saved_ = factor.factor_l_values.template as<T>() + l_values;

        const int64_t parts = r_.tree_parts;
        const bool tree = !m_.sequential && parts > 1 && std::has_single_bit(uint64_t(parts));
        leaves_ = tree ? parts : 0;
        const I* table = r_.tree_part_ranges.data();
        top_ = tree ? SupernodeRange<I>::at(table, parts) : SupernodeRange<I>{1, r_.nsuper};
        if (top_.empty()) top_ = {r_.nsuper + 1, r_.nsuper};
        top_row_ = r_.supernode_first_column[top_.first - 1] - 1;
        columns_ = m_.many ? std::max<I>(r_.nrhs, 1) : 1;
        kernels_ = kernels_of<T, I>(m_.form, r_.n >= parallel_kernel_order, m_.many);
        if (!kernels_.range) return ksv_bad_input;
        return provide_work();
    }

    /// Compares the bytes needed with those held; a work array that the vectors lie in stays.
    int provide_work() {
        const int64_t copies = std::max<int64_t>(leaves_, 1) * columns_ * r_.n;
        const int64_t needed = r_.buffers_offset() + copies * int64_t{sizeof(T)};
        if (int64_t(r_.work.size()) < needed) {
            const std::byte* begin = r_.work.data();
            const auto inside = [&](const void* p) {
                return begin && p >= begin && p < begin + r_.work.size();
            };
            Record<I>& analysis = r_.analysis;
            if (inside(a_.solution) || inside(a_.rhs)) return ksv_no_memory;
            if (!analysis.allocate(analysis.driver_work, needed)) return ksv_no_memory;
            r_.work = std::span(analysis.driver_work.begin(), analysis.driver_work.end());
        }
        changed_ = reinterpret_cast<I*>(r_.work.data()) + lead_words;
        copies_ = r_.template partial_sum_buffers<T>();

        const int64_t sweep_rows = r_.internal_parameters[word_work_rows];
        // The step's work, for the widest supernode that a member may take, also serves the
        // substitution that a leaf's kernel fuses with it.
        const Structure<I> structure = r_.analysis.structure();
        int64_t widest = 0;
        for (int64_t s = 1; s <= r_.nsuper; ++s) {
            widest = std::max(widest, structure.panel(s).width);
        }
        const int64_t block = int64_t{r_.analysis.block_size} * r_.analysis.block_size;
        member_work_values_ =
            std::max(step_work_blocks(r_.analysis, widest) * block, sweep_rows * columns_);
        // A member's index maps: one word for each row, then the rows of its tallest update.
        member_map_words_ = int64_t{r_.n} + std::max<int64_t>(r_.analysis.largest_height, 1);
        const int64_t members = stages_.factor ? threads_ : 0;
        done_ = Buffer<I>(r_.nsuper + 1);
        sweep_work_ = Buffer<T>(std::max<int64_t>(leaves_, 1) * sweep_rows * columns_, 128);
        if (!done_ || !sweep_work_) return ksv_no_memory;
        if (members == 0) return ksv_success;
        member_work_ = Buffer<T>(members * member_work_values_, 128);
        member_maps_ = Buffer<int64_t>(members * member_map_words_, 128);
        return member_work_ && member_maps_ ? ksv_success : ksv_no_memory;
    }

    // ---- Mark ----

    /// Flags the supernodes that hold a changed entry of a listed row, and their ancestors.
    int mark() {
        const I* list = a_.changed_rows;
        if (!list || list[0] < 0) return ksv_bad_input;
        const int64_t count = list[0], n = r_.n;
        for (int64_t j = 0; j < count; ++j) {
            if (list[2 * j + 1] < 0 || list[2 * j + 1] >= n) return ksv_bad_input;
        }
        std::fill_n(changed_, r_.nsuper, I(0));
        const Record<I>& analysis = r_.analysis;
        // The factor's position of each column of the caller; and with a matching, the matched
        // row that holds each row of the caller.
        Buffer<I> inverse(n), row_of(analysis.row_permutation ? n : 0);
        if (!inverse || (analysis.row_permutation && !row_of)) return ksv_no_memory;
        for (int64_t i = 0; i < n; ++i) inverse[r_.permutation[i] - 1] = i;
        for (int64_t i = 0; i < row_of.size(); ++i) row_of[analysis.row_permutation[i]] = i;

        const I base = a_.row_pointer[0];
        for (int64_t j = 0; j < count; ++j) {
            const int64_t row = list[2 * j + 1];
            const int64_t p = inverse[analysis.row_permutation ? row_of[row] : row];
            for (int64_t k = a_.row_pointer[row] - base; k < a_.row_pointer[row + 1] - base; ++k) {
                if (a_.values[k] == saved_[k]) continue;  // NaN differs from all
                const int64_t q = inverse[a_.columns[k] - base];
                changed_[r_.column_supernode[std::min(p, q)] - 1] = 1;
            }
        }
        const UpdateLists<I> lists{analysis.supernode_update_count.data(),
                                   analysis.update_list_pointer.data(),
                                   analysis.update_list_supernode.data(), nullptr};
        for (int64_t s = 1; s <= r_.nsuper; ++s) {
            for (int64_t q = lists.update_list_pointer[s];
                 changed_[s - 1] != 1 && q < lists.update_list_pointer[s + 1]; ++q) {
                if (changed_[lists.update_list_supernode[q] - 1] == 1) changed_[s - 1] = 1;
            }
        }
        return ksv_success;
    }

    // ---- Factor ----

    bool fuses_forward() const { return stages_.forward && !m_.many && leaves_ > 0; }

    void factor_stage() {
        if (!stages_.factor || (partial_ && a_.changed_rows[0] == 0)) {
            stage_start_ = clock();
            return;
        }
        stage_start_ = clock();
        if (fuses_forward()) {
            gather();
            std::fill_n(copies_, leaves_ * r_.n, T(0));
            forwarded_ = true;
        }
        std::fill(done_.begin(), done_.end(), I(0));
        I counter = 0;
        std::atomic<int64_t> next_leaf{0}, next_supernode{top_.first};
        const auto member = [&](int64_t rank) {
            T* const work = member_work_.data() + rank * member_work_values_;
            int64_t* const maps = member_maps_.data() + rank * member_map_words_;
            const auto call = [&](ksv::FactorKernel<T, I>* kernel, I first, I second, T* x,
                                  T* copy) {
                kernel(0, partial_ ? 1 : 0, kernel == kernels_.range ? 1 : threads_, top_row_,
                       first, second, leaves_ > 0 ? 2 : 1, kernel == kernels_.range ? 0 : 1, maps,
                       done_.data(), work, x, copy, changed_, a_.row_pointer, a_.columns, 1, &r_,
                       &counter, &flops_, &kernel_error_, a_.pivot_threshold);
            };
            for (int64_t leaf; (leaf = next_leaf.fetch_add(1)) < leaves_;) {
                const auto range = SupernodeRange<I>::at(r_.tree_part_ranges.data(), leaf);
                if (range.empty()) continue;
                const bool fused = fuses_forward();
                call(kernels_.range, range.first, range.last, fused ? a_.solution : nullptr,
                     fused ? copies_ + leaf * r_.n : nullptr);
            }
            if (threads_ == 1) {
                if (!top_.empty()) call(kernels_.range, top_.first, top_.last, nullptr, nullptr);
                return;
            }
            for (int64_t s; (s = next_supernode.fetch_add(1)) <= top_.last;) {
                call(kernels_.single, s, top_.first, nullptr, nullptr);
            }
        };
        // A team that cannot be had runs as one member, which meets no wait.
        if (threads_ == 1 || !tkr::team(threads_, member)) {
            threads_ = 1;
            member(0);
        }
        a_.parameters[entry_perturbed_pivots] += counter;
        error_ = kernel_error_;
        factorization_time_ = clock() - stage_start_;
        stage_start_ = clock();
    }

    // ---- Solve ----

    MatrixView<T> x() const { return {a_.solution, r_.n, columns_, r_.n}; }

    void gather() {
        const DriverRowMaps<T, I> maps(r_, m_.form.transposed);
        for (int64_t j = 0; j < columns_; ++j) maps.in.gather(a_.rhs + j * r_.n, &x()(0, j));
    }

    void solve_stages() {
        r_.kernel_error = 0;
        if (stages_.forward) forward();
        if (stages_.diagonal && !r_.kernel_error) {
            const FactorView<T, I> factor =
                factor_view<T>(r_.analysis, *r_.current_factor, m_.form);
            r_.kernel_error = diagonal_sweep(factor, {1, r_.nsuper}, x());
        }
        if (stages_.backward) backward();
        if (stages_.scatter) {
            const DriverRowMaps<T, I> maps(r_, m_.form.transposed);
            for (int64_t j = 0; j < columns_; ++j) maps.out.scatter_in_place(&x()(0, j), copies_);
        }
        if (!error_) error_ = r_.kernel_error;
    }

    /// Each leaf into its own copy, then the copies into the top in leaf order, then the top.
    void forward() {
        const int64_t n = r_.n, rows = r_.internal_parameters[word_work_rows] * columns_;
        if (!forwarded_) {
            if (stages_.gather) gather();
            std::fill_n(copies_, std::max<int64_t>(leaves_, 1) * columns_ * n, T(0));
            tkr::parallel_for_each_index(leaves_, [&](int64_t leaf) {
                const auto range = SupernodeRange<I>::at(r_.tree_part_ranges.data(), leaf);
                kernels_.forward(range.first, range.last, top_row_, 2,
                                 sweep_work_.data() + leaf * rows, a_.solution,
                                 copies_ + leaf * columns_ * n, &r_, columns_);
            });
        }
        const int64_t stride = columns_ * n;
        for (int64_t leaf = 0; leaf < leaves_; ++leaf) {
            const MatrixView<T> copy{copies_ + leaf * stride, n, columns_, n};
            for (int64_t j = 0; j < columns_; ++j) {
                for (int64_t i = top_row_; i < n; ++i) x()(i, j) += copy(i, j);
            }
        }
        if (!top_.empty()) {
            kernels_.forward(top_.first, top_.last, top_row_, 1, sweep_work_.data(), a_.solution,
                             nullptr, &r_, columns_);
        }
    }

    void backward() {
        const int64_t rows = r_.internal_parameters[word_work_rows] * columns_;
        if (!top_.empty()) {
            kernels_.backward(top_.first, top_.last, sweep_work_.data(), a_.solution, &r_,
                              columns_);
        }
        tkr::parallel_for_each_index(leaves_, [&](int64_t leaf) {
            const auto range = SupernodeRange<I>::at(r_.tree_part_ranges.data(), leaf);
            kernels_.backward(range.first, range.last, sweep_work_.data() + leaf * rows,
                              a_.solution, &r_, columns_);
        });
    }

    // ---- Save ----

    /// After a failure, or with an entry 38 other than 0 and 1, the next factorization is whole.
    void save_values(I changed_mode) {
        StoredFactor<I>& factor = *r_.current_factor;
        const I base = a_.row_pointer[0];
        bool nan = false;
        const auto copy = [&](int64_t begin, int64_t end) {
            for (int64_t k = begin; k < end; ++k) {
                saved_[k] = a_.values[k];
                nan |= is_nan(a_.values[k]);
            }
        };
        if (changed_mode == 0 || (changed_mode == 1 && !partial_)) {
            copy(0, a_.row_pointer[r_.n] - base);
        } else if (changed_mode == 1) {
            for (int64_t j = 0; j < a_.changed_rows[0]; ++j) {
                const int64_t row = a_.changed_rows[2 * j + 1];
                copy(a_.row_pointer[row] - base, a_.row_pointer[row + 1] - base);
            }
        }
        if (nan && a_.parameters[entry_check_nan] == 1) error_ = ksv_stopped;
        factor.has_saved_values = error_ == 0 && (changed_mode == 0 || changed_mode == 1);
    }

    // ---- Print ----

    double clock() const { return a_.message_level == 1 ? zul_serv_dsecnd() : 0; }

    void print_lines() const {
        const double end = zul_serv_dsecnd(), final = zul_serv_dsecnd();
        if (stages_.factor) {
            zul_serv_printf_s("Numerical factorization time           : %1.7f sec \n",
                              factorization_time_);
        }
        if (stages_.forward && stages_.backward) {
            zul_serv_printf_s("Forward and Backward substitution time : %1.7f sec \n",
                              end - stage_start_);
        }
        zul_serv_printf_s("Total time                             : %1.7f sec \n", final - start_);
        if (stages_.factor) {
            zul_serv_printf_s("Quarven FLOPS                      : %lld\n", (long long)flops_);
        }
    }

    const FusedMember m_;
    const Arguments<T, I>& a_;
    ksv_data_record<I>& r_;
    const Stages stages_;

    bool partial_ = false;
    bool forwarded_ = false;
    int64_t threads_ = 1;
    int64_t leaves_ = 0;
    SupernodeRange<I> top_;
    int64_t top_row_ = 0;
    int64_t columns_ = 1;
    Kernels<T, I> kernels_{};

    T* saved_ = nullptr;
    I* changed_ = nullptr;
    T* copies_ = nullptr;
    Buffer<I> done_;
    int64_t member_work_values_ = 0;
    int64_t member_map_words_ = 0;
    Buffer<T> member_work_;  ///< Each member's part of these two is its own.
    Buffer<int64_t> member_maps_;
    Buffer<T> sweep_work_;

    I kernel_error_ = 0;
    int64_t flops_ = 0;
    I error_ = 0;
    double start_ = 0, stage_start_ = 0, factorization_time_ = 0;
};

template <Value T, Index I, FusedMember member>
void fct_slv(const I* matrix_number, const I* phase, I* parameters, const I* row_pointer,
             const I* columns, const T* values, const real_t<T>* factor_scalar,
             const I* changed_rows, T* solution, const T* rhs, ksv_driver_context<I>* context,
             const I* message_level, I* error) {
    const Arguments<T, I> arguments{*matrix_number, *phase, parameters,     row_pointer,
                                    columns,        values, *factor_scalar, changed_rows,
                                    solution,       rhs,    *message_level};
    if (const std::optional<I> status =
            FactorSolve<T, I>(member, arguments, *context->data_record).run()) {
        *error = *status;
    }
}

}  // namespace

/// The `_seq` name of the complex unsymmetric transposed member is its tree member under a second
/// name; every other `_seq` member walks one level.
template <Value T>
constexpr bool walks_one_level(SolveForm form, bool named_seq) {
    return named_seq && !(Complex<T> && form == solve_form(complex_unsymmetric, diagonal_pivots,
                                                           mode_transposed));
}

// zul_ksv_[lp64_][sp_]ksv_FAMILY_fct_slv[_t,_c][_seq][_nrhs]_{real,cmplx}
#define ZUL_MEMBER(family, suffix, value, form, sequential, many)                               \
    ZUL_KSV_EXPORT_BY_BUILD(                                                                    \
        ksv_##family##_fct_slv##suffix##sequential##many##_##value,                             \
        fct_slv<value##_value<T>, I,                                                            \
                FusedMember{form, walks_one_level<value##_value<T>>(form, #sequential[0] != 0), \
                            #many[0] != 0}>)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_MEMBER, , )
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_MEMBER, _seq, )
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_MEMBER, , _nrhs)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_MEMBER, _seq, _nrhs)
#undef ZUL_MEMBER

}  // namespace zul::solver
