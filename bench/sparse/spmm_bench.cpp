// A A through sp2m against CXSparse and GraphBLAS, a values-only refill against our own full
// product, and a coarse-grid operator P^T A P in two products and through sypr against Eigen's two.
#include <suitesparse/cs.h>

#include <Eigen/SparseCore>
#include <cmath>

#include "bench/support/compare.h"
#include "tests/support/sparse.h"
#include "zul/service.h"
#include "zul/sparse.h"

extern "C" {
#include <GraphBLAS.h>
}

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;

/// The products run on 8 threads, the size of the machines that the aims are for.
constexpr int threads = 8;
struct EightThreads {
    // The setter returns the earlier setting, which the destructor puts back. The object needs a
    // name: a temporary would restore the setting before the products run.
    int previous = zul_serv_set_num_threads_local(threads);
    ~EightThreads() { zul_serv_set_num_threads_local(previous); }
};

/// Entries and the sum of the values of a product, which the two sides must share.
struct Summary {
    // Both figures are independent of the order of entries within a row and of transposition, so
    // products in different layouts can be compared without sorting.
    int64_t entries = 0;
    double sum = 0;
    bool agrees(const Summary& other) const {
        // The tolerance is relative to the other side's sum, because adding in another order
        // rounds differently. If that sum is 0, the two must be equal exactly.
        return entries == other.entries && std::abs(sum - other.sum) <= 1e-9 * std::abs(other.sum);
    }
};

Summary summary_of(sparse_matrix* c) {
    int rows = 0, cols = 0, owned = 0;
    int *start = nullptr, *index = nullptr;
    double* values = nullptr;
    zul_sparse_d_export_csr_data_i4(c, ZUL_SPARSE_NO_TRANSPOSE, &rows, &cols, &start, &index,
                                    &values, &owned);
    // Taking the difference from start[0] gives the count for zero-based and one-based row starts
    // alike.
    Summary s{start[rows] - start[0], 0};
    for (int64_t k = 0; k < s.entries; ++k) s.sum += values[k];
    return s;
}

GrB_Matrix graphblas_of(const Csr& a) {
    // GraphBLAS must be initialized once, before its other calls. The static does this on the
    // first call and skips it on later ones.
    static const GrB_Info started = GrB_init(GrB_NONBLOCKING);
    (void)started;
    GxB_Global_Option_set(GxB_GLOBAL_NTHREADS, threads);
    // GrB_Index is a 64-bit unsigned type, so the int arrays are widened into copies. The import
    // copies what it is given, so these vectors may go when the function returns.
    std::vector<GrB_Index> start(a.start.begin(), a.start.end()),
        index(a.index.begin(), a.index.end());
    GrB_Matrix m = nullptr;
    GrB_Matrix_import_FP64(&m, GrB_FP64, a.rows, a.cols, start.data(), index.data(),
                           a.values.data(), start.size(), index.size(), a.values.size(),
                           GrB_CSR_FORMAT);
    // In nonblocking mode work may be put off. Finishing it here keeps the building of the matrix
    // out of the first timed product.
    GrB_Matrix_wait(m, GrB_MATERIALIZE);
    return m;
}

