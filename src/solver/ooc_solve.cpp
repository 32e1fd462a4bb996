// The solves with a factor out of core: a forward and a backward sweep over the supernodes, each
// step on the panels that the store has brought into the windows.
#include <array>
#include <cmath>

#include "blas/drivers.h"
#include "platform/solver/codes.h"
#include "platform/solver/out_of_core.h"
#include "solver/ooc_steps.h"
#include "support/buffer.h"

namespace zul::solver {
namespace {

/// Brings the panels of supernode `s` into the windows, a run at a time, and says where they are.
template <Index I>
class PanelFetcher {
public:
    PanelFetcher(ooc_solver_record* record, I supernode_count, const I* supernode_first_column,
                 const int64_t* supernode_row_pointer, const int64_t* factor_column_pointer,
                 I* row_window, void* value_window)
        : record_(record),
          count_(supernode_count),
          first_column_(supernode_first_column),
          row_pointer_(supernode_row_pointer),
          column_pointer_(factor_column_pointer),
          row_window_(row_window),
          value_window_(static_cast<std::byte*>(value_window)) {}

    /// Gives false when the store failed; then no arithmetic may run on the windows.
    [[nodiscard]] bool fetch(I s, char direction, int64_t value_bytes) {
        rows_at_ = look(stream_rows, s, direction, row_pointer_, row_window_, sizeof(I));
        values_at_ =
            look(stream_l_values, s, direction, column_pointer_, value_window_, value_bytes);
        if (u_window_) {
            u_at_ = look(stream_u_values, s, direction, u_pointer_, u_window_, value_bytes);
        }
        return status_ == 0;
    }

    /// An LU factor's U12^T panels come with the others.
    void add_u(const int64_t* factor_u_column_pointer, void* u_window) {
        u_pointer_ = factor_u_column_pointer;
        u_window_ = static_cast<std::byte*>(u_window);
    }
    int64_t u_at() const { return u_at_; }

    /// Prepares both streams for a new solve.
    void initialise() {
        I counter = 0;
        for (const I stream : {I(stream_rows), I(stream_l_values), I(stream_u_values)}) {
            if (stream == stream_u_values && !u_window_) continue;
            ksv::ooc_ini_struc<I>(&record_->panel_state, &stream, &count_, &counter, &status_);
        }
    }

    int64_t rows_at() const { return rows_at_; }
    int64_t values_at() const { return values_at_; }
    I status() const { return status_; }

private:
    int64_t look(I stream, I s, char direction, const int64_t* pointer, void* window,
                 int64_t element_bytes) {
        const char word[2] = {direction, 0};
        int64_t read_offset = 1, position = 1;
        I run = 1;
        const I resident = ksv::ooc_look_set_fb<I>(
            &record_->panel_state, &stream, &s, first_column_, pointer, &count_, word, &read_offset,
            &position, &run, nullptr, &status_, 1);
        if (resident == 0 && status_ == 0) {
            const I first = direction == 'F' ? s : I(s - run + 1);
            const I last = direction == 'F' ? I(s + run - 1) : s;
            const I zero = 0;
            double clock = 0;
            ksv::timer_quarven<I>(&clock);
            ksv::quarven_read_npanels_ooc<I>(
                &record_->panel_state, &stream, &count_, &first, &last, pointer, first_column_,
                static_cast<std::byte*>(window) + (read_offset - 1) * element_bytes, nullptr, &zero,
                &status_);
            ksv::timer_quarven<I>(&clock);
        }
        return position;
    }

