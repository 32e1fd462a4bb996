// The out-of-core factorization: a left-looking supernodal sweep that keeps only a window of panels
// in memory and reads and writes the rest through the core's panel store.
//
// Each panel is assembled from the input matrix, takes the update of every finished panel that
// has rows in its columns (they wait in its update queue), is factored, written to the store and
// announced to the panels that it updates in turn. Supernodes are numbered so that every one
// comes after those that update it, so the queue of a panel is full when the panel is reached.
#include <array>
#include <cmath>

#include "blas/drivers.h"
#include "lapack/drivers.h"
#include "platform/lapack.h"
#include "platform/solver/block_kernels.h"
#include "platform/solver/codes.h"
#include "platform/solver/core_routines.h"
#include "platform/solver/out_of_core.h"
#include "solver/ooc_steps.h"
#include "solver/sweeps.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

/// The arguments of a factorization, by name; those of LDL^T alone last.
template <Value T, Index I>
struct OocArguments {
    const T* matrix_values;
    I supernode_count, n;
    int64_t factor_entry_total;
    const int64_t* supernode_row_pointer;
    I* row_index_buffer;
    const int64_t* factor_column_pointer;
    T* panel_buffer;
    I transposition_code;
    int64_t *relative_index_work, *update_index_work;
    I update_work_length;
    T* update_work;
    const I* supernode_update_count;
    int64_t* update_list_fill;
    const I *column_supernode, *supernode_first_column;
    const I* entry_column_pointer;
    int64_t* entry_position_buffer;
    I* entry_value_index_buffer;
    I message_level;
    I* error;
    T* factor_diagonal;
    I diagonal_output_switch, matrix_type;
    const int64_t *update_list_start, *target_list_pointer;
    I *target_column_buffer, *target_rows_buffer, *update_source_column, *update_source_rows;
    ooc_solver_record* record;
    I rhs_count;
    T* rhs;
    I value_size;

    /// The matrix equals its conjugate transpose: mirrored entries are conjugated, and LDL^T is
    /// L D L^H. A property of the routine called, not of the matrix-type word, which only chooses
    /// whether the diagonal outputs are squared.
    bool hermitian = false;
    const I* reported_column = nullptr;   ///< Cholesky: the number to report for each column.
    const I* tree_part_ranges = nullptr;  ///< The windowed schedule's (first, last) by part.
    T* input_diagonal = nullptr;
    I* supernode_pivots = nullptr;
    I* counters[3] = {};  ///< Perturbed, positive and negative pivots.
    // LU: the U12^T panels, their assembly and the column interchanges.
    const int64_t* factor_u_column_pointer = nullptr;
    T* u_panel_buffer = nullptr;
    const I* u_entry_column_pointer = nullptr;
    int64_t* u_entry_position_buffer = nullptr;
    I* supernode_pivot_aux = nullptr;
    real_t<T> pivot_threshold = 0;
    I pivoting_switch = 0;  ///< 0 for Bunch-Kaufman blocks.
    // The scaled assembly: the scale factors, by value the index of its column's, by column the
    // same for mirrored entries, and by entry the index of its row's, after `row_scales_at`.
    const real_t<T>* scaling_factors = nullptr;
    I scaling_switch = 0;
    const I* matrix_column_indices = nullptr;
    const I* column_input_index = nullptr;
    I* entry_scale_index_buffer = nullptr;
    int64_t row_scales_at = 0;
};

/// The arguments that every factorization names alike, in the order of OocArguments.
#define ZUL_OOC_SHARED_ARGUMENTS                                                               \
    matrix_values, *supernode_count, *n, *factor_entry_total, supernode_row_pointer,           \
        row_index_buffer, factor_column_pointer, panel_buffer, *transposition_code,            \
        relative_index_work, update_index_work, *update_work_length, update_work,              \
        supernode_update_count, update_list_fill, column_supernode, supernode_first_column,    \
        entry_column_pointer, entry_position_buffer, entry_value_index_buffer, *message_level, \
        error, factor_diagonal, *diagonal_output_switch, *matrix_type, update_list_start,      \
        target_list_pointer, target_column_buffer, target_rows_buffer, update_source_column,   \
        update_source_rows, record, *rhs_count, rhs, *value_size

/// Where a panel lies.
struct Supernode {
    int64_t first, width, height, start;
};

/// The factor's diagonal as the diagonal outputs give it: d d (not |d|^2) for matrix types 2
/// and 4, d itself otherwise.
template <Value T>
T diagonal_output(T d, int64_t matrix_type) {
    return matrix_type == 2 || matrix_type == 4 ? d * d : d;
}

/// The update of panel j by the taken rows of panel k, both in the windows.
template <Index I>
struct UpdateSite {
    const Supernode& j;
    const Supernode& k;
    I m;
    int64_t value_position, index_position, leading_dimension;
    int64_t u_position = 0, u_leading_dimension = 0;  ///< Of k's U block, for LU.
    /// Where j's values, rows and U block lie in the windows.
    int64_t j_position = 1, j_index_position = 1, j_u_position = 1;
};

/// Calls an update kernel that takes the 27 arguments of kmodj, and then `more`.
template <Value T, Index I>
void call_update_kernel(auto kernel, const OocArguments<T, I>& a, const UpdateSite<I>& u,
                        auto... more) {
    const I rows = I(u.j.height), cols = I(u.j.width), first = I(u.j.first);
    const I last = I(u.j.first + u.j.width - 1), k_cols = I(u.k.width), k_first = I(u.k.first);
    const int64_t start = u.j.start;
    const I thread = 1, zero = 0;
    I scratch = 0, scratch_2 = 0;
    kernel(&rows, &cols, &first, &last, &start, &u.j_position, &u.j_index_position, &u.m, &k_cols,
           &u.value_position, &u.index_position, &u.leading_dimension, &scratch, &zero, &k_first,
           &thread, &zero, &a.n, a.panel_buffer, a.row_index_buffer, a.factor_column_pointer,
           a.relative_index_work, a.update_index_work, &a.update_work_length, a.update_work,
           &scratch_2, a.error, more...);
}

/// A11 = L11 L11^H in place, by the core's sequential routine of the build: the blocked one for
/// real values, the unblocked one for complex. Gives its info.
template <Value T, Index I>
int64_t factor_diagonal_block(int64_t width, T* block, int64_t leading_dimension) {
    const I n = I(width), ld = I(leading_dimension);
    I info = 0;
    const auto routine = for_width<I>(
        for_type<T>(zul_lapack_xspotrf, zul_lapack_xdpotrf, zul_lapack_cpotf2, zul_lapack_zpotf2),
        for_type<T>(zul_lapack_lp64_xspotrf, zul_lapack_lp64_xdpotrf, zul_lapack_lp64_cpotf2,
                    zul_lapack_lp64_zpotf2));
    routine("Lower", &n, block, &ld, &info);
    return info;
}

/// The arithmetic of one panel of LL^H: A11 = L11 L11^H, L21 = A21 L11^-H.
template <Value T, Index I>
struct CholeskyStep {
    const OocArguments<T, I>& a;
    T* column_pivot_values;

