// The contour-integral roads of ev, gv and svd: the interval and count, the core's subspace
// iteration on the upper triangles with 64-bit indices, and the copy of the wanted end.
#include "eigen/contour.h"

#include <algorithm>

#include "eigen/services.h"
#include "platform/feast.h"
#include "platform/services.h"
#include "support/buffer.h"

namespace zul::eigen {
namespace {

/// A triangle's index arrays widened for the core.
template <Real T, Index I>
struct Wide {
    Buffer<int64_t> ia, ja;
    // The difference of the end pointers gives the number of entries for either index base: {1, 3,
    // 4} has 3. The indices are copied as they are, so the base carries over to the core. False
    // means a refused allocation.
    bool make(int64_t n, const I* rowptr, const I* colind) {
        const int64_t nnz = rowptr[n] - rowptr[0];
        ia = Buffer<int64_t>(n + 1, 128);
        ja = Buffer<int64_t>(nnz, 128);
        if (!ia || !ja) return false;
        std::copy_n(rowptr, n + 1, ia.data());
        std::copy_n(colind, nnz, ja.data());
        return true;
    }
};

// A null b selects the standard problem, otherwise the pencil, and T selects the precision. m0, m
// and info come back through references for the caller's retry loop; eps and the loop count are
// dropped.
template <Real T>
void run_driver(const int64_t* n, const Wide<T, int64_t>* unused, const T* a, const int64_t* ia,
                const int64_t* ja, const T* b, const int64_t* ib, const int64_t* jb, int64_t* fpm,
                T emin, T emax, int64_t& m0, T* e, T* x, int64_t& m, T* res, int64_t& info) {
    (void)unused;
    T eps = 0;
    int64_t loops = 0;
    m = m0;
    if (!b) {
        if constexpr (std::same_as<T, float>) {
            zul_feast_sfeast_scsrev("U", n, a, ia, ja, fpm, &eps, &loops, &emin, &emax, &m0, e, x,
                                    &m, res, &info);
        } else {
            zul_feast_dfeast_scsrev("U", n, a, ia, ja, fpm, &eps, &loops, &emin, &emax, &m0, e, x,
                                    &m, res, &info);
        }
    } else if constexpr (std::same_as<T, float>) {
        zul_feast_sfeast_scsrgv("U", n, a, ia, ja, b, ib, jb, fpm, &eps, &loops, &emin, &emax, &m0,
                                e, x, &m, res, &info);
    } else {
        zul_feast_dfeast_scsrgv("U", n, a, ia, ja, b, ib, jb, fpm, &eps, &loops, &emin, &emax, &m0,
                                e, x, &m, res, &info);
    }
}

/// The result arrays of one subspace size.
template <Real T>
struct Results {
    Buffer<T> e, x, res;
    // Replaces all three arrays, so nothing of an earlier, smaller subspace survives a retry. x
    // holds m0 vectors of n values, one after the other.
    bool make(int64_t n, int64_t m0) {
        e = Buffer<T>(m0, 128);
        res = Buffer<T>(m0, 128);
        x = Buffer<T>(n * m0, 128);
        return e && res && x;
    }
};

/// Copies the c pairs at the wanted end, ascending.
template <Real T, Index I>
void copy_back(bool largest, int64_t m, int64_t k0, int64_t n, const Results<T>& r, I* k, T* E,
               T* X, T* res) {
    // With m = 7 pairs found and k0 = 5 wanted, the largest end starts at pair 2 and copies 2 to
    // 6, while the smallest copies 0 to 4. When fewer than k0 were found, all m are copied and k
    // tells how many.
    const int64_t c = std::min(m, k0), first = largest ? m - c : 0;
    *k = I(c);
    for (int64_t j = 0; j < c; ++j) {
        E[j] = r.e[first + j];
        res[j] = r.res[first + j];
        // A null X asks for values and residuals alone.
        if (X && n > 0) std::copy_n(r.x.data() + (first + j) * n, n, X + j * n);
    }
}

}  // namespace

template <Real T, Index I>
int contour(const char* which, I* params, sparse_matrix* a, sparse_descriptor descr,
            sparse_matrix* b, const Factor<T, I>& factor, int64_t n, I k0, I* k, T* E, T* X,
            T* res) {
    const bool pencil = b != nullptr;
    if (descr.matrix_type != ZUL_SPARSE_GENERAL && descr.matrix_type != ZUL_SPARSE_SYMMETRIC) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    // The default is written into the caller's params, where it stays after the call.
    if (params[int(Word::limit)] == 0) params[int(Word::limit)] = 60;
    if (const int s = optimize_subiter<I>(a, descr, false)) return s;
    int64_t fpm[ZUL_FEAST_ENTRIES];
    // This has to come before the assignments below, since it fills the array with defaults that
    // would overwrite them.
    zul_feast_feastinit(fpm);
    if (!pencil) {
        fpm[0] = 0;
        fpm[1] = 16;
        fpm[5] = 0;
    }
    fpm[2] = params[int(Word::tolerance)];
    fpm[3] = params[int(Word::limit)];
    fpm[6] = params[int(Word::tolerance)];

    I count = 0;
    T emin = 0, emax = 0;
    bool exact = false;
    // Both calls yield the count, the interval and whether the count is exact. The interval goes
    // to the core unchanged, and the count sets the first subspace size.
    const I status =
        pencil ? count_eigenvalues<T, I>(pencil_rule<T, I>(), which, I(n), a, descr, b, factor, k0,
                                         &count, &emin, &emax, &exact)
               : count_eigenvalues<T, I>(standard_count, which, I(n), a, descr, nullptr,
                                         Factor<T, I>{}, k0, &count, &emin, &emax, &exact);
    if (status) return ZUL_SPARSE_MISSING_DATA;
    // The subspace gets a margin over the count, half for a pencil and a quarter otherwise, but
    // never exceeds the order: a count of 10 gives 15 or 12. The sum is formed in 64 bits so that
    // a 32-bit index can't overflow.
    int64_t m0 = std::min<int64_t>(int64_t{count} + count / (pencil ? 2 : 4), n);
    if (m0 == 0) {
        zul_serv_print(0, zul::platform::message_empty_subspace, 0);
        return ZUL_SPARSE_MISSING_DATA;
    }
    Results<T> r;
    if (!r.make(n, m0)) return ZUL_SPARSE_NO_MEMORY;
    // Owns the triangle's arrays, whose values the core reads in every round below, so it must
    // outlive the loop.
    Triangle<T, I> upper;
    if (const int s = upper_triangle<T, I>(a, descr, upper)) return s;
    Wide<T, I> wa, wb;
    if (!wa.make(n, upper.rowptr.data(), upper.colind.data())) return ZUL_SPARSE_NO_MEMORY;
    if (pencil && !wb.make(n, factor.rowptr, factor.colind)) return ZUL_SPARSE_NO_MEMORY;
    // Null here is what tells run_driver that there is no B.
    const T* bv = pencil ? factor.values : nullptr;
    const int64_t* ib = pencil ? wb.ia.data() : nullptr;
    const int64_t* jb = pencil ? wb.ja.data() : nullptr;

    int64_t m = 0, info = 0;
    // Repeats while the core reports 3, a subspace too small for the interval. The size doubles up
    // to n, as in 12, 24, 40 for n = 40, so the loop must end.
    for (;;) {
        run_driver<T>(&n, nullptr, upper.values.data(), wa.ia.data(), wa.ja.data(), bv, ib, jb, fpm,
                      emin, emax, m0, r.e.data(), r.x.data(), m, r.res.data(), info);
        // The core does not report a subspace of n as too small; should it, stop there.
        if (info != 3 || m0 >= n) break;
        m0 = std::min(2 * m0, n);
        if (!r.make(n, m0)) return ZUL_SPARSE_NO_MEMORY;
    }
    // A B that is indefinite as stored, by less than what its factor in working precision sees,
    // is refused like one whose factor shows it.
    if (pencil && info == ZUL_FEAST_NOT_DEFINITE) return ZUL_SPARSE_NOT_SUPPORTED;
    // Also catches a 3 that remains at size n. The caller's k, E, X and res are still untouched,
    // as copy_back comes last.
    if (info != 0) return ZUL_SPARSE_MISSING_DATA;
    // The interval holds `count` eigenvalues. Pairs that the iteration left out, or could not tell
    // from rounding, would let others take their place among the wanted end's.
    if (exact && m != count) return ZUL_SPARSE_MISSING_DATA;
    copy_back<T, I>(*which == 'L', m, k0, n, r, k, E, X, res);
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int polynomial_svd(const char* which_e, const char* which_v, I* params, sparse_matrix* a,
                   sparse_descriptor descr, int64_t rows, int64_t cols, I k0, I* k, T* E, T* U,
                   T* V, T* res) {
    // The side fixes the operator and so the length of the vectors: cols for A^T A, rows for A
    // A^T.
    const bool right = *which_v == 'R';
    const int64_t dim = right ? cols : rows;
    if (params[int(Word::limit)] == 0) params[int(Word::limit)] = 60;
    if (const int s = optimize_subiter<I>(a, descr, false)) return s;
    // The moments see A A^T, which holds rows - cols more zeros than A^T A: the smallest values
    // of the right side need that many more.
    const bool smallest = *which_e != 'L';
    // For a 10 by 6 matrix and the 2 smallest values of the right side, 4 zeros are added and the
    // interval is sought for 6 values, of which the first 4 are those zeros. The request is capped
    // at rows, the order of A A^T.
    const int64_t zeros = smallest && right && rows > cols ? rows - cols : 0;
    T left = 0, rightmost = 0, lo = 0, hi = 0;
    const I found_interval = interval_partition<T, I>(
        smallest ? "S" : "L", a, descr, I(rows), I(cols), I(std::min<int64_t>(k0 + zeros, rows)), 1,
        &left, &rightmost, &lo, &hi, 1);
    if (found_interval) return ZUL_SPARSE_MISSING_DATA;
    // The size starts at k0, and the arrays hold half as many columns again. All three must follow
    // every change of s.
    int64_t s = k0;
    Buffer<T> e(s + s / 2, 128), r(s + s / 2, 128), x((s + s / 2) * dim, 128);
    if (!e || !r || !x) return ZUL_SPARSE_NO_MEMORY;
    I m = 0;
    for (;;) {
        const I status =
            feast_polynomial<T, I>(which_v, I(rows), I(cols), I(s), a, e.data(), descr, x.data(),
                                   r.data(), &m, 1, params, left, rightmost, lo, hi);
        if (status == 0) break;
        // Status 3 asks for a larger subspace, and any other failure ends the call. With k0 = 4
        // and dim = 20 the sizes are 4, 8, 16 and 19; a 3 at dim - 1 is final.
        if (status != 3 || s >= dim - 1) return ZUL_SPARSE_MISSING_DATA;
        s = std::min(2 * s, dim - 1);
        if (!e.resize(s + s / 2) || !r.resize(s + s / 2) || !x.resize((s + s / 2) * dim)) {
            return ZUL_SPARSE_NO_MEMORY;
        }
    }
    // The filter's values belong to the squared operator. They must be turned into singular values
    // before the copy to E below, and a false result refuses the whole call.
    if (!singular_values(m, e.data())) return ZUL_SPARSE_MISSING_DATA;
    // Takes the wanted end as copy_back does: of 7 values and k0 = 5, the largest start at 2 and
    // the smallest at 0.
    const int64_t c = std::min<int64_t>(m, k0), first = smallest ? 0 : m - c;
    *k = I(c);
    // Vectors of one side alone are computed, so the other side's array is left unwritten.
    T* vectors = right ? V : U;
    for (int64_t j = 0; j < c; ++j) {
        E[j] = e[first + j];
        res[j] = r[first + j];
        if (vectors && dim > 0) std::copy_n(x.data() + (first + j) * dim, dim, vectors + j * dim);
    }
    return ZUL_SPARSE_SUCCESS;
}

#define ZUL_CONTOUR(T, I)                                                                          \
    template int contour<T, I>(const char*, I*, sparse_matrix*, sparse_descriptor, sparse_matrix*, \
                               const Factor<T, I>&, int64_t, I, I*, T*, T*, T*);                   \
    template int polynomial_svd<T, I>(const char*, const char*, I*, sparse_matrix*,                \
                                      sparse_descriptor, int64_t, int64_t, I, I*, T*, T*, T*, T*);
// The templates are defined in this source file, so other files can link only to the instances
// listed here; a new value or index type needs its own line.
ZUL_CONTOUR(float, int32_t)
ZUL_CONTOUR(float, int64_t)
ZUL_CONTOUR(double, int32_t)
ZUL_CONTOUR(double, int64_t)

}  // namespace zul::eigen
