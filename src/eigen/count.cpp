// Where the wanted eigenvalues lie and how many there are: spectrum bounds by a short Krylov run,
// exact counts by the inertia of shifted factorizations, the count drivers that cut the interval
// where the Chebyshev count reaches a target, and the search interval of the polynomial filter.
#include <algorithm>
#include <cmath>

#include "dispatch/call.h"
#include "eigen/series.h"
#include "eigen/services.h"
#include "platform/lapack.h"
#include "platform/sparse/handle.h"
#include "support/buffer.h"

namespace zul::eigen {

/// The upper triangle of the matrix that `descr` makes of A's stored entries, one-based, each row
/// in the source's order. A unit diagonal replaces the stored one.
template <Real T, Index I>
int upper_triangle(sparse_matrix* a, sparse_descriptor descr, Triangle<T, I>& out) {
    I *rowptr = nullptr, *colind = nullptr;
    T* values = nullptr;
    const int status = copy_upper_triangle<T, I>(a, descr, &rowptr, &colind, &values);
    out.n = a->rows * sparse::handle_of<T, I>(a).block_size();
    out.rowptr = Buffer<I>::adopt(rowptr, out.n + 1);
    const int64_t nnz = rowptr && !status ? int64_t{rowptr[out.n]} - 1 : 0;
    out.colind = Buffer<I>::adopt(colind, nnz);
    out.values = Buffer<T>::adopt(values, nnz);
    if (status) return status;
    // A fill mode that names no triangle hands out nothing.
    return rowptr && colind && values ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NOT_SUPPORTED;
}

namespace {

constexpr double half_pi = 1.57079632675;
constexpr int64_t normal_distribution = 3;
constexpr int64_t bound_steps = 100;
/// The count drivers' and the partition's probe vectors.
constexpr int64_t count_probes = 100, partition_probes = 50, partition_degree = 512;

/// A unit start vector from the fixed seed (0, 0, 0, 1).
template <Real T>
void start_vector(int64_t n, T* v) {
    int64_t seed[4] = {0, 0, 0, 1};
    call<core::larnv<T>>(normal_distribution, seed, n, v);
    const T norm = nrm2<T>(n, v);
    if (norm > T(0)) {
        for (int64_t i = 0; i < n; ++i) v[i] /= norm;
    }
}

/// y = Op x for one vector of the counted operator, or (singular) A^T A x.
template <Real T, Index I>
int apply_one(const Counted<T, I>& op, const T* x, T* y, T* between) {
    if (!op.singular) return mv<T, I>(ZUL_SPARSE_NO_TRANSPOSE, T(1), op.a, op.descr, x, T(0), y);
    if (const int s = mv<T, I>(ZUL_SPARSE_NO_TRANSPOSE, T(1), op.a, op.descr, x, T(0), between))
        return s;
    return mv<T, I>(ZUL_SPARSE_TRANSPOSE, T(1), op.a, op.descr, between, T(0), y);
}

/// The smallest and largest Ritz value of a Lanczos run without reorthogonalization.
template <Real T, Index I>
int lanczos_bounds(const Counted<T, I>& op, int64_t rows, T* lower, T* upper) {
    const int64_t length = op.singular ? op.other : op.n;
    int64_t m = std::min<int64_t>(std::min(rows, bound_steps), length);
    Buffer<T> v(length, 128), previous = Buffer<T>::filled(length, T(0), 128), w(length, 128),
                              between(op.singular ? rows : 0, 128);
    Buffer<T> alpha = Buffer<T>::filled(m + 1, T(0), 128),
              beta = Buffer<T>::filled(m + 1, T(0), 128), work(2 * std::max<int64_t>(rows, 1), 128);
    if (!v || !previous || !w || !between || !alpha || !beta || !work) return ZUL_SPARSE_NO_MEMORY;
    start_vector<T>(length, v.data());
    double scale = 0;
    int64_t steps = 0;
    for (int64_t j = 0; j < m; ++j) {
        if (const int s = apply_one<T, I>(op, v.data(), w.data(), between.data())) return s;
        scale = std::max(scale, double(nrm2<T>(length, w.data())));
        if (j > 0) {
            for (int64_t i = 0; i < length; ++i) w[i] -= beta[j - 1] * previous[i];
        }
        alpha[j] = dot<T>(length, v.data(), w.data());
        for (int64_t i = 0; i < length; ++i) w[i] -= alpha[j] * v[i];
        beta[j] = nrm2<T>(length, w.data());
        steps = j + 1;
        // A breakdown is a residual negligible beside the operator, not beside 1.
        if (!(double(beta[j]) >= 1e-3 * std::min(1.0, scale))) break;
        std::copy_n(v.data(), length, previous.data());
        for (int64_t i = 0; i < length; ++i) v[i] = w[i] / beta[j];
    }
    int64_t info = 0;
    call<core::steqr<T>>("N", steps, alpha.data(), beta.data(), work.data(), 1, work.data(), &info);
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;
    *lower = alpha[0];
    *upper = alpha[steps - 1];
    return ZUL_SPARSE_SUCCESS;
}

/// The same for B^-1 A by Arnoldi steps with two or three Gram-Schmidt passes, and the Hessenberg
/// matrix's real eigenvalues.
template <Real T, Index I>
int arnoldi_bounds(const Counted<T, I>& op, T* lower, T* upper) {
    const int64_t n = op.n, m = std::min(n, bound_steps);
    Buffer<T> basis((m + 1) * n, 128), y(n, 128), scratch(n, 128), c(m + 1, 128);
    Buffer<T> h = Buffer<T>::filled(m * m, T(0), 128);
    if (!basis || !y || !scratch || !c || !h) return ZUL_SPARSE_NO_MEMORY;
    start_vector<T>(n, basis.data());
    double scale = 0;
    int64_t steps = 0;
    for (int64_t j = 0; j < m; ++j) {
        T* v = basis.data() + j * n;
        if (const int s =
                mv<T, I>(ZUL_SPARSE_NO_TRANSPOSE, T(1), op.a, op.descr, v, T(0), y.data()))
            return s;
        if (solver_phase<T, I>(op.b, I(33), I(n), I(1), y.data(), scratch.data())) {
            return ZUL_SPARSE_MISSING_DATA;
        }
        scale = std::max(scale, double(nrm2<T>(n, y.data())));
        // Two passes, and a third while the second removes most (see orthogonalize_against).
        orthogonalize_against<T>(n, j + 1, basis.data(), y.data(), c.data(), h.data() + j * m, 2);
        const T norm = nrm2<T>(n, y.data());
        steps = j + 1;
        if (j + 1 < m) h[j + 1 + j * m] = norm;
        if (!(double(norm) >= 1e-2 * std::min(1.0, scale))) break;
        for (int64_t i = 0; i < n; ++i) basis[(j + 1) * n + i] = y[i] / norm;
    }
    Buffer<T> wr(steps, 128), wi(steps, 128), z(m * steps, 128), work(4 * m, 128);
    if (!wr || !wi || !z || !work) return ZUL_SPARSE_NO_MEMORY;
    int64_t info = 0;
    call<core::hseqr<T>>("E", "N", steps, 1, steps, h.data(), m, wr.data(), wi.data(), z.data(), 1,
                         work.data(), 4 * m, &info);
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;
    std::sort(wr.data(), wr.data() + steps);
    *lower = wr[0];
    *upper = wr[steps - 1];
    return ZUL_SPARSE_SUCCESS;
}

/// The handle services of one member, for the shifted matrices of the inertia counts.
template <Real T, Index I>
int create_identity(sparse_matrix** out, bool blocked, int base, int layout, I blocks, I block_size,
                    I* start, I* index, T* values) {
    I* const end = start + 1;
    if constexpr (std::same_as<T, float> && std::same_as<I, int32_t>) {
        return blocked ? zul_sparse_s_create_bsr_i4(out, base, layout, blocks, blocks, block_size,
                                                    start, end, index, values)
                       : zul_sparse_s_create_csr_i4(out, base, blocks, blocks, start, end, index,
                                                    values);
    } else if constexpr (std::same_as<T, float>) {
        return blocked ? zul_sparse_s_create_bsr_i8(out, base, layout, blocks, blocks, block_size,
                                                    start, end, index, values)
                       : zul_sparse_s_create_csr_i8(out, base, blocks, blocks, start, end, index,
                                                    values);
    } else if constexpr (std::same_as<I, int32_t>) {
        return blocked ? zul_sparse_d_create_bsr_i4(out, base, layout, blocks, blocks, block_size,
                                                    start, end, index, values)
                       : zul_sparse_d_create_csr_i4(out, base, blocks, blocks, start, end, index,
                                                    values);
    } else {
        return blocked ? zul_sparse_d_create_bsr_i8(out, base, layout, blocks, blocks, block_size,
                                                    start, end, index, values)
                       : zul_sparse_d_create_csr_i8(out, base, blocks, blocks, start, end, index,
                                                    values);
    }
}

/// c = alpha x + y, a new handle in the format of both.
template <Real T, Index I>
int add(sparse_matrix* x, T alpha, sparse_matrix* y, sparse_matrix** c) {
    if constexpr (std::same_as<T, float> && std::same_as<I, int32_t>) {
        return zul_sparse_s_add_i4(ZUL_SPARSE_NO_TRANSPOSE, x, alpha, y, c);
    } else if constexpr (std::same_as<T, float>) {
        return zul_sparse_s_add_i8(ZUL_SPARSE_NO_TRANSPOSE, x, alpha, y, c);
    } else if constexpr (std::same_as<I, int32_t>) {
        return zul_sparse_d_add_i4(ZUL_SPARSE_NO_TRANSPOSE, x, alpha, y, c);
    } else {
        return zul_sparse_d_add_i8(ZUL_SPARSE_NO_TRANSPOSE, x, alpha, y, c);
    }
}

/// A handle of one call, destroyed when it goes.
template <Index I>
struct MadeHandle {
    sparse_matrix* handle = nullptr;
    MadeHandle() = default;
    MadeHandle(const MadeHandle&) = delete;
    MadeHandle& operator=(const MadeHandle&) = delete;
    ~MadeHandle() {
        if constexpr (std::same_as<I, int32_t>) {
            zul_sparse_destroy_i4(handle);
        } else {
            zul_sparse_destroy_i8(handle);
        }
    }
};

/// The identity in the storage of A: its indexing, and its blocks with their layout.
template <Real T, Index I>
struct Identity {
    Buffer<I> start, index;
    Buffer<T> values;
    MadeHandle<I> made;

