// The solve-only driver: a whole solve on the data record, share by share of its columns.
#include "platform/solver/drivers.h"
#include "platform/solver/record_solve.h"
#include "solver/row_map.h"

namespace zul::solver {
namespace {

// The two sweeps for one solve form. Both pointers stay null when no form matches, and
// solve_shares turns that into ksv_bad_input.
template <Value T, Index I>
struct Kernels {
    ksv::ForwardKernel<T, I>* forward = nullptr;
    ksv::BackwardKernel<T, I>* backward = nullptr;
};

// Finds the pair by testing `wanted` against each form of the list in turn. The first match
// returns, and no match leaves an empty pair.
template <Value T, Index I>
Kernels<T, I> choose_kernels(SolveForm wanted, bool parallel) {
// The `if constexpr` drops the forms whose value type is not T, so their kernels are not named for
// it. `flavour` is pasted into the kernel names, which is why the runtime flag needs two
// expansions of the list.
#define ZUL_CHOOSE(family, suffix, value, form, flavour)                                   \
    if constexpr (std::same_as<T, value##_value<real_t<T>>>) {                             \
        if (wanted == form) {                                                              \
            return {ksv::ksv_##family##_fwd_ker##suffix##_##flavour##_nrhs_##value<T, I>,  \
                    ksv::ksv_##family##_bwd_ker##suffix##_##flavour##_nrhs_##value<T, I>}; \
        }                                                                                  \
    }
    if (parallel) {
        ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, par)
    } else {
        ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_CHOOSE, seq)
    }
#undef ZUL_CHOOSE
    return {};
}

// Solves the columns in shares, one share after another: gather into factor order, forward,
// diagonal, backward, and scatter back. The first error ends the loop, with earlier shares already
// finished in `solution`.
template <Value T, Index I>
I solve_shares(ksv_data_record<I>& record, const I* parameters, bool parallel, T* solution,
               const T* rhs) {
    const int64_t type = record.internal_parameters[word_matrix_type];
    const SolveForm form = solve_form(type, kernel_option_of(parameters[entry_pivoting]),
                                      mode_of(parameters[entry_transposition]));
    const Kernels<T, I> kernels = choose_kernels<T, I>(form, parallel);
    // Tested before factor_view, which dereferences the current factor.
    if (!is_matrix_type(type) || !kernels.forward || !record.current_factor) return ksv_bad_input;

    const int64_t n = record.n, nrhs = std::max<I>(record.nrhs, 0);
    const int64_t work_rows = record.internal_parameters[word_work_rows];
    // One allocation serves all columns, `work_rows` entries for each. A share starting at column
    // `first` works from offset first * work_rows.
    const Buffer<T> work(nrhs * work_rows, 128);
    if (!work) return ksv_no_memory;
    I threads = 1;
    ksv::ksv_get_num_threads<I>(&threads);
    // No more shares than columns: 8 threads and 3 columns give 3 shares. Without columns there
    // are no shares and the loop does not run.
    const int64_t shares = std::min<int64_t>(std::max<I>(threads, 1), nrhs);
    const FactorView<T, I> factor = factor_view<T>(record.analysis, *record.current_factor, form);
    const DriverRowMaps<T, I> maps(record, form.transposed);

    record.kernel_error = 0;
    for (int64_t share = 0; share < shares; ++share) {
        const Slice columns = spread_split(nrhs, shares, share);
        const int64_t first = columns.begin;
        const MatrixView<T> x{solution + first * n, n, columns.size(), n};
        T* const own_work = work.data() + first * work_rows;
        // From here on the solve runs inside the caller's `solution`; `rhs` is only read.
        for (int64_t j = 0; j < x.cols; ++j) maps.in.gather(rhs + (first + j) * n, &x(0, j));

        // A reference to the record's own word, so what a kernel writes there through `&record`
        // shows in the tests below. It is one word for all shares, which relies on their running
        // in sequence.
        I& error = record.kernel_error;
        // The same block is passed for both vector arguments, so the sweep works in place.
        kernels.forward(1, record.nsuper, 0, 1, own_work, x.data, x.data, &record, x.cols);
        if (!error) error = diagonal_sweep(factor, {1, record.nsuper}, x);
        if (!error) kernels.backward(1, record.nsuper, own_work, x.data, &record, x.cols);
        if (error) return error;

        for (int64_t j = 0; j < x.cols; ++j) {
            maps.out.scatter_in_place(&x(0, j), record.template partial_sum_buffers<T>());
        }
    }
    return ksv_success;
}

// The template flag only picks the kernel flavour. The number of shares follows
// ksv_get_num_threads in both builds.
template <Value T, Index I, bool parallel>
void slv_nrhs(const I* matrix_number, const I*, I* parameters, const I*, const I*, const T*,
              const real_t<T>*, const I*, T* solution, const T* rhs, ksv_driver_context<I>* context,
              const I* message_level, I* error) {
    const double start = *message_level == 1 ? zul_serv_dsecnd() : 0;
    ksv_data_record<I>& record = *context->data_record;
    // Has to come before solve_shares, which reads the record's current factor.
    record.select_factor(*matrix_number, parameters);
    record.fct_slv_entered = 0;
    *error = solve_shares(record, parameters, parallel, solution, rhs);
    if (*message_level == 1) {
        zul_serv_printf_s("\n\nForward and Backward substitution time : %1.7f sec",
                          zul_serv_dsecnd() - start);
    }
}

}  // namespace

// zul_ksv_[lp64_][sp_]ksv_slv_nrhs_{par,seq}_{real,cmplx}
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_nrhs_par, slv_nrhs<T, I, true>)
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_nrhs_seq, slv_nrhs<T, I, false>)

}  // namespace zul::solver
