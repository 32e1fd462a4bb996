// Unhinted products, the sum and the first transposition, against CXSparse and Eigen.
#include <suitesparse/cs.h>

#include <Eigen/SparseCore>
#include <utility>

#include "bench/support/compare.h"
#include "tests/support/sparse.h"
#include "zul/service.h"
#include "zul/sparse.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;
constexpr sparse_descriptor general{ZUL_SPARSE_GENERAL, 0, 0};
constexpr int plain = ZUL_SPARSE_NO_TRANSPOSE;

/// CXSparse reads these arrays as the transpose.
cs_di by_columns(Csr& a) {
    // The row arrays stand as column arrays, so the two dimensions change places: a 2 by 3 CSR
    // matrix reads as 3 by 2. The final -1 marks compressed columns, not triplets. Nothing is
    // copied, so a must outlive the result, which must not go to cs_di_spfree.
    return {a.nnz(), a.cols, a.rows, a.start.data(), a.index.data(), a.values.data(), -1};
}

// One matrix with its handle and Eigen's view of it. m stands before eigen, which points into m's
// arrays; a copy of a Problem would still point into the original and share its handle, so run is
// called on the object as built.
struct Problem {
    std::string name;
    Csr m;
    test::Random random{};
    sparse_matrix* a = nullptr;
    Eigen::Map<Eigen::SparseMatrix<double, Eigen::RowMajor>> eigen{
        m.rows, m.cols, m.nnz(), m.start.data(), m.index.data(), m.values.data()};

    ~Problem() { zul_sparse_destroy_i4(a); }

    void new_handle() {
        zul_sparse_destroy_i4(a);
        zul_sparse_d_create_csr_i4(&a, 0, m.rows, m.cols, m.start.data(), m.start.data() + 1,
                                   m.index.data(), m.values.data());
    }

    void mv() {
        std::vector<double> x = random.vector(m.cols), ours(m.rows), theirs(m.rows);
        const auto against = [&](const char* peer, double aim,
                                 const std::function<void()>& run_peer) {
            // cs_di_gaxpy adds to its output, hence the zeros before a peer run. Zul is given 0 as
            // the factor of the old ours and needs no reset.
            compare(
                {.name = "mv, " + name,
                 .peer = peer,
                 .aim = aim,
                 .run_zul =
                     [&] { zul_sparse_d_mv_i4(plain, 1, a, general, x.data(), 0, ours.data()); },
                 .run_peer = run_peer,
                 .agree = [&] { return test::distance(ours, theirs) < 1e-12; },
                 .reset_peer = [&] { std::fill(theirs.begin(), theirs.end(), 0); },
                 .rounds = 7});
        };
        // The rows of the transpose are the columns of m, so by_columns(t) is m itself. t must
        // live until the comparison is over.
        Csr t = m.transposed();
        const cs_di columns = by_columns(t);
        against("CXSparse", 2, [&] { cs_di_gaxpy(&columns, x.data(), theirs.data()); });
        Eigen::setNbThreads(zul_serv_get_max_threads());
        against("threaded Eigen", 1, [&] {
            Eigen::VectorXd::Map(theirs.data(), m.rows).noalias() =
                eigen * Eigen::VectorXd::Map(x.data(), m.cols);
        });
    }

    void mm() {
        constexpr int n = 32;
        using Dense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        std::vector<double> b = random.vector(int64_t{m.cols} * n), ours(int64_t{m.rows} * n),
                            theirs = ours;
        // Eigen's setting is global, and mv has left it at Zul's thread count.
        Eigen::setNbThreads(1);
        compare({.name = "mm with 32 columns, " + name,
                 .peer = "Eigen on one thread",
                 .aim = 3,
                 .run_zul =
                     [&] {
                         zul_sparse_d_mm_i4(plain, 1, a, general, ZUL_SPARSE_ROW_MAJOR, b.data(), n,
                                            n, 0, ours.data(), n);
                     },
                 .run_peer =
                     [&] {
                         Dense::Map(theirs.data(), m.rows, n).noalias() =
                             eigen * Dense::Map(b.data(), m.cols, n);
                     },
                 .agree = [&] { return test::distance(ours, theirs) < 1e-12; }});
    }

    /// Whether op(A) of a handle has the entries of CXSparse's result, in the same order.
    static bool same(sparse_matrix* handle, int operation, const cs_di* expected) {
        int rows, cols, owned, *start, *index;
        double* values;
        // The order of the tests matters: the pointers can be read only after a successful export,
        // and start[rows] may bound the other two arrays only once the row starts are known to
        // match.
        return zul_sparse_d_export_csr_data_i4(handle, operation, &rows, &cols, &start, &index,
                                               &values, &owned) == 0 &&
               std::equal(start, start + rows + 1, expected->p) &&
               std::equal(index, index + start[rows], expected->i) &&
               std::equal(values, values + start[rows], expected->x);
    }

    void sum_and_transpose() {
        // columns is the transpose of m, and the sum of two transposes is the transpose of the
        // sum. Its column arrays are thus the row arrays of 2m + m, which same compares directly.
        const cs_di columns = by_columns(m);
        sparse_matrix* ours = nullptr;
        cs_di* theirs = nullptr;
        // cs_di_spfree returns null, so theirs never keeps a pointer to a freed result.
        const auto drop_theirs = [&] { theirs = cs_di_spfree(theirs); };
        compare({.name = "sum, " + name,
                 .peer = "CXSparse",
                 .aim = 1,
                 .run_zul = [&] { zul_sparse_d_add_i4(plain, a, 2, a, &ours); },
                 .run_peer = [&] { theirs = cs_di_add(&columns, &columns, 2, 1); },
                 .agree = [&] { return same(ours, plain, theirs); },
                 .reset_zul = [&] { zul_sparse_destroy_i4(std::exchange(ours, nullptr)); },
                 .reset_peer = drop_theirs});
        zul_sparse_destroy_i4(ours);

        int rows, cols, owned, *start, *index;
        double* values;
        // A new handle for each run makes each one a first transposition; a handle that kept an
        // earlier result would have little left to do. agree exports from the same handle once
        // more.
        compare({.name = "first transposition, " + name,
                 .peer = "CXSparse",
                 .aim = 1,
                 .run_zul =
                     [&] {
                         zul_sparse_d_export_csr_data_i4(a, ZUL_SPARSE_TRANSPOSE, &rows, &cols,
                                                         &start, &index, &values, &owned);
                     },
                 .run_peer = [&] { theirs = cs_di_transpose(&columns, 1); },
                 .agree = [&] { return same(a, ZUL_SPARSE_TRANSPOSE, theirs); },
                 .reset_zul = [&] { new_handle(); },
                 .reset_peer = drop_theirs});
        drop_theirs();
    }

    // new_handle must come first, since a starts as null. The transposition comes last because its
    // resets replace the handle.
    void run() {
        new_handle();
        mv();
        mm();
        sum_and_transpose();
    }
};

ZUL_BENCH(stencil) {
    const int64_t side = size(126, 12);
    Problem{"27-point stencil", test::laplacian<double>(side, side, side, test::Stencil::box)}
        .run();
}

ZUL_BENCH(uneven) {
    test::Random random;
    Problem{"uneven rows", test::uneven_csr<double>(random, size(1'000'000, 2000))}.run();
}

}  // namespace
}  // namespace zul::bench
