// The hint service of the sparse QR solver, and the application of one reflector.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/kernel_list.h"
#include "dense/fortran.h"
#include "platform/services.h"
#include "platform/sparse/qr.h"
#include "zul/sparse_qr.h"

namespace zul::platform {

ZUL_FORTRAN(larf)
ZUL_FORTRAN(larfx)

namespace {

using core::Letter, core::Size;

template <Index I>
int set_qr_hint(sparse_matrix* a, int hint) {
    if (!a || !a->qr_context) return ZUL_SPARSE_NULL_ARGUMENT;
    if (a->index_bytes != sizeof(I)) return ZUL_SPARSE_NOT_SUPPORTED;
    if (hint != ZUL_SPARSE_QR_WITH_PIVOTS) return ZUL_SPARSE_INVALID_VALUE;
    a->qr_context.get<sparse_qr::sparse_qr_context<I>>()->pivoting = true;
    return ZUL_SPARSE_SUCCESS;
}

/// Columns whose products with the vector share its loads.
constexpr int columns_at_once = 4;

/// Vectors of `Bytes`. A short column goes on in narrower ones, down to 16 bytes.
template <int Bytes, Real T>
struct Lanes {
    static constexpr int count = Bytes / sizeof(T);
    typedef T Vector __attribute__((vector_size(Bytes)));

    static Vector load(const T* from) {
        Vector y;
        std::memcpy(&y, from, sizeof y);
        return y;
    }
    static void store(T* to, Vector y) { std::memcpy(to, &y, sizeof y); }
    /// The end of the whole vectors from `begin` on.
    static int64_t end(int64_t begin, int64_t m) { return begin + (m - begin) / count * count; }
};

/// sums[k] += x^T column k of a, over rows begin .. m - 1, for `count` columns.
template <int Bytes, Real T, int count>
void add_products(int64_t begin, int64_t m, const T* x, const T* a, int64_t lda, T* sums) {
    using L = Lanes<Bytes, T>;
    const int64_t end = L::end(begin, m);
    if (end > begin) {
        typename L::Vector parts[count] = {};
        for (int64_t i = begin; i < end; i += L::count) {
            const typename L::Vector y = L::load(x + i);
#pragma GCC unroll 4
            for (int k = 0; k < count; ++k) parts[k] += y * L::load(a + k * lda + i);
        }
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k) {
            for (int lane = 0; lane < L::count; ++lane) sums[k] += parts[k][lane];
        }
    }
    if constexpr (Bytes > 16) {
        add_products<Bytes / 2, T, count>(end, m, x, a, lda, sums);
    } else {
        for (int64_t i = end; i < m; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < count; ++k) sums[k] += x[i] * a[k * lda + i];
        }
    }
}

/// sums[k] = x^T column k of a, for `count` columns of length m.
template <int Bytes, Real T, int count>
void products(int64_t m, const T* x, const T* a, int64_t lda, T* sums) {
    std::fill_n(sums, count, T(0));
    add_products<Bytes, T, count>(0, m, x, a, lda, sums);
}

/// Column k of c -= scales[k] x, over rows begin .. m - 1, for `count` columns.
template <int Bytes, Real T, int count>
void subtract_multiples(int64_t begin, int64_t m, const T* x, const T* scales, T* c, int64_t ldc) {
    using L = Lanes<Bytes, T>;
    const int64_t end = L::end(begin, m);
    for (int64_t i = begin; i < end; i += L::count) {
        const typename L::Vector y = L::load(x + i);
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k)
            L::store(c + k * ldc + i, L::load(c + k * ldc + i) - scales[k] * y);
    }
    if constexpr (Bytes > 16) {
        subtract_multiples<Bytes / 2, T, count>(end, m, x, scales, c, ldc);
    } else {
        for (int64_t i = end; i < m; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < count; ++k) c[k * ldc + i] -= scales[k] * x[i];
        }
    }
}

/// `count` columns of C = (I - tau v v^T) C: their products with v, then their updates while they
/// are in cache.
template <int Bytes, Real T, int count>
void reflect_columns(int64_t m, const T* v, T tau, T* c, int64_t ldc) {
    T scaled[count];
    products<Bytes, T, count>(m, v, c, ldc, scaled);
#pragma GCC unroll 4
    for (int k = 0; k < count; ++k) scaled[k] *= tau;
    subtract_multiples<Bytes, T, count>(0, m, v, scaled, c, ldc);
}

