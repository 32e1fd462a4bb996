// Sparse test matrices: a plain CSR holder, random and stencil generators, and plain reference
// loops. Free of GoogleTest, so the benchmarks use it too.
#pragma once

#include <algorithm>
#include <functional>
#include <numeric>

#include "tests/support/matrix.h"

namespace zul::test {

/// Three-array CSR. Rows may be unsorted and may repeat a column; repeated entries add up.
template <Value T, Index I = int32_t>
struct Csr {
    I rows = 0;
    I cols = 0;
    I base = 0;
    std::vector<I> start;  ///< rows + 1 pointers, in `base`
    std::vector<I> index;  ///< columns, in `base`
    std::vector<T> values;

    /// No rows yet: add entries with push() and close each row with end_row().
    explicit Csr(int64_t cols = 0) : cols(cols), start{0} {}

    /// `column` counts from 0.
    void push(int64_t column, T value) {
        index.push_back(static_cast<I>(column + base));
        values.push_back(value);
    }
    void end_row() {
        start.push_back(nnz() + base);
        ++rows;
    }

    I nnz() const { return static_cast<I>(index.size()); }

    /// Calls visit(i, j, value) for each entry in stored order, with i and j counted from 0.
    void for_each(auto visit) const {
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t k = start[i] - base; k < start[i + 1] - base; ++k) {
                visit(i, int64_t{index[k] - base}, values[k]);
            }
        }
    }

    Csr with_base(I new_base) const {
        Csr a = *this;
        for (I& p : a.start) p += new_base - base;
        for (I& j : a.index) j += new_base - base;
        a.base = new_base;
        return a;
    }

    /// The entries for which keep(i, j) holds.
    Csr filtered(auto keep) const {
        Csr a = Csr(cols).with_base(base);
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t k = start[i] - base; k < start[i + 1] - base; ++k) {
                if (keep(i, int64_t{index[k] - base})) a.push(index[k] - base, values[k]);
            }
            a.end_row();
        }
        return a;
    }
    Csr lower() const {
        return filtered([](int64_t i, int64_t j) { return j <= i; });
    }
    Csr upper() const {
        return filtered([](int64_t i, int64_t j) { return j >= i; });
    }

    /// The same matrix with the first entry of each row moved to its end: a row that ascends
    /// until its last entry.
    Csr rotated() const {
        Csr a = *this;
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t first = start[i] - base, last = start[i + 1] - base;
            std::rotate(a.index.begin() + first, a.index.begin() + first + (first < last),
                        a.index.begin() + last);
            std::rotate(a.values.begin() + first, a.values.begin() + first + (first < last),
                        a.values.begin() + last);
        }
        return a;
    }

    /// The same matrix with one entry of each row out of place: the first entry of an even row
    /// i moves to i / 2 % 9 places before the row's end, the last entry of an odd row as far after
    /// its start (in a shorter row, to the other end). An ascending row then ascends but for one
    /// entry, which lands at every distance from either end.
    Csr displaced() const {
        Csr a = *this;
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t first = start[i] - base, last = start[i + 1] - base;
            if (first == last) continue;
            const int64_t distance = std::min<int64_t>(i / 2 % 9, last - first - 1);
            const auto move = [&](auto& array) {
                const auto b = array.begin() + first, e = array.begin() + last;
                i % 2 == 0 ? std::rotate(b, b + 1, e - distance)
                           : std::rotate(b + distance, e - 1, e);
            };
            move(a.index);
            move(a.values);
        }
        return a;
    }

    /// The same matrix with the entries of each row in a random order.
    Csr shuffled(Random& random) const {
        Csr a = *this;
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t first = start[i] - base;
            for (int64_t k = start[i + 1] - start[i] - 1; k > 0; --k) {
                const int64_t other = first + random.below(k + 1);
                std::swap(a.index[first + k], a.index[other]);
                std::swap(a.values[first + k], a.values[other]);
            }
        }
        return a;
    }

    /// The transpose, with sorted rows. Its arrays are also the CSC arrays of this matrix.
    Csr transposed(bool conjugated = false) const {
        Csr t(rows);
        t.rows = cols;
        t.start.assign(cols + 1, 0);
        t.index.resize(nnz());
        t.values.resize(nnz());
        for (I j : index) ++t.start[j - base + 1];
        std::partial_sum(t.start.begin(), t.start.end(), t.start.begin());
        std::vector<I> next = t.start;
        for_each([&](int64_t i, int64_t j, T value) {
            t.index[next[j]] = static_cast<I>(i);
            t.values[next[j]++] = conjugate_if(conjugated, value);
        });
        return t.with_base(base);
    }

    Csr sorted() const { return transposed().transposed(); }

    Matrix<T> dense() const {
        Matrix<T> a(rows, cols);
        for_each([&](int64_t i, int64_t j, T value) { a(i, j) += value; });
        return a;
    }

    /// The entries of `a` that are not zero.
    static Csr from_dense(const Matrix<T>& a) {
        Csr sparse(a.cols);
        for (int64_t i = 0; i < a.rows; ++i) {
            for (int64_t j = 0; j < a.cols; ++j) {
                if (a(i, j) != T(0)) sparse.push(j, a(i, j));
            }
            sparse.end_row();
        }
        return sparse;
    }

    /// op(A) x.
    std::vector<T> times(const std::vector<T>& x, Op op = Op::none) const {
        std::vector<wide_t<T>> y(op == Op::none ? rows : cols);
        for_each([&](int64_t i, int64_t j, T value) {
            if (op != Op::none) std::swap(i, j);
            y[i] += wide_t<T>(conjugate_if(op == Op::conj_trans, value)) * wide_t<T>(x[j]);
        });
        return {y.begin(), y.end()};
    }
};

