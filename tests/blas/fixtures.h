// Structured operands for the BLAS tests. Whatever a routine must not touch holds NaN.
#pragma once

#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/blas.h"

namespace zul::test {

inline constexpr Op all_ops[] = {Op::none, Op::trans, Op::conj_trans};
inline constexpr Uplo both_triangles[] = {Uplo::upper, Uplo::lower};

template <Value T>
inline constexpr T some_alpha = scalar<T>(0.75, -0.5);
template <Value T>
inline constexpr T some_beta = scalar<T>(-1.25, 0.25);

/// The entry of a family that exists for the complex types alone.
#define ZUL_COMPLEX_ENTRY(T, head, tail) \
    ::zul::for_type<T>(head##c##tail, head##z##tail, head##c##tail, head##z##tail)

inline void on_many_threads(const std::function<void(int)>& body) {
    for_each_thread_count({1, 2, 3, 8, 12}, body);
}

constexpr bool in_triangle(Uplo uplo, int64_t i, int64_t j) {
    return uplo == Uplo::upper ? i <= j : i >= j;
}

template <Value T>
Matrix<T> only_triangle(Uplo uplo, Matrix<T> a) {
    a.for_each([&](int64_t i, int64_t j, T& x) { x = in_triangle(uplo, i, j) ? x : nan<T>; });
    return a;
}

/// Compares one triangle; the other must still hold NaN.
template <Value T>
::testing::AssertionResult near_in_triangle(Uplo uplo, Matrix<T> actual, const Matrix<T>& expected,
                                            double roundings) {
    bool touched = false;
    actual.for_each([&](int64_t i, int64_t j, T& x) {
        if (in_triangle(uplo, i, j)) return;
        touched |= !is_nan(x) || std::imag(x) != 0;
        x = expected(i, j);
    });
    if (touched) return ::testing::AssertionFailure() << "the other triangle was written";
    return near(actual, expected, roundings);
}

/// B = alpha op(A) X or alpha X op(A), with a well-conditioned triangular A.
template <Value T>
struct TriangularCase {
    Side side;
    Uplo uplo;
    Op op;
    Diag diag;
    Matrix<T> a, x, b;

    TriangularCase(Random& random, Side side, Uplo uplo, Op op, Diag diag, int64_t m, int64_t n)
        : side(side), uplo(uplo), op(op), diag(diag), x(Matrix<T>::random(random, m, n, 2)) {
        const int64_t order = side == Side::left ? m : n;
        a = Matrix<T>::random(random, order, order, 3);
        a.for_each([&](int64_t i, int64_t j, T& v) {
            if (i == j) {
                v = diag == Diag::unit ? T(1) : v + T(3);
            } else {
                v = in_triangle(uplo, i, j) ? v / T(order) : T(0);
            }
        });
        b = side == Side::left ? reference_gemm(op, Op::none, some_alpha<T>, a, x, 0, x)
                               : reference_gemm(Op::none, op, some_alpha<T>, x, a, 0, x);
        a = only_triangle(uplo, std::move(a));
        for (int64_t i = 0; i < order && diag == Diag::unit; ++i) a(i, i) = nan<T>;
    }

    /// Calls an entry with trmm's arguments on a copy of `operand`.
    Matrix<T> call(auto entry, T alpha, Matrix<T> operand) const {
        entry(letter(side), letter(uplo), letter(op), letter(diag), &x.rows, &x.cols, &alpha,
              a.data(), &a.ld, operand.data(), &operand.ld);
        return operand;
    }
    Matrix<T> solved_by(auto entry) const { return call(entry, T(1) / some_alpha<T>, b); }
};

/// Calls body(side, uplo, op, diag) for every side, triangle and transposition; the diagonals take
/// turns.
inline void for_each_triangular_form(const std::function<void(Side, Uplo, Op, Diag)>& body) {
    int turn = 0;
    for (Side side : {Side::left, Side::right}) {
        for (Uplo uplo : both_triangles) {
            for (Op op : all_ops) {
                const Diag diag = turn++ % 2 ? Diag::unit : Diag::non_unit;
                SCOPED_TRACE(std::string(letter(side)) + letter(uplo) + letter(op) + letter(diag));
                body(side, uplo, op, diag);
            }
        }
    }
}

/// The operands of one general product.
template <Value T>
struct ProductCase {
    Op opa, opb;
    int64_t m, n, k;
    T alpha = some_alpha<T>;
    T beta = some_beta<T>;
    Random random{};
    Matrix<T> a = Matrix<T>::operand(random, opa, m, k, 3);
    Matrix<T> b = Matrix<T>::operand(random, opb, k, n, 2);
    Matrix<T> c = Matrix<T>::random(random, m, n, 1);

    Matrix<T> expected() const { return reference_gemm(opa, opb, alpha, a, b, beta, c); }

    /// Calls an entry with gemm's arguments on a copy of C.
    Matrix<T> computed_by(auto entry) const {
        Matrix<T> result = c;
        const char lower_case_transa = *letter(opa) | 0x20;
        entry(&lower_case_transa, letter(opb), &m, &n, &k, &alpha, a.data(), &a.ld, b.data(), &b.ld,
              &beta, result.data(), &result.ld);
        return result;
    }
    Matrix<T> computed() const { return computed_by(ZUL_ENTRY(T, zul_blas_, gemm)); }
};

}  // namespace zul::test
