// The eigensolver beside ARPACK at the same tolerance and basis size.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "zul/eigen.h"

extern "C" {
// ARPACK is Fortran: scalars go by address, and the trailing size_t arguments are the lengths of
// the character arguments in their order. Here those are bmat and which, hence the 1, 2 at the
// call; dseupd_ has howmny, bmat and which, hence 1, 1, 2.
void dsaupd_(int* ido, const char* bmat, const int* n, const char* which, const int* nev,
             const double* tol, double* resid, const int* ncv, double* v, const int* ldv,
             int* iparam, int* ipntr, double* workd, double* workl, const int* lworkl, int* info,
             size_t, size_t);
void dseupd_(const int* rvec, const char* howmny, int* select, double* d, double* z, const int* ldz,
             const double* sigma, const char* bmat, const int* n, const char* which, const int* nev,
             const double* tol, double* resid, const int* ncv, double* v, const int* ldv,
             int* iparam, int* ipntr, double* workd, double* workl, const int* lworkl, int* info,
             size_t, size_t, size_t);
}

namespace {

/// The 7-point operator of a side³ grid (5-point of a side² one) plus a random potential in
/// [0, 1), zero-based CSR.
struct Grid {
    int32_t n = 0;
    std::vector<int32_t> start{0}, index;
    std::vector<double> values;

    explicit Grid(int32_t side, int dimensions = 3)
        : n(dimensions == 3 ? side * side * side : side * side) {
        std::mt19937_64 random(dimensions == 3 ? 5 : 7);
        std::uniform_real_distribution<double> potential(0, 1);
        const int32_t plane = side * side;
        // Point (x, y, z) has the number p = x + side * y + plane * z, and its row is pushed in
        // ascending column order. With side 3 in 3-D, p = 13 is (1, 1, 1) and its row has columns
        // 4, 10, 12, 13, 14, 16, 22. Each pair of neighbours gets -1 from both ends, so the matrix
        // is symmetric, as dsaupd_ requires.
        for (int32_t p = 0; p < n; ++p) {
            const int32_t z = p / plane, y = p / side % side, x = p % side;
            if (z > 0) push(p - plane, -1);
            if (y > 0) push(p - side, -1);
            if (x > 0) push(p - 1, -1);
            push(p, 2 * dimensions + potential(random));
            if (x + 1 < side) push(p + 1, -1);
            if (y + 1 < side) push(p + side, -1);
            // In 2-D z stays 0, so z + 1 < side alone would hold and add a column beyond n. The z
            // > 0 test above needs no such guard.
            if (z + 1 < side && dimensions == 3) push(p + plane, -1);
            start.push_back(int32_t(index.size()));
        }
    }
    void push(int32_t column, double v) {
        index.push_back(column);
        values.push_back(v);
    }
    /// y = A x, sequential: ARPACK's operator.
    void apply(const double* x, double* y) const {
        for (int32_t r = 0; r < n; ++r) {
            double sum = 0;
            for (int32_t k = start[r]; k < start[r + 1]; ++k) sum += values[k] * x[index[k]];
            y[r] = sum;
        }
    }
};

/// A rows-by-cols matrix with a leading entry and four random ones in each row, zero-based CSR.
struct Rectangle {
    // n is the order of AᵀA, the operator that apply offers, so it equals cols and not rows;
    // arpack_largest reads it to size its vectors.
    int32_t rows = 0, cols = 0, n = 0;
    std::vector<int32_t> start{0}, index;
    std::vector<double> values;
    mutable std::vector<double> t;