    ooc_solver_record* record_;
    I count_;
    const I* first_column_;
    const int64_t* row_pointer_;
    const int64_t* column_pointer_;
    I* row_window_;
    std::byte* value_window_;
    const int64_t* u_pointer_ = nullptr;
    std::byte* u_window_ = nullptr;
    I status_ = 0;
    int64_t rows_at_ = 1, values_at_ = 1, u_at_ = 1;
};

/// L L^H X = B: the forward sweep L Y = B, the backward sweep L^H X = Y. With transposition code
/// 1, conj(L) L^T X = B: the same on conj(B), which the fused forward step has already taken.
template <Value T, Index I>
void blkslvs_ooc(const I* rhs_leading_dimension, const I* rhs_count,
                 const I* work_leading_dimension, const void*, const I* supernode_count,
                 const void*, const I* supernode_first_column, const int64_t* supernode_row_pointer,
                 I* row_index_window, const int64_t* factor_column_pointer, T* lower_factor_window,
                 const I* transposition_code, const void*, T* rhs_block, T* work_block, const void*,
                 const void*, const int64_t* solve_step, ooc_solver_record* record) {
    const I count = *supernode_count;
    if (count < 1) return;
    const int64_t nrhs = *rhs_count, ldb = *rhs_leading_dimension, ldw = *work_leading_dimension;
    PanelFetcher<I> fetcher(record, count, supernode_first_column, supernode_row_pointer,
                            factor_column_pointer, row_index_window, lower_factor_window);
    fetcher.initialise();

    const bool fused =
        (record->phase == 13 || record->phase == 23) && record->fused_forward_off == 0 && nrhs == 1;
    const bool forward = (*solve_step == 0 || *solve_step == 1) && !fused;
    const bool backward = *solve_step == 0 || *solve_step == 3;
    bool failed = fetcher.status() != 0;
    const bool conjugated = Complex<T> && *transposition_code == 1;
    const auto conjugate_block = [&] {
        for (int64_t c = 0; conjugated && c < nrhs; ++c) {
            conjugate_all(rhs_block + c * ldb, supernode_first_column[count] - 1);
        }
    };
    if (!fused) conjugate_block();

    const auto geometry = [&](I s) {
        const int64_t f = supernode_first_column[s - 1];
        const int64_t w = supernode_first_column[s] - f;
        const int64_t r = factor_column_pointer[f] - factor_column_pointer[f - 1];
        return std::array<int64_t, 3>{f, w, r};
    };
    const auto panel_of = [&](I s) {
        const auto [f, w, r] = geometry(s);
        const MatrixView<const T> values{lower_factor_window + fetcher.values_at() - 1, r, w, r};
        return LowerPanel<T, I>{values, row_index_window + fetcher.rows_at() - 1 + w};
    };
    for (I s = 1; forward && !failed && s <= count; ++s) {
        failed = !fetcher.fetch(s, 'F', sizeof(T));
        if (failed) break;
        const LowerPanel<T, I> panel = panel_of(s);
        const int64_t f = supernode_first_column[s - 1];
        forward_step(panel, {rhs_block + f - 1, panel.width(), nrhs, ldb}, rhs_block, ldb,
                     {work_block, panel.below(), nrhs, ldw});
    }
    for (I s = count; backward && !failed && s >= 1; --s) {
        failed = !fetcher.fetch(s, 'B', sizeof(T));
        if (failed) break;
        const LowerPanel<T, I> panel = panel_of(s);
        const int64_t f = supernode_first_column[s - 1];
        backward_step(panel, {rhs_block + f - 1, panel.width(), nrhs, ldb}, rhs_block, ldb,
                      {work_block, panel.below(), nrhs, ldw});
    }
    conjugate_block();
    // Every failure of the store is one of input or output, whatever its status.
    if (failed || fetcher.status() != 0) record->error_word = ksv_file_error;
}

/// x1 = D^-1 x1 for supernode `panel` with D in memory, as item 58 holds it: for Bunch-Kaufman two
/// values a column, the diagonal and the entry below it (a 2 x 2 block's where one begins), which
/// the block kernel reads as a diagonal block of leading dimension 1; otherwise one a column.
/// Where the form takes the Bunch-Kaufman blocks as conjugated, the supernode's part of D is
/// conjugated for the step and put back, as the window's blocks are.
template <Value T, Index I>
int diagonal_from_memory(const FactorView<T, I>& view, const Panel<I>& panel, T* d,
                         MatrixView<T> x) {
    if (view.form.kind == FactorKind::ldl_bunch_kaufman) {
        Panel<I> pairs = panel;
        pairs.height = 1;
        // Both values of each column but the last, whose second belongs to no block.
        T* const own = d + 2 * panel.start;
        const int64_t count = 2 * panel.width - 1;
        const bool flip = view.form.conjugate_below && !view.form.conjugate_block;
        if (flip) conjugate_all(own, count);
        const int status = diagonal_step(view, pairs, own, x);
        if (flip) conjugate_all(own, count);
        return status;
    }
    const MatrixView<T> own = x.row_block({panel.start, panel.start + panel.width});
    for (int64_t k = 0; k < own.rows; ++k) {
        const T divisor = conjugate_if(view.form.conjugate_block, d[panel.start + k]);
        for (int64_t j = 0; j < own.cols; ++j) own(k, j) /= divisor;
    }
    return 0;
}

/// L D L^T X = B for a real symmetric factor. The forward step leaves each supernode's rows in
/// pivoted order, where D and the backward step expect them; a step that runs alone puts them
/// back. D comes from memory (item 58), so that the diagonal step reads no panel; without it, D
/// is taken from each diagonal block in the window, just before the supernode's backward step.
template <Value T, Index I, bool Hermitian>
void blkldlslvs_ooc(ZUL_KSV_OOC_LDL_SOLVE_PARAMETERS(T)) {
    const I count = *supernode_count;
    if (count < 1) return;
    const int64_t nrhs = *rhs_count, ldb = *rhs_leading_dimension;
    PanelFetcher<I> fetcher(record, count, supernode_first_column, supernode_row_pointer,
                            factor_column_pointer, row_index_window, lower_factor_window);
    fetcher.initialise();

    const bool fused =
        (record->phase == 13 || record->phase == 23) && record->fused_forward_off == 0 && nrhs == 1;
    const SolveSteps steps(*solve_step);
    const Structure<I> structure{.supernode_first_column = supernode_first_column};
    const int64_t mode = Complex<T> ? *transposition_code : 0;
    const FactorView<T, I> view{structure, nullptr,
                                nullptr,   supernode_pivots,
                                nullptr,   ldl_form<T>(*pivoting_mode == 0, Hermitian, mode)};
    const MatrixView<T> x{rhs_block, supernode_first_column[count] - 1, nrhs, ldb};
    (void)work_leading_dimension;
    const Sweeps<T, I> sweeps{view, x, work_block};
    // With several columns the forward step takes the rows below as conjugated in the window.
    FactorView<T, I> forward_view = view;
    forward_view.form.conjugate_below &= nrhs == 1;
    const Sweeps<T, I> forward_sweeps{forward_view, x, work_block};
    bool failed = fetcher.status() != 0;
    int status = 0;
    const I item = item_column_pivot_values;
    OocCoreItems* const cell = record->core_structure;
    T* const d_values = static_cast<T*>(ksv::get_from_c_structure<T, I>(&item, &cell));

    const auto fetched = [&](I s, char direction) {
        failed = failed || !fetcher.fetch(s, direction, sizeof(T));
        if (failed) return std::pair<Panel<I>, PanelValues<T>>{};
        const int64_t f = supernode_first_column[s - 1];
        const int64_t w = supernode_first_column[s] - f;
        const int64_t r = factor_column_pointer[f] - factor_column_pointer[f - 1];
        return std::pair{panel_in_window(f, w, r, row_index_window + fetcher.rows_at() - 1),
                         PanelValues<T>{lower_factor_window + fetcher.values_at() - 1, nullptr}};
    };
    for (I s = 1; steps.forward && !fused && !failed && status == 0 && s <= count; ++s) {
        const auto [panel, values] = fetched(s, 'F');
        if (failed) break;
        const ConjugatedInWindow<T, I> conjugated(view.form, panel, values.l, nrhs > 1);
        status = forward_sweeps.forward_step(panel, values);
    }
    // The core's pass takes one column of real values; complex values take the same pass typed.
    const auto reorder = [&](bool preceding, bool following) {
        if (failed || status != 0) return;
        if constexpr (Real<T>) {
            const I before = preceding, after = following;
            for (int64_t c = 0; c < nrhs; ++c) {
                ksv::fdb_permutations<T, I>(pivoting_mode, &before, &after, &count,
                                            supernode_first_column, supernode_pivots, &x(0, c));
            }
        } else {
            pivot_pass(structure, supernode_pivots, preceding, following, count, x);
        }
    };
    reorder(steps.forward, steps.diagonal);
    for (I s = 1; steps.diagonal && !steps.backward && !failed && status == 0 && s <= count; ++s) {
        if (d_values) {
            const int64_t f = supernode_first_column[s - 1];
            const Panel<I> panel = panel_in_window<I>(f, supernode_first_column[s] - f, 1, nullptr);
            status = diagonal_from_memory(view, panel, d_values, x);
            continue;
        }
        const auto [panel, values] = fetched(s, 'F');
        if (failed) break;
        const ConjugatedInWindow<T, I> conjugated(view.form, panel, values.l, false);
        status = diagonal_step(view, panel, values.l, x);
    }
    reorder(steps.diagonal, steps.backward);
    for (I s = count; steps.backward && !failed && status == 0 && s >= 1; --s) {
        const auto [panel, values] = fetched(s, 'B');
        if (failed) break;
        const ConjugatedInWindow<T, I> conjugated(view.form, panel, values.l, false);
        if (steps.diagonal) {
            status = d_values ? diagonal_from_memory(view, panel, d_values, x)
                              : diagonal_step(view, panel, values.l, x);
        }
        if (status == 0) status = sweeps.backward_step(panel, values);
    }
    if (failed || fetcher.status() != 0) record->error_word = ksv_file_error;
    if (status != 0 && record->error_word == 0) record->error_word = ksv_numerical_failure;
}

/// P A Q^T = L U: the forward sweep with L (or U^T), the backward one with U (or L^T), each
/// supernode's own rows pivoted on the way forward and put back on the way back.
template <Value T, Index I>
void blkslv_ooc(ZUL_KSV_OOC_LU_UNSYM_SOLVE_PARAMETERS(T)) {
    const I count = *supernode_count;
    if (count < 1) return;
    (void)work_leading_dimension;
    const int64_t nrhs = *rhs_count, ldb = *rhs_leading_dimension;
    PanelFetcher<I> fetcher(record, count, supernode_first_column, supernode_row_pointer,
                            factor_column_pointer, row_index_window, lower_factor_window);
    fetcher.add_u(factor_u_column_pointer, upper_factor_window);
    fetcher.initialise();

    const bool fused =
        (record->phase == 13 || record->phase == 23) && record->fused_forward_off == 0 && nrhs == 1;
    const SolveSteps steps(*solve_step);
    const Structure<I> structure{.unsymmetric = true,
                                 .supernode_first_column = supernode_first_column};
    const FactorView<T, I> view{structure,
                                nullptr,
                                nullptr,
                                supernode_pivots,
                                supernode_column_pivots,
                                lu_form<T>(*transposition_code)};
    FactorView<T, I> forward_view = view;
    forward_view.form.conjugate_below &= nrhs == 1;
    const MatrixView<T> x{rhs_block, supernode_first_column[count] - 1, nrhs, ldb};
    const Sweeps<T, I> sweeps{view, x, work_block}, forward_sweeps{forward_view, x, work_block};
    bool failed = fetcher.status() != 0;
    int status = 0;
    const auto panel_of = [&](I s) {
        const int64_t f = supernode_first_column[s - 1];
        const int64_t w = supernode_first_column[s] - f;
        const int64_t r = factor_column_pointer[f] - factor_column_pointer[f - 1];
        return panel_in_window(f, w, r, row_index_window + fetcher.rows_at() - 1);
    };
    for (I s = 1; steps.forward && !fused && !failed && status == 0 && s <= count; ++s) {
        failed = !fetcher.fetch(s, 'F', sizeof(T));
        if (failed) break;
        const Panel<I> panel = panel_of(s);
        const PanelValues<T> values{lower_factor_window + fetcher.values_at() - 1,
                                    upper_factor_window + fetcher.u_at() - 1};
        const ConjugatedInWindow<T, I> conjugated(view.form, panel, values.l, nrhs > 1, values.u);
        status = forward_sweeps.forward_step(panel, values);
    }
    for (I s = count; steps.backward && !failed && status == 0 && s >= 1; --s) {
        failed = !fetcher.fetch(s, 'B', sizeof(T));
        if (failed) break;
        const Panel<I> panel = panel_of(s);
        const PanelValues<T> values{lower_factor_window + fetcher.values_at() - 1,
                                    upper_factor_window + fetcher.u_at() - 1};
        const ConjugatedInWindow<T, I> conjugated(view.form, panel, values.l, false, values.u);
        status = sweeps.backward_step(panel, values);
    }
    if (failed || fetcher.status() != 0) record->error_word = ksv_file_error;
}

/// With interchanges of rows only, the columns of each block keep their order.
template <Value T, Index I>
void blkslv_partial_ooc(ZUL_KSV_OOC_LU_SOLVE_PARAMETERS(T)) {
    const I count = *supernode_count;
    if (count < 1) return;
    const int64_t n = supernode_first_column[count] - 1;
    Buffer<I> identity(n);
    if (!identity) {
        record->error_word = ksv_no_memory;
        return;
    }
    for (I s = 1; s <= count; ++s) {
        for (I c = supernode_first_column[s - 1]; c < supernode_first_column[s]; ++c) {
            identity[c - 1] = c - supernode_first_column[s - 1] + 1;
        }
    }
    blkslv_ooc<T, I>(rhs_leading_dimension, rhs_count, work_leading_dimension, nullptr,
                     supernode_count, nullptr, supernode_first_column, supernode_row_pointer,
                     row_index_window, factor_column_pointer, lower_factor_window,
                     factor_u_column_pointer, upper_factor_window, transposition_code,
                     supernode_pivots, identity.data(), rhs_block, work_block, nullptr, nullptr,
                     solve_step, record);
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(blkslv_ooc_quarven, blkslv_partial_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_blkslv_ooc_quarven, blkslv_partial_ooc<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(blkslv_unsym_ooc_quarven, blkslv_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_blkslv_unsym_ooc_quarven, blkslv_ooc<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(blkldlslvs_ooc_quarven, blkldlslvs_ooc<T, I, false>)
ZUL_KSV_EXPORT_BY_BUILD(c_blkslvs_ooc_quarven, blkldlslvs_ooc<std::complex<T>, I, false>)
ZUL_KSV_EXPORT_BY_BUILD(ch_blkldlslvs_ooc_quarven, blkldlslvs_ooc<std::complex<T>, I, true>)
ZUL_KSV_EXPORT_BY_BUILD(blkslvs_ooc_quarven, blkslvs_ooc<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(ch_blkslvs_ooc_quarven, blkslvs_ooc<std::complex<T>, I>)

}  // namespace zul::solver
