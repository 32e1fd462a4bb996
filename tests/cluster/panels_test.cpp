// The distributed entry's panel road (entry 63 = 1): factorizations and solves across processes,
// checked by residuals formed with plain loops.
#include <cmath>
#include <vector>

#include "platform/testing.h"
#include "tests/cluster/cluster.h"
#include "tests/solver/problems.h"
#include "zul/cluster.h"

namespace zul::test {
namespace {

using solver::CompressedRows;
using solver::Grid;
using solver::SparseMatrix;

template <Index I>
constexpr auto cquarven = for_width<I>(zul_ksv_cquarven, zul_ksv_lp64_cquarven);

/// One process's side of the calls on one handle.
template <Value T, Index I>
struct Caller {
    const Group& g;
    const CompressedRows<T, I>& a;
    I type;
    std::vector<I> parameters = std::vector<I>(64, 0);
    void* handle[64] = {};

    Caller(const Group& g, const CompressedRows<T, I>& a, I type) : g(g), a(a), type(type) {
        parameters[27] = std::is_same_v<real_t<T>, float>;
        parameters[63] = 1;
    }

    /// b and x are read and written on rank 0 only.
    I call(I phase, std::vector<T>* b = nullptr, std::vector<T>* x = nullptr, I nrhs = 1,
           const std::vector<T>* values = nullptr) {
        const I one = 1, n = a.n;
        const bool root = g.root();
        const T* v = root ? (values ? values : &a.values)->data() : nullptr;
        I error = 99;
        cquarven<I>(handle, &one, &one, &type, &phase, &n, v, root ? a.row_pointer.data() : nullptr,
                    root ? a.columns.data() : nullptr, nullptr, &nrhs, parameters.data(), nullptr,
                    root && b ? b->data() : nullptr, root && x ? x->data() : nullptr, &g.handle,
                    &error);
        return error;
    }
    I release() { return call(-1); }
};

/// max |op(A) x - b| / (|A| |x| + |b|) over the columns, by plain loops over both triangles.
template <Value T>
double residual(const SparseMatrix<T>& a, int transposition, const std::vector<T>& x,
                const std::vector<T>& b, int64_t nrhs) {
    const int64_t n = a.order();
    double worst = 0;
    for (int64_t c = 0; c < nrhs; ++c) {
        std::vector<T> r(b.begin() + c * n, b.begin() + (c + 1) * n);
        double norm_a = 0, norm_x = 0, norm_b = 0;
        for (int64_t i = 0; i < n; ++i) {
            norm_x = std::max(norm_x, double(std::abs(x[c * n + i])));
            norm_b = std::max(norm_b, double(std::abs(r[i])));
            double row = 0;
            for (const auto& [j, value] : a.rows[i]) {
                row += std::abs(value);
                if (transposition == 0) {
                    r[i] -= value * x[c * n + j];
                } else {
                    r[j] -= conjugate_if(transposition == 1, value) * x[c * n + i];
                }
            }
            norm_a = std::max(norm_a, row);
        }
        for (int64_t i = 0; i < n; ++i) {
            worst = std::max(worst, double(std::abs(r[i])) / (norm_a * norm_x + norm_b));
        }
    }
    return worst;
}

template <Value T>
double tolerance() {
    return 2000 * std::numeric_limits<real_t<T>>::epsilon();
}

struct Case {
    int type;
    Grid grid;
    int transposition = 0;
    int pivoting = 0;  ///< entry 20
};

template <Value T, Index I>
void check_case(const Case& c) {
    const SparseMatrix<T> a = solver::grid_matrix<T>(c.type, c.grid);
    const CompressedRows<T, I> rows(a);
    const int64_t n = a.order();
    Random random(7);
    for_each_group([&](const Group& g) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << ", transposition " << c.transposition << ", n " << n);
        const int64_t live = testing::live_allocations();
        {
            Caller<T, I> call(g, rows, I(c.type));
            call.parameters[11] = c.transposition;
            call.parameters[20] = c.pivoting;
            for (I nrhs : {1, 3}) {
                std::vector<T> b = random.vector<T>(n * nrhs), x(n * nrhs);
                // Every process draws the same b; only rank 0's counts.
                EXPECT_EQ(call.call(nrhs == 1 ? 13 : 33, &b, &x, nrhs), 0);
                if (g.root()) {
                    EXPECT_LT(residual(a, c.transposition, x, b, nrhs), tolerance<T>());
                }
            }
            // The three steps in turn give what the whole solve gives.
            std::vector<T> b = random.vector<T>(n * 2), whole(n * 2), y(n * 2), z(n * 2), x(n * 2);
            EXPECT_EQ(call.call(33, &b, &whole, 2), 0);
            EXPECT_EQ(call.call(331, &b, &y, 2), 0);
            EXPECT_EQ(call.call(332, &y, &z, 2), 0);
            EXPECT_EQ(call.call(333, &z, &x, 2), 0);
            if (g.root()) {
                for (int64_t i = 0; i < 2 * n; ++i) {
                    EXPECT_NEAR(std::abs(x[i] - whole[i]), 0,
                                tolerance<T>() * (1 + std::abs(whole[i])));
                }
            }
            // New values on the same analysis.
            std::vector<T> doubled = rows.values;
            for (T& v : doubled) v *= real_t<T>(2);
            std::vector<T> twice(n);
            b.resize(n);
            EXPECT_EQ(call.call(23, &b, &twice, 1, &doubled), 0);
            if (g.root()) {
                SparseMatrix<T> scaled = a;
                for (auto& row : scaled.rows) {
                    for (auto& entry : row) entry.second *= real_t<T>(2);
                }
                EXPECT_LT(residual(scaled, c.transposition, twice, b, 1), tolerance<T>());
            }
            EXPECT_EQ(call.release(), 0);
        }
        EXPECT_EQ(testing::live_allocations(), live);
    });
}

template <Value T>
void check_types(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        check_case<T, int64_t>(c);
        check_case<T, int32_t>(c);
    }
}

TEST(Panels, RealTypes) {
    check_types<double>({{2, {40, {1}}},
                         {2, {9, {1, 2}}},
                         {-2, {30, {2}, true}},
                         {-2, {20, {1}}, 0, 1},
                         {11, {30, {1, 3}}},
                         {11, {25, {2}}, 2},
                         {2, {1, {1}}},
                         {11, {1, {2}}}});
    check_types<float>({{2, {12, {1}}}, {11, {10, {2}}, 2}});
}

TEST(Panels, ComplexTypes) {
    check_types<complex_double>({{4, {20, {1}}},
                                 {-4, {20, {2}, true}},
                                 {-4, {12, {1}}, 1},
                                 {6, {18, {2}, true}},
                                 {6, {15, {1}}, 2},
                                 {13, {20, {1, 2}}},
                                 {13, {16, {2}}, 1}});
    check_types<complex_float>({{13, {10, {2}}}, {4, {8, {1}}}});
}

}  // namespace
}  // namespace zul::test
