// The steps and the matrix product of the conjugate-gradient-squared iteration.
#include "platform/solver/cgs.h"

#include "solver/matrix_product.h"

namespace zul::solver {
namespace {

// The limits that tell a breakdown. They are compared in double for each value type: a magnitude
// of 1e30 times 1e15 would overflow in float, but is 1e45 here.
constexpr double largest_ratio = 1e15;
// Lies below the smallest positive float, about 1.4e-45, so in single precision only a beta of
// zero falls under it.
constexpr double smallest_beta = 1e-45;
constexpr double smallest_alpha = 1e-10;

template <Value T>
double magnitude(T x) {
    return std::abs(complex_double(x));
}

/// One right-hand side's vectors.
template <Value T, Index I>
struct Column {
    I n;
    T *r, *x, *q, *p, *v;
    const T* shadow;
    // Carries rho, beta and the rest from one half to the next, since half_step builds a new
    // Column for each call.
    cgs_scalars<T>& s;

    /// p = r + beta (2 q + beta p)
    I first_half(bool first_iteration) const {
        s.rho = with_shadow(r);
        // There is no earlier direction yet, so p is just r. Beta takes the value of rho, which
        // does no harm in second_half because start has cleared q.
        if (first_iteration) {
            s.beta = s.rho;
            ksv::copy_vector<T, I>(&n, r, p);
            return cgs_fine;
        }
        // Also keeps a zero previous_rho from the division below: a nonzero rho then exceeds the
        // limit of 0 and returns here, and a zero rho gives beta = 0 without dividing.
        if (magnitude(s.rho) > magnitude(s.previous_rho) * largest_ratio) {
            return finish_or(cgs_rho_jumped);
        }
        s.beta = s.rho == T(0) ? T(0) : s.rho / s.previous_rho;
        if (magnitude(s.beta) < smallest_beta) return finish_or(cgs_beta_vanished);
        for (int64_t i = 0; i < n; ++i) p[i] = r[i] + s.beta * (T(2) * q[i] + s.beta * p[i]);
        return cgs_fine;
    }

    /// Adds the step's correction to x, and leaves it in v.
    I second_half(bool first_iteration) const {
        // v must hold the product with the p of first_half by now; the loop below overwrites it.
        s.sigma = with_shadow(v);
        // A column that finish_or has cleared has rho = 0 and sigma = 0, and must leave before 0 /
        // 0 is formed.
        if (s.rho == T(0) && finish_or(cgs_alpha_vanished) == cgs_fine) return cgs_fine;
        if (!first_iteration && magnitude(s.rho) > magnitude(s.sigma) * largest_ratio) {
            return finish_or(cgs_sigma_vanished);
        }
        const T alpha = s.alpha = s.rho / s.sigma, beta = s.beta;
        if (!first_iteration && magnitude(alpha) < smallest_alpha) {
            return finish_or(cgs_alpha_vanished);
        }
        // Moves on only once the step is certain; a column that finishes early keeps its old
        // value.
        s.previous_rho = s.rho;
        for (int64_t i = 0; i < n; ++i) {
            // Both u and step are taken before v and q are overwritten. With r = 1, beta = 0.5, q
            // = 2, alpha = 0.1 and v = 3, u is 2 and step 0.3, so v becomes 0.1 * 3.7 = 0.37 and q
            // becomes 1.7. The residual r is not updated here.
            const T u = r[i] + beta * q[i], step = alpha * v[i];
            v[i] = alpha * (T(2) * u - step);
            x[i] += v[i];
            q[i] = u - step;
        }
        s.last_beta = beta;
        s.last_alpha = alpha;
        return cgs_fine;
    }

private:
    T with_shadow(const T* y) const {
        if constexpr (Complex<T>) {
            T result;
            ksv::zscap1<T, I>(&result, &n, y, shadow);
            return result;
        } else {
            return ksv::pdscap1<T, I>(&n, y, shadow);
        }
    }

