// Dense test matrices, seeded random values and plain reference loops. Free of GoogleTest, so the
// benchmarks use it too.
#pragma once

#include <algorithm>
#include <vector>

#include "support/value.h"
#include "support/views.h"
#include "tests/support/seed.h"

namespace zul::test {

template <Value T>
inline constexpr T nan = std::numeric_limits<real_t<T>>::quiet_NaN();

/// The type in which references are summed.
template <Value T>
using wide_t = std::conditional_t<Complex<T>, complex_double, double>;

/// re + i im, or re alone for a real type.
template <Value T>
constexpr T scalar(double re, double im) {
    if constexpr (Complex<T>) {
        return T(re, im);
    } else {
        return T(re);
    }
}

/// The same sequence on every machine (SplitMix64), for a seed that ZUL_TEST_SEED shifts.
class Random {
public:
    explicit Random(std::uint64_t seed = 1) : state_(shifted_seed(seed)) {}

    std::uint64_t bits() {
        std::uint64_t z = state_ += 0x9e3779b97f4a7c15;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }

    /// In [0, bound).
    int64_t below(int64_t bound) { return static_cast<int64_t>(bits() % bound); }

    /// Each part in [-1, 1).
    template <Value T = double>
    T value() {
        const double re = (bits() >> 11) * 0x1p-52 - 1;
        return scalar<T>(re, Complex<T> ? (bits() >> 11) * 0x1p-52 - 1 : 0);
    }

    template <Value T = double>
    std::vector<T> vector(int64_t size) {
        std::vector<T> values(size);
        for (T& x : values) x = value<T>();
        return values;
    }

    template <class E>
    void shuffle(E* first, int64_t size) {
        for (int64_t i = size - 1; i > 0; --i) std::swap(first[i], first[below(i + 1)]);
    }

private:
    std::uint64_t state_;
};

/// A random orthogonal matrix of order n, column-major: a product of n reflections.
inline std::vector<double> random_rotation(int64_t n, Random& random) {
    std::vector<double> q(n * n, 0.0);
    for (int64_t i = 0; i < n; ++i) q[i + i * n] = 1;
    for (int64_t r = 0; r < n; ++r) {
        const std::vector<double> v = random.vector(n);
        double vv = 0;
        for (const double x : v) vv += x * x;
        // Q = (I - 2 v v^T / v^T v) Q
        for (int64_t j = 0; j < n; ++j) {
            double dot = 0;
            for (int64_t i = 0; i < n; ++i) dot += v[i] * q[i + j * n];
            for (int64_t i = 0; i < n; ++i) q[i + j * n] -= 2 * dot / vv * v[i];
        }
    }
    return q;
}

/// An owning column-major matrix. Its padding rows hold NaN, so reading them spoils a result and
/// writing them shows in padding_intact().
template <Value T>
struct Matrix {
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t ld = 1;
    std::vector<T> values;

    Matrix() = default;
    /// All zero.
    Matrix(int64_t rows, int64_t cols, int64_t padding = 0)
        : rows(rows),
          cols(cols),
          ld(std::max<int64_t>(rows + padding, 1)),
          values(ld * cols, ld == rows ? T(0) : nan<T>) {
        if (ld != rows) fill(0);
    }

    static Matrix random(Random& random, int64_t rows, int64_t cols, int64_t padding = 0) {
        Matrix a(rows, cols, padding);
        a.for_each([&](int64_t, int64_t, T& x) { x = random.value<T>(); });
        return a;
    }

    /// A random A of which op(A) is `rows` by `cols`.
    static Matrix operand(Random& generator, Op op, int64_t rows, int64_t cols,
                          int64_t padding = 0) {
        return op == Op::none ? random(generator, rows, cols, padding)
                              : random(generator, cols, rows, padding);
    }

    static Matrix identity(int64_t n) {
        Matrix a(n, n);
        for (int64_t i = 0; i < n; ++i) a(i, i) = 1;
        return a;
    }

    T& operator()(int64_t i, int64_t j) { return values[i + j * ld]; }
    const T& operator()(int64_t i, int64_t j) const { return values[i + j * ld]; }
    T* data() { return values.data(); }
    const T* data() const { return values.data(); }
    MatrixView<T> view() { return {data(), rows, cols, ld}; }
    MatrixView<const T> view() const { return {data(), rows, cols, ld}; }