/// Row i has up to length(i) distinct random columns, sorted, with random values.
template <Value T, Index I = int32_t>
Csr<T, I> random_rows(Random& random, int64_t rows, int64_t cols, auto length) {
    Csr<T, I> a(cols);
    std::vector<int64_t> columns;
    for (int64_t i = 0; i < rows; ++i) {
        columns.resize(cols > 0 ? length(i) : 0);
        for (int64_t& j : columns) j = random.below(cols);
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        for (int64_t j : columns) a.push(j, random.value<T>());
        a.end_row();
    }
    return a;
}

/// Rows of 0 to 2 `mean` entries, so some are empty.
template <Value T, Index I = int32_t>
Csr<T, I> random_csr(Random& random, int64_t rows, int64_t cols, int64_t mean) {
    return random_rows<T, I>(random, rows, cols,
                             [&](int64_t) { return random.below(2 * mean + 1); });
}

/// A square matrix of very uneven rows: most are short, one in a thousand is 200 times `mean`.
template <Value T, Index I = int32_t>
Csr<T, I> uneven_csr(Random& random, int64_t n, int64_t mean = 8) {
    return random_rows<T, I>(random, n, n, [&](int64_t) {
        return random.below(1000) == 0 ? 200 * mean : 1 + random.below(2 * mean);
    });
}

/// The square matrix `rest`, whose rows are sorted and hold no diagonal entry, with a full diagonal
/// added that dominates both its rows and its columns, so that it and its triangles are well
/// conditioned.
template <Value T, Index I = int32_t>
Csr<T, I> with_dominant_diagonal(const Csr<T, I>& rest) {
    const int64_t n = rest.rows;
    std::vector<double> weight(n, 1);
    rest.for_each([&](int64_t i, int64_t j, T value) {
        weight[i] += abs1(value);
        weight[j] += abs1(value);
    });
    Csr<T, I> a(n);
    for (int64_t i = 0; i < n; ++i) {
        int64_t k = rest.start[i];
        for (; k < rest.start[i + 1] && rest.index[k] < i; ++k)
            a.push(rest.index[k], rest.values[k]);
        a.push(i, scalar<T>(weight[i], 0.5));
        for (; k < rest.start[i + 1]; ++k) a.push(rest.index[k], rest.values[k]);
        a.end_row();
    }
    return a;
}

/// A square matrix with sorted rows, an unsymmetric pattern and a dominant diagonal.
template <Value T, Index I = int32_t>
Csr<T, I> dominant_csr(Random& random, int64_t n, int64_t mean) {
    return with_dominant_diagonal(
        random_csr<T, I>(random, n, n, mean).filtered(std::not_equal_to<>()));
}

/// Which points of the 3 x 3 x 3 cube around a grid point are its neighbours.
enum class Stencil {
    star,  ///< 3, 5 or 7 points in one, two or three dimensions
    box,   ///< 3, 9 or 27 points
};

/// The Laplacian of an nx by ny by nz grid in natural order, with sorted rows: -1 for each
/// neighbour, and an inner point's number of neighbours on the diagonal. It is positive definite.
template <Value T, Index I = int32_t>
Csr<T, I> laplacian(int64_t nx, int64_t ny = 1, int64_t nz = 1, Stencil stencil = Stencil::star) {
    const int dimensions = std::max((nx > 1) + (ny > 1) + (nz > 1), 1);
    const int neighbours = stencil == Stencil::star ? 2 * dimensions : std::pow(3, dimensions) - 1;
    const int64_t n = nx * ny * nz;
    Csr<T, I> a(n);
    a.index.reserve(n * (neighbours + 1));
    a.values.reserve(n * (neighbours + 1));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t x = i % nx, y = i / nx % ny, z = i / nx / ny;
        for (int dz = -(z > 0); dz <= (z + 1 < nz); ++dz) {
            for (int dy = -(y > 0); dy <= (y + 1 < ny); ++dy) {
                for (int dx = -(x > 0); dx <= (x + 1 < nx); ++dx) {
                    const int steps = (dx != 0) + (dy != 0) + (dz != 0);
                    if (stencil == Stencil::star && steps > 1) continue;
                    a.push(i + dx + (dy + dz * ny) * nx, T(steps == 0 ? neighbours : -1));
                }
            }
        }
        a.end_row();
    }
    return a;
}

/// alpha op(L)^-1 x or alpha op(U)^-1 x by substitution with plain loops, for the lower or upper
/// triangle of `a` with its diagonal, or with a unit one. Entries outside the triangle are not
/// read, and repeated ones add up.
template <Value T, Index I>
std::vector<T> triangle_solve(const Csr<T, I>& a, bool lower, Op op, bool unit, T alpha,
                              const std::vector<T>& x) {
    if (op != Op::none) {
        return triangle_solve(a.transposed(op == Op::conj_trans), !lower, Op::none, unit, alpha, x);
    }
    std::vector<T> y(a.rows);
    for (int64_t step = 0; step < a.rows; ++step) {
        const int64_t i = lower ? step : a.rows - 1 - step;
        T sum = alpha * x[i], diagonal = unit ? T(1) : T(0);
        for (int64_t k = a.start[i] - a.base; k < a.start[i + 1] - a.base; ++k) {
            const int64_t j = a.index[k] - a.base;
            if (j == i && !unit) diagonal += a.values[k];
            if (lower ? j < i : j > i) sum -= a.values[k] * y[j];
        }
        y[i] = sum / diagonal;
    }
    return y;
}

}  // namespace zul::test
