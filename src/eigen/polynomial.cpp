// The subspace iteration with a Chebyshev polynomial filter: the core's reverse-communication
// driver asks, and this answers with products, copies, the filter applied to a block, and the
// filter's values.
#include <algorithm>
#include <cmath>
#include <complex>

#include "eigen/chebyshev.h"
#include "eigen/series.h"
#include "eigen/services.h"
#include "platform/feast.h"
#include "support/buffer.h"

namespace zul::eigen {
namespace {

constexpr double two_pi = 6.283185307;

// Chooses the driver's entry at compile time: float takes the single-precision one, any other T
// the double one. The arguments go by address because the driver changes them between requests.
template <Real T>
void driver(int64_t* request, int64_t* n, std::complex<T>* shift, T* work, std::complex<T>* cw,
            T* r1, T* r2, int64_t* fpm, T* eps, int64_t* loops, T* lo, T* hi, int64_t* m0, T* e,
            T* x, int64_t* m, T* res, int64_t* info, T* values) {
    if constexpr (std::same_as<T, float>) {
        zul_feast_sfeast_srci_pfilter(request, n, shift, work, cw, r1, r2, fpm, eps, loops, lo, hi,
                                      m0, e, x, m, res, info, values);
    } else {
        zul_feast_dfeast_srci_pfilter(request, n, shift, work, cw, r1, r2, fpm, eps, loops, lo, hi,
                                      m0, e, x, m, res, info, values);
    }
}

/// The operator on the driver's blocks, n by k by rows: A, or A^T A ("R") and A A^T through an
/// intermediate block. A one-based handle multiplies blocks by columns, so the block goes through
/// a transposed copy there.
template <Real T, Index I>
struct Gram {
    // The handle is borrowed, as is `between`: both must stay alive as long as the operator is
    // used.
    sparse_matrix* a;
    sparse_descriptor descr;
    bool singular;
    // The operations of the two products in the order they run, read when `singular` is set: plain
    // then transposed gives A^T A, the reverse A A^T.
    int first, second;
    int64_t n, other;
    // Room for `other` by k values, so k must not exceed the column count it was sized for, which
    // is m0 in feast_polynomial. Without `singular` it is empty and not read.
    T* between;
    // The transposed copies of the by-columns route, mutable because the const call operator
    // enlarges them.
    mutable Buffer<T> in, out;

    // Returns the first non-zero product status. The leading dimension is k by rows but the
    // block's own row count by columns, so `product` takes the row counts of both blocks and
    // picks.
    int products(const T* x, int64_t k, T* y, int layout) const {
        const bool rows = layout == ZUL_SPARSE_ROW_MAJOR;
        const auto product = [&](int operation, const T* from, int64_t from_rows, T* to,
                                 int64_t to_rows) {
            return block_product<T, I>(operation, a, descr, layout, from, k, rows ? k : from_rows,
                                       to, rows ? k : to_rows);
        };
        if (!singular) return product(ZUL_SPARSE_NO_TRANSPOSE, x, n, y, n);
        if (const int s = product(first, x, n, between, other)) return s;
        return product(second, between, other, y, n);
    }

    // Takes and gives blocks by rows whatever the handle's layout. After a non-zero return, y
    // holds no usable result.
    int operator()(const T* x, int64_t k, T* y) const {
        if (layout_of(a) == ZUL_SPARSE_ROW_MAJOR) return products(x, k, y, ZUL_SPARSE_ROW_MAJOR);
        // The copies are kept from call to call and replaced when a larger block comes; a narrower
        // one uses their front.
        if (in.size() < n * k) {
            in = Buffer<T>(n * k, 128);
            out = Buffer<T>(n * k, 128);
            if (!in || !out) return ZUL_SPARSE_NO_MEMORY;
        }
        // Value (r, j) moves from r * k + j to j * n + r: with n = 3 and k = 2, (1, 1) goes from
        // place 3 to place 4.
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t j = 0; j < k; ++j) in[j * n + r] = x[r * k + j];
        }
        if (const int s = products(in.data(), k, out.data(), ZUL_SPARSE_COLUMN_MAJOR)) return s;
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t j = 0; j < k; ++j) y[r * k + j] = out[j * n + r];
        }
        return 0;
    }
};

