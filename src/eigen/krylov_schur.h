// The restarted Krylov-Schur iteration for the k0 eigenvalues at one end of the spectrum of a
// symmetric operator or of B⁻¹A, reached only through the operator's products.
#pragma once

#include <cstdint>

#include "eigen/frame.h"

namespace zul::eigen {

/// The settings of one call, read from the parameter array.
struct KrylovSettings {
    int64_t tolerance = 6;  ///< τ: a residual converges when log10 of it is below 1 - τ
    int64_t basis = 0;      ///< p, already capped at n
    int64_t limit = 10000;  ///< restarts
    int64_t vectors = 0;    ///< word 6: 1 asks for eigenvectors
    bool absolute = false;  ///< word 7 ≠ 0: residuals not divided by |θ|
    int64_t test = 0;       ///< word 8: 0 estimates, 1 true residuals every iteration
};

/// The default basis size for k0 wanted values.
constexpr int64_t default_basis(int64_t k0) {
    return k0 < 200 ? (2 * k0 + 10 > 28 ? 2 * k0 + 10 : 28) : k0 + k0 / 2 + k0 / 10;
}

/// The k0 largest (`largest`) or smallest eigenvalues of the operator, ascending in E with res[i]
/// belonging to E[i], and the vectors in X (n by k0) when settings.vectors and X is not null.
/// A symmetric operator is extended by Lanczos steps; B⁻¹A by Arnoldi steps, through the real
/// Schur form of the projected matrix. Returns a sparse_status: 0 when all k0 pairs meet the
/// tolerance, 5 when the limit ends the iteration first or a basis of all n directions misses
/// the tolerance, which no restart mends (the current pairs are still delivered), 2 on a refused
/// allocation, or the status of a failed product. `delivered` tells whether the
/// pairs were written: a status 5 can also be a failure (a complex Ritz value, a residual that is
/// not a number), which writes none.
template <Real T, Index I>
int krylov_schur(bool largest, Operator<T, I>& op, int64_t k0, const KrylovSettings& settings, T* E,
                 T* X, T* res, bool& delivered);

}  // namespace zul::eigen