    Rectangle(int32_t m, int32_t c) : rows(m), cols(c), n(c), t(m) {
        std::mt19937_64 random(9);
        std::uniform_real_distribution<double> value(-0.5, 0.5);
        std::uniform_int_distribution<int32_t> column(0, c - 1);
        for (int32_t r = 0; r < m; ++r) {
            // The leading column r % c wraps round, so with at least as many rows as columns no
            // column is empty. The random picks may repeat it or each other; unique drops the
            // repeats after the sort, which leaves one to five ascending columns a row.
            std::vector<int32_t> picked{r % c};
            for (int e = 0; e < 4; ++e) picked.push_back(column(random));
            std::sort(picked.begin(), picked.end());
            picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
            for (const int32_t j : picked) {
                index.push_back(j);
                values.push_back(j == r % c ? 1 + value(random) : value(random));
            }
            start.push_back(int32_t(index.size()));
        }
    }
    /// y = Aᵀ (A x), sequential: ARPACK's operator.
    void apply(const double* x, double* y) const {
        // Each row's product is scattered into y at once, so no vector of length rows is needed,
        // but y must start from zero and must not overlap x.
        std::fill_n(y, cols, 0.0);
        for (int32_t r = 0; r < rows; ++r) {
            double sum = 0;
            for (int32_t k = start[r]; k < start[r + 1]; ++k) sum += values[k] * x[index[k]];
            for (int32_t k = start[r]; k < start[r + 1]; ++k) y[index[k]] += values[k] * sum;
        }
    }
};

/// The nev largest ("LA") or smallest ("SA") by ARPACK's regular mode, ascending.
template <class Operator>
std::vector<double> arpack_largest(const Operator& a, int nev, int ncv, double tol,
                                   const char* which = "LA") {
    // ncv * (ncv + 8) is the least workspace dsaupd_ accepts: 2,900 doubles for a basis of 50. ncv
    // must lie above nev and not above n.
    const int n = a.n, lworkl = ncv * (ncv + 8);
    std::vector<double> resid(n), v(int64_t(n) * ncv), workd(3 * int64_t(n)), workl(lworkl);
    // ido = 0 marks the first call, and info = 0 lets ARPACK draw its own starting vector instead
    // of reading resid.
    int iparam[11] = {}, ipntr[11] = {}, ido = 0, info = 0;
    // Counting from 1 as ARPACK does, word 1 asks for exact shifts, word 3 limits the restarts,
    // and word 7 picks mode 1, the standard problem A x = λ x.
    iparam[0] = 1;
    iparam[2] = 10000;
    iparam[6] = 1;
    while (true) {
        // Reverse communication: ARPACK does not call the operator but returns with ido at 1 or -1
        // when it wants a product. ipntr then gives the 1-based places of x and y in workd, hence
        // the - 1 on both. Any other ido ends the loop.
        dsaupd_(&ido, "I", &n, which, &nev, &tol, resid.data(), &ncv, v.data(), &n, iparam, ipntr,
                workd.data(), workl.data(), &lworkl, &info, 1, 2);
        if (ido != 1 && ido != -1) break;
        a.apply(&workd[ipntr[0] - 1], &workd[ipntr[1] - 1]);
    }
    std::vector<double> d(nev);
    std::vector<int> select(ncv);
    const int rvec = 0;
    const double sigma = 0;
    // Must get the arrays just as dsaupd_ left them. With rvec 0 it returns values alone, so z may
    // be null, and sigma is not read in mode 1.
    dseupd_(&rvec, "A", select.data(), d.data(), nullptr, &n, &sigma, "I", &n, which, &nev, &tol,
            resid.data(), &ncv, v.data(), &n, iparam, ipntr, workd.data(), workl.data(), &lworkl,
            &info, 1, 1, 2);
    // agree compares place by place, so the order has to be fixed here.
    std::sort(d.begin(), d.end());
    return d;
}

/// Whether the two sides found the same values, to a relative 1e-4.
bool agree(int status, const std::vector<double>& ours, const std::vector<double>& theirs) {
    if (status != 0 || theirs.size() != ours.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i) {
        // The bound scales with ARPACK's value: for 100 the difference may reach 0.01.
        if (std::abs(ours[i] - theirs[i]) > 1e-4 * std::abs(theirs[i])) return false;
    }
    return true;
}

/// A handle over copies of a matrix's arrays, and the parameter words of both cases.
struct Prepared {
    // The handle is created over this object's own arrays, and the destructor body destroys it
    // before the vectors go.
    std::vector<int32_t> start, index, params = std::vector<int32_t>(16);
    std::vector<double> values;
    sparse_matrix* handle = nullptr;

