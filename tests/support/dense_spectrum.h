// The spectrum of a dense symmetric pencil by the reference LAPACK, in double precision: the
// values that the eigensolvers' tests compare with.
#pragma once

#include <cstdint>
#include <vector>

extern "C" void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n,
                       double* a, const int* lda, double* b, const int* ldb, double* w,
                       double* work, const int* lwork, int* info, size_t, size_t);

namespace zul::test {

/// The eigenvalues of A x = λ B x, ascending, for A and B n by n, column-major and symmetric.
/// `info` receives LAPACK's: above n when B is not positive definite.
inline std::vector<double> dense_pencil_eigenvalues(std::vector<double> a, std::vector<double> b,
                                                    int64_t order, int& info) {
    std::vector<double> w(order), work(1);
    const int n = int(order), one = 1;
    int lwork = -1;
    info = 0;
    dsygv_(&one, "N", "U", &n, a.data(), &n, b.data(), &n, w.data(), work.data(), &lwork, &info, 1,
           1);
    lwork = int(work[0]);
    work.resize(lwork);
    dsygv_(&one, "N", "U", &n, a.data(), &n, b.data(), &n, w.data(), work.data(), &lwork, &info, 1,
           1);
    return w;
}

}  // namespace zul::test