    /// Gives the error word: 0, the reported column of a pivot that is not positive, or a
    /// numerical failure for one that is not finite, which says nothing of definiteness.
    int64_t factor(int64_t first, int64_t width, int64_t height, T* panel) const {
        const MatrixView<T> whole{panel, height, width, height};
        const int64_t info = factor_diagonal_block<T, I>(width, panel, height);
        if (info < 0) return ksv_numerical_failure;
        // The failing pivot is left on the diagonal.
        for (int64_t c = 0; c < (info > 0 ? info : width); ++c) {
            const real_t<T> size = std::abs(whole(c, c));
            if (!std::isfinite(size) || (size == 0 && c + 1 != info)) return ksv_numerical_failure;
        }
        if (info > 0) return a.reported_column[first + info - 2];
        if (height > width) {
            blas::trsm<T>(Side::right, Uplo::lower, adjoint<T>, Diag::non_unit, T(1),
                          whole.row_block({0, width}), whole.row_block({width, height}));
        }
        for (int64_t c = 0; c < width; ++c) {
            const T diagonal = whole(c, c);
            if (a.diagonal_output_switch == 1) {
                a.factor_diagonal[first - 1 + c] = diagonal_output(diagonal, a.matrix_type);
            }
            column_pivot_values[first - 1 + c] = diagonal * diagonal;
        }
        return ksv_success;
    }

    void update(const UpdateSite<I>& u) const {
        constexpr auto kernel = [] {
            if constexpr (Complex<T>)
                return ksv::ch_kmodj<T, I>;
            else
                return ksv::kmodj<T, I>;
        }();
        call_update_kernel(kernel, a, u);
    }

    /// The solve's own forward step, on the one right-hand side.
    void forward(int64_t first, int64_t width, int64_t height, const T* panel, const I* rows,
                 T* scratch) const {
        const LowerPanel<T, I> lower{{panel, height, width, height}, rows + width};
        const int64_t below = height - width;
        forward_step(lower, {a.rhs + first - 1, width, 1, width}, a.rhs, a.n,
                     {scratch, below, 1, std::max<int64_t>(below, 1)});
    }
};

/// The arithmetic of one panel of LDL^T: P A11 P^T = L11 D L11^T, L21 = A21 P^T L11^-T D^-1, with
/// the core's block kernel. D goes to item 58, where the updates of later panels find it.
template <Value T, Index I>
struct LdlStep {
    const OocArguments<T, I>& a;
    T* column_pivot_values;
    bool bunch_kaufman = a.pivoting_switch == 0;

    int64_t factor(int64_t first, int64_t width, int64_t height, T* panel) const {
        Buffer<I> column_pivots(width);
        if (!column_pivots || a.update_work_length < width) return ksv_no_memory;
        I perturbed = 0, positive = 0, negative = 0, info = 0;
        if (!bunch_kaufman && !a.hermitian) {
            info =
                factor_diagonal_pivots(first, width, height, panel, perturbed, positive, negative);
        } else {
            const I option = bunch_kaufman ? I(bunch_kaufman_pivots) : I(diagonal_pivots);
            ksv::fct_block<T, I>(nullptr, 0, 1, 0, width, height, a.pivot_threshold, panel, nullptr,
                                 a.update_work, column_pivots.data(),
                                 a.supernode_pivots + first - 1, &perturbed, &positive, &negative,
                                 option, pivoting_in_block, 0, a.hermitian ? -1 : 1, &info, 0,
                                 nullptr, nullptr);
        }
        if (info != 0) return ksv_numerical_failure;
        *a.counters[0] += perturbed;
        *a.counters[1] += positive;
        *a.counters[2] += negative;
        const MatrixView<const T> whole{panel, height, width, height};
        for (int64_t c = 0; c < width; ++c) {
            if (a.diagonal_output_switch == 1) {
                a.factor_diagonal[first - 1 + c] = diagonal_output(whole(c, c), a.matrix_type);
            }
            if (!bunch_kaufman) {
                column_pivot_values[first - 1 + c] = whole(c, c);
                continue;
            }
            // The entry below the diagonal is D's when a 2 x 2 block begins at c. For the last
            // column it is L21's first, and 0 when the panel has no rows below.
            column_pivot_values[2 * (first - 1 + c)] = whole(c, c);
            column_pivot_values[2 * (first - 1 + c) + 1] = c + 1 < height ? whole(c + 1, c) : T(0);
        }
        return ksv_success;
    }

    /// The symmetrised block by LU with diagonal pivots, U = D L11^T; then the rows below take
    /// the interchanges and L21 = A21 P^T U^-1.
    I factor_diagonal_pivots(int64_t first, int64_t width, int64_t height, T* panel, I& perturbed,
                             I& positive, I& negative) const {
        const MatrixView<T> whole{panel, height, width, height};
        for (int64_t t = 0; t + 1 < width; ++t) {
            for (int64_t i = t + 1; i < width; ++i) whole(t, i) = whole(i, t);
        }
        const I w = I(width), h = I(height), below = I(height - width);
        const bool outputs = a.diagonal_output_switch == 1;
        I* const pivots = a.supernode_pivots + first - 1;
        I info = 0;
        ksv::getf2<T, I>(&w, &w, panel, &h, pivots, &perturbed, &positive, &negative,
                         &a.pivot_threshold, outputs ? a.input_diagonal + first - 1 : panel,
                         &a.diagonal_output_switch, &info);
        if (info != 0 || below == 0) return info;
        ksv::luspym<T, I>(&below, &w, panel + width, &h, pivots);
        blas::trsm<T>(Side::right, Uplo::upper, Op::none, Diag::non_unit, T(1),
                      whole.row_block({0, width}), whole.row_block({width, height}));
        return info;
    }

    void update(const UpdateSite<I>& u) const {
        const I rows = I(u.j.height), cols = I(u.j.width), first = I(u.j.first);
        const I last = I(u.j.first + u.j.width - 1), k_cols = I(u.k.width), k_first = I(u.k.first);
        const int64_t start = u.j.start;
        const I thread = 1, two = 2, zero = 0;
        I scratch = 0;
        constexpr auto kernel = [] {
            if constexpr (Real<T>)
                return ksv::kmodjdl<T, I>;
            else
                return ksv::c_kmodj<T, I>;
        }();
        const auto chosen = Complex<T> && a.hermitian ? LdlStep::hermitian_kernel() : kernel;
        chosen(&rows, &cols, &first, &last, &start, &u.j_position, &u.j_index_position, &u.m,
               &k_cols, &u.value_position, &u.index_position, &u.leading_dimension,
               &a.pivoting_switch, a.supernode_pivots, &k_first, column_pivot_values, &two, &thread,
               &zero, &a.n, a.panel_buffer, a.row_index_buffer, a.factor_column_pointer,
               a.relative_index_work, a.update_index_work, &a.update_work_length, a.update_work,
               &scratch, a.error);
    }

    static constexpr auto hermitian_kernel() {
        if constexpr (Real<T>)
            return ksv::kmodjdl<T, I>;
        else
            return ksv::ch_kmodjdl<T, I>;
    }

