// Hinted products against unhinted ones, GraphBLAS and Eigen, and what optimize costs.
extern "C" {
#include <GraphBLAS.h>
}

#include <Eigen/SparseCore>
#include <chrono>

#include "bench/support/compare.h"
#include "platform/testing.h"
#include "tests/support/sparse.h"
#include "zul/service.h"
#include "zul/sparse.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;
using Vector = std::vector<double>;
constexpr sparse_descriptor general{ZUL_SPARSE_GENERAL, 0, 0};
constexpr sparse_descriptor symmetric{ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};
constexpr int plain = ZUL_SPARSE_NO_TRANSPOSE;
constexpr int many_calls = 1000, ask_esb = 199;

/// The best of a few runs.
double seconds(
    int runs, const std::function<void()>& run, const std::function<void()>& reset = [] {}) {
    // reset stays outside the timed span, and nothing is reset after the last run, so its state
    // remains for the caller. Zero runs give INFINITY.
    double best = INFINITY;
    while (runs--) {
        reset();
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

/// One kind of mv, on a handle with a hint and on one without.
struct Product {
    std::string name;
    Csr& m;
    int operation = plain;
    sparse_descriptor descr = general;
    int calls = many_calls;
    sparse_matrix *hinted = nullptr, *unhinted = nullptr;
    // Sized for the untransposed product whatever operation says, so a transposed Product needs a
    // square matrix. These vectors also have to come after m, whose sizes they read.
    Vector x = test::Random().vector(m.cols), ours = Vector(m.rows), theirs = ours;

    ~Product() {
        zul_sparse_destroy_i4(hinted);
        zul_sparse_destroy_i4(unhinted);
    }

    void create(sparse_matrix*& a) {
        zul_sparse_destroy_i4(a);
        zul_sparse_d_create_csr_i4(&a, 0, m.rows, m.cols, m.start.data(), m.start.data() + 1,
                                   m.index.data(), m.values.data());
    }
    void multiply(sparse_matrix* a, Vector& y) {
        zul_sparse_d_mv_i4(operation, 1, a, descr, x.data(), 0, y.data());
    }

    void against(
        const char* peer, double aim, const std::function<void()>& run_peer,
        const std::function<void()>& fetch = [] {}) {
        // fetch brings a peer's result into theirs inside agree, apart from the run; a peer that
        // writes theirs itself leaves it empty. No side needs a reset, because each product
        // overwrites its output.
        compare({.name = "hinted mv, " + name,
                 .peer = peer,
                 .aim = aim,
                 .run_zul = [&] { multiply(hinted, ours); },
                 .run_peer = run_peer,
                 .agree = [&] { return fetch(), test::distance(ours, theirs) < 1e-12; },
                 .rounds = 7});
    }

    void optimize_and_compare(double aim) {
        create(unhinted);
        int64_t bytes_before = 0;
        // Reads the live bytes last, after the handle and the hint are made, so that only what
        // optimize adds is counted.
        const auto start_afresh = [&] {
            create(hinted);
            zul_sparse_set_mv_hint_i4(hinted, operation, descr, calls);
            bytes_before = testing::live_bytes();
        };
        // Each of the two runs optimizes a new handle. The last one stays in hinted, for the byte
        // count here and for the products compared below and in the other against functions.
        const double cost = seconds(
            2, [&] { zul_sparse_optimize_i4(hinted); }, start_afresh);
        const double added = testing::live_bytes() - bytes_before;
        const auto run_unhinted = [&] { multiply(unhinted, theirs); };
        against("unhinted", aim, run_unhinted);
        report("  optimize", cost / seconds(5, run_unhinted), "unhinted products; aim 30 at most");
        report("  megabytes added", added / 1e6, "");
        // An entry of the CSR arrays takes 4 bytes of index and 8 of value, a row start 4. A
        // million entries with 100,001 row starts make 12.4 megabytes.
        report("  over the CSR arrays", added / (12.0 * m.nnz() + 4.0 * m.start.size()), "");
    }

    // Needs hinted, so optimize_and_compare has to come first. The view is neither transposed nor
    // symmetric, so it matches only a general, plain Product.
    void against_eigen() {
        const Eigen::Map<Eigen::SparseMatrix<double, Eigen::RowMajor>> a(
            m.rows, m.cols, m.nnz(), m.start.data(), m.index.data(), m.values.data());
        Eigen::setNbThreads(zul_serv_get_max_threads());
        against("threaded Eigen", 1.2, [&] {
            Eigen::VectorXd::Map(theirs.data(), m.rows).noalias() =
                a * Eigen::VectorXd::Map(x.data(), m.cols);
        });
    }

    // Also needs hinted from optimize_and_compare. GraphBLAS may be initialised just once in a
    // program and that happens here, so only one Product can take this path.
    void against_graphblas() {
        GrB_init(GrB_NONBLOCKING);
        GxB_Global_Option_set(GxB_GLOBAL_NTHREADS, zul_serv_get_max_threads());
        std::vector<GrB_Index> start(m.start.begin(), m.start.end()),
            index(m.index.begin(), m.index.end());
        GrB_Matrix a;
        GrB_Vector in, out;
        // The import copies the arrays, so start can serve again below as the list of positions 0,
        // 1, 2 and on.
        GrB_Matrix_import_FP64(&a, GrB_FP64, m.rows, m.cols, start.data(), index.data(),
                               m.values.data(), start.size(), m.nnz(), m.nnz(), GrB_CSR_FORMAT);
        // Finishes any pending work on the matrix, which could otherwise fall into the first
        // product.
        GrB_Matrix_wait(a, GrB_MATERIALIZE);
        GrB_Vector_new(&in, GrB_FP64, m.cols);
        GrB_Vector_new(&out, GrB_FP64, m.rows);
        std::iota(start.begin(), start.end(), 0);
        GrB_Vector_build_FP64(in, start.data(), x.data(), m.cols, GrB_PLUS_FP64);
        // Goes in as the room in theirs and comes back as the number of entries found. Only
        // present entries are extracted, packed and without positions, so they line up with ours
        // because every row of the stencil has an entry.
        GrB_Index count = m.rows;
        against(
            "GraphBLAS", 1.2,
            [&] { GrB_mxv(out, nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP64, a, in, nullptr); },
            [&] { GrB_Vector_extractTuples_FP64(nullptr, theirs.data(), &count, out); });
        GrB_Matrix_free(&a);
        GrB_Vector_free(&in);
        GrB_Vector_free(&out);
    }
};

Csr stencil() {
    const int64_t side = size(126, 12);
    return test::laplacian<double>(side, side, side, test::Stencil::box);
}

ZUL_BENCH(stencil) {
    Csr m = stencil();
    Product product{"27-point stencil", m};
    product.optimize_and_compare(1);
    product.against_eigen();
    product.against_graphblas();
    Product{.name = "stencil as ESB", .m = m, .calls = ask_esb}.optimize_and_compare(1);
}

ZUL_BENCH(uneven) {
    test::Random random;
    Csr m = test::uneven_csr<double>(random, size(1'000'000, 2000));
    Product{"uneven rows", m}.optimize_and_compare(1);
}

// The symmetric product gets the lower triangle alone, and its unhinted peer reads the same
// triangle.
ZUL_BENCH(transposed_and_symmetric) {
    Csr m = stencil(), lower = m.lower();
    Product{"transposed stencil", m, ZUL_SPARSE_TRANSPOSE}.optimize_and_compare(2);
    Product{"symmetric stencil", lower, plain, symmetric}.optimize_and_compare(2);
}

ZUL_BENCH(smoother) {
    const int64_t side = size(50, 6);
    Csr m = test::laplacian<double>(side, side, side);
    test::Random random;
    // Sixteen values for each 4 by 4 block, and 4 vector entries a block row. The inverses are
    // random too, only scaled down, and serve as both factors: the two handles are compared with
    // each other, not with a true solution.
    Vector blocks = random.vector(16 * m.nnz()), inverses = random.vector(16 * m.rows);
    for (double& value : inverses) value /= 50;
    const Vector b = random.vector(4 * m.rows);
    Vector x[2] = {b, b};
    sparse_matrix* a[2];
    for (sparse_matrix*& handle : a) {
        zul_sparse_d_create_bsr_i4(&handle, 0, ZUL_SPARSE_ROW_MAJOR, m.rows, m.cols, 4,
                                   m.start.data(), m.start.data() + 1, m.index.data(),
                                   blocks.data());
    }
    zul_sparse_set_lu_smoother_hint_i4(a[0], plain, general, many_calls);
    zul_sparse_optimize_i4(a[0]);
    const auto step = [&](int k) {
        zul_sparse_d_lu_smoother_i4(plain, a[k], general, inverses.data(), inverses.data(),
                                    x[k].data(), b.data());
    };
    // A smoothing step updates x[k] in place, so each side goes back to b.
    compare({.name = "hinted LU smoother",
             .peer = "unhinted",
             .aim = 1,
             .run_zul = [&] { step(0); },
             .run_peer = [&] { step(1); },
             .agree = [&] { return test::distance(x[0], x[1]) < 1e-12; },
             .reset_zul = [&] { x[0] = b; },
             .reset_peer = [&] { x[1] = b; }});
    for (sparse_matrix* handle : a) zul_sparse_destroy_i4(handle);
}

}  // namespace
}  // namespace zul::bench
