// A A through sp2m against CXSparse and GraphBLAS, and a values-only refill against our own full
// product.
#include <suitesparse/cs.h>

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

/// Entries and the sum of the values of a product, which the two sides must share.
struct Summary {
    int64_t entries = 0;
    double sum = 0;
    bool agrees(const Summary& other) const {
        return entries == other.entries && std::abs(sum - other.sum) <= 1e-9 * std::abs(other.sum);
    }
};

Summary summary_of(sparse_matrix* c) {
    int rows = 0, cols = 0, owned = 0;
    int *start = nullptr, *index = nullptr;
    double* values = nullptr;
    zul_sparse_d_export_csr_data_i4(c, ZUL_SPARSE_NO_TRANSPOSE, &rows, &cols, &start, &index,
                                    &values, &owned);
    Summary s{start[rows] - start[0], 0};
    for (int64_t k = 0; k < s.entries; ++k) s.sum += values[k];
    return s;
}

GrB_Matrix graphblas_of(const Csr& a) {
    static const GrB_Info started = GrB_init(GrB_NONBLOCKING);
    (void)started;
    GxB_Global_Option_set(GxB_GLOBAL_NTHREADS, zul_serv_get_max_threads());
    std::vector<GrB_Index> start(a.start.begin(), a.start.end()),
        index(a.index.begin(), a.index.end());
    GrB_Matrix m = nullptr;
    GrB_Matrix_import_FP64(&m, GrB_FP64, a.rows, a.cols, start.data(), index.data(),
                           a.values.data(), start.size(), index.size(), a.values.size(),
                           GrB_CSR_FORMAT);
    GrB_Matrix_wait(m, GrB_MATERIALIZE);
    return m;
}

void run(const std::string& name, Csr a) {
    const int n = a.rows;
    sparse_matrix* handle = nullptr;
    zul_sparse_d_create_csr_i4(&handle, 0, n, n, a.start.data(), a.start.data() + 1, a.index.data(),
                               a.values.data());
    sparse_matrix* ours = nullptr;
    const auto full = [&] {
        zul_sparse_destroy_i4(ours);
        ours = nullptr;
        zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FULL_MULT, ZUL_SPARSE_NO_TRANSPOSE, handle,
                           ZUL_SPARSE_NO_TRANSPOSE, handle, &ours);
    };

    // CXSparse holds columns: the CSR of A is the CSC of its transpose, and A^T A^T = (A A)^T.
    cs_di columns{a.nnz(), n, n, a.start.data(), a.index.data(), a.values.data(), -1};
    cs_di* theirs = nullptr;
    compare({.name = "A A, " + name,
             .peer = "CXSparse",
             .aim = 3,
             .run_zul = full,
             .run_peer =
                 [&] {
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

}  // namespace
}  // namespace zul::bench