/// The indicator of [emin, emax] mapped by (x - c) / e, in Chebyshev terms; false when an end
/// falls outside [-1, 1].
template <Real T>
bool coefficients(int64_t count, T emin, T emax, T c, double inverse, T* g) {
    // The ends become angles, held as fractions of a turn. Since acos falls as its argument grows,
    // the lower end gives the larger angle, so t1 - t2 is not negative for an ordered interval.
    const double t1 = std::acos(double(emin - c) * inverse) / two_pi;
    const double t2 = std::acos(double(emax - c) * inverse) / two_pi;
    // acos gives NaN outside [-1, 1], so this test catches an end out of range as well as a NaN
    // bound.
    if (std::isnan(t1) || std::isnan(t2)) return false;
    // With emin at c and emax at c + e the angles are a quarter turn and zero: g[0] = 0.25 * 2 =
    // 0.5, and g[1] = 4 * (1 - 0) / 6.283, about 0.637.
    g[0] = T((t1 - t2) * 2);
    for (int64_t j = 1; j < count; ++j) {
        // Multiplying by the same constant that divided above restores the angles acos gave, so
        // its rounding reaches the divisor but not the sines.
        g[j] = T(4 * (std::sin(double(j) * (t1 * two_pi)) - std::sin(double(j) * (t2 * two_pi))) /
                 (double(j) * two_pi));
    }
    return true;
}

}  // namespace