    /// The solve's own forward step, on the one right-hand side: its rows stay in pivoted order.
    void forward(int64_t first, int64_t width, int64_t height, const T* panel, const I* rows,
                 T* scratch) const {
        const Structure<I> structure{.supernode_first_column = a.supernode_first_column};
        const FactorView<T, I> view{
            structure, nullptr,
            nullptr,   a.supernode_pivots,
            nullptr,   ldl_form<T>(bunch_kaufman, a.hermitian, a.transposition_code)};
        const Sweeps<T, I> sweeps{view, {a.rhs, a.n, 1, a.n}, scratch};
        const Panel<I> in_window = panel_in_window(first, width, height, rows);
        const ConjugatedInWindow<T, I> conjugated(view.form, in_window, panel, false);
        (void)sweeps.forward_step(in_window, {panel, nullptr});
    }
};

/// The arithmetic of one panel of LU: P A11 Q^T = L11 U11, L21 = A21 Q^T U11^-1 and
/// U12 = L11^-1 P A12, by the core's block kernel. U12^T is the panel's U part.
template <Value T, Index I, bool CompletePivoting>
struct LuStep {
    static constexpr bool has_u = true;
    const OocArguments<T, I>& a;
    T* column_pivot_values;
    T* u_panel = a.u_panel_buffer;  ///< Of the panel being factored.

    /// With interchanges of rows only: P A11 = L11 U11, L21 = A21 U11^-1, U12^T = (P A12)^T
    /// L11^-T. A zero or non-finite pivot is a failure.
    int64_t factor_partially(int64_t first, int64_t width, int64_t height, T* panel) const {
        const MatrixView<T> whole{panel, height, width, height};
        const MatrixView<T> block = whole.row_block({0, width});
        const MatrixView<T> u{u_panel, height - width, width, std::max<int64_t>(height - width, 1)};
        Buffer<int64_t> pivots(width);
        if (!pivots) return ksv_no_memory;
        if (lapack::getrf(block, pivots.data()) != 0) return ksv_numerical_failure;
        I* const rows = a.supernode_pivots + first - 1;
        for (int64_t c = 0; c < width; ++c) {
            const real_t<T> size = std::abs(block(c, c));
            if (!std::isfinite(size) || size == 0) return ksv_numerical_failure;
            rows[c] = I(pivots[c]);
            a.supernode_pivot_aux[first - 1 + c] = I(c + 1);
        }
        if (height > width) {
            const I below = I(height - width), w = I(width);
            ksv::lusp<T, I>(&below, &w, u_panel, &below, rows);
            solve_off_diagonal(block, whole.row_block({width, height}), u);
        }
        return ksv_success;
    }

    /// L21 = L21 U11^-1 and U12^T = U12^T L11^-T, their interchanges made.
    static void solve_off_diagonal(MatrixView<T> block, MatrixView<T> l21, MatrixView<T> u) {
        blas::trsm<T>(Side::right, Uplo::upper, Op::none, Diag::non_unit, T(1), block, l21);
        blas::trsm<T>(Side::right, Uplo::lower, Op::trans, Diag::unit, T(1), block, u);
    }

    /// With the diagonal outputs on, the last width^2 values of the update work keep the diagonal
    /// block as assembled, which the complete-pivoting block factorization reads; the update
    /// kernel works before them.
    T* diagonal_copy(int64_t width) const {
        if (a.diagonal_output_switch != 1) return nullptr;
        if (width * width > a.update_work_length) return nullptr;
        return a.update_work + a.update_work_length - width * width;
    }

    /// With complete pivoting: P A11 Q = L11 U11, then the interchanges of the rows below (Q) and
    /// of the U panel (P), and the two triangular solves.
    int64_t factor_completely(int64_t first, int64_t width, int64_t height, T* panel) const {
        const bool outputs = a.diagonal_output_switch == 1;
        T* const copy = diagonal_copy(width);
        if (outputs && !copy) return ksv_no_memory;
        const I w = I(width), h = I(height), below = I(height - width);
        I* const rows = a.supernode_pivots + first - 1;
        I* const columns = a.supernode_pivot_aux + first - 1;
        I counter = 0, status = 0;
        ksv::getc2<T, I>(&w, panel, &h, rows, columns, &counter, &a.pivot_threshold,
                         outputs ? a.input_diagonal + first - 1 : panel, outputs ? copy : panel,
                         &a.diagonal_output_switch, &status);
        *a.counters[0] += counter;
        if (status != 0) return ksv_numerical_failure;
        if (below > 0) {
            const MatrixView<T> whole{panel, height, width, height};
            ksv::luspym<T, I>(&below, &w, panel + width, &h, columns);
            ksv::lusp<T, I>(&below, &w, u_panel, &below, rows);
            solve_off_diagonal(whole.row_block({0, width}), whole.row_block({width, height}),
                               {u_panel, below, width, below});
        }
        return ksv_success;
    }

    int64_t factor(int64_t first, int64_t width, int64_t height, T* panel) const {
        if constexpr (!CompletePivoting) {
            const int64_t error = factor_partially(first, width, height, panel);
            if (error == 0) {
                for (int64_t c = 0; c < width; ++c) {
                    const T d = panel[c * (height + 1)];
                    column_pivot_values[first - 1 + c] = d;
                    if (a.diagonal_output_switch == 1) {
                        a.factor_diagonal[first - 1 + c] = diagonal_output(d, a.matrix_type);
                    }
                }
            }
            return error;
        }
        if (const int64_t error = factor_completely(first, width, height, panel)) return error;
        const MatrixView<const T> block{panel, width, width, height};
        for (int64_t c = 0; c < width; ++c) {
            column_pivot_values[first - 1 + c] = block(c, c);
            if (a.diagonal_output_switch == 1) {
                a.factor_diagonal[first - 1 + c] = diagonal_output(block(c, c), a.matrix_type);
            }
        }
        return ksv_success;
    }

    void update(const UpdateSite<I>& u) const {
        constexpr auto kernel = [] {
            if constexpr (Complex<T>)
                return ksv::c_kmodju<T, I>;
            else
                return ksv::kmodju<T, I>;
        }();
        const I rows = I(u.j.height), cols = I(u.j.width), first = I(u.j.first);
        const I last = I(u.j.first + u.j.width - 1), k_cols = I(u.k.width), k_first = I(u.k.first);
        const int64_t start = u.j.start;
        const int64_t u_start = a.factor_u_column_pointer[u.j.first - 1];
        const I thread = 1, zero = 0;
        I scratch = 0, scratch_2 = 0;
        // The kernel's scratch stops short of the diagonal block's copy.
        const I work_length = diagonal_copy(u.j.width)
                                  ? I(a.update_work_length - u.j.width * u.j.width)
                                  : a.update_work_length;
        kernel(&rows, &cols, &first, &last, &start, &u.j_position, &u.j_index_position, &u.m,
               &k_cols, &u.value_position, &u.index_position, &u.leading_dimension, &scratch,
               a.supernode_pivots, &k_first, &u_start, &u.j_u_position, &u.u_position,
               a.factor_u_column_pointer, a.u_panel_buffer, &u.u_leading_dimension, &thread, &zero,
               &a.n, a.panel_buffer, a.row_index_buffer, a.factor_column_pointer,
               a.relative_index_work, a.update_index_work, &work_length, a.update_work, &scratch_2,
               a.error);
    }

