#include "tests/solver/stored_factor.h"

namespace zul::solver {
namespace {

using Dense = Matrix<complex_double>;

/// Undoes the recorded interchanges on the leading rows.
void restore_rows(Dense& a, const std::vector<int64_t>& pivots) {
    for (int64_t k = std::ssize(pivots) - 1; k >= 0; k -= pivots[k] < 0 ? 2 : 1) {
        for (int64_t j = 0; j < a.cols; ++j) std::swap(a(k, j), a(std::abs(pivots[k]) - 1, j));
    }
}

/// A supernode's part of the matrix is left right^T.
std::pair<Dense, Dense> outer_factors(int type, const DensePanel& panel) {
    const int64_t width = panel.l.cols;
    const auto mirror = [&](complex_double x) { return conjugate_if(is_hermitian(type), x); };
    Dense left = panel.l, right(panel.l.rows, width), d = Dense::identity(width);
    left.for_each([&](int64_t i, int64_t j, complex_double& x) {
        if (i < j) x = 0;
        if (i == j && !is_definite(type)) d(j, j) = std::exchange(x, 1);
    });
    if (is_unsymmetric(type)) {
        right.for_each([&](int64_t i, int64_t j, complex_double& x) {
            x = i >= width ? panel.u(i - width, j) : i >= j ? panel.l(j, i) : 0;
        });
        restore_rows(left, panel.row_pivots);
        restore_rows(right, panel.column_pivots);
        return {left, right};
    }
    for (int64_t k = 0; k < width; k += panel.row_pivots[k] < 0 ? 2 : 1) {
        if (panel.row_pivots[k] > 0) continue;
        d(k + 1, k) = std::exchange(left(k + 1, k), 0);
        d(k, k + 1) = mirror(d(k + 1, k));
    }
    restore_rows(left, panel.row_pivots);
    right.for_each([&](int64_t i, int64_t j, complex_double& x) {
        for (int64_t k = std::max<int64_t>(j - 1, 0); k < std::min(j + 2, width); ++k) {
            x += d(j, k) * mirror(left(i, k));
        }
    });
    return {left, right};
}

/// sum(rows, rows) += left right^T. Most of the tests' time goes here, so it is not instrumented.
[[gnu::no_sanitize("address", "thread", "undefined"), gnu::noinline]] void add_outer_product(
    int64_t height, int64_t width, const complex_double* left, const complex_double* right,
    const int64_t* rows, MatrixView<complex_double> sum) {
    // By parts, since std::complex's operators would still be instrumented.
    using Parts = double[2];
    const Parts* a = reinterpret_cast<const Parts*>(left);
    for (int64_t j = 0; j < height; ++j) {
        Parts* column = reinterpret_cast<Parts*>(sum.data + rows[j] * sum.ld);
        for (int64_t k = 0; k < width; ++k) {
            const Parts& b = reinterpret_cast<const Parts*>(right)[j + k * height];
            for (int64_t i = 0, at = k * height; i < height; ++i, ++at) {
                column[rows[i]][0] += a[at][0] * b[0] - a[at][1] * b[1];
                column[rows[i]][1] += a[at][0] * b[1] + a[at][1] * b[0];
            }
        }
    }
}

}  // namespace

/// The product of all the panels, and beside it |left| |right|, by which the roundings of an
/// elimination are bounded.
std::pair<Dense, Dense> DenseFactor::products() const {
    Dense product(matrix.rows, matrix.cols), magnitudes(matrix.rows, matrix.cols);
    for (const DensePanel& panel : panels) {
        auto [left, right] = outer_factors(type, panel);
        add_outer_product(left.rows, left.cols, left.data(), right.data(), panel.rows.data(),
                          product.view());
        for (Dense* factor : {&left, &right}) {
            factor->for_each([](int64_t, int64_t, complex_double& x) { x = std::abs(x); });
        }
        add_outer_product(left.rows, left.cols, left.data(), right.data(), panel.rows.data(),
                          magnitudes.view());
    }
    return {product, magnitudes};
}

::testing::AssertionResult DenseFactor::multiplies_back(double epsilon) const {
    const auto [product, magnitudes] = products();
    // Pivots are sought within a supernode only, so a row that is cut from the column of its large
    // entry takes a small pivot, and the factors grow by as much as the draw makes it small:
    // thousands of times on the weak-diagonal grids. The error is measured against the factors'
    // own size, the largest entry of |L| |U|, which bounds it whatever the growth; against |A| it
    // would follow the draw.
    double worst = 0, size = 1;
    for (int64_t j = 0; j < matrix.cols; ++j) {
        for (int64_t i = 0; i < matrix.rows; ++i) {
            const double difference = std::abs(product(i, j) - matrix(i, j));
            worst = std::isnan(difference) ? INFINITY : std::max(worst, difference);
            size = std::max({size, std::abs(matrix(i, j)), magnitudes(i, j).real()});
        }
    }
    const double roundings = 200;
    const double found = worst / size / epsilon;
    if (found <= roundings) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the product is off by " << found << " epsilons";
}

double DenseFactor::growth() const {
    const Dense magnitudes = products().second;
    double grown = 0, size = 0;
    for (int64_t j = 0; j < matrix.cols; ++j) {
        for (int64_t i = 0; i < matrix.rows; ++i) {
            size = std::max(size, std::abs(matrix(i, j)));
            grown = std::max(grown, magnitudes(i, j).real());
        }
    }
    return size > 0 ? std::max(grown / size, 1.0) : 1.0;
}

int64_t DenseFactor::interchanges(std::vector<int64_t> DensePanel::*pivots) const {
    int64_t count = 0;
    for (const DensePanel& panel : panels) {
        for (int64_t k = 0; k < panel.l.cols; ++k) count += std::abs((panel.*pivots)[k]) > k + 2;
    }
    return count;
}

int64_t DenseFactor::two_by_two_rows() const {
    int64_t count = 0;
    for (const DensePanel& panel : panels) {
        count += std::ranges::count_if(panel.row_pivots, [](int64_t pivot) { return pivot < 0; });
    }
    return count;
}

}  // namespace zul::solver
