// The eigensolver's entries: zul_sparse_ee_init_{i4,i8} and zul_sparse_{s,d}_ev_{i4,i8}.
#include <algorithm>

#include "eigen/krylov_schur.h"
#include "platform/sparse/handle.h"
#include "support/export.h"
#include "zul/eigen.h"

namespace zul::eigen {
namespace {

constexpr int parameter_words = 16;

template <Index I>
int ee_init(I* params) {
    if (!params) return ZUL_SPARSE_NULL_ARGUMENT;
    std::fill_n(params, parameter_words, I(0));
    params[int(Word::tolerance)] = 6;
    params[int(Word::vectors)] = 1;
    return ZUL_SPARSE_SUCCESS;
}

/// The order of a square CSR or BSR handle in rows of values, or a status.
template <Real T, Index I>
int order_of(sparse_matrix* a, int64_t& n) {
    if (!sparse::holds<T, I>(a)) return ZUL_SPARSE_NOT_SUPPORTED;
    const auto& handle = sparse::handle_of<T, I>(a);
    if (a->format != sparse::sparse_format::csr && a->format != sparse::sparse_format::bsr) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (!handle.primary || !handle.has_values()) return ZUL_SPARSE_NOT_SUPPORTED;
    if (a->rows != a->cols) return ZUL_SPARSE_INVALID_VALUE;
    n = a->rows * int64_t{handle.primary->block_size};
    return ZUL_SPARSE_SUCCESS;
}

/// Whether the automatic choice takes Krylov-Schur: few values, or few beside the order.
bool krylov_schur_chosen(int64_t method, int64_t k0, int64_t n) {
    if (method == 1) return true;
    if (method != 0) return false;
    return k0 < 1000 || (n > 0 && double(k0) / double(n) < 0.005);
}

template <Real T, Index I>
int ev(const char* which, I* params, sparse_matrix* a, sparse_descriptor descr, I k0, I* k, T* E,
       T* X, T* res) {
    if (!which) return ZUL_SPARSE_NULL_ARGUMENT;
    if (*which != 'L' && *which != 'S') return ZUL_SPARSE_INVALID_VALUE;
    if (!params || !a || !k || !E || !res) return ZUL_SPARSE_NULL_ARGUMENT;
    int64_t n = 0;
    if (const int status = order_of<T, I>(a, n)) return status;
    I& basis = params[int(Word::basis)];
    I& limit = params[int(Word::limit)];
    if (k0 < 1 || k0 > n || basis < 0 || limit < 0) return ZUL_SPARSE_INVALID_VALUE;
    // The contour-integral road is not built in this release.
    if (!krylov_schur_chosen(params[int(Word::method)], k0, n)) return ZUL_SPARSE_NOT_SUPPORTED;

    if (limit == 0) limit = 10000;
    KrylovSettings settings{.tolerance = params[int(Word::tolerance)],
                            .basis = std::min<int64_t>(basis ? basis : default_basis(k0), n),
                            .limit = limit,
                            .vectors = params[int(Word::vectors)],
                            .absolute = params[int(Word::scale)] != 0,
                            .test = params[int(Word::test)]};
    if (settings.basis <= k0 && settings.basis != n) return ZUL_SPARSE_INVALID_VALUE;
    const int status = krylov_schur<T, I>(*which == 'L', a, descr, n, k0, settings, E, X, res);
    if (status == ZUL_SPARSE_SUCCESS || status == ZUL_SPARSE_MISSING_DATA) *k = k0;
    return status;
}

}  // namespace
}  // namespace zul::eigen

// zul_sparse_ee_init_{i4,i8}
#define ZUL_EE_INIT(w, I) \
    ZUL_EXPORT int zul_sparse_ee_init_##w(I* params) { return zul::eigen::ee_init(params); }
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_EE_INIT)

// zul_sparse_{s,d}_ev_{i4,i8}
#define ZUL_EV(t, T, w, I)                                                                  \
    ZUL_EXPORT int zul_sparse_##t##_ev_##w(const char* which, I* params, sparse_matrix* a,  \
                                           sparse_descriptor descr, I k0, I* k, T* E, T* X, \
                                           T* res) {                                        \
        return zul::eigen::ev<T, I>(which, params, a, descr, k0, k, E, X, res);             \
    }
ZUL_EIGEN_FOR_EACH_FORM(ZUL_EV)