    /// The solve's own forward step, on the one right-hand side.
    void forward(int64_t first, int64_t width, int64_t height, const T* panel, const I* rows,
                 T* scratch) const {
        const Structure<I> structure{.unsymmetric = true,
                                     .supernode_first_column = a.supernode_first_column};
        const FactorView<T, I> view{structure,
                                    nullptr,
                                    nullptr,
                                    a.supernode_pivots,
                                    a.supernode_pivot_aux,
                                    lu_form<T>(a.transposition_code)};
        const Sweeps<T, I> sweeps{view, {a.rhs, a.n, 1, a.n}, scratch};
        (void)sweeps.forward_step(panel_in_window(first, width, height, rows), {panel, u_panel});
    }
};

/// The frame: the single-panel schedule around a panel step.
template <Value T, Index I, class Step>
class Frame {
public:
    Frame(const OocArguments<T, I>& arguments, T* column_pivot_values)
        : a_(arguments), step_{arguments, column_pivot_values} {}

    void run() {
        ooc_panel_state& state = a_.record->panel_state;
        const int64_t scratch_bytes = int64_t{a_.value_size} * std::max<I>(a_.rhs_count, 0) *
                                      std::max<int64_t>(state.rhs_scratch_rows, 1);
        fused_ = (a_.record->phase == 13 || a_.record->phase == 23) &&
                 a_.record->fused_forward_off == 0 && a_.rhs_count == 1;
        const bool scheduled = state.ooc_mode == ooc_single_panel ||
                               state.ooc_mode == ooc_windowed || state.ooc_mode == ooc_windowed_too;
        if (fused_) {
            scratch_ = static_cast<T*>(ksv::pmalloc<I>(&scratch_bytes));
            if (!scratch_) return fail(ksv_no_memory);
            std::fill_n(scratch_, scratch_bytes / int64_t{sizeof(T)}, T(0));
            // The solve with A^T = conj(L) L^T works on conj(b), as the solve does. Without a
            // schedule nothing is solved, and b stays as it is.
            if (scheduled && std::same_as<Step, CholeskyStep<T, I>> && a_.transposition_code == 1) {
                conjugate_all(a_.rhs, a_.n);
            }
        }
        if (state.ooc_mode == ooc_single_panel) {
            start();
            for (I j = 1; j <= a_.supernode_count && *a_.error == 0; ++j) single_panel(j);
        } else if (state.ooc_mode == ooc_windowed || state.ooc_mode == ooc_windowed_too) {
            windowed();
        }
        if (scratch_) ksv::pfree<I>(reinterpret_cast<void**>(&scratch_));
        if (store_failed_) {
            // A store status is never taken for a failing column.
            *a_.error = ksv_file_error;
            a_.record->error_word = ksv_file_error;
        }
    }

private:
    Supernode supernode(I s) const {
        const int64_t first = a_.supernode_first_column[s - 1];
        const int64_t width = a_.supernode_first_column[s] - first;
        const int64_t start = a_.factor_column_pointer[first - 1];
        return {first, width, a_.factor_column_pointer[first] - start, start};
    }

    void fail(int64_t error) {
        if (*a_.error == 0) *a_.error = I(error);
    }

    /// Stops at a failed store call. Gives false then.
    bool store_ok() {
        if (status_ == 0) return true;
        store_failed_ = true;
        fail(ksv_file_error);
        return false;
    }

    void start() {
        const I count = a_.supernode_count;
        ksv::pimovxy<T, I>(&count, a_.update_list_start, a_.update_list_fill);
        if (report(0)) fail(ksv_numerical_failure);
        if (a_.message_level != 0) {
            const int32_t mode = ksv::progress_start, percent = 0;
            ksv::prints_per_cent<T, I>(&mode, &percent);
        }
        last_percent_ = -1;
        std::fill_n(a_.update_work, a_.update_work_length, T(0));
        status_ = 0;
    }

    bool report(int32_t percent) const {
        static constexpr char stage[] = "Quarven: factorization phase";
        const int thread = 0;
        return zul_serv_progress(&thread, &percent, stage, sizeof stage - 1) != 0;
    }

    void read_list(int stream, I s, int64_t count, void* to) {
        const I flag = 0;
        const int64_t one = 1;
        ksv::quarven_read_kpanel_ooc<I>(&a_.record->panel_state, &stream_of(stream), &s, &count,
                                        &count, &one, to, &flag, &status_);
    }

    static const I& stream_of(int stream) {
        static constexpr I streams[stream_count] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        return streams[stream];
    }

    static constexpr bool with_u = requires { Step::has_u; };

    /// The same for U12^T, whose entries follow the L part's in the value-index buffer.
    void assemble_u(const Supernode& j, int64_t l_entries, T* u_panel) {
        const int64_t u_start = a_.factor_u_column_pointer[j.first - 1];
        std::fill_n(u_panel, (j.height - j.width) * j.width, T(0));
        const int64_t base = a_.u_entry_column_pointer[j.first - 1];
        const int64_t end = a_.u_entry_column_pointer[j.first + j.width - 1];
        for (int64_t e = base; e < end; ++e) {
            const I index = a_.entry_value_index_buffer[l_entries + e - base];
            u_panel[a_.u_entry_position_buffer[e - base] - u_start] =
                scaled() ? scaled_value(l_entries + e - base, index, false, 0)
                         : a_.matrix_values[index - 1];
        }
    }

    bool scaled() const { return a_.scaling_switch > 0; }

    /// Entry `i` of the supernode's buffers, of value index v, scaled by its row's factor and by
    /// its column's: a mirrored entry's column is the factor's column `c`.
    T scaled_value(int64_t i, I v, bool mirrored, int64_t c) const {
        const real_t<T>* s = a_.scaling_factors - 1;
        const real_t<T> row = s[a_.row_scales_at + a_.entry_scale_index_buffer[i]];
        const T x = a_.matrix_values[v - 1];
        if (mirrored) return s[a_.column_input_index[c - 1]] * row * x;
        return row * x * s[a_.matrix_column_indices[v - 1]];
    }

    /// Zeroes the panel and drops the input entries of its columns into it.
    void assemble(const Supernode& j, T* panel) {
        std::fill_n(panel, j.height * j.width, T(0));
        T* copy = nullptr;
        if constexpr (requires { step_.diagonal_copy(j.width); })
            copy = step_.diagonal_copy(j.width);
        if (copy) std::fill_n(copy, j.width * j.width, T(0));
        const int64_t base = a_.entry_column_pointer[j.first - 1];
        for (int64_t c = j.first; c < j.first + j.width; ++c) {
            for (int64_t e = a_.entry_column_pointer[c - 1]; e < a_.entry_column_pointer[c]; ++e) {
                const int64_t position = a_.entry_position_buffer[e - base];
                const int64_t place = std::abs(position) - j.start;
                const I v = a_.entry_value_index_buffer[e - base];
                const T input = a_.matrix_values[v - 1];
                T value = scaled() ? scaled_value(e - base, v, position < 0, c) : input;
                // A mirrored entry of a Hermitian matrix is the conjugate of the stored one.
                const bool conjugated = position < 0 && a_.hermitian;
                if (conjugated) value = conjugate(value);
                panel[place] = value;
                const int64_t row = place - (c - j.first) * j.height;
                if (copy && row < j.width) {
                    // The block factorization takes the input diagonal from the copy.
                    copy[row + (c - j.first) * j.width] = conjugated ? conjugate(input) : input;
                    continue;
                }
                const bool on_diagonal = row == c - j.first;
                // The LU with row interchanges has no input diagonal to fill.
                if (a_.diagonal_output_switch == 1 && on_diagonal && a_.input_diagonal) {
                    a_.input_diagonal[c - 1] = conjugated ? conjugate(input) : input;
                }
            }
        }
    }

