// Unhinted mv under triangular and symmetric descriptors, and the transposed BSR product, on one
// thread, against Eigen's triangular and selfadjoint views and its plain CSR product.
#include "bench/sparse/eigen_peer.h"
#include "bench/sparse/generated.h"
#include "zul/sparse.h"

namespace zul::bench {
namespace {

using Csr = test::Csr<double>;
using Peer = void (*)(const Csr&, const double*, double*);

constexpr int plain = ZUL_SPARSE_NO_TRANSPOSE;
// The same three restricted descriptors are applied to a handle on a whole matrix, where entries
// on the other side are stored but must not count, and to a handle on a stored triangle.
constexpr sparse_descriptor general{ZUL_SPARSE_GENERAL, 0, 0},
    lower_triangle{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT},
    upper_triangle{ZUL_SPARSE_TRIANGULAR, ZUL_SPARSE_UPPER, ZUL_SPARSE_NON_UNIT},
    lower_mirror{ZUL_SPARSE_SYMMETRIC, ZUL_SPARSE_LOWER, ZUL_SPARSE_NON_UNIT};

/// One product on both sides, on one thread, with beta = 0.
struct Side {
    // The vectors need their full length before a comparison, since the products get bare pointers
    // and cannot resize them.
    std::vector<double> x, ours, theirs;

    void compare(const std::string& name, const char* peer, double aim,
                 const std::function<void(const double*, double*)>& run_zul,
                 const std::function<void(const double*, double*)>& run_peer,
                 bool same_result = true) {
        // The qualified name is needed: inside Side a plain compare finds this member. With
        // same_result false the check passes without looking at the vectors, for pairs that
        // compute different products.
        bench::compare(
            {.name = name,
             .peer = peer,
             .aim = aim,
             .run_zul = [&] { run_zul(x.data(), ours.data()); },
             .run_peer = [&] { run_peer(x.data(), theirs.data()); },
             .agree = [&] { return !same_result || test::distance(ours, theirs) < 1e-10; },
             .rounds = 5});
    }
};

sparse_matrix* csr_handle(Csr& a) {
    sparse_matrix* h = nullptr;
    // Row i ends where row i + 1 starts, so the array of ends is the array of starts moved on by
    // one element.
    zul_sparse_d_create_csr_i4(&h, 0, a.rows, a.cols, a.start.data(), a.start.data() + 1,
                               a.index.data(), a.values.data());
    return h;
}

auto zul_mv(sparse_matrix* a, int operation, sparse_descriptor d) {
    // The handle and descriptor are captured by value, so the closure may outlive this call, but
    // the handle must not be destroyed before the last run.
    return [=](const double* x, double* y) { zul_sparse_d_mv_i4(operation, 1, a, d, x, 0, y); };
}

auto peer_mv(Peer product, const Csr& a) {
    // The matrix is captured by reference and must outlive the closure, so a temporary must not be
    // passed here.
    return [product, &a](const double* x, double* y) { product(a, x, y); };
}

void triangles_and_mirrors(const std::string& name, Csr& whole) {
    Csr lower = whole.lower();
    sparse_matrix* a = csr_handle(whole);
    sparse_matrix* l = csr_handle(lower);
    test::Random random;
    Side v{random.vector(whole.rows), std::vector<double>(whole.rows),
           std::vector<double>(whole.rows)};
    v.compare("lower triangle, " + name, "Eigen triangular view", 1,
              zul_mv(a, plain, lower_triangle), peer_mv(eigen::lower_mv, whole));
    v.compare("upper triangle, " + name, "Eigen triangular view", 1,
              zul_mv(a, plain, upper_triangle), peer_mv(eigen::upper_mv, whole));
    // The triangle and the general product give different vectors by design. This pair compares
    // times alone, hence the false at the end.
    v.compare("lower triangle, " + name, "general mv, same handle", 1,
              zul_mv(a, plain, lower_triangle), zul_mv(a, plain, general), false);
    v.compare("stored lower triangle, " + name, "Eigen triangular view", 1,
              zul_mv(l, plain, lower_triangle), peer_mv(eigen::lower_mv, lower));
    // An off-diagonal entry (i, j) of the stored triangle counts twice, as itself and as (j, i).
    // In the next case the handle also stores the upper entries, which the descriptor excludes.
    v.compare("symmetric, stored triangle, " + name, "Eigen selfadjoint view", 1,
              zul_mv(l, plain, lower_mirror), peer_mv(eigen::symmetric_lower_mv, lower));
    v.compare("symmetric, whole matrix, " + name, "Eigen selfadjoint view", 1,
              zul_mv(a, plain, lower_mirror), peer_mv(eigen::symmetric_lower_mv, whole));
    zul_sparse_destroy_i4(a);
    zul_sparse_destroy_i4(l);
}

/// Each entry of `pattern` as a dense block of `size`, row-major, and the same matrix in CSR.
struct Blocked {
    // After construction pattern keeps one index a block but size * size values a block, so its
    // index and values differ in length.
    Csr pattern, scalar;
    int size;

