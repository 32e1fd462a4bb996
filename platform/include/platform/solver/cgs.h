// The conjugate-gradient-squared iteration on M^-1 A x = c, with the stored factor as M. Its steps,
// its product and its complex driver are the library's; the real driver is the core's.
#pragma once

#include "platform/solver/core_routines.h"
#include "platform/solver/solve_routines.h"

// clang-format off

/// The twelve and the seven arguments that a driver hands on to the preconditioner. The core's
/// reads only the first: the solver's record.
#define ZUL_KSV_CGS_HEAD(X) X(h0), X(h1), X(h2), X(h3), X(h4), X(h5), X(h6), X(h7), X(h8), X(h9), X(h10), X(h11)
#define ZUL_KSV_CGS_TAIL(X) X(t0), X(t1), X(t2), X(t3), X(t4), X(t5), X(t6)
#define ZUL_KSV_OPAQUE(name) [[maybe_unused]] void* name

/// The matrix is one-based CSR. `x` holds c on entry. `work_length` counts reals, and must be
/// exactly cgs_work_length. `error` receives a CgsOutcome.
#define ZUL_KSV_CGS_PARAMETERS                                                                    \
    /*  1 */ const I* n, const I* nrhs, const T* values, const I* row_pointer, const I* columns,  \
    /*  6 */ T* shadow, T* x, ZUL_KSV_CGS_HEAD(ZUL_KSV_OPAQUE),                                   \
    /* 20 */ I* error, int64_t* control, const double* ksv_real_parameters, void* middle,         \
    /* 24 */ real_t<T>* cgs_workspace, const I* work_length, I* iteration, const I* copy_switch,  \
    /* 28 */ ZUL_KSV_CGS_TAIL(ZUL_KSV_OPAQUE)

/// Leaves its status in word_error.
#define ZUL_KSV_PRECONDITIONER_PARAMETERS                                                         \
    const I* nrhs, void* out, void* in, ZUL_KSV_CGS_HEAD(ZUL_KSV_OPAQUE), const double*,          \
    int64_t* control, void*, ZUL_KSV_CGS_TAIL(ZUL_KSV_OPAQUE), I

// clang-format on

namespace zul::solver {

/// The values that each right-hand side keeps between the steps.
template <Value T>
struct cgs_scalars {
    T rho, previous_rho, beta, alpha, last_beta, last_alpha, sigma;
};

enum CgsOutcome : int {
    cgs_fine = 0,
    cgs_rho_jumped = 1,
    cgs_beta_vanished = 2,
    cgs_sigma_vanished = 3,
    cgs_alpha_vanished = 4,
    cgs_diverged = -1,
    cgs_stagnated = -2,
    cgs_out_of_iterations = -3,
    cgs_wrong_work_length = -4,
};

/// What a driver leaves in word_error. A work array of the wrong length, or memory refused for the
/// best iterates, leaves -2.
enum CgsStatus : int { cgs_bad_workspace = -2, cgs_no_memory = -2, cgs_preconditioner_failed = -3 };

inline constexpr int cgs_tolerance_entry = 12;  ///< Of ksv_real_parameters.

constexpr int64_t cgs_work_length(int64_t n, int64_t nrhs, const int64_t* control) {
    return control[word_reals_per_value] * nrhs * (5 * n + 9 + 2 * control[word_thread_count]);
}

}  // namespace zul::solver

