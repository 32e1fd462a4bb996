// The CSR and COO routines on a 27-point stencil, beside Eigen and CXSparse. All on one thread.
#include <suitesparse/cs.h>

#include <Eigen/SparseCore>
#include <memory>

#include "bench/support/compare.h"
#include "tests/support/sparse.h"
#include "zul/spblas.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;
using Vector = std::vector<double>;
using EigenVector = Eigen::Map<Eigen::VectorXd>;

// The Zul routines take their scalars by address, so alpha and beta need named storage; with beta
// 0 a product replaces the output instead of adding to it.
constexpr double one = 1, zero = 0;

// Built on the first call and shared by reference from then on. The edge of 100 gives 1,000,000
// rows, and the edge of 8 in a tiny run gives 512.
const Csr& stencil() {
    const int64_t edge = size(100, 8);
    static const Csr a = test::laplacian<double>(edge, edge, edge, test::Stencil::box);
    return a;
}

// Wraps the arrays of `a` without copying, so `a` must outlive the view and its indices must count
// from zero.
Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor>> as_eigen(const Csr& a) {
    return {a.rows, a.cols, a.nnz(), a.start.data(), a.index.data(), a.values.data()};
}

// `length` has to stay the first member: the vectors are sized from it by their default
// initializers, which run in order of declaration.
struct Operands {
    int64_t length;
    Vector input = test::Random().vector(length);
    Vector ours = Vector(length), theirs = Vector(length);

    void compare(const std::string& name, const char* peer, double aim,
                 const std::function<void()>& run_zul, const std::function<void()>& run_peer) {
        // The qualification is needed because this member function hides the free function of the
        // same name.
        bench::compare({.name = name,
                        .peer = peer,
                        .aim = aim,
                        .run_zul = run_zul,
                        .run_peer = run_peer,
                        .agree = [&] { return test::distance(ours, theirs) < 1e-12; },
                        .rounds = 5});
    }
};

ZUL_BENCH(dcsrmv) {
    const Csr& a = stencil();
    Operands v{a.rows};
    const auto zul = [&] {
        // Row r spans start[r] to start[r + 1], so one array serves as both the row begins and the
        // row ends, the latter shifted by one.
        zul_spblas_lp64_zul_dcsrmv("N", &a.rows, &a.cols, &one, "GLNC", a.values.data(),
                                   a.index.data(), &a.start[0], &a.start[1], v.input.data(), &zero,
                                   v.ours.data());
    };
    v.compare("dcsrmv", "Eigen", 0.95, zul, [&] {
        // Without noalias, Eigen would form the product in a temporary and then copy it, and the
        // copy would be timed too.
        EigenVector(v.theirs.data(), a.rows).noalias() =
            as_eigen(a) * EigenVector(v.input.data(), a.rows);
    });
}

template <int Order>
void compare_mm(const char* name) {
    using Dense = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Order>>;
    constexpr bool by_rows = Order == Eigen::RowMajor;
    // By rows the base is 0, matching the C of "GLNC"; by columns it is 1, matching the F of
    // "GLNF".
    const Csr a = stencil().with_base(!by_rows);
    // The leading dimension is the distance between neighbouring rows, 16, or between neighbouring
    // columns, a.rows.
    const int n = 16, ld = by_rows ? n : a.rows;
    Operands v{int64_t{a.rows} * n};
    const auto zul = [&] {
        zul_spblas_lp64_zul_dcsrmm("N", &a.rows, &n, &a.cols, &one, by_rows ? "GLNC" : "GLNF",
                                   a.values.data(), a.index.data(), &a.start[0], &a.start[1],
                                   v.input.data(), &ld, &zero, v.ours.data(), &ld);
    };
    v.compare(name, "Eigen", 0.95, zul, [&] {
        // The peer reads the shared matrix rather than `a`, whose indices count from one when
        // stored by columns.
        Dense(v.theirs.data(), a.rows, n).noalias() =
            as_eigen(stencil()) * Dense(v.input.data(), a.rows, n);
    });
}

ZUL_BENCH(dcsrmm) {
    compare_mm<Eigen::RowMajor>("dcsrmm, 16 columns by rows");
    compare_mm<Eigen::ColMajor>("dcsrmm, 16 columns by columns");
}

void csrsv(const Csr& l, const Vector& x, Vector& y) {
    zul_spblas_lp64_zul_dcsrsv("N", &l.rows, &one, "TLNC", l.values.data(), l.index.data(),
                               &l.start[0], &l.start[1], x.data(), y.data());
}