    /// The entry streams of a supernode: the L part's (with its row scales), then the U part's.
    void read_entries(I j, const Supernode& p, int64_t entries) {
        read_list(stream_positions, j, entries, a_.entry_position_buffer);
        read_list(stream_value_indices, j, entries, a_.entry_value_index_buffer);
        if (scaled()) read_list(stream_scale_indices, j, entries, a_.entry_scale_index_buffer);
        if constexpr (with_u) {
            const int64_t u_entries = a_.u_entry_column_pointer[p.first + p.width - 1] -
                                      a_.u_entry_column_pointer[p.first - 1];
            read_list(stream_u_positions, j, u_entries, a_.u_entry_position_buffer);
            read_list(stream_u_value_indices, j, u_entries, a_.entry_value_index_buffer + entries);
            if (scaled()) {
                read_list(stream_u_scale_indices, j, u_entries,
                          a_.entry_scale_index_buffer + entries);
            }
        }
    }

    void single_panel(I j) {
        const Supernode p = supernode(j);
        const I sj = j;
        ooc_panel_state* state = &a_.record->panel_state;
        const int64_t targets = a_.target_list_pointer[j] - a_.target_list_pointer[j - 1];
        const int64_t entries =
            a_.entry_column_pointer[p.first + p.width - 1] - a_.entry_column_pointer[p.first - 1];
        read_list(stream_target_rows, sj, targets, a_.target_column_buffer);
        read_list(stream_target_counts, sj, targets, a_.target_rows_buffer);
        read_list(stream_rows, sj, p.height, a_.row_index_buffer);
        read_entries(sj, p, entries);
        if (!store_ok()) return;
        assemble(p, a_.panel_buffer);
        if constexpr (with_u) assemble_u(p, entries, a_.u_panel_buffer);
        const I height = I(p.height);
        ksv::ldindx_quarven<I>(&height, a_.row_index_buffer, a_.relative_index_work);

        T* source = a_.panel_buffer + a_.record->source_panel_offset;
        I* source_rows = a_.row_index_buffer + a_.record->source_index_offset;
        int64_t needed = a_.supernode_update_count[j - 1];
        int64_t r = a_.update_list_start[j - 1];
        while (needed > 0 && *a_.error == 0) {
            const int64_t present = a_.update_list_fill[j - 1] - r;
            // Every source precedes its target, so a missing entry is a fault of the tables.
            if (present <= 0) return fail(ksv_numerical_failure);
            for (int64_t e = 0; e < present && *a_.error == 0; ++e, ++r) {
                const I k = a_.column_supernode[a_.update_source_column[r - 1] - 1];
                const I m = a_.update_source_rows[r - 1];
                const Supernode q = supernode(k);
                const int64_t rows = m, one = 1;
                const I flag = 0;
                ksv::quarven_read_kpanel_ooc<I>(state, &stream_of(stream_rows), &k, &rows,
                                                &q.height, &one, source_rows, &flag, &status_);
                ksv::quarven_read_kpanel_ooc<I>(state, &stream_of(stream_l_values), &k, &rows,
                                                &q.height, &q.width, source, &flag, &status_);
                int64_t u_position = 0;
                if constexpr (with_u) {
                    // k's U^T rows are its rows below its diagonal block, the taken ones last.
                    const int64_t u_height = q.height - q.width;
                    u_position = 1 + a_.record->source_panel_offset;
                    ksv::quarven_read_kpanel_ooc<I>(
                        state, &stream_of(stream_u_values), &k, &rows, &u_height, &q.width,
                        a_.u_panel_buffer + u_position - 1, &flag, &status_);
                }
                if (!store_ok()) return;
                step_.update({p, q, m, 1 + a_.record->source_panel_offset,
                              1 + a_.record->source_index_offset, m, u_position, m});
            }
            needed -= present;
        }
        if (*a_.error == 0) finish(j, p, a_.panel_buffer, a_.row_index_buffer, a_.u_panel_buffer);
    }

    // ---- The windowed schedule: a window over each branch of the tree of parts ----

    /// A failure of the window's own: the store's path, with the window's code.
    void window_fail(int64_t code) {
        if (*a_.error != 0) return;
        *a_.error = I(code);
        a_.record->error_word = ksv_file_error;
    }

    const I* item(int code) const {
        const I c = I(code);
        OocCoreItems* const cell = a_.record->core_structure;
        return static_cast<const I*>(ksv::get_from_c_structure<T, I>(&c, &cell));
    }

    I range_first(I part) const { return a_.tree_part_ranges[2 * (part - 1)]; }
    I range_last(I part) const { return a_.tree_part_ranges[2 * (part - 1) + 1]; }

    /// The window of a stream, and the position table by which the store places its runs.
    T* values_of(int stream) const {
        return stream == stream_u_values ? a_.u_panel_buffer : a_.panel_buffer;
    }
    const int64_t* run_pointer(int stream) const {
        if (stream == stream_rows) return a_.supernode_row_pointer;
        return stream == stream_l_values ? a_.factor_column_pointer : a_.factor_u_column_pointer;
    }
    const int64_t* branch_pointer(int stream) const {
        return stream == stream_u_values ? a_.factor_u_column_pointer : a_.factor_column_pointer;
    }
    void* window_at(int stream, int64_t position) const {
        if (stream == stream_rows) return a_.row_index_buffer + position - 1;
        return values_of(stream) + position - 1;
    }

    struct WindowState {
        I* order = nullptr;
        I* applied = nullptr;  ///< By supernode: the updates applied in the window.
        I* member = nullptr;   ///< By supernode: 1 while its part is on the branch.
        const I *bounds = nullptr, *nodes = nullptr, *marks = nullptr, *first_leaf = nullptr,
                *height = nullptr;
        I levels = 0;
    };

