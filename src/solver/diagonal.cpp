// Diagonal systems: the first zero, the inertia, and the solution.
#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"

namespace zul::solver {
namespace {

/// Formed in a wider format, in which the squared modulus neither overflows nor vanishes.
template <Real R>
std::complex<R> quotient(std::complex<R> b, std::complex<R> d) {
    using Wide = wide_real_t<R>;
    const Wide re = d.real(), im = d.imag(), modulus2 = re * re + im * im;
    const Wide real = b.real() * re + b.imag() * im, imag = b.imag() * re - b.real() * im;
    if constexpr (std::same_as<R, float>) return {R(real / modulus2), R(imag / modulus2)};
    const Wide reciprocal = 1 / modulus2;
    return {R(real * reciprocal), R(imag * reciprocal)};
}

template <Real R>
R quotient(R b, R d) {
    return b / d;
}

/// The rows are independent, so every part count from 1 on gives the same solution.
template <Value T, Index I>
void solve(I n, I nrhs, const T* d, bool conjugated, T* b, T* x, I parts, I copy_flag) {
    for (int64_t j = 0; j < nrhs && parts >= 1; ++j) {
        for (int64_t i = 0; i < n; ++i)
            x[i + j * n] = quotient(b[i + j * n], conjugate_if(conjugated, d[i]));
    }
    if (copy_flag != 1) return;
    const I words = n * nrhs * (Complex<T> ? 2 : 1);
    ksv::pvmovxy<T, I>(&words, reinterpret_cast<real_t<T>*>(x), reinterpret_cast<real_t<T>*>(b));
}

/// Gives the number of values before the first zero.
template <Value T, Index I>
I check_for_zero(I n, const T* d, I* error) {
    const I before = std::find(d, d + std::max<I>(n, 0), T(0)) - d;
    *error = before < n ? -(before + 1) : 0;
    return before;
}

template <Real R, Index I>
void diag(const I* n, const I* nrhs, const void*, const void*, const R* d, R* b, R* x, I* error,
          const I* copy_flag, const I* solve_flag, const I* parts, I* positives, I* negatives) {
    const I counted = check_for_zero(*n, d, error);
    *positives = std::count_if(d, d + counted, [](R value) { return value > 0; });
    *negatives = counted - *positives;
    if (*error == 0 && *solve_flag == 1) solve(*n, *nrhs, d, false, b, x, *parts, *copy_flag);
}

template <Complex T, Index I>
void c_diag(const I* n, const I* nrhs, const void*, const void*, const T* d, T* b, T* x, I* error,
            const I* copy_flag, const I* solve_flag, const I* parts, const I* conjugate_flag) {
    check_for_zero(*n, d, error);
    if (*error == 0 && *solve_flag == 1)
        solve(*n, *nrhs, d, *conjugate_flag == 1, b, x, *parts, *copy_flag);
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(diag_quarven, diag<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(c_diag_quarven, c_diag<std::complex<T>, I>)

}  // namespace zul::solver