namespace zul::solver::ksv {

template <Value T, Index I>
using CgsStep = void(const I* nrhs, const I* n, T* r, T* x, T* q, T* p, T* v, const T* shadow,
                     I* error, I* iteration, cgs_scalars<T>* scalars);
ZUL_KSV_BY_VALUE(cgs_start, cgs_i, c_cgs_i, CgsStep<T, I>)
ZUL_KSV_BY_VALUE(cgs_first_half, cgs_a, c_cgs_a, CgsStep<T, I>)
ZUL_KSV_BY_VALUE(cgs_second_half, cgs_b, c_cgs_b, CgsStep<T, I>)
ZUL_KSV_BY_VALUE(pre_cgs, pre_cgs_quarven, c_pre_cgs_quarven, void(ZUL_KSV_CGS_PARAMETERS))

/// Y = op(A) X for one-based CSR or BSR. Blocks lie by rows if `index_form` is 1, else by columns.
/// A positive options[2] takes the block product for one column too.
ZUL_KSV_BY_VALUE(amuxy, amuxy_quarven, c_amuxy_quarven,
                 void(const I* mode, const I* n, const I* nrhs, const I* type, const I* index_form,
                      const I* options, const I* row_pointer, const I* columns, const T* values,
                      const T* x, T* y, void* work, const I* block_size))

// ---- The core's services ----

ZUL_KSV_BY_BUILD(solve_quarven, void(ZUL_KSV_PRECONDITIONER_PARAMETERS))
/// Prints an iteration's number and measure at message level 1.
ZUL_KSV_BY_BUILD(wr_test_cgs, void(const char* format, const I* count, const R* values,
                                   const I* message_level, I format_length))
ZUL_KSV_BY_VALUE(clear_vector, pvclrr, cclrr, void(const I* count, T* x))
ZUL_KSV_BY_BUILD(cmovxy, void(const I* count, const std::complex<R>* from, std::complex<R>* to))
ZUL_KSV_HANDLE(copy_vector, pvmovxy, cmovxy)
/// The squared norm.
ZUL_KSV_BY_BUILD(cnorm2, R(const I* n, const std::complex<R>* x))
/// The sum of x conj(y).
ZUL_KSV_BY_BUILD(zscap1, void(std::complex<R>* result, const I* n, const std::complex<R>* x,
                              const std::complex<R>* y))
ZUL_KSV_BY_BUILD(pdscap1, R(const I* n, const R* x, const R* y))

}  // namespace zul::solver::ksv

namespace zul::solver {

template <Value T, Index I>
real_t<T> squared_norm(I n, const T* x) {
    if constexpr (Complex<T>) {
        return ksv::cnorm2<T, I>(&n, x);
    } else {
        return ksv::pdscap1<T, I>(&n, x, x);
    }
}

/// The largest correction, relative to its right-hand side; NaN if any is.
template <Value T, Index I>
real_t<T> cgs_measure(I n, I nrhs, const T* w, const real_t<T>* rhs_norms) {
    real_t<T> largest = 0;
    for (int64_t j = 0; j < nrhs; ++j) {
        const real_t<T> size = squared_norm(n, w + j * n);
        const real_t<T> quotient = size == 0 ? 0 : size / rhs_norms[j];
        if (quotient > largest || std::isnan(quotient)) largest = quotient;
    }
    return std::sqrt(largest);
}

/// The iterate of each column whose residual was the smallest so far, which a run that does not
/// converge hands back. It starts at x = 0, whose residual is the right-hand side.
template <Value T, Index I>
class BestIterates {
public:
    BestIterates(I n, I nrhs)
        : n_(n), x_(Buffer<T>::filled(int64_t{n} * nrhs, T(0))), sizes_(Buffer<real_t<T>>(nrhs)) {}
    explicit operator bool() const { return x_ && sizes_; }

    /// The squared norms of the right-hand sides.
    void start(const real_t<T>* rhs_norms) { std::copy_n(rhs_norms, sizes_.size(), sizes_.data()); }

    /// After an update of x and of its residual r.
    void offer(const T* x, const T* r) {
        for (int64_t j = 0; j < sizes_.size(); ++j) {
            const real_t<T> size = squared_norm(n_, r + j * n_);
            if (!(size < sizes_[j])) continue;
            sizes_[j] = size;
            std::copy_n(x + j * n_, n_, x_.data() + j * n_);
        }
    }