    void windowed() {
        const int64_t bytes = 8 * std::max<int64_t>(a_.supernode_count, 1);
        WindowState w;
        w.order = static_cast<I*>(ksv::pmalloc<I>(&bytes));
        w.applied = static_cast<I*>(ksv::pmalloc<I>(&bytes));
        w.member = static_cast<I*>(ksv::pmalloc<I>(&bytes));
        if (w.order && w.applied && w.member) {
            for (I j = 1; j <= a_.supernode_count; ++j) w.order[j - 1] = j;
            std::fill_n(w.applied, a_.supernode_count, I(0));
            std::fill_n(w.member, a_.supernode_count, I(0));
            w.bounds = item(item_level_group_bounds);
            w.nodes = item(item_branch_node_table);
            w.marks = item(item_branch_final_marks);
            w.first_leaf = item(item_subtree_first_leaf);
            w.height = item(item_subtree_height);
            w.levels = I(a_.record->tree_levels);
            start();
            const int64_t groups = a_.record->panel_state.level_group_count;
            if (groups > 0 && !(w.bounds && w.nodes && w.marks && w.first_leaf && w.height)) {
                fail(ksv_numerical_failure);
            }
            for (int64_t g = 1; g <= groups && *a_.error == 0; ++g) {
                const I low = w.bounds[g - 1], high = w.bounds[g];
                const int64_t subtrees = int64_t{1} << (w.levels - high + 1);
                const int64_t below = int64_t{1} << (high - low - 1);
                for (int64_t m = 1; m <= subtrees && *a_.error == 0; ++m) {
                    for (int64_t i = 1; i <= below && *a_.error == 0; ++i) {
                        const int64_t leaf =
                            (m - 1) * (int64_t{1} << (high - 2)) + i * (int64_t{1} << (low - 1));
                        branch(w, low, high, leaf);
                    }
                }
            }
            if (*a_.error == 0) report_end();
        } else {
            fail(ksv_no_memory);
        }
        for (I* array : {w.order, w.applied, w.member}) {
            if (array) ksv::pfree<I>(reinterpret_cast<void**>(&array));
        }
    }

    /// The branch of leaf column `leaf` through levels low .. high - 1.
    void branch(WindowState& w, I low, I high, int64_t leaf) {
        const I* parts = w.nodes + (leaf - 1) * w.levels;
        const I bottom = parts[low - 1], top = parts[high - 2];
        const I height = w.height[bottom - 1], first_leaf = w.first_leaf[bottom - 1];
        // The regions whose panels stream through the rest of the window: the leaves of the
        // bottom part's subtree, then its inner parts. An empty one is passed over.
        int64_t leaf_first = 0, leaf_last = -1, inner_first = 0, inner_last = -1;
        if (first_leaf >= 1) {
            leaf_first = range_first(first_leaf);
            leaf_last = range_last(I(first_leaf + (int64_t{1} << (height - 1)) - 1));
            const int64_t inner = (int64_t{1} << (height - 1)) - 2;
            if (inner > 0) {
                inner_first = range_first(I(bottom - inner));
                inner_last = range_last(I(bottom - 1));
            }
        }
        const bool has_leaves = leaf_first <= leaf_last, has_inner = inner_first <= inner_last;
        int64_t run_start = has_leaves ? leaf_first : has_inner ? inner_first : -1;

        std::fill_n(w.member, a_.supernode_count, I(0));
        const I length = high - low, flag = 0;
        const int streams = with_u ? 3 : 2;
        for (int stream = 1; stream <= streams; ++stream) {
            ksv::ooc_set_branch<I>(&a_.record->panel_state, &stream_of(stream), &length,
                                   parts + low - 1, a_.tree_part_ranges, a_.supernode_first_column,
                                   branch_pointer(stream), &flag, &status_);
            if (stream < streams && !store_ok()) return;
        }
        for (I level = low; level < high; ++level) {
            const I part = parts[level - 1];
            for (I j = range_first(part); j <= range_last(part); ++j) w.member[j - 1] = 1;
        }
        if (!store_ok() || *a_.error != 0) return;
        const int64_t top_last = range_last(top);
        if (run_start > top_last) return;

        for (;;) {
            int64_t run_last = -1, next = top_last + 1;
            if (run_start != -1) {
                const bool in_leaves = leaf_first <= run_start && run_start <= leaf_last;
                const int64_t end = in_leaves ? leaf_last : inner_last;
                const I count = place_run(I(run_start), I(end), streams, w.order);
                if (*a_.error != 0) return;
                run_last = run_start + count - 1;
                if (run_last < end) {
                    next = run_last + 1;
                } else if (in_leaves && has_inner && !(inner_first <= run_start)) {
                    next = inner_first;
                } else {
                    next = -1;
                }
            }
            branch_pass(w, low, high, leaf, run_start, run_last);
            if (*a_.error != 0) return;
            run_start = next;
            if (run_start > top_last) return;
        }
    }

    /// Places and reads the run of panels from `first` to at most `last`. Gives their count.
    I place_run(I first, I last, int streams, const I* order) {
        ooc_panel_state* state = &a_.record->panel_state;
        int64_t read_at[4] = {}, second = 0;
        I count = -1, last_cell = last, answer = 0;
        for (int stream = 1; stream <= streams; ++stream) {
            if (stream > 1) last_cell = first + count - 1;
            count = -1;
            (void)ksv::ooc_look_set_pnls<I>(
                state, &stream_of(stream), &first, a_.supernode_first_column, run_pointer(stream),
                &last_cell, "F", &read_at[stream], &second, &count, order, &status_, 1);
        }
        last_cell = first + count - 1;
        for (int stream = 1; stream <= streams; ++stream) {
            answer = ksv::ooc_look_set_pnls<I>(
                state, &stream_of(stream), &first, a_.supernode_first_column, run_pointer(stream),
                &last_cell, "F", &read_at[stream], &second, &count, order, &status_, 1);
        }
        if (!store_ok()) return 0;
        if (answer != 0) {
            window_fail(ksv_window_unplaced);
            return 0;
        }
        const I run_end = first + count - 1, flag = 0;
        for (int stream = 1; stream <= streams; ++stream) {
            ksv::quarven_read_npanels_ooc<I>(
                state, &stream_of(stream), &a_.supernode_count, &first, &run_end,
                run_pointer(stream), a_.supernode_first_column, window_at(stream, read_at[stream]),
                order, &flag, &status_);
            if (!store_ok()) return 0;
        }
        if (count == 0) window_fail(ksv_window_empty_run);
        return count;
    }

    /// Where the store holds rows `rows` of a supernode's data from `position` on; 0 when it is
    /// not resident.
    int64_t look_up(int stream, I s, int64_t rows, int64_t position, int64_t& extent) {
        const I flag = 0;
        extent = rows;
        const I resident = ksv::ooc_look_kpanel<I>(&a_.record->panel_state, &stream_of(stream), &s,
                                                   &rows, &position, &extent, &flag, &status_);
        return resident ? position : 0;
    }

    void branch_pass(WindowState& w, I low, I high, int64_t leaf, int64_t run_start,
                     int64_t run_last) {
        for (I level = low; level < high && *a_.error == 0; ++level) {
            const I part = w.nodes[(leaf - 1) * w.levels + level - 1];
            const bool final = w.marks[(leaf - 1) * w.levels + level - 1] == 1 && run_start == -1;
            for (I j = range_first(part); j <= range_last(part) && *a_.error == 0; ++j) {
                window_step(w, j, final, run_start, run_last);
            }
        }
    }