    template <class Matrix>
    Prepared(const Matrix& a, int32_t rows, int32_t cols, int32_t basis)
        : start(a.start), index(a.index), values(a.values) {
        // start serves as both bound arrays: row r begins at start[r] and ends at start[r + 1],
        // which the shifted pointer gives as its item r.
        zul_sparse_d_create_csr_i4(&handle, 0, rows, cols, start.data(), start.data() + 1,
                                   index.data(), values.data());
        zul_sparse_ee_init_i4(params.data());
        // Set after the init call, so that the defaults cannot replace it. The callers pass the
        // same number to ARPACK as ncv.
        params[3] = basis;
        params[6] = 0;
    }
    ~Prepared() { zul_sparse_destroy_i4(handle); }
};

/// k0 values at one end of a grid operator by Krylov-Schur beside ARPACK, one round each.
void grid_end(const std::string& name, const Grid& a, const char* which, int32_t k0,
              int32_t basis) {
    Prepared p(a, a.n, a.n, basis);
    std::vector<double> ours(k0), res(k0), theirs;
    int status = -1;
    zul::bench::compare(
        {.name = name,
         .peer = "ARPACK",
         .aim = 1.5,
         .run_zul =
             [&] {
                 int32_t k = 0;
                 status =
                     zul_sparse_d_ev_i4(which, p.params.data(), p.handle,
                                        {ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT},
                                        k0, &k, ours.data(), nullptr, res.data());
             },
         .run_peer =
             [&] { theirs = arpack_largest(a, k0, basis, 1e-5, *which == 'L' ? "LA" : "SA"); },
         .agree = [&] { return agree(status, ours, theirs); },
         // Each side takes up to minutes at full size.
         .rounds = 1});
}

ZUL_BENCH(ev_largest) {
    const Grid a(int32_t(zul::bench::size(100, 12)));
    grid_end("ev: 20 largest of a 3-D grid operator with a random potential", a, "L", 20, 50);
}

// Ten values at either end of a 2-D grid of 10^6 rows and a 3-D one of 10^5, with the default
// basis of 30 on both sides.
ZUL_BENCH(ev_grid_ends) {
    // 1000² is 10^6 rows and 46³ is 97,336, the 10^5 of the names. Each matrix is built once and
    // serves both ends.
    const Grid plane(int32_t(zul::bench::size(1000, 40)), 2);
    const Grid cube(int32_t(zul::bench::size(46, 12)));
    for (const char* which : {"S", "L"}) {
        const std::string end = *which == 'L' ? "10 largest" : "10 smallest";
        grid_end("ev: " + end + " of a 2-D grid operator, 10^6 rows", plane, which, 10, 30);
        grid_end("ev: " + end + " of a 3-D grid operator, 10^5 rows", cube, which, 10, 30);
    }
}

ZUL_BENCH(ev_contour_smallest) {
    const Grid a(int32_t(zul::bench::size(200, 40)), 2);
    const int32_t k0 = int32_t(zul::bench::size(200, 20)), basis = 2 * k0;
    Prepared p(a, a.n, a.n, basis);
    // The Prepared constructor runs the init call on params, so this change has to come after it.
    p.params[2] = 2;  // the contour-integral road
    std::vector<double> ours(k0), res(k0), theirs;
    int status = -1;
    zul::bench::compare({.name = "ev: 200 smallest of a 2-D grid operator, 40,000 rows, by contour",
                         .peer = "ARPACK, plain mode",
                         .aim = 0.5,
                         .run_zul =
                             [&] {
                                 int32_t k = 0;
                                 status = zul_sparse_d_ev_i4(
                                     "S", p.params.data(), p.handle,
                                     {ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT}, k0,
                                     &k, ours.data(), nullptr, res.data());
                             },
                         .run_peer = [&] { theirs = arpack_largest(a, k0, basis, 1e-5, "SA"); },
                         .agree = [&] { return agree(status, ours, theirs); },
                         // Each side takes a minute at full size.
                         .rounds = 1});
}

ZUL_BENCH(svd_largest) {
    const int32_t rows = int32_t(zul::bench::size(500000, 5000));
    const Rectangle a(rows, rows / 5);
    const int32_t k0 = 20, basis = 50;
    Prepared p(a, a.rows, a.cols, basis);
    std::vector<double> ours(k0), res(k0), theirs;
    int status = -1;
    zul::bench::compare({.name = "svd: 20 largest singular values of a 500,000 x 100,000 matrix",
                         .peer = "ARPACK",
                         .aim = 1.5,
                         .run_zul =
                             [&] {
                                 int32_t k = 0;
                                 status = zul_sparse_d_svd_i4(
                                     "L", "R", p.params.data(), p.handle,
                                     {ZUL_SPARSE_GENERAL, ZUL_SPARSE_FULL, ZUL_SPARSE_NON_UNIT}, k0,
                                     &k, ours.data(), nullptr, nullptr, res.data());
                             },
                         .run_peer =
                             [&] {
                                 theirs = arpack_largest(a, k0, basis, 1e-5);
                                 // ARPACK worked on AᵀA, whose eigenvalues are the squares of A's
                                 // singular values. Rounding can push a tiny one below 0, where
                                 // the root would give NaN, so it is clamped first. The root keeps
                                 // the ascending order.
                                 for (double& v : theirs) v = std::sqrt(std::max(v, 0.0));
                             },
                         .agree = [&] { return agree(status, ours, theirs); },
                         // Each side takes minutes at full size.
                         .rounds = 1});
}

}  // namespace
