// What the LAPACK tests share: plain calls, chosen block sizes, an error log and residuals.
#pragma once

#include <cstring>
#include <string>

#include "dispatch/call.h"
#include "platform/testing/lapack.h"
#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/service.h"

namespace zul::test {

/// Whether two matrices hold the same bits, their padding included.
template <Value T>
bool same_bits(const Matrix<T>& a, const Matrix<T>& b) {
    return a.values.size() == b.values.size() &&
           std::memcmp(a.data(), b.data(), sizeof(T) * a.values.size()) == 0;
}

/// zul_lapack_<letter of T><stem>, for the types that have it.
#define LAPACK(stem) ZUL_ENTRY(T, zul_lapack_, stem)
#define LAPACK_PAIR(real, complex)                                             \
    for_type<T>(zul_lapack_s##real, zul_lapack_d##real, zul_lapack_c##complex, \
                zul_lapack_z##complex)
#define LAPACK_REAL(stem) for_type<T>(zul_lapack_s##stem, zul_lapack_d##stem, 0, 0)
#define LAPACK_COMPLEX(stem) for_type<T>(0, 0, zul_lapack_c##stem, zul_lapack_z##stem)

/// Calls an entry with plain values where it wants addresses.
template <class Result, class... Parameters>
Result run(Result (*entry)(Parameters...), auto... arguments) {
    return entry(dispatch::as_parameter<Parameters>(arguments)...);
}

/// The same for an entry whose last parameter is info, which it returns.
int64_t info_of(auto entry, auto... arguments) {
    int64_t info = 12345;
    run(entry, arguments..., &info);
    return info;
}

/// For a scope, every routine has this block size and no crossover.
class BlockSize {
public:
    [[nodiscard]] explicit BlockSize(int64_t nb) {
        size_ = nb;
        zul::testing::override_tuning(
            [](const zul::testing::TuningQuery& query) -> std::optional<int64_t> {
                if (query.what == core::Tuning::crossover) return 0;
                if (query.what == core::Tuning::block_size && query.option != 'B') return size_;
                return std::nullopt;
            });
    }
    ~BlockSize() { zul::testing::override_tuning(nullptr); }

private:
    static inline int64_t size_;
};

/// For a scope, collects the reports of bad arguments.
class ErrorLog {
public:
    ErrorLog() : previous_(zul_serv_set_xerbla(record)) {}
    ~ErrorLog() { zul_serv_set_xerbla(previous_); }

    /// The reports since the last call: "DGETRF 4;".
    std::string take() { return std::exchange(text_, ""); }

private:
    static void record(const char* name, const int64_t* position, int length) {
        text_ += std::string(name, length) + " " + std::to_string(*position) + ";";
    }

    static inline std::string text_;
    zul_xerbla_handler previous_;
};

/// Makes each _local factorization of `attempt` fail in turn. Returns how many there were.
inline int64_t sweep_panel_failures(const std::function<int64_t()>& attempt) {
    for (int64_t nth = 1;; ++nth) {
        const int64_t live = zul::testing::live_allocations();
        zul::testing::fail_local_factorization(nth);
        const int64_t info = attempt();
        const bool failed = zul::testing::fail_local_factorization(0) == 0;
        EXPECT_EQ(info, failed ? ZUL_LAPACK_FAILED : 0) << "call " << nth;
        EXPECT_EQ(zul::testing::live_allocations(), live);
        if (!failed) return nth - 1;
    }
}

struct Shape {
    int64_t m, n;
};

/// The elements for which keep(i, j) holds, in a matrix of the given shape.
template <Value T>
Matrix<T> masked(const Matrix<T>& a, int64_t rows, int64_t cols, auto keep) {
    Matrix<T> part(rows, cols);
    part.for_each([&](int64_t i, int64_t j, T& x) { x = keep(i, j) ? a(i, j) : T(0); });
    return part;
}

constexpr bool in_triangle(Uplo uplo, int64_t i, int64_t j) {
    return uplo == Uplo::upper ? i <= j : i >= j;
}

template <Value T>
Matrix<T> triangle(Uplo uplo, const Matrix<T>& a, Diag diag = Diag::non_unit) {
    const int64_t k = std::min(a.rows, a.cols);
    const bool upper = uplo == Uplo::upper;
    Matrix<T> part = masked(a, upper ? k : a.rows, upper ? a.cols : k,
                            [&](int64_t i, int64_t j) { return in_triangle(uplo, i, j); });
    for (int64_t i = 0; i < k && diag == Diag::unit; ++i) part(i, i) = 1;
    return part;
}

/// A random Hermitian matrix plus `shift` times the identity; positive definite from a shift of 2
/// n.
template <Value T>
Matrix<T> hermitian(Random& random, int64_t n, double shift, int64_t padding = 0) {
    Matrix<T> a = Matrix<T>::random(random, n, n, padding);
    a.for_each([&](int64_t i, int64_t j, T& x) {
        if (i < j) x = conjugate(a(j, i));
        if (i == j) x = T(std::real(x) + shift);
    });
    return a;
}

/// L U from the factors stored together.
template <Value T>
Matrix<T> lu_product(const Matrix<T>& factors) {
    return product(triangle(Uplo::lower, factors, Diag::unit), triangle(Uplo::upper, factors));
}

/// U^H U or L L^H.
template <Value T>
Matrix<T> cholesky_product(Uplo uplo, const Matrix<T>& factor) {
    const Matrix<T> part = triangle(uplo, factor), other = test::apply(Op::conj_trans, part);
    return uplo == Uplo::upper ? product(other, part) : product(part, other);
}

/// Q C for the reflectors of a QR factorization.
template <Value T>
Matrix<T> times_q(const Matrix<T>& factors, const std::vector<T>& tau, Matrix<T> c) {
    for (int64_t p = std::ssize(tau) - 1; p >= 0; --p) {
        const T* v = &factors(0, p);
        for (int64_t j = 0; j < c.cols; ++j) {
            T* x = &c(0, j);
            wide_t<T> sum = x[p];
            for (int64_t i = p + 1; i < c.rows; ++i) sum += conjugate(v[i]) * x[i];
            const T w = T(sum) * tau[p];
            x[p] -= w;
            for (int64_t i = p + 1; i < c.rows; ++i) x[i] -= v[i] * w;
        }
    }
    return c;
}

/// Q R.
template <Value T>
Matrix<T> qr_product(const Matrix<T>& factors, const std::vector<T>& tau) {
    return times_q(factors, tau, masked(factors, factors.rows, factors.cols, std::less_equal<>()));
}

}  // namespace zul::test