    void window_step(WindowState& w, I j, bool final, int64_t run_start, int64_t run_last) {
        const Supernode p = supernode(j);
        int64_t extent = 0;
        const int64_t rows_at =
            look_up(stream_rows, j, p.height, a_.supernode_row_pointer[j - 1], extent);
        if (!store_ok()) return;
        if (rows_at == 0) return window_fail(ksv_window_rows_missing);
        const int64_t values_at =
            look_up(stream_l_values, j, p.height, a_.factor_column_pointer[p.first - 1], extent);
        if (!store_ok()) return;
        if (values_at == 0) return window_fail(ksv_window_values_missing);
        int64_t u_at = 1;
        if constexpr (with_u) {
            if (p.height > p.width) {
                u_at = look_up(stream_u_values, j, p.height - p.width,
                               a_.factor_u_column_pointer[p.first - 1], extent);
                if (!store_ok()) return;
                if (u_at == 0) return window_fail(ksv_window_source_rows_missing);
            }
        }
        T* panel = a_.panel_buffer + values_at - 1;
        I* rows = a_.row_index_buffer + rows_at - 1;
        T* u_panel = a_.u_panel_buffer + u_at - 1;
        if (final) {
            const int64_t targets = a_.target_list_pointer[j] - a_.target_list_pointer[j - 1];
            read_list(stream_target_rows, j, targets, a_.target_column_buffer);
            read_list(stream_target_counts, j, targets, a_.target_rows_buffer);
            if (!store_ok()) return;
        }
        if (w.applied[j - 1] == 0) {
            const int64_t entries = a_.entry_column_pointer[p.first + p.width - 1] -
                                    a_.entry_column_pointer[p.first - 1];
            read_list(stream_rows, j, p.height, rows);
            read_entries(j, p, entries);
            if (!store_ok()) return;
            assemble(p, panel);
            if constexpr (with_u) assemble_u(p, entries, u_panel);
        }
        const I height = I(p.height);
        ksv::ldindx_quarven<I>(&height, rows, a_.relative_index_work);

        const int64_t begin = a_.update_list_start[j - 1];
        const int64_t walked =
            final ? int64_t{a_.supernode_update_count[j - 1]} : a_.update_list_fill[j - 1] - begin;
        // In the final pass every source has been finished, so a missing entry is a fault of the
        // tables.
        if (final && a_.update_list_fill[j - 1] - begin < walked) {
            return fail(ksv_numerical_failure);
        }
        for (int64_t r = begin; r < begin + walked && *a_.error == 0; ++r) {
            const I k = a_.column_supernode[a_.update_source_column[r - 1] - 1];
            const bool in_run = run_start <= k && k <= run_last;
            if (!in_run && w.member[k - 1] != 1) continue;
            ++w.applied[j - 1];
            const I m = a_.update_source_rows[r - 1];
            const Supernode q = supernode(k);
            int64_t ld = 0, u_ld = 0, k_u_at = 0;
            const int64_t k_rows_at =
                look_up(stream_rows, k, m, a_.supernode_row_pointer[k] - m, ld);
            if (!store_ok()) return;
            if (k_rows_at == 0) return window_fail(ksv_window_source_rows_missing);
            const int64_t k_values_at =
                look_up(stream_l_values, k, m, a_.factor_column_pointer[q.first] - m, ld);
            if (!store_ok()) return;
            if (k_values_at == 0) return window_fail(ksv_window_source_values_missing);
            if constexpr (with_u) {
                k_u_at =
                    look_up(stream_u_values, k, m, a_.factor_u_column_pointer[q.first] - m, u_ld);
                if (!store_ok()) return;
                if (k_u_at == 0) return window_fail(ksv_window_source_values_missing);
            }
            UpdateSite<I> site{p, q, m, k_values_at, k_rows_at, ld, k_u_at, u_ld};
            site.j_position = values_at;
            site.j_index_position = rows_at;
            site.j_u_position = u_at;
            step_.update(site);
        }
        if (!final || *a_.error != 0) return;
        finish(j, p, panel, rows, u_panel);
    }

    /// The report at the end of the windowed schedule.
    void report_end() {
        const int32_t percent = 100;
        if (report(percent)) return fail(ksv_numerical_failure);
        if (a_.message_level != 0) {
            const int32_t mode = ksv::progress_percent;
            ksv::prints_per_cent<T, I>(&mode, &percent);
        }
    }

    /// Factors, writes and announces panel j, carries the forward solve along and reports.
    void finish(I j, const Supernode& p, T* panel, const I* rows, T* u_panel) {
        if constexpr (with_u) step_.u_panel = u_panel;
        if (const int64_t error = step_.factor(p.first, p.width, p.height, panel)) {
            return fail(error);
        }
        const int64_t count = p.height * p.width;
        const I flag = 0;
        ksv::quarven_write_jpanel_ooc<I>(&a_.record->panel_state, &stream_of(stream_l_values), &j,
                                         &count, panel, &flag, &status_);
        if constexpr (with_u) {
            // A panel with no rows below its diagonal block has no U12.
            const int64_t u_count = (p.height - p.width) * p.width;
            if (u_count > 0) {
                ksv::quarven_write_jpanel_ooc<I>(&a_.record->panel_state,
                                                 &stream_of(stream_u_values), &j, &u_count, u_panel,
                                                 &flag, &status_);
            }
        }
        if (!store_ok()) return;
        for (int64_t e = a_.target_list_pointer[j - 1]; e < a_.target_list_pointer[j]; ++e) {
            const int64_t at = e - a_.target_list_pointer[j - 1];
            const I t = a_.column_supernode[a_.target_column_buffer[at] - 1];
            const int64_t place = a_.update_list_fill[t - 1]++;
            a_.update_source_column[place - 1] = I(p.first);
            a_.update_source_rows[place - 1] = a_.target_rows_buffer[at];
        }
        done_ += count;
        if (fused_) step_.forward(p.first, p.width, p.height, panel, rows, scratch_);

        const double share =
            double(done_ - 1) / double(std::max<int64_t>(a_.factor_entry_total, 1));
        int32_t percent = int32_t(share * 100);
        if (percent >= 100) percent = 99;
        const bool stop = report(percent);
        if (percent > last_percent_) {
            if (stop) fail(ksv_stopped);
            if (a_.message_level != 0) {
                const int32_t mode = ksv::progress_percent;
                ksv::prints_per_cent<T, I>(&mode, &percent);
            }
        }
        last_percent_ = percent;
    }

    const OocArguments<T, I>& a_;
    Step step_;
    T* scratch_ = nullptr;
    bool fused_ = false;
    bool store_failed_ = false;
    I status_ = 0;
    int64_t done_ = 0;
    int32_t last_percent_ = -1;
};