ZUL_BENCH(dcsrsv) {
    const Csr l = stencil().lower();
    Operands v{l.rows};
    const auto eigen = [&] {
        // Eigen solves in place, so each run must start again from the right-hand side.
        v.theirs = v.input;
        EigenVector y(v.theirs.data(), l.rows);
        as_eigen(l).triangularView<Eigen::Lower>().solveInPlace(y);
    };
    v.compare(
        "dcsrsv", "Eigen", 0.9, [&] { csrsv(l, v.input, v.ours); }, eigen);
}

ZUL_BENCH(dcoosv) {
    const Csr l = stencil().lower();
    Operands v{l.rows};
    std::vector<int> rows, cols = l.index;
    Vector values = l.values;
    // Expands the row pointer to one row number per entry; the visits must follow the order of
    // l.index for the three arrays to match.
    l.for_each([&](int64_t i, int64_t, double) { rows.push_back(i); });
    const int nnz = l.nnz();
    const auto zul = [&] {
        zul_spblas_lp64_zul_dcoosv("N", &l.rows, &one, "TLNC", values.data(), rows.data(),
                                   cols.data(), &nnz, v.input.data(), v.ours.data());
    };
    // This solves from the arrays of `l`, which the shuffle below leaves alone, so it remains the
    // reference for both comparisons.
    const auto peer = [&] { csrsv(l, v.input, v.theirs); };
    v.compare("dcoosv, entries in order", "dcsrsv", 0.2, zul, peer);

    // As from an assembly by elements: near their places, but in no order.
    test::Random random;
    // The bound keeps q, at most p + 999, inside the arrays. With an edge of 8 the triangle has
    // (22 * 22 * 22 + 512) / 2 = 5580 entries, so p stops at 4579.
    for (int p = 0; p + 1000 < nnz; ++p) {
        const int q = p + random.below(1000);
        // The three swaps keep each row, column and value together, so the system stays the same
        // and only its storage order changes.
        std::swap(rows[p], rows[q]);
        std::swap(cols[p], cols[q]);
        std::swap(values[p], values[q]);
    }
    v.compare("dcoosv, entries out of order", "dcsrsv", 0.2, zul, peer);
}

// The matrix is symmetric, so its CSR arrays are also the CSC arrays that CXSparse takes. Both
// sides allocate the result.
ZUL_BENCH(dcsrmultcsr) {
    Csr a = stencil().with_base(1), z = stencil();
    // The -1 marks compressed-column storage. This struct borrows the arrays of `z`, so it must
    // never go to cs_di_spfree.
    const cs_di peer_a{z.nnz(),        z.rows,          z.cols, z.start.data(),
                       z.index.data(), z.values.data(), -1};
    // Two steps of the stencil reach at most 2 points each way along an axis, so a row of the
    // product has at most 5 * 5 * 5 = 125 entries.
    const int compute = 0, unsorted = 7, nzmax = 125 * a.rows;
    int info = 0;
    std::vector<int> ic(a.rows + 1);
    std::unique_ptr<double[]> c;
    std::unique_ptr<int[]> jc;
    std::unique_ptr<cs_di, decltype(&cs_di_spfree)> theirs(nullptr, cs_di_spfree);
    const auto zul = [&] {
        // Left uninitialized, so that the timed run doesn't pay for zeroing room that the product
        // may not fill.
        c = std::make_unique_for_overwrite<double[]>(nzmax);
        jc = std::make_unique_for_overwrite<int[]>(nzmax);
        zul_spblas_lp64_zul_dcsrmultcsr("N", &compute, &unsorted, &a.rows, &a.rows, &a.rows,
                                        a.values.data(), a.index.data(), a.start.data(),
                                        a.values.data(), a.index.data(), a.start.data(), c.get(),
                                        jc.get(), ic.data(), &nzmax, &info);
    };
    // Both list a row's columns in the order met.
    const auto agree = [&] {
        // CXSparse counts from zero, so its last pointer is the number of entries; the one-based
        // `ic` ends one higher.
        const int nnz = theirs->p[a.rows];
        return info == 0 && ic.back() == nnz + 1 && std::equal(theirs->x, theirs->x + nnz, c.get());
    };
    // The resets free the previous result outside the timing and come before a run, not after it,
    // so the last results survive for `agree`.
    compare({.name = "dcsrmultcsr, unsorted",
             .peer = "CXSparse",
             .aim = 0.9,
             .run_zul = zul,
             .run_peer = [&] { theirs.reset(cs_di_multiply(&peer_a, &peer_a)); },
             .agree = agree,
             .reset_zul = [&] { c.reset(), jc.reset(); },
             .reset_peer = [&] { theirs.reset(); },
             .rounds = 2});
}

}  // namespace
}  // namespace zul::bench