void run(const std::string& name, Csr a) {
    const EightThreads eight;
    // This one size stands for rows and columns in all the calls below, so the matrix must be
    // square.
    const int n = a.rows;
    sparse_matrix* handle = nullptr;
    zul_sparse_d_create_csr_i4(&handle, 0, n, n, a.start.data(), a.start.data() + 1, a.index.data(),
                               a.values.data());
    sparse_matrix* ours = nullptr;
    // The earlier product is freed first, so a run pays for building a new one from nothing. The
    // last product stays in ours for the check and for the refill further down.
    const auto full = [&] {
        zul_sparse_destroy_i4(ours);
        ours = nullptr;
        zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FULL_MULT, ZUL_SPARSE_NO_TRANSPOSE, handle,
                           ZUL_SPARSE_NO_TRANSPOSE, handle, &ours);
    };

    // This figure is computed from the formula, not measured: with n = 1,000,000 it is 8 *
    // 1,000,001 / 1,000,000, just over 8.
    report("scratch beyond A and A A, " + name, double(threads) * (n + 1) / n,
           "matrix widths of indices: one marker a thread");

    // CXSparse holds columns: the CSR of A is the CSC of its transpose, and A^T A^T = (A A)^T.
    cs_di columns{a.nnz(), n, n, a.start.data(), a.index.data(), a.values.data(), -1};
    cs_di* theirs = nullptr;
    compare({.name = "A A, " + name,
             .peer = "CXSparse",
             .aim = 3,
             .run_zul = full,
             .run_peer =
                 [&] {
                     // Freeing the previous result inside the timed run matches what full does on
                     // our side. On the first run the pointer is null, which cs_di_spfree accepts.
                     cs_di_spfree(theirs);
                     theirs = cs_di_multiply(&columns, &columns);
                 },
             .agree =
                 [&] {
                     Summary peer{theirs->p[n], 0};
                     for (int64_t k = 0; k < peer.entries; ++k) peer.sum += theirs->x[k];
                     return summary_of(ours).agrees(peer);
                 }});
    cs_di_spfree(theirs);

    GrB_Matrix left = graphblas_of(a), product = nullptr;
    GrB_Matrix_new(&product, GrB_FP64, n, n);
    compare({.name = "A A, " + name,
             .peer = "GraphBLAS",
             .aim = 0.8,
             .run_zul = full,
             .run_peer =
                 [&] {
                     // Without a mask, accumulator or descriptor the product replaces the old
                     // contents, so one matrix object serves all rounds. The wait that follows
                     // brings deferred work into the timed run.
                     GrB_mxm(product, nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP64, left, left,
                             nullptr);
                     GrB_Matrix_wait(product, GrB_MATERIALIZE);
                 },
             .agree =
                 [&] {
                     GrB_Index entries = 0;
                     Summary peer;
                     GrB_Matrix_nvals(&entries, product);
                     peer.entries = entries;
                     GrB_Matrix_reduce_FP64(&peer.sum, nullptr, GrB_PLUS_MONOID_FP64, product,
                                            nullptr);
                     return summary_of(ours).agrees(peer);
                 }});
    GrB_Matrix_free(&left);
    GrB_Matrix_free(&product);

    // The pattern stays, so a refill computes the values only, in the same arrays.
    Summary before = summary_of(ours);
    compare({.name = "values-only refill of A A, " + name,
             .peer = "Zul, the full product",
             .aim = 1.3,
             .run_zul =
                 [&] {
                     zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FINALIZE_MULT, ZUL_SPARSE_NO_TRANSPOSE,
                                        handle, ZUL_SPARSE_NO_TRANSPOSE, handle, &ours);
                 },
             .run_peer = full,
             .agree = [&] { return summary_of(ours).agrees(before); }});
    zul_sparse_destroy_i4(ours);
    zul_sparse_destroy_i4(handle);
}

ZUL_BENCH(stencil_square) {
    const int64_t side = size(100, 10);
    run("27-point grid", test::laplacian<double>(side, side, side, test::Stencil::box));
}

ZUL_BENCH(uneven_square) {
    test::Random random(3);
    run("uneven rows", test::uneven_csr<double>(random, size(400000, 2000), 8));
}

/// Aggregates the 2 x 2 x 2 cubes of a grid of `side`^3 points: one entry of 1 a row.
Csr aggregation(int64_t side) {
    // Rounding up gives an odd side a last, thinner aggregate: a side of 5 has 3.
    const int64_t coarse = (side + 1) / 2;
    Csr p(coarse * coarse * coarse);
    for (int64_t z = 0; z < side; ++z) {
        for (int64_t y = 0; y < side; ++y) {
            for (int64_t x = 0; x < side; ++x) {
                // Halving comes before the multiplication, as the operators go left to right. With
                // side 4 and coarse 2, the point x = 3, y = 1, z = 2 goes to column (1 * 2 + 0) *
                // 2 + 1 = 5. The rows follow with x running fastest.
                p.push((z / 2 * coarse + y / 2) * coarse + x / 2, 1);
                p.end_row();
            }
        }
    }
    return p;
}