/// The triangular factor T of k reflectors that start one row lower each, as larft ("F", "C"):
/// column i of T is -tau_i T(0:i, 0:i) V(:, 0:i)^T v_i, and tau_i on the diagonal. A reflector's
/// vector is read down to its last nonzero only, which changes no sum.
template <int Bytes, Real T>
void block_factor(int64_t m, int64_t k, const T* v, int64_t ldv, const T* tau, T* t, int64_t ldt) {
    for (int64_t i = 0; i < k; ++i) {
        T* const ti = t + i * ldt;
        if (tau[i] == T(0)) {
            std::fill_n(ti, i + 1, T(0));
            continue;
        }
        const T* const vi = v + i * ldv;
        int64_t last = m;
        while (last > i + 1 && vi[last - 1] == T(0)) --last;
        // Below the unit head of v_i.
        const int64_t below = last - i - 1;
        int64_t j = 0;
        for (; j + columns_at_once <= i; j += columns_at_once)
            products<Bytes, T, columns_at_once>(below, vi + i + 1, v + j * ldv + i + 1, ldv,
                                                ti + j);
        for (; j < i; ++j)
            products<Bytes, T, 1>(below, vi + i + 1, v + j * ldv + i + 1, ldv, ti + j);
        for (j = 0; j < i; ++j) ti[j] = -tau[i] * (ti[j] + v[j * ldv + i]);
        // ti = T(0:i, 0:i) ti, from the top, as each entry needs only those below it.
        for (j = 0; j < i; ++j) {
            T sum = 0;
            for (int64_t l = j; l < i; ++l) sum += t[j + l * ldt] * ti[l];
            ti[j] = sum;
        }
        ti[i] = tau[i];
    }
}

/// C = (I - tau v v^T) C in one pass over C. The reflectors of a front are short and reach few
/// columns, so a product and a rank-one update apart cost mostly their calls and their loops'
/// tails.
template <int Bytes, Real T>
void reflect_from_left(int64_t m, int64_t n, const T* v, T tau, T* c, int64_t ldc) {
    int64_t j = 0;
    for (; j + columns_at_once <= n; j += columns_at_once)
        reflect_columns<Bytes, T, columns_at_once>(m, v, tau, c + j * ldc, ldc);
    for (; j < n; ++j) reflect_columns<Bytes, T, 1>(m, v, tau, c + j * ldc, ldc);
}

/// Columns that take a panel's reflectors together. A column's update by one reflector waits for
/// that by the one before, so each reflector goes over several groups of columns in turn, which do
/// not wait for each other; a multiple of columns_at_once.
constexpr int64_t columns_in_turn = 16;

/// The reflectors of a panel on C, a few columns at a time: each turn of columns takes every
/// reflector through reflect_from_left, so that each column takes the same steps as under one call
/// of it a reflector over all the columns.
template <int Bytes, Real T>
void reflect_panel(int64_t k, const T* v, int64_t ldv, const int64_t* lengths, const T* tau,
                   int64_t n, T* c, int64_t ldc) {
    for (int64_t first = 0; first < n; first += columns_in_turn) {
        const int64_t end = std::min(first + columns_in_turn, n);
        for (int64_t u = 0; u < k; ++u) {
            if (tau[u] == T(0)) continue;
            reflect_from_left<Bytes, T>(lengths[u], end - first, v + u * (ldv + 1), tau[u],
                                        c + first * ldc + u, ldc);
        }
    }
}

/// The length of x, of m values, without overflow or underflow on the way: the plain sum of squares
/// unless that leaves the range where its square root is exact to rounding.
template <int Bytes, Real T>
T length(int64_t m, const T* x) {
    T sum = 0;
    add_products<Bytes, T, 1>(0, m, x, x, 0, &sum);
    constexpr T smallest = std::numeric_limits<T>::min() / std::numeric_limits<T>::epsilon();
    constexpr T largest = std::numeric_limits<T>::max() * std::numeric_limits<T>::epsilon();
    if (sum >= smallest && sum <= largest) return std::sqrt(sum);
    // The largest magnitude below passes a NaN over, and would leave a NaN beside zeros unseen.
    if (std::isnan(sum)) return sum;
    T scale = 0;
    for (int64_t i = 0; i < m; ++i) scale = std::max(scale, std::abs(x[i]));
    if (scale == 0 || !std::isfinite(scale)) return scale;
    T scaled = 0;
    for (int64_t i = 0; i < m; ++i) scaled += (x[i] / scale) * (x[i] / scale);
    return scale * std::sqrt(scaled);
}