// Sets up the operator and the filter's interval, then serves the driver's requests until it is
// done or a step fails. X must hold n * m0 values and E at least m0, which can be half as many
// again as k0.
template <Real T, Index I>
I feast_polynomial(const char* side, I rows, I cols, I k0, sparse_matrix* a, T* E,
                   sparse_descriptor descr, T* X, T* res, I* found, I singular, const I* pm, T emin,
                   T emax, T lo, T hi) {
    const bool gram = singular == 1;
    // Orders that are not the handle's fail, never as a subspace too small.
    if (!pm || !Counted<T, I>{a, descr, rows, cols, gram}.fits()) return count_failed;
    // `side` counts in the singular-value case alone: 'R' gives A^T A of order cols; anything
    // else, null included, gives A A^T of order rows.
    const bool right = gram && side && *side == 'R';
    const int64_t n = right ? cols : rows, other = right ? rows : cols;
    // A single term cannot filter; two is the least that can.
    const int64_t terms = std::max<int64_t>(pm[5] ? int64_t{pm[5]} : 1024, 2);
    // Half as many columns again as wanted, capped at the order: k0 = 5 gives 7, or 6 when n = 6.
    const int64_t m0 = std::min<int64_t>(int64_t{k0} + k0 / 2, n);
    *found = I(m0);
    Buffer<T> values = Buffer<T>::filled(m0, T(0), 128), work(n * m0, 128), reduced1(m0 * m0, 128),
              reduced2(m0 * m0, 128), between(gram ? m0 * other : 0, 128);
    Buffer<std::complex<T>> cw(n * m0, 128);
    if (!values || !work || !reduced1 || !reduced2 || !between || !cw) return count_failed;
    std::fill_n(X, n * m0, T(0));
    const Gram<T, I> op{a,
                        descr,
                        gram,
                        right ? ZUL_SPARSE_NO_TRANSPOSE : ZUL_SPARSE_TRANSPOSE,
                        right ? ZUL_SPARSE_TRANSPOSE : ZUL_SPARSE_NO_TRANSPOSE,
                        n,
                        other,
                        between.data(),
                        {},
                        {}};

    int64_t fpm[ZUL_FEAST_ENTRIES] = {};
    fpm[1] = 8;
    fpm[2] = pm[1];
    fpm[3] = pm[4] ? int64_t{pm[4]} : 60;
    fpm[6] = pm[1];
    fpm[10] = 1;
    fpm[29] = 1;
    fpm[30] = pm[7];
    // The spectrum [lo, hi], widened, fills the lower half of the filter's interval.
    const T c0 = (lo + hi) * T(0.5);
    // For lo = 0 and hi = 10: half = 5.005, below = -0.005, above = 20.015, so c = 10.005 and e =
    // 10.01. The spectrum then maps to about [-0.9995, -0.0005], strictly inside [-1, 1], beyond
    // which Chebyshev polynomials grow fast.
    const T half = T(double((hi - lo) * T(0.5)) * 1.001);
    const T below = c0 - half, above = T(2 * double(c0 + half) - double(below));
    const T c = (below + above) * T(0.5), e = T(0.5) * (above - below);
    const double inverse = 1.0 / double(e);

    int64_t request = ZUL_FEAST_START, order = n, size = m0, mm0 = m0, loops = 0, status = 0;
    T eps = 0;
    std::complex<T> shift{};
    int failed_values = 0;
    I result = 0;
    // One driver call and one answer per pass. The variables above are declared outside the loop
    // because the driver finds its state in them on the next call.
    for (bool running = true; running;) {
        driver<T>(&request, &order, &shift, work.data(), cw.data(), reduced1.data(),
                  reduced2.data(), fpm, &eps, &loops, &emin, &emax, &size, E, X, &mm0, res, &status,
                  values.data());
        // The driver numbers columns from one, so its column 3 starts at 2 * n.
        const int64_t first = fpm[ZUL_FEAST_FIRST_COLUMN] - 1, k = fpm[ZUL_FEAST_COLUMNS];
        switch (request) {
            case -2:
            case 10:
            case 11:
                break;
            case ZUL_FEAST_PRODUCT:
                // The answer goes to the same columns of `work` as the question has in X.
                if (op(X + first * n, k, work.data() + first * n)) {
                    result = count_failed;
                    running = false;
                }
                break;
            case ZUL_FEAST_MASS:
                // The problem is a standard one, so its mass matrix is the identity and the
                // product is a copy.
                std::copy_n(X + first * n, k * n, work.data() + first * n);
                break;
            case ZUL_FEAST_FILTER: {
                const int64_t length = k * n;
                Buffer<T> g(terms, 128), p(length, 128), q(length, 128), y(length, 128);
                if (!g || !p || !q || !y) {
                    result = count_failed;
                    running = false;
                    break;
                }
                if (!coefficients<T>(terms, emin, emax, c, inverse, g.data())) {
                    result = count_no_crossing;
                    running = false;
                    break;
                }
                const T* w = work.data();
                // The block in `work` is the term of degree 0. X gathers the sum of g[j] times the
                // term of degree j, starting here with g[0].
                std::copy_n(w, length, p.data());
                for (int64_t i = 0; i < length; ++i) X[i] = g[0] * w[i];
                if (gram) std::fill_n(between.data(), other * k, T(0));
                const auto apply = [&](const T* in, T* out) { return op(in, k, out); };
                for (int64_t j = 1; j < terms; ++j) {
                    // Step j replaces the older of the two kept terms, so even degrees are found
                    // in p and odd ones in q.
                    if (chebyshev_step<T>(length, j, c, e, p.data(), q.data(), y.data(), apply)) {
                        result = count_failed;
                        running = false;
                        // Leaves the loop over terms; clearing `running` is what ends the
                        // requests.
                        break;
                    }
                    const T* t = j % 2 == 0 ? p.data() : q.data();
                    for (int64_t i = 0; i < length; ++i) X[i] += g[j] * t[i];
                }
                break;
            }
            case ZUL_FEAST_VALUES: {
                Buffer<T> g(terms, 128);
                if (!g || !coefficients<T>(terms, emin, emax, c, inverse, g.data())) {
                    // A failure stands, whatever later requests do.
                    failed_values = 2;
                    break;
                }
                // The filter as a scalar at each value of E, by the same recurrence: xj = 0.5
                // gives the terms 1, 0.5, -0.5, -1.
                for (int64_t j = 0; j < size; ++j) {
                    const T xj = (E[j] - c) / e;
                    T older = 1, latest = xj, sum = g[0] + g[1] * xj;
                    for (int64_t i = 2; i < terms; ++i) {
                        const T next = 2 * xj * latest - older;
                        older = latest;
                        latest = next;
                        sum += g[i] * next;
                    }
                    // A NaN in E would spread through the sum, so it is answered with zero.
                    values[j] = std::isnan(double(E[j])) ? T(0) : sum;
                }
                break;
            }
            case ZUL_FEAST_DONE:
                running = false;
                if (failed_values) {
                    result = count_failed;
                } else if (status < 0) {
                    result = I(status);
                } else {
                    // The block by rows in `work` becomes columns in X. A positive status gets
                    // here too and is returned with its vectors; a negative one leaves X as it
                    // was.
                    for (int64_t j = 0; j < m0; ++j) {
                        for (int64_t r = 0; r < n; ++r) X[j * n + r] = work[r * m0 + j];
                    }
                    result = I(status);
                }
                break;
            // A request not known here ends the call with 1 instead of looping on it.
            default:
                result = 1;
                running = false;
        }
    }
    *found = I(mm0);
    return result;
}

// The template is defined in this source file, so value and index types outside this list would
// not link.
#define ZUL_POLYNOMIAL(T, I)                                                                       \
    template I feast_polynomial<T, I>(const char*, I, I, I, sparse_matrix*, T*, sparse_descriptor, \
                                      T*, T*, I*, I, const I*, T, T, T, T);
ZUL_POLYNOMIAL(float, int32_t)
ZUL_POLYNOMIAL(float, int64_t)
ZUL_POLYNOMIAL(double, int32_t)
ZUL_POLYNOMIAL(double, int64_t)

}  // namespace zul::eigen