    Blocked(const Csr& m, int size) : pattern(m), size(size) {
        test::Random random;
        pattern.values.clear();
        scalar = Csr(int64_t{m.cols} * size);
        m.for_each([&](int64_t i, int64_t j, double) {
            // The diagonal of a block lies at multiples of size + 1: for size 3, e = 0, 4 and 8.
            // Adding 30 there, in diagonal blocks, makes those entries large. Blocks are appended
            // as entries are visited, which must be the stored order, because the loops below find
            // block k at k * size * size.
            for (int e = 0; e < size * size; ++e)
                pattern.values.push_back(random.value() + (i == j && e % (size + 1) == 0 ? 30 : 0));
        });
        for (int64_t i = 0; i < m.rows; ++i) {
            // The row r within the blocks is the outer loop because a scalar row crosses all
            // blocks of its block row before it ends. For size 3, k = 2, r = 1 and c = 2, the
            // value is at (2 * 3 + 1) * 3 + 2 = 23, entry 5 of the block that starts at 18.
            for (int r = 0; r < size; ++r) {
                for (int k = m.start[i]; k < m.start[i + 1]; ++k) {
                    for (int c = 0; c < size; ++c)
                        scalar.push(m.index[k] * size + c,
                                    pattern.values[(k * size + r) * size + c]);
                }
                scalar.end_row();
            }
        }
    }

    sparse_matrix* handle() {
        sparse_matrix* h = nullptr;
        // Rows, columns and starts count blocks here, not scalars, and row-major is the order in
        // which the constructor filled them.
        zul_sparse_d_create_bsr_i4(&h, 0, ZUL_SPARSE_ROW_MAJOR, pattern.rows, pattern.cols, size,
                                   pattern.start.data(), pattern.start.data() + 1,
                                   pattern.index.data(), pattern.values.data());
        return h;
    }
};

void blocks(const std::string& name, const Csr& m, int size) {
    Blocked b(m, size);
    sparse_matrix* a = b.handle();
    const int64_t n = b.scalar.rows;
    test::Random random;
    // One length serves x and both results, also for the transposed product, so m must be square.
    Side v{random.vector(n), std::vector<double>(n), std::vector<double>(n)};
    const std::string where = std::to_string(size) + "x" + std::to_string(size) + ", " + name;
    // Eigen gets the transpose ready made, so the cost of transposing is outside its time.
    Csr transposed = b.scalar.transposed();
    v.compare("BSR transposed, " + where, "Eigen, CSR of transpose", 0.8,
              zul_mv(a, ZUL_SPARSE_TRANSPOSE, general), peer_mv(eigen::mv, transposed));
    // A triangle of blocks is cut along the block diagonal, a mirror along the scalar one.
    Csr block_lower = b.scalar.filtered([&](int64_t i, int64_t j) { return j / size <= i / size; });
    v.compare("BSR lower triangle, " + where, "Eigen, CSR of triangle", 1,
              zul_mv(a, plain, lower_triangle), peer_mv(eigen::mv, block_lower));
    v.compare("BSR symmetric, " + where, "Eigen selfadjoint view", 1,
              zul_mv(a, plain, lower_mirror), peer_mv(eigen::symmetric_lower_mv, b.scalar));
    zul_sparse_destroy_i4(a);
}

ZUL_BENCH(triangular_and_symmetric_mv) {
    const OneThread one;
    for (auto& [name, m] : generated_matrices()) triangles_and_mirrors(name, m);
}

ZUL_BENCH(bsr_mv) {
    const OneThread one;
    const int64_t plane = size(110, 6), cube = size(26, 4);
    blocks("2-D 9-point", test::laplacian<double>(plane, plane, 1, test::Stencil::box), 3);
    blocks("3-D 7-point", test::laplacian<double>(cube, cube, cube), 3);
    test::Random random;
    blocks("power law", test::power_law_csr<double>(random, size(25'000, 300)), 2);
}

}  // namespace
}  // namespace zul::bench