    void restore(T* x) const { std::copy_n(x_.data(), x_.size(), x); }

private:
    I n_;
    Buffer<T> x_;
    Buffer<real_t<T>> sizes_;
};

/// Both drivers. A run that meets the tolerance ends with the x that `accepts` takes, else as one
/// that diverged, with the best x it saw: the measure is the size of the last correction, which
/// can be small while x is far off.
template <Value T, Index I, class Accepts>
void run_checked_cgs(ZUL_KSV_CGS_PARAMETERS, const Accepts& accepts) {
    using R = real_t<T>;
    const auto fail = [&](I outcome, int64_t status = 0) {
        *error = outcome;
        control[word_error] = status;
        control[word_failure_flag] = 1;
    };
    if (*work_length != cgs_work_length(*n, *nrhs, control)) {
        return fail(cgs_wrong_work_length, cgs_bad_workspace);
    }
    BestIterates<T, I> best(*n, *nrhs);
    if (!best) return fail(cgs_fine, cgs_no_memory);

    const I length = *n * *nrhs;
    T* const r = reinterpret_cast<T*>(cgs_workspace);
    T *const t = r + length, *const p = t + length, *const q = p + length, *const v = q + length;
    auto* const scalars = reinterpret_cast<cgs_scalars<T>*>(v + length);
    R* const rhs_norms = reinterpret_cast<R*>(scalars + *nrhs);
    std::fill(reinterpret_cast<R*>(t), cgs_workspace + *work_length, R(0));
    ksv::copy_vector<T, I>(&length, x, r);
    for (int64_t j = 0; j < *nrhs; ++j) rhs_norms[j] = squared_norm(*n, r + j * *n);
    ksv::clear_vector<T, I>(&length, x);
    best.start(rhs_norms);
    // A run that does not converge ends with the best x it saw.
    const auto fail_with_best = [&](I outcome, int64_t status = 0) {
        best.restore(x);
        fail(outcome, status);
    };

    const auto step = [&](ksv::CgsStep<T, I>* routine) {
        routine(nrhs, n, r, x, q, p, v, shadow, error, iteration, scalars);
        return *error == cgs_fine;
    };
    const I level = control[word_message_level], h = control[word_thread_count];
    // v = M^-1 A from
    const auto apply = [&](const T* from) {
        const I mode = control[word_transposition], type[] = {I(control[word_matrix_type]), level};
        const I index_form[] = {0, 1}, options[] = {h, 100 * h, 0}, block_size = 1;
        ksv::amuxy<T, I>(&mode, n, nrhs, type, index_form, options, row_pointer, columns, values,
                         from, t, reinterpret_cast<T*>(rhs_norms) + *nrhs, &block_size);
        ksv::solve_quarven<T, I>(nrhs, v, t, ZUL_KSV_CGS_HEAD(), ksv_real_parameters, control,
                                 middle, ZUL_KSV_CGS_TAIL(), 1024);
        return control[word_error] == 0;
    };

    const R tolerance = ksv_real_parameters[cgs_tolerance_entry];
    R smallest = 1e30;
    for (step(ksv::cgs_start<T, I>);;) {
        if (!step(ksv::cgs_first_half<T, I>)) return fail_with_best(*error);
        if (!apply(p)) return fail_with_best(cgs_fine, cgs_preconditioner_failed);
        if (!step(ksv::cgs_second_half<T, I>)) return fail_with_best(*error);

        const R measure = cgs_measure(*n, *nrhs, v, rhs_norms);
        const R line[] = {R(*iteration), measure};
        const I line_values = 2;
        ksv::wr_test_cgs<T, I>("(' cgs-iteration:',f3.0,e12.3)", &line_values, line, &level, 30);
        if (tolerance > measure) {
            if (!accepts(static_cast<const T*>(x))) return fail_with_best(cgs_diverged);
            break;
        }

        if (!apply(v)) return fail_with_best(cgs_fine, cgs_preconditioner_failed);
        for (int64_t i = 0; i < length; ++i) r[i] -= v[i];
        best.offer(x, r);
        if (!(measure <= R(control[word_divergence_limit]))) return fail_with_best(cgs_diverged);
        smallest = std::min(smallest, measure);
        if (*iteration >= control[word_stagnation_start] && smallest > std::sqrt(tolerance)) {
            return fail_with_best(cgs_stagnated);
        }
        if (*iteration >= control[word_iteration_limit]) {
            return fail_with_best(cgs_out_of_iterations);
        }
    }
    if (*copy_switch != 0) ksv::copy_vector<T, I>(&length, x, shadow);
}

template <Value T, Index I>
void run_cgs(ZUL_KSV_CGS_PARAMETERS) {
#define ZUL_KSV_NAME(name) name
    run_checked_cgs<T, I>(n, nrhs, values, row_pointer, columns, shadow, x,
                          ZUL_KSV_CGS_HEAD(ZUL_KSV_NAME), error, control, ksv_real_parameters,
                          middle, cgs_workspace, work_length, iteration, copy_switch,
                          ZUL_KSV_CGS_TAIL(ZUL_KSV_NAME), [](const T*) { return true; });
#undef ZUL_KSV_NAME
}

}  // namespace zul::solver