    /// A column whose residual is down to rounding is solved, not broken down: its vectors are
    /// cleared, so that it makes no further correction while the others go on.
    I finish_or(CgsOutcome breakdown) const {
        // Compares squares, so no root is needed. The negated test makes a NaN norm count as a
        // breakdown, and a residual of zero passes even when shadow is zero.
        if (!(squared_norm(n, r) <= abs2(8 * epsilon<T>) * squared_norm(n, shadow))) {
            return breakdown;
        }
        // x is left out, as it holds the solution.
        for (T* vector : {r, q, p, v}) ksv::clear_vector<T, I>(&n, vector);
        s.rho = 0;
        return cgs_fine;
    }
};

template <Value T, Index I>
void start(const I* nrhs, const I* n, T*, T*, T* q, T* p, T*, const T*, I* error, I* iteration,
           cgs_scalars<T>* scalars) {
    *error = *iteration = 0;
    for (int64_t j = 0; j < *nrhs; ++j) {
        ksv::clear_vector<T, I>(n, q + j * *n);
        ksv::clear_vector<T, I>(n, p + j * *n);
        scalars[j].previous_rho = 1;
    }
}

template <Value T, Index I, bool is_first_half>
void half_step(const I* nrhs, const I* n, T* r, T* x, T* q, T* p, T* v, const T* shadow, I* error,
               I* iteration, cgs_scalars<T>* scalars) {
    *error = cgs_fine;
    *iteration += is_first_half;
    // The first breakdown ends the loop, so later columns do not take this half step. The 64-bit
    // offset does not overflow where n times nrhs exceeds a 32-bit index.
    for (int64_t j = 0, at = 0; j < *nrhs && *error == cgs_fine; ++j, at += *n) {
        const Column<T, I> column{*n,     r + at, x + at,      q + at,
                                  p + at, v + at, shadow + at, scalars[j]};
        // Only the first half raises the count, so both halves of an iteration see the same
        // number.
        const bool first = *iteration <= 1;
        *error = is_first_half ? column.first_half(first) : column.second_half(first);
    }
}

template <Value T, Index I>
void amuxy(const I* mode, const I* n, const I* nrhs, const I* any_type, const I* index_form,
           const I* options, const I* row_pointer, const I* columns, const T* values, const T* x,
           T* y, void*, const I* block_size) {
    const I general = Real<T> ? real_unsymmetric : complex_unsymmetric;
    const I type = *any_type % 2 != 0 ? general : *any_type;
    const bool as_block = *nrhs != 1 || options[2] > 0;
    if (*block_size < 2) {
        return multiply_csr(type, *mode, *n, row_pointer, columns, values, *nrhs, as_block, x, y);
    }

    // The descriptor carries base and layout apart, so the caller's indices need no shifting.
    const bool by_rows = *index_form == 1;
    const spblas::Descriptor descriptor = product_descriptor(type, 1, by_rows);
    const spblas::Blocked<T, I> a{*n,      *n,          *block_size,    values,
                                  columns, row_pointer, row_pointer + 1};
    const Op op = product_op(type, *mode);
    // The length of one right-hand side in scalars, and so the stride between them: 1000 block
    // rows of size 3 give 3000.
    const I rows = *n * *block_size;
    if (as_block && !by_rows) return spblas::mm(op, descriptor, 1, a, *nrhs, x, rows, 0, y, rows);
    for (int64_t j = 0; j < *nrhs; ++j)
        spblas::mv(op, descriptor, 1, a, x + j * rows, 0, y + j * rows);
}

}  // namespace

// zul_ksv_[lp64_][sp_][c_]{cgs_i,cgs_a,cgs_b,amuxy_quarven}, and ...c_pre_cgs_quarven
ZUL_KSV_EXPORT_BY_VALUE(cgs_i, c_cgs_i, start<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(cgs_a, c_cgs_a, half_step<T, I, true>)
ZUL_KSV_EXPORT_BY_VALUE(cgs_b, c_cgs_b, half_step<T, I, false>)
ZUL_KSV_EXPORT_BY_VALUE(amuxy_quarven, c_amuxy_quarven, amuxy<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_pre_cgs_quarven, run_cgs<std::complex<T>, I>)

}  // namespace zul::solver