template <Value T, Index I>
I blkl_ooc(const void*, const void*, const T* matrix_values, const I* supernode_count, const I*,
           const I* n, const int64_t* factor_entry_total, const void*,
           const int64_t* supernode_row_pointer, I* row_index_buffer,
           const int64_t* factor_column_pointer, T* panel_buffer, const I* transposition_code,
           int64_t* relative_index_work, int64_t* update_index_work, const I* update_work_length,
           T* update_work, const I* supernode_update_count, int64_t* update_list_fill,
           const I* column_supernode, const I* supernode_first_column, const I*,
           const I* entry_column_pointer, int64_t* entry_position_buffer,
           I* entry_value_index_buffer, const I* reported_column, const void*,
           const I* tree_part_ranges, const void*, const I* message_level, I* error, const void*,
           T* input_diagonal, T* factor_diagonal, const I* diagonal_output_switch,
           const I* matrix_type, const void*, const int64_t* update_list_start, const void*,
           const void*, const int64_t* target_list_pointer, I* target_column_buffer,
           I* target_rows_buffer, I* update_source_column, I* update_source_rows,
           ooc_solver_record* record, const void*, const I* rhs_count, T* rhs,
           const I* value_size) {
    *error = 0;
    OocArguments<T, I> arguments{ZUL_OOC_SHARED_ARGUMENTS};
    arguments.hermitian = Complex<T>;  // A complex positive definite matrix is Hermitian.
    arguments.reported_column = reported_column;
    arguments.tree_part_ranges = tree_part_ranges;
    arguments.input_diagonal = input_diagonal;
    const I item = item_column_pivot_values;
    OocCoreItems* const cell = record->core_structure;
    T* pivot_values = static_cast<T*>(ksv::get_from_c_structure<T, I>(&item, &cell));
    Frame<T, I, CholeskyStep<T, I>>(arguments, pivot_values).run();
    return *error;
}

/// The 57 arguments of LDL^T, unpacked at once; then the same frame with its own step.
template <Value T, Index I, bool Hermitian = false>
I blkldl_ooc(ZUL_KSV_OOC_LDL_PARAMETERS(T)) {
    *error = 0;
    for (I* counter : {first_count, second_count, third_count}) *counter = 0;
    OocArguments<T, I> arguments{ZUL_OOC_SHARED_ARGUMENTS};
    arguments.input_diagonal = input_diagonal;
    arguments.hermitian = Hermitian;
    arguments.supernode_pivots = supernode_pivots;
    arguments.counters[0] = first_count;
    arguments.counters[1] = second_count;
    arguments.counters[2] = third_count;
    arguments.pivot_threshold = *pivot_threshold;
    arguments.pivoting_switch = *pivoting_switch;
    arguments.tree_part_ranges = tree_part_ranges;
    arguments.scaling_factors = scaling_factors;
    arguments.scaling_switch = *scaling_switch;
    arguments.matrix_column_indices = column_scale_index;
    arguments.column_input_index = column_scale_by_column;
    arguments.entry_scale_index_buffer = row_scale_index_buffer;
    (void)kernel_argument;
    const I item = item_column_pivot_values;
    OocCoreItems* const cell = record->core_structure;
    T* pivot_values = static_cast<T*>(ksv::get_from_c_structure<T, I>(&item, &cell));
    Frame<T, I, LdlStep<T, I>>(arguments, pivot_values).run();
    return *error;
}

/// The LU frame and step, with row interchanges only or complete pivoting, which perturbs small
/// pivots. The block factorization counts them into `counter`, the caller's cell when it gives
/// one (cleared at entry), and the core's statistics receive the total.
template <Value T, Index I, bool CompletePivoting>
void run_lu(OocArguments<T, I>& arguments, I* counter = nullptr,
            const real_t<T>* threshold = nullptr) {
    I perturbed = 0;
    arguments.counters[0] = counter ? counter : &perturbed;
    const I item = item_column_pivot_values;
    OocCoreItems* const cell = arguments.record->core_structure;
    T* pivot_values = static_cast<T*>(ksv::get_from_c_structure<T, I>(&item, &cell));
    // A threshold the caller hands over wins over the core's.
    arguments.pivot_threshold = threshold ? *threshold
                                : cell    ? real_t<T>(cell->pivot_threshold)
                                          : 0;
    Frame<T, I, LuStep<T, I, CompletePivoting>>(arguments, pivot_values).run();
    if (cell && cell->perturbed) *cell->perturbed += *arguments.counters[0];
}

/// The tree, the U panels, their assembly and the interchanges, which both LU lists name alike.
template <Value T, Index I>
void take_u_part(OocArguments<T, I>& a, const I* tree_part_ranges, I* supernode_pivots,
                 const int64_t* factor_u_column_pointer, T* u_panel_buffer,
                 const I* u_entry_column_pointer, int64_t* u_entry_position_buffer,
                 I* supernode_pivot_aux) {
    a.tree_part_ranges = tree_part_ranges;
    a.supernode_pivots = supernode_pivots;
    a.factor_u_column_pointer = factor_u_column_pointer;
    a.u_panel_buffer = u_panel_buffer;
    a.u_entry_column_pointer = u_entry_column_pointer;
    a.u_entry_position_buffer = u_entry_position_buffer;
    a.supernode_pivot_aux = supernode_pivot_aux;
}

#define ZUL_OOC_U_ARGUMENTS                                                      \
    tree_part_ranges, supernode_pivots, factor_u_column_pointer, u_panel_buffer, \
        u_entry_column_pointer, u_entry_position_buffer, supernode_pivot_aux

/// The 60 arguments of LU with complete pivoting, unpacked at once.
template <Value T, Index I>
I blklu_unsym_ooc(ZUL_KSV_OOC_LU_UNSYM_PARAMETERS(T)) {
    *error = 0;
    *pivot_kernel_counter = 0;
    OocArguments<T, I> arguments{ZUL_OOC_SHARED_ARGUMENTS};
    (void)kernel_argument;
    take_u_part(arguments, ZUL_OOC_U_ARGUMENTS);
    arguments.scaling_factors = scaling_factors;
    arguments.scaling_switch = *scaling_switch;
    arguments.matrix_column_indices = matrix_column_indices;
    arguments.column_input_index = column_input_index;
    arguments.entry_scale_index_buffer = entry_scale_index_buffer;
    arguments.row_scales_at = *n;
    arguments.input_diagonal = input_diagonal;
    run_lu<T, I, true>(arguments, pivot_kernel_counter, pivot_threshold);
    return *error;
}

/// The 55 arguments of LU with row interchanges only, unpacked at once.
template <Value T, Index I>
I blklu_ooc(ZUL_KSV_OOC_LU_PARAMETERS(T)) {
    *error = 0;
    OocArguments<T, I> arguments{ZUL_OOC_SHARED_ARGUMENTS};
    (void)kernel_argument;
    take_u_part(arguments, ZUL_OOC_U_ARGUMENTS);
    run_lu<T, I, false>(arguments);
    return *error;
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(blklu_ooc_omp_quarven, blklu_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_blklu_ooc_omp_quarven, blklu_ooc<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(blklu_unsym_ooc_omp_quarven, blklu_unsym_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_blklu_unsym_ooc_omp_quarven, blklu_unsym_ooc<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(blkl_ooc_omp_quarven, blkl_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(blkldl_ooc_omp_quarven, blkldl_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_blkl_ooc_omp_quarven, blkldl_ooc<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(ch_blkldl_ooc_omp_quarven, blkldl_ooc<std::complex<T>, I, true>)
ZUL_KSV_EXPORT_BY_BUILD(ch_blkl_ooc_omp_quarven, blkl_ooc<std::complex<T>, I>)

}  // namespace zul::solver
