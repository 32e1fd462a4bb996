// Seven-point operators on a cube, with CHOLMOD as the peer for the symmetric one and UMFPACK
// for the unsymmetric one.
#pragma once

#include <dlfcn.h>
#include <suitesparse/cholmod.h>
#include <suitesparse/umfpack.h>

#include "tests/solver/solver.h"

namespace zul::bench {

/// The Laplacian, with a wind along each axis for the unsymmetric type.
inline solver::SparseMatrix<double> cube_operator(int type, int64_t side) {
    const double wind = solver::is_unsymmetric(type) ? 0.4 : 0;
    solver::SparseMatrix<double> a(type, side * side * side);
    for (int64_t i = 0; i < a.order(); ++i) {
        a.set(i, i, 6);
        for (int64_t stride : {int64_t{1}, side, side * side}) {
            if (i / stride % side == 0) continue;
            a.set(i, i - stride, -1 - wind);
            a.set(i - stride, i, -1 + wind);
        }
    }
    return a;
}

/// Supernodal Cholesky with the METIS ordering, on a zero-based upper triangle.
struct Cholmod {
    cholmod_common common;
    cholmod_sparse matrix{};
    cholmod_factor* factor = nullptr;

    /// Without `metis`, CHOLMOD chooses its ordering itself, as by default.
    explicit Cholmod(solver::CompressedRows<double, int32_t>& upper, bool metis = true) {
        // Its few OpenMP loops leave threads spinning that starve those of OpenBLAS.
        if (void* limit = dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")) {
            reinterpret_cast<void (*)(int)>(limit)(0);
        }
        cholmod_start(&common);
        if (metis) {
            common.nmethods = 1;
            common.method[0].ordering = CHOLMOD_METIS;
        }
        common.supernodal = CHOLMOD_SUPERNODAL;
        matrix.nrow = matrix.ncol = upper.n;
        matrix.nzmax = upper.values.size();
        matrix.p = upper.row_pointer.data();
        matrix.i = upper.columns.data();
        matrix.x = upper.values.data();
        matrix.stype = -1;
        matrix.xtype = CHOLMOD_REAL;
        matrix.sorted = matrix.packed = true;
    }
    Cholmod(const Cholmod&) = delete;
    ~Cholmod() {
        cholmod_free_factor(&factor, &common);
        cholmod_finish(&common);
    }

    void analyse() {
        cholmod_free_factor(&factor, &common);
        factor = cholmod_analyze(&matrix, &common);
    }
    void factorize() { cholmod_factorize(&matrix, factor, &common); }
};

/// LU with the METIS ordering (without `metis`, its default), analysed at once. UMFPACK reads the
/// rows as columns, so it factors the transpose of a row-compressed matrix.
struct Umfpack {
    const solver::CompressedRows<double, int32_t>& a;
    double control[UMFPACK_CONTROL];
    void* symbolic = nullptr;
    void* numeric = nullptr;

    explicit Umfpack(const solver::CompressedRows<double, int32_t>& rows, bool metis = true)
        : a(rows) {
        umfpack_di_defaults(control);
        if (metis) control[UMFPACK_ORDERING] = UMFPACK_ORDERING_METIS;
        analyse();
    }
    Umfpack(const Umfpack&) = delete;
    ~Umfpack() {
        umfpack_di_free_numeric(&numeric);
        umfpack_di_free_symbolic(&symbolic);
    }

    void analyse() {
        umfpack_di_free_symbolic(&symbolic);
        umfpack_di_symbolic(a.n, a.n, a.row_pointer.data(), a.columns.data(), a.values.data(),
                            &symbolic, control, nullptr);
    }
    void factorize() {
        umfpack_di_free_numeric(&numeric);
        umfpack_di_numeric(a.row_pointer.data(), a.columns.data(), a.values.data(), symbolic,
                           &numeric, control, nullptr);
    }
    /// Solves with the matrix whose rows `a` holds.
    void solve(double* x, const double* b) {
        umfpack_di_solve(UMFPACK_At, a.row_pointer.data(), a.columns.data(), a.values.data(), x, b,
                         numeric, control, nullptr);
    }
    void release() { umfpack_di_free_numeric(&numeric); }
};

}  // namespace zul::bench