/// sqrt(a^2 + b^2), as lapy2: NaN when either is.
template <Real T>
T hypotenuse(T a, T b) {
    if (std::isnan(a) || std::isnan(b)) return a + b;
    const T larger = std::max(std::abs(a), std::abs(b)),
            smaller = std::min(std::abs(a), std::abs(b));
    if (larger == 0 || smaller == 0 || larger > std::numeric_limits<T>::max())
        return larger + smaller;
    return larger * std::sqrt(1 + (smaller / larger) * (smaller / larger));
}

/// LAPACK's larfg with a unit stride: beta = -sign(alpha) |(alpha, x)|, tau = (beta - alpha) /
/// beta and x / (alpha - beta) below the unit head; a beta too small to divide by is scaled up
/// first and down after, as there.
template <int Bytes, Real T>
void reflector(int64_t n, T* alpha, T* x, T* tau) {
    *tau = 0;
    if (n <= 1) return;
    const int64_t m = n - 1;
    T norm = length<Bytes>(m, x);
    if (norm == 0) return;
    T beta = -std::copysign(hypotenuse(*alpha, norm), *alpha);
    const T safe = std::numeric_limits<T>::min() / std::numeric_limits<T>::epsilon();
    int scalings = 0;
    if (std::abs(beta) < safe) {
        do {
            ++scalings;
            for (int64_t i = 0; i < m; ++i) x[i] /= safe;
            beta /= safe;
            *alpha /= safe;
        } while (std::abs(beta) < safe && scalings < 20);
        norm = length<Bytes>(m, x);
        beta = -std::copysign(hypotenuse(*alpha, norm), *alpha);
    }
    *tau = (beta - *alpha) / beta;
    const T scale = 1 / (*alpha - beta);
    for (int64_t i = 0; i < m; ++i) x[i] *= scale;
    for (int k = 0; k < scalings; ++k) beta *= safe;
    *alpha = beta;
}

template <Real T>
using Reflect = void(int64_t m, int64_t n, const T* v, T tau, T* c, int64_t ldc);

/// The widest form of reflect_from_left that the processor code allows, read at each call so that
/// a changed code takes effect as it does for the stubs.
template <Real T>
Reflect<T>* widest_reflect() {
    switch (zul_serv_cpu_detect()) {
        case processor_avx512:
            return &Widened<&reflect_from_left<64, T>>::avx512;
        case processor_avx2:
            return &Widened<&reflect_from_left<32, T>>::avx2;
        default:
            return &reflect_from_left<16, T>;
    }
}

/// LAPACK's larf. From the left with a contiguous vector it runs on its own, in one pass.
template <Real T>
void larf(Letter side, Size m, Size n, const T* v, Size incv, const T* tau, T* c, Size ldc,
          T* work) {
    if (!is_letter(side, 'L') || *incv != 1)
        return fortran_larf<T>(side, m, n, v, incv, tau, c, ldc, work);
    if (*tau != T(0)) widest_reflect<T>()(*m, *n, v, *tau, c, *ldc);
}

/// LAPACK's larfx, for reflectors of order up to 10: the same pass.
template <Real T>
void larfx(Letter side, Size m, Size n, const T* v, const T* tau, T* c, Size ldc, T* work) {
    if (!is_letter(side, 'L')) return fortran_larfx<T>(side, m, n, v, tau, c, ldc, work);
    if (*tau != T(0)) widest_reflect<T>()(*m, *n, v, *tau, c, *ldc);
}

#define ZUL_ROWS(t, T)                                                                         \
    provide<sparse_qr::larf<T>>(larf<T>), provide<sparse_qr::larfx<T>>(larfx<T>),              \
        provide<sparse_qr::larft<T>>(block_factor<16, T>, Widened<&block_factor<32, T>>::avx2, \
                                     Widened<&block_factor<64, T>>::avx512),                   \
        provide<sparse_qr::reflect_panel<T>>(reflect_panel<16, T>,                             \
                                             Widened<&reflect_panel<32, T>>::avx2,             \
                                             Widened<&reflect_panel<64, T>>::avx512),          \
        provide<sparse_qr::larfg<T>>(reflector<16, T>, Widened<&reflector<32, T>>::avx2,       \
                                     Widened<&reflector<64, T>>::avx512),
const KernelList kernels{provide<sparse_qr::set_qr_hint<int32_t>>(set_qr_hint<int32_t>),
                         provide<sparse_qr::set_qr_hint<int64_t>>(set_qr_hint<int64_t>),
                         ZUL_FOR_EACH_REAL(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