    /// Calls visit(i, j, element).
    void for_each(auto visit) {
        for (int64_t j = 0; j < cols; ++j) {
            for (int64_t i = 0; i < rows; ++i) visit(i, j, (*this)(i, j));
        }
    }
    void for_each(auto visit) const {
        for (int64_t j = 0; j < cols; ++j) {
            for (int64_t i = 0; i < rows; ++i) visit(i, j, (*this)(i, j));
        }
    }

    /// A square matrix's order, as the backward errors read it.
    int64_t order() const { return rows; }

    void fill(T value) {
        for_each([&](int64_t, int64_t, T& x) { x = value; });
    }

    bool padding_intact() const {
        for (int64_t j = 0; j < cols; ++j) {
            for (int64_t i = rows; i < ld; ++i) {
                if (!is_nan((*this)(i, j))) return false;
            }
        }
        return true;
    }
};

/// op(A) as a matrix of its own.
template <Value T>
Matrix<T> apply(Op op, const Matrix<T>& a) {
    Matrix<T> result(a.view().op_rows(op), a.view().op_cols(op));
    result.for_each([&](int64_t i, int64_t j, T& x) {
        x = op == Op::none ? a(i, j) : conjugate_if(op == Op::conj_trans, a(j, i));
    });
    return result;
}

/// alpha op(A) op(B) + beta C by plain loops. With beta = 0, C is not read.
template <Value T>
Matrix<T> reference_gemm(Op opa, Op opb, same<T> alpha, const Matrix<T>& a, const Matrix<T>& b,
                         same<T> beta, Matrix<T> c) {
    using Wide = wide_t<T>;
    // A is read where it lies, by columns either way: a copy of a large one would cost more than
    // the product. B is copied only when it is transposed.
    const Matrix<T> right_copy = opb == Op::none ? Matrix<T>() : apply(opb, b);
    const Matrix<T>& right = opb == Op::none ? b : right_copy;
    const int64_t inner = opa == Op::none ? a.cols : a.rows;
    for (int64_t j = 0; j < c.cols; ++j) {
        std::vector<Wide> sum(c.rows);
        for (int64_t p = 0; opa == Op::none && p < inner; ++p) {
            const Wide factor = right(p, j);
            const T* column = a.data() + p * a.ld;
            for (int64_t i = 0; i < c.rows; ++i) sum[i] += Wide(column[i]) * factor;
        }
        // Row i of op(A) is column i of A.
        for (int64_t i = 0; opa != Op::none && i < c.rows; ++i) {
            const T* column = a.data() + i * a.ld;
            for (int64_t p = 0; p < inner; ++p)
                sum[i] += Wide(conjugate_if(opa == Op::conj_trans, column[p])) * Wide(right(p, j));
        }
        for (int64_t i = 0; i < c.rows; ++i) {
            c(i, j) =
                T(Wide(alpha) * sum[i] + (beta == T(0) ? Wide(0) : Wide(beta) * Wide(c(i, j))));
        }
    }
    return c;
}

/// A B.
template <Value T>
Matrix<T> product(const Matrix<T>& a, const Matrix<T>& b) {
    return reference_gemm(Op::none, Op::none, 1, a, b, 0, Matrix<T>(a.rows, b.cols));
}

/// max |actual - expected| / max(|expected|, 1); infinite if either holds a NaN.
template <Value T>
double distance(MatrixView<const T> actual, MatrixView<const T> expected) {
    double worst = 0;
    double scale = 1;
    for (int64_t j = 0; j < expected.cols; ++j) {
        for (int64_t i = 0; i < expected.rows; ++i) {
            const T difference = actual(i, j) - expected(i, j);
            if (is_nan(difference)) return INFINITY;
            worst = std::max<double>(worst, abs1(difference));
            scale = std::max<double>(scale, abs1(expected(i, j)));
        }
    }
    return worst / scale;
}

template <Value T>
double distance(const Matrix<T>& actual, const Matrix<T>& expected) {
    if (actual.rows != expected.rows || actual.cols != expected.cols) return INFINITY;
    return distance(actual.view(), expected.view());
}

template <Value T>
double distance(const std::vector<T>& actual, const std::vector<T>& expected) {
    if (actual.size() != expected.size()) return INFINITY;
    const int64_t n = std::ssize(expected);
    return distance<T>({actual.data(), n, 1, n}, {expected.data(), n, 1, n});
}

}  // namespace zul::test
