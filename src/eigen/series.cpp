// Chebyshev series of a spectrum: the one three-term recurrence over blocks that the moments and
// the polynomial filter share, the moments, and the count function with its grid and crossings.
#include "eigen/series.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dispatch/call.h"
#include "eigen/chebyshev.h"
#include "eigen/services.h"
#include "platform/lapack.h"
#include "support/buffer.h"
#include "zul/domains.h"

namespace zul::eigen {
namespace {

// The constants of the count function, as the counts have always used them.
constexpr double half_pi = 1.57079632675, pi = 3.1415926535, two_pi = 6.283185307;
// The distribution code larnv takes for normal numbers of mean 0 and variance 1.
constexpr int64_t normal_distribution = 3;

/// The angle of a point: arccos of its scaled place, less a quarter turn.
double angle(double x, double c, double r) {
    // Falls from about a quarter turn at x = c - r through 0 at c to minus a quarter turn at c +
    // r. Outside that range acos gives NaN, which passes into the count.
    return (std::acos((x - c) / r) / two_pi - 0.25) * two_pi;
}

/// The count function's value at x, summed in the value type.
template <Real T>
T count_at(double x, double c, double r, int64_t count, const T* gamma) {
    // Pair j of gamma holds the cosine and the sine coefficient of frequency j. Terms are computed
    // in double and rounded to T before they are added.
    const double phi = angle(x, c, r);
    T sum = 0;
    for (int64_t j = 0; j < count; ++j) {
        sum += T(double(gamma[2 * j]) * std::cos(double(j) * phi) +
                 double(gamma[2 * j + 1]) * std::sin(double(j) * phi));
    }
    return sum;
}

}  // namespace

// Turns moments into the coefficient pairs that count_at sums. `gamma` needs 2 * count values; a
// count below 1 succeeds and writes none. For a letter other than 'L' or 'S' just the first pair
// is written.
template <Real T, Index I>
I cheb_exp_coeff(I count, const T* mu, T* gamma, I damping, const char* which) {
    Buffer<T> scratch(2 * std::max<int64_t>(count, 1), 128);
    if (!scratch) return count_failed;
    if (count < 1) return count_success;
    const char w = which ? *which : '\0';
    // The window that counts is a quarter turn wide out of the half turn that the angles span,
    // hence half of mu[0].
    scratch[0] = T(0.5 * double(mu[0]));
    scratch[1] = 0;
    for (int64_t j = 1; j < count && (w == 'L' || w == 'S'); ++j) {
        // With t the arccos of the scaled point, pair j of 'L' sums to mu[j] * 2 / (pi * j) *
        // (sin(j * t) - sin(j * (t - pi / 2))): a window a quarter turn wide ending at t. For 'S'
        // the window starts at t instead. For 'L' and j = 1, theta is a quarter turn and d about
        // 0.637, so re is 0.637 and im -0.637.
        const double theta = double(j) * half_pi, d = 4.0 / (double(j) * two_pi);
        const double re = w == 'L' ? std::sin(theta) * d : std::sin(theta) * -d;
        const double im =
            w == 'L' ? (std::cos(theta) - 1) * d : (std::cos(double(j) * pi) - std::cos(theta)) * d;
        scratch[2 * j] = T(double(mu[j]) * double(T(re)));
        scratch[2 * j + 1] = T(double(mu[j]) * double(T(im)));
    }
    const int64_t written = w == 'L' || w == 'S' ? count : 1;
    if (damping == 1) {
        // Jackson's damping of the truncated series.
        const double m = double(count) + 2, a = pi / m;
        // The factor is 1 at j = 0, so the mean is kept, and it shrinks with j to calm the ripples
        // of a cut-off series. With count = 2, m = 4 and a = pi / 4, so the pair at j = 1 is
        // scaled by 0.5 / 0.7071, about 0.707.
        for (int64_t j = 0; j < written; ++j) {
            const double g = std::sin(double(j) * a) * std::cos(a) / m +
                             std::cos(double(j) * a) * std::sin(a) * (1 - double(j) / m);
            for (int part = 0; part < 2; ++part) {
                scratch[2 * j + part] = T(double(scratch[2 * j + part]) * g / std::sin(a));
            }
        }
    }
    std::copy_n(scratch.data(), 2 * written, gamma);
    return count_success;
}

// Puts the series on a uniform grid of angles by one in-place complex transform. `out` must hold 8
// * count values of T: 4 * count complex points.
template <Real T, Index I>
I fft(const T* gamma, T* out, I count, const char* which) {
    if (!which || (*which != 'L' && *which != 'S')) return count_no_crossing;
    const int64_t length = 4 * int64_t{count};
    // Zeros after the count given pairs add no new frequency; they make the grid finer, four
    // points per term.
    std::fill_n(out, 2 * length, T(0));
    std::copy_n(gamma, 2 * int64_t{count}, out);
    void* descriptor = nullptr;
    const int created =
        std::same_as<T, float>
            ? FourierCreateDescriptor_s_1d(&descriptor, ZUL_FOURIER_COMPLEX, length)
            : FourierCreateDescriptor_d_1d(&descriptor, ZUL_FOURIER_COMPLEX, length);
    int status = created;
    // A step runs only if those before it succeeded, and the descriptor is released below even
    // when the commit or the transform failed.
    if (!status) status = FourierCommitDescriptor(descriptor);
    if (!status) {
        status = *which == 'L' ? FourierComputeForward(descriptor, out)
                               : FourierComputeBackward(descriptor, out);
    }
    if (descriptor) FourierFreeDescriptor(&descriptor);
    // The library's own code is dropped: a Fourier failure and a wrong letter return the same
    // status.
    return status ? count_no_crossing : count_success;
}

// Looks for a point where the count, cut to an integer, equals `target`. The end b must be the one
// with the larger count, but it may lie on either side of a, since the steps use signed
// differences.
template <Real T, Index I>
I bisection(T c, T r, T a, T b, I count, const T* gamma, I target, T* result) {
    const auto counted = [&](T x) {
        // The cut makes 7.9 count as 7, so a stretch of points can match the target, not a single
        // one.
        return int64_t(count_at<T>(double(x), double(c), double(r), count, gamma));
    };
    T m = T(double(a) + (double(b) - double(a)) * 0.5);
    // When even b does not count above the target, b is the answer. Past this test b always counts
    // above it, which the halving keeps.
    if (counted(b) <= int64_t{target}) {
        *result = b;
        return count_success;
    }
    for (int halving = 0; halving < 1000; ++halving) {
        const int64_t at = counted(m);
        if (at == int64_t{target}) {
            *result = m;
            return count_success;
        }
        if (at > int64_t{target}) {
            // From a = 0, b = 8, m = 4, too high a count gives b = 4 and m = 2; too low a count
            // gives a = 4 and m = 6.
            b = m;
            m = T(double(m) - (double(m) - double(a)) * 0.5);
        } else {
            a = m;
            m = T(double(m) + (double(b) - double(m)) * 0.5);
        }
    }
    // Without an exact crossing the callers still read a bound: the end above the target.
    *result = b;
    return count_success;
}

// Cuts the range from left[0] to right[parts - 1], both set by the caller, into parts of about
// equal count, filling the inner ends. A single part needs no cut.
template <Real T, Index I>
I subdivide(T c, T r, const char* which, const T* gamma, I total, I parts, I count, T* left,
            T* right) {
    // With total = 10 and parts = 3 the step is 3: the targets are 7 and 4 for 'L', 3 and 6 for
    // 'S', and the last part takes the remaining 4.
    const I step = parts > 0 ? total / parts : I(0);
    if (!which || (*which != 'L' && *which != 'S')) return count_failed;
    const bool largest = *which == 'L';
    I target = largest ? I(total - step) : step;
    T previous = left[0];
    for (I i = 0; i + 1 < parts; ++i) {
        T x = previous;
        // The count falls with x for 'L' and rises for 'S', so the ends swap to hand bisection the
        // larger count as b. Each search starts from the last cut, which keeps the cuts in order.
        const I status =
            largest ? bisection<T, I>(c, r, right[parts - 1], previous, count, gamma, target, &x)
                    : bisection<T, I>(c, r, previous, right[parts - 1], count, gamma, target, &x);
        if (status) return status;
        // Neighbouring parts share their boundary value exactly.
        right[i] = x;
        left[i + 1] = x;
        previous = x;
        target = largest ? I(target - step) : I(target + step);
    }
    return count_success;
}

// ---- Moments ----------------------------------------------------------------------------------

/// The products of the standard and singular-value operators on blocks in one layout, n by p.
template <Real T, Index I>
int counted_products(const Counted<T, I>& op, int layout, int64_t probes, const T* x, T* c, T* y) {
    const int64_t n = op.n, m = op.other;
    const bool rows = layout == ZUL_SPARSE_ROW_MAJOR;
    const auto product = [&](int operation, const T* in, int64_t in_rows, T* out,
                             int64_t out_rows) {
        // By rows the leading dimension is the number of probes; by columns it is the row count of
        // the block.
        return block_product<T, I>(operation, op.a, op.descr, layout, in, probes,
                                   rows ? probes : in_rows, out, rows ? probes : out_rows);
    };
    if (!op.singular) return product(ZUL_SPARSE_NO_TRANSPOSE, x, n, c, n);
    // Op has the eigenvalues of A A^T: A A^T itself when A is wide, else diag(A^T A, 0).
    if (n < m) {
        if (const int s = product(ZUL_SPARSE_TRANSPOSE, x, n, y, m)) return s;
        return product(ZUL_SPARSE_NO_TRANSPOSE, y, m, c, n);
    }
    // For a tall A the product reads the first m rows of x, and A^T y fills the first m rows of c.
    // The remaining n - m rows are not computed, so c must already be zero there.
    if (const int s = product(ZUL_SPARSE_NO_TRANSPOSE, x, n, y, n)) return s;
    return product(ZUL_SPARSE_TRANSPOSE, y, n, c, n);
}

/// C = Op(X) for a block of the counted operator. The standard blocks are n by p by rows; a
/// one-based handle multiplies blocks by columns, so they go through the transposed copies
/// `in` and `out` there. B^-1 A works on blocks by columns, as the solver takes them.
template <Real T, Index I>
int apply_counted(const Counted<T, I>& op, int64_t probes, const T* x, T* c, T* y, T* in, T* out) {
    const int64_t n = op.n;
    if (op.pencil()) {
        // The solver writes over its right-hand sides.
        if (const int s = block_product<T, I>(ZUL_SPARSE_NO_TRANSPOSE, op.a, op.descr,
                                              ZUL_SPARSE_COLUMN_MAJOR, x, probes, n, c, n)) {
            return s;
        }
        // The solver's own code is replaced, so that callers can tell a failed solve from a failed
        // product.
        return solver_phase<T, I>(op.b, I(33), I(n), I(probes), c, y) ? count_solve_failed : 0;
    }
    // moments sizes `in` and `out` by this same layout test and leaves them empty for a handle
    // that works by rows; the two tests must change together.
    if (layout_of(op.a) == ZUL_SPARSE_ROW_MAJOR) {
        return counted_products<T, I>(op, ZUL_SPARSE_ROW_MAJOR, probes, x, c, y);
    }
    for (int64_t r = 0; r < n; ++r) {
        for (int64_t j = 0; j < probes; ++j) in[j * n + r] = x[r * probes + j];
    }
    if (const int s = counted_products<T, I>(op, ZUL_SPARSE_COLUMN_MAJOR, probes, in, out, y)) {
        return s;
    }
    for (int64_t r = 0; r < n; ++r) {
        for (int64_t j = 0; j < probes; ++j) c[r * probes + j] = out[j * n + r];
    }
    return 0;
}

// Estimates traces of Chebyshev polynomials of the shifted and scaled operator with random probes.
// A call can resume: `*counter` tells how many moments exist, and v0 and v1, p * n values each,
// must come back unchanged with the latest two terms.
template <Real T, Index I>
I moments(const Counted<T, I>& op, I probes, I count, I* counter, T* mu, T* v0, T* v1, T c, T h) {
    // Blocks of the caller's orders, and moments that exist.
    if (!op.fits() || probes < 1 || count < 1 || !counter || *counter < 0) return count_failed;
    const int64_t p = probes, n = op.n, size = p * n;
    const bool wide_side = op.singular && !op.pencil();
    Buffer<T> product = Buffer<T>::filled(size, T(0), 128);
    // The singular-value route puts a block of m rows here for a wide A and of n rows for a tall
    // one, so the larger is taken.
    Buffer<T> between = Buffer<T>::filled(op.pencil() ? size
                                          : wide_side ? std::max(n, op.other) * p
                                                      : 0,
                                          T(0), 128);
    Buffer<T> probe = Buffer<T>::filled(size, T(0), 128);
    const bool transposed = !op.pencil() && layout_of(op.a) != ZUL_SPARSE_ROW_MAJOR;
    // `out` starts at zero because products with a tall A leave its last rows unwritten.
    Buffer<T> in(transposed ? size : 0, 128),
        out = Buffer<T>::filled(transposed ? size : 0, T(0), 128);
    if (!product || !between || !probe || !in || !out) return count_failed;
    // The seed is fixed, so a resumed call rebuilds the same probes instead of storing them; that
    // holds for the same p and n. LAPACK wants the last entry odd.
    int64_t seed[4] = {0, 0, 0, 1};
    call<core::larnv<T>>(normal_distribution, seed, size, probe.data());

    const int64_t from = *counter;
    if (from >= count) {
        // Nothing is left to compute: a counter of 50 with count = 30 is set back to 30.
        if (from != 0) *counter = count;
        if (from != 0) return count_success;
    }
    std::fill(mu + from, mu + count, T(0));
    const double per_probe = 1.0 / double(p);
    const auto moment = [&](const T* block) {
        // One dot product over the whole blocks adds up the quadratic forms of the p probes, and
        // the division gives their mean. mu[0] is therefore near n but not exactly n.
        return T(double(dot<T>(size, probe.data(), block)) * per_probe);
    };
    const auto apply = [&](const T* x, T* y) {
        return apply_counted<T, I>(op, p, x, y, between.data(), in.data(), out.data());
    };
    int64_t start = from;
    // A first call sets up both ends of the recurrence: the probes as degree 0 in v0 and degree 1
    // in v1.
    if (from == 0) {
        std::copy_n(probe.data(), size, v0);
        mu[0] = moment(v0);
        if (count < 2) {
            *counter = count;
            return count_success;
        }
        const int status = chebyshev_step<T>(size, 1, c, h, v0, v1, product.data(), apply);
        if (status) return I(status);
        mu[1] = moment(v1);
        *counter = count <= 2 ? count : I(2);
        if (count <= 2) return count_success;
        start = 2;
    }
    // Even degrees live in v0 and odd ones in v1, so parity alone says which block is newest, also
    // after a resume. A first call with count = 1 stops at counter 1, and the next begins here
    // with k = 1, the same first step.
    for (int64_t k = start; k < count; ++k) {
        const int status = chebyshev_step<T>(size, k, c, h, v0, v1, product.data(), apply);
        if (status) return I(status);
        mu[k] = moment(k % 2 == 0 ? v0 : v1);
    }
    *counter = count;
    return count_success;
}

// The moments as true traces, by dense products: four n by n buffers and one matrix product per
// degree from 2 on. `mu` needs room for two values even when count is smaller, since mu[0] and
// mu[1] are set regardless.
template <Real T, Index I>
I exact_moments(I n, I count, const I* rowptr, const I* colind, const T* values, T* mu, T c, T h) {
    const int64_t order = n, size = order * order;
    Buffer<T> m(size, 128), p(size, 128), q(size, 128), w(size, 128);
    if (!m || !p || !q || !w) return count_failed;
    std::fill(mu, mu + std::max<int64_t>(count, 2), T(0));
    std::fill_n(m.data(), size, T(0));
    for (int64_t i = 0; i < order; ++i) {
        // Row pointers and columns count from one. Entries are mirrored, so one triangle is
        // enough; an entry given twice keeps the last value and is not summed.
        for (int64_t k = rowptr[i] - 1; k < rowptr[i + 1] - 1; ++k) {
            const int64_t j = colind[k] - 1;
            m[i + j * order] = values[k];
            m[j + i * order] = values[k];
        }
    }
    const double inverse = 1.0 / double(h);
    const T shift = c / h;
    for (int64_t k = 0; k < size; ++k) m[k] = T(double(m[k]) * inverse);
    // Completes (A - c I) / h: with c = 3 and h = 2 a diagonal 5 becomes 2.5 - 1.5 = 1.
    for (int64_t i = 0; i < order; ++i) m[i + i * order] -= shift;
    std::copy_n(m.data(), size, p.data());
    std::fill_n(q.data(), size, T(0));
    const auto trace = [&](const T* a) {
        T sum = 0;
        for (int64_t i = 0; i < order; ++i) sum += a[i + i * order];
        return sum;
    };
    // q starts as the identity, degree 0, and p as the scaled matrix, degree 1.
    for (int64_t i = 0; i < order; ++i) q[i + i * order] = 1;
    mu[0] = T(order);
    mu[1] = trace(m.data());
    for (int64_t k = 2; k < count; ++k) {
        // Even degrees are kept in q and odd ones in p. The older term is overwritten with twice
        // the product minus itself, so the product needs its own buffer w.
        T* older = k % 2 == 0 ? q.data() : p.data();
        const T* latest = k % 2 == 0 ? p.data() : q.data();
        gemm<T>("N", "N", order, order, order, 1, m.data(), order, latest, order, 0, w.data(),
                order);
        for (int64_t e = 0; e < size; ++e) older[e] = T(2.0 * double(w[e]) - double(older[e]));
        mu[k] = trace(older);
    }
    return count_success;
}

#define ZUL_SERIES(T, I)                                                        \
    template I cheb_exp_coeff<T, I>(I, const T*, T*, I, const char*);           \
    template I fft<T, I>(const T*, T*, I, const char*);                         \
    template I bisection<T, I>(T, T, T, T, I, const T*, I, T*);                 \
    template I subdivide<T, I>(T, T, const char*, const T*, I, I, I, T*, T*);   \
    template I moments<T, I>(const Counted<T, I>&, I, I, I*, T*, T*, T*, T, T); \
    template I exact_moments<T, I>(I, I, const I*, const I*, const T*, T*, T, T);
ZUL_SERIES(float, int32_t)
ZUL_SERIES(float, int64_t)
ZUL_SERIES(double, int32_t)
ZUL_SERIES(double, int64_t)

}  // namespace zul::eigen