ZUL_BENCH(coarse_grid) {
    const EightThreads eight;
    const int64_t side = size(96, 8);
    Csr a = test::laplacian<double>(side, side, side, test::Stencil::box), p = aggregation(side);
    const int n = a.rows, coarse = p.cols;
    sparse_matrix *ours_a = nullptr, *ours_p = nullptr, *ap = nullptr, *c = nullptr;
    zul_sparse_d_create_csr_i4(&ours_a, 0, n, n, a.start.data(), a.start.data() + 1, a.index.data(),
                               a.values.data());
    zul_sparse_d_create_csr_i4(&ours_p, 0, n, coarse, p.start.data(), p.start.data() + 1,
                               p.index.data(), p.values.data());
    using Eigen::RowMajor, Eigen::SparseMatrix;
    // The maps read the arrays of a and p in place, so those must stay unchanged while the maps
    // are in use.
    const Eigen::Map<const SparseMatrix<double, RowMajor>> eigen_a{
        n, n, a.nnz(), a.start.data(), a.index.data(), a.values.data()};
    const Eigen::Map<const SparseMatrix<double, RowMajor>> eigen_p{
        n, coarse, p.nnz(), p.start.data(), p.index.data(), p.values.data()};
    // The transpose is made once, outside the timing, and stored by rows like the other operands.
    // Our side gets P itself with the transpose operation.
    const SparseMatrix<double, RowMajor> eigen_pt = eigen_p.transpose();
    SparseMatrix<double, RowMajor> theirs;
    compare({.name = "P^T A P, two products, 27-point grid",
             .peer = "Eigen",
             .aim = 3,
             .run_zul =
                 [&] {
                     zul_sparse_destroy_i4(ap);
                     zul_sparse_destroy_i4(c);
                     ap = c = nullptr;
                     // The second product reads ap, so this one must come first. The parentheses
                     // in Eigen's expression give the same order, A P and then P^T times it.
                     zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FULL_MULT, ZUL_SPARSE_NO_TRANSPOSE, ours_a,
                                        ZUL_SPARSE_NO_TRANSPOSE, ours_p, &ap);
                     zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FULL_MULT, ZUL_SPARSE_TRANSPOSE, ours_p,
                                        ZUL_SPARSE_NO_TRANSPOSE, ap, &c);
                 },
             .run_peer = [&] { theirs = eigen_pt * (eigen_a * eigen_p); },
             .agree =
                 [&] {
                     Summary peer{theirs.nonZeros(), theirs.sum()};
                     return summary_of(c).agrees(peer);
                 }});

    // The same operator as the upper triangle of X B X^H, X = P^T, B = A by its upper triangle.
    const sparse_descriptor upper{ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_UPPER, ZUL_SPARSE_NON_UNIT};
    sparse_matrix* triple = nullptr;
    compare({.name = "P^T A P through sypr, 27-point grid",
             .peer = "Eigen",
             .aim = 3,
             .run_zul =
                 [&] {
                     zul_sparse_destroy_i4(triple);
                     triple = nullptr;
                     zul_sparse_sypr_i4(ZUL_SPARSE_STAGE_FULL_MULT, ZUL_SPARSE_TRANSPOSE, ours_p,
                                        ours_a, upper, &triple);
                 },
             .run_peer = [&] { theirs = eigen_pt * (eigen_a * eigen_p); },
             .agree =
                 [&] {
                     // The result of sypr holds the upper triangle alone, while theirs holds the
                     // whole operator, so entries left of the diagonal are skipped before counting
                     // and adding. Storage is by rows, so i is the row.
                     Summary peer;
                     for (int i = 0; i < theirs.outerSize(); ++i) {
                         for (decltype(theirs)::InnerIterator e(theirs, i); e; ++e) {
                             if (e.col() < i) continue;
                             ++peer.entries;
                             peer.sum += e.value();
                         }
                     }
                     return summary_of(triple).agrees(peer);
                 }});
    for (sparse_matrix* h : {triple, c, ap, ours_p, ours_a}) zul_sparse_destroy_i4(h);
}

}  // namespace
}  // namespace zul::bench