    int make(sparse_matrix* a) {
        const bool blocked = a->format == sparse::sparse_format::bsr;
        const I block_size = I(sparse::handle_of<T, I>(a).block_size());
        const int base = a->indexing == 0 ? 0 : 1;
        const I blocks = I(a->rows);
        I *s = nullptr, *c = nullptr;
        T* v = nullptr;
        if (identity<T, I>(I(int64_t{blocks} * block_size), I(base), block_size, &s, &c, &v)) {
            return ZUL_SPARSE_NO_MEMORY;
        }
        start = Buffer<I>::adopt(s, int64_t{blocks} + 1);
        index = Buffer<I>::adopt(c, blocks);
        values = Buffer<T>::adopt(v, int64_t{blocks} * block_size * block_size);
        const int layout = base == 0 ? ZUL_SPARSE_ROW_MAJOR : ZUL_SPARSE_COLUMN_MAJOR;
        return create_identity<T, I>(&made.handle, blocked, base, layout, blocks, block_size,
                                     start.data(), index.data(), values.data());
    }
};

/// The positive eigenvalues of a one-based upper triangle, from the inertia of its LDL^T
/// factorization: 0 and the count, or the solver's error word.
template <Real T, Index I>
I positive_eigenvalues(Triangle<T, I>& t, I& count) {
    void* handle[64] = {};
    I params[64] = {};
    params[0] = 1;
    params[1] = 2;
    params[21] = 1;
    params[22] = 1;
    params[26] = 1;
    params[27] = std::same_as<T, float>;
    I perm = 0;
    const Factorization<T, I> f{t.rowptr.data(), t.colind.data(), t.values.data(),
                                handle,          &perm,           params};
    Inertia inertia;
    const I error = factored_inertia<T, I>(f, I(t.n), inertia);
    if (error) return error;
    count = I(inertia.positive);
    return 0;
}

/// A failure must not read as "confirmed".
template <Index I>
I failure(I status) {
    return status == 1 ? I(count_failed) : status;
}

/// The exact count in (lo, hi], or a failure (nonzero) with count unwritten; `solver` tells a
/// failure of the direct solver from one of the matrix's preparation. A - sigma B, or A - sigma I,
/// is the sparse add's sum, read by its upper triangle.
template <Real T, Index I>
I exact_count(I n, sparse_matrix* a, sparse_matrix* b, sparse_descriptor descr, I* count, T lo,
              T hi, bool* solver = nullptr) {
    (void)n;
    if (!a) return count_failed;
    if (!sparse::holds<T, I>(a) || (b && !sparse::holds<T, I>(b))) return ZUL_SPARSE_NOT_SUPPORTED;
    // A B of another order cannot be summed with A.
    if (b && scalar_rows<T, I>(b) != scalar_rows<T, I>(a)) return ZUL_SPARSE_INVALID_VALUE;
    Identity<T, I> identity;
    if (!b) {
        if (const int s = identity.make(a)) return failure<I>(I(s));
        b = identity.made.handle;
    }
    // With a unit diagonal both matrices have ones there, whatever is stored: A - sigma B has
    // 1 - sigma, which the triangle's ones (the first entry of each row) then receive.
    const bool unit =
        descr.matrix_type == ZUL_SPARSE_SYMMETRIC && descr.diag_type == ZUL_SPARSE_UNIT;
    I above_hi = 0, above_lo = 0;
    for (const auto& [sigma, above] : {std::pair{hi, &above_hi}, std::pair{lo, &above_lo}}) {
        MadeHandle<I> shifted;
        if (const int s = add<T, I>(b, -sigma, a, &shifted.handle)) return failure<I>(I(s));
        Triangle<T, I> t;
        if (const int s = upper_triangle<T, I>(shifted.handle, descr, t)) return failure<I>(I(s));
        if (unit) {
            for (int64_t i = 0; i < t.n; ++i) t.values[t.rowptr[i] - 1] = T(1) - sigma;
        }
        if (const I e = positive_eigenvalues<T, I>(t, *above)) {
            if (solver) *solver = true;
            return failure<I>(e);
        }
    }
    // (lo, hi] is empty when lo is not below hi.
    *count = I(std::max<I>(above_lo - above_hi, 0));
    return 0;
}

}  // namespace

template <Real T, Index I>
int estimate_interval(const Counted<T, I>& op, int64_t rows, T* lower, T* upper) {
    if (!op.a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!op.fits() || rows != op.n || (op.singular && op.other < 1)) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    return op.pencil() ? arnoldi_bounds<T, I>(op, lower, upper)
                       : lanczos_bounds<T, I>(op, rows, lower, upper);
}

template <Real T, Index I>
I identity(I n, I base, I bs, I** rowptr, I** colind, T** values) {
    const int64_t blocks = bs > 0 ? n / bs : 0;
    Buffer<I> r(blocks + 1, 128), c(blocks, 128);
    Buffer<T> v = Buffer<T>::filled(blocks * bs * bs, T(0), 128);
    if (!r || !c || !v) return count_failed;
    for (int64_t i = 0; i <= blocks; ++i) r[i] = I(base + i);
    for (int64_t i = 0; i < blocks; ++i) {
        c[i] = I(base + i);
        for (int64_t d = 0; d < bs; ++d) v[i * bs * bs + d * bs + d] = T(1);
    }
    *rowptr = r.release();
    *colind = c.release();
    *values = v.release();
    return count_success;
}

template <Real T, Index I>
I inertia_check(I n, sparse_matrix* a, sparse_matrix* b, sparse_descriptor descr, I target,
                I* count, T lo, T hi, bool* counted) {
    I exact = 0;
    bool solver = false;
    const I status = exact_count<T, I>(n, a, b, descr, &exact, lo, hi, &solver);
    if (status) {
        if (!b || solver) return status;
        // The pencil's check reads a failed sum as an empty interval.
        exact = 0;
    }
    if (counted) *counted = status == 0;
    *count = exact;
    const int64_t k = target, c = exact;
    const bool within = b ? k <= c && c < k + k / 2 : k - k / 3 <= c && c <= k + k / 3;
    return within ? 1 : 0;
}

template <Real T, Index I>
I count_eigenvalues(const CountRule& rule, const char* which, I n, sparse_matrix* a,
                    sparse_descriptor descr, sparse_matrix* b, const Factor<T, I>& factor, I k0,
                    I* count, T* emin, T* emax, bool* exact) {
    bool counted = false;
    if (exact) *exact = false;
    const int64_t order = n;
    const I target = I(std::min<int64_t>(int64_t{k0} + k0 / rule.target_divisor, order));
    if (!which || (*which != 'L' && *which != 'S')) return count_failed;
    // The probe blocks are sized by n: it must be the order of A (and of B).
    const Counted<T, I> square{a, descr, order};
    if (!square.fits() ||
        (rule.pencil && (!b || !factor.handle || scalar_rows<T, I>(b) != order))) {
        return count_failed;
    }
    const bool largest = *which == 'L';
    int64_t degree = rule.first_degree, idx = 1;
    I done = 0;
    Buffer<T> w1(order * count_probes, 128), w2(order * count_probes, 128), c1(8 * degree, 128),
        c2(8 * degree, 128), mom(degree, 128);
    if (!w1 || !w2 || !c1 || !c2 || !mom) return count_failed;

    Counted<T, I> op{a, descr, order};
    op.b = rule.pencil ? factor : Factor<T, I>{};
    T lo = 0, hi = 0;
    const int bounds = estimate_interval<T, I>(op, order, &lo, &hi);
    if (rule.pencil && bounds) return count_failed;
    if (!rule.pencil && (bounds || lo == hi)) return 1;
    const T centre = (lo + hi) / 2;
    const T radius = T(rule.widening * double((hi - lo) / 2));
    const T widened_lo = centre - radius, widened_hi = centre + radius;
    *emin = widened_lo;
    *emax = widened_hi;
    // The spectrum fills the half of the expansion interval away from the wanted end.
    const T width = widened_hi - widened_lo;
    const T from = largest ? widened_lo : widened_lo - width,
            to = largest ? widened_hi + width : widened_hi;
    const T c = (from + to) / 2, h = (to - from) / 2;

    for (;;) {
        std::fill_n(c1.data(), 8 * degree, T(0));
        if (const I s = moments<T, I>(op, I(count_probes), I(degree), &done, mom.data(), w1.data(),
                                      w2.data(), c, h)) {
            return s;
        }
        if (const I s = cheb_exp_coeff<T, I>(I(degree), mom.data(), c1.data(), 0, which)) return s;
        if (const I s = fft<T, I>(c1.data(), c2.data(), I(degree), which)) return s;
        for (int64_t i = degree - 1; i >= 0; --i) {
            if (double(c2[2 * i]) < double(target)) {
                idx = i;
                break;
            }
        }
        const double step = half_pi / double(degree);
        const double a1 = largest ? double(idx) * step + half_pi : half_pi - double(idx) * step;
        const double a2 =
            largest ? double(idx + 1) * step + half_pi : half_pi - double(idx + 1) * step;
        const T x1 = T(double(c) + double(h) * std::cos(a1)),
                x2 = T(double(c) + double(h) * std::cos(a2));
        T point = x2;
        if (const I s = bisection<T, I>(c, h, x1, x2, I(degree), c1.data(), target, &point))
            return s;
        *count = target;
        (largest ? *emin : *emax) = point;
        const I check = inertia_check<T, I>(n, a, rule.pencil ? b : nullptr, descr, target, count,
                                            *emin, *emax, &counted);
        // A check whose count failed confirms nothing: the count fails.
        if (check != 0 && check != 1) return count_failed;
        if (check == 1) break;
        if (2 * degree > rule.last_degree) break;
        degree *= 2;
        if (!mom.resize(degree) || !c1.resize(8 * degree) || !c2.resize(8 * degree)) {
            return count_failed;
        }
    }
    // A cut that holds fewer than wanted, confirmed within its window or not, moves outward
    // until it holds k0: by a quarter of the interval first, then by twice the last step.
    T step = (*emax - *emin) / 4;
    for (int move = 0; *count < k0 && move < 64; ++move, step *= 2) {
        if (largest) {
            *emin = std::max(widened_lo, *emin - step);
        } else {
            *emax = std::min(widened_hi, *emax + step);
        }
        I moved = 0;
        // The interval moved, and a count that fails (a refused allocation, a failed
        // factorization) leaves it unknown: the count fails, rather than hand on the last cut's.
        if (exact_count<T, I>(n, a, rule.pencil ? b : nullptr, descr, &moved, *emin, *emax)) {
            return count_failed;
        }
        *count = moved;
        counted = true;
        if ((largest ? *emin == widened_lo : *emax == widened_hi)) break;
    }
    if (exact) *exact = counted;
    return count_success;
}

template <Real T, Index I>
I interval_partition(const char* which, sparse_matrix* a, sparse_descriptor descr, I n, I cols, I k,
                     I parts, T* left, T* right, T* lower, T* upper, I singular) {
    if (!which || (*which != 'L' && *which != 'S') || parts < 1) return count_failed;
    const bool largest = *which == 'L';
    const I target = I(std::min<int64_t>(int64_t{k} + k / 10, n));
    const int64_t rows = n, degree = partition_degree;
    Buffer<T> v0(rows * partition_probes, 128), v1(rows * partition_probes, 128),
        coeff(8 * degree, 128), grid(8 * degree, 128), mom(degree, 128);
    if (!v0 || !v1 || !coeff || !grid || !mom) return count_failed;
    Counted<T, I> op{a, descr, rows, cols, singular == 1};
    T lo = 0, hi = 0;
    if (const int s = estimate_interval<T, I>(op, rows, &lo, &hi)) return I(s);
    // The squared singular values are not negative, and a matrix that is not square has zeros
    // among them on its longer side, which the bounds of A^T A do not see.
    if (singular == 1) lo = n != cols ? T(0) : std::max(T(0), lo);
    const T centre = (lo + hi) * T(0.5);
    const T radius = T(double((hi - lo) * T(0.5)) * 1.001);
    const T lo2 = centre - radius, hi2 = centre + radius;
    left[0] = lo2;
    *lower = lo2;
    *upper = hi2;
    right[parts - 1] = hi2;
    const T width = hi2 - lo2;
    const T from = largest ? lo2 : lo2 - width, to = largest ? hi2 + width : hi2;
    const T c = (from + to) * T(0.5), h = (to - from) * T(0.5);
    std::fill_n(coeff.data(), 8 * degree, T(0));
    I done = 0;
    if (const I s = moments<T, I>(op, I(partition_probes), I(degree), &done, mom.data(), v0.data(),
                                  v1.data(), c, h)) {
        return s;
    }
    if (const I s = cheb_exp_coeff<T, I>(I(degree), mom.data(), coeff.data(), 0, which)) return s;
    if (const I s = fft<T, I>(coeff.data(), grid.data(), I(degree), which)) return s;
    int64_t idx = -1;
    for (int64_t i = degree - 1; i >= 0; --i) {
        if (double(grid[2 * i]) < double(target)) {
            idx = i;
            break;
        }
    }
    if (idx < 0) return count_no_crossing;
    const double step = half_pi * 0.001953125;
    const double a1 = largest ? half_pi + double(idx) * step : half_pi - double(idx) * step;
    const double a2 = largest ? half_pi + double(idx + 1) * step : half_pi - double(idx + 1) * step;
    const T x1 = T(std::cos(a1) * double(h) + double(c)),
            x2 = T(std::cos(a2) * double(h) + double(c));
    T point = x2;
    if (const I s = bisection<T, I>(c, h, x1, x2, I(degree), coeff.data(), target, &point))
        return s;
    (largest ? left[0] : right[parts - 1]) = point;
    if (parts > 1) {
        return subdivide<T, I>(c, h, which, coeff.data(), target, parts, I(degree), left, right);
    }
    return count_success;
}

#define ZUL_COUNT(T, I)                                                                            \
    template int upper_triangle<T, I>(sparse_matrix*, sparse_descriptor, Triangle<T, I>&);         \
    template int estimate_interval<T, I>(const Counted<T, I>&, int64_t, T*, T*);                   \
    template I identity<T, I>(I, I, I, I**, I**, T**);                                             \
    template I inertia_check<T, I>(I, sparse_matrix*, sparse_matrix*, sparse_descriptor, I, I*, T, \
                                   T, bool*);                                                      \
    template I count_eigenvalues<T, I>(const CountRule&, const char*, I, sparse_matrix*,           \
                                       sparse_descriptor, sparse_matrix*, const Factor<T, I>&, I,  \
                                       I*, T*, T*, bool*);                                         \
    template I interval_partition<T, I>(const char*, sparse_matrix*, sparse_descriptor, I, I, I,   \
                                        I, T*, T*, T*, T*, I);
ZUL_COUNT(float, int32_t)
ZUL_COUNT(float, int64_t)
ZUL_COUNT(double, int32_t)
ZUL_COUNT(double, int64_t)

}  // namespace zul::eigen
