// The hint service of the sparse QR solver, and the application of one reflector.
#include "core/kernel_list.h"
#include "dense/fortran.h"
#include "platform/sparse/qr.h"
#include "zul/sparse_qr.h"

namespace zul::platform {

ZUL_FORTRAN(larf)
ZUL_FORTRAN(larfx)

namespace {

template <Index I>
int set_qr_hint(sparse_matrix* a, int hint) {
    if (!a || !a->qr_context) return ZUL_SPARSE_NULL_ARGUMENT;
    if (a->index_bytes != sizeof(I)) return ZUL_SPARSE_NOT_SUPPORTED;
    if (hint != ZUL_SPARSE_QR_WITH_PIVOTS) return ZUL_SPARSE_INVALID_VALUE;
    a->qr_context.get<sparse_qr::sparse_qr_context<I>>()->pivoting = true;
    return ZUL_SPARSE_SUCCESS;
}

#define ZUL_ROWS(t, T) \
    provide<sparse_qr::larf<T>>(fortran_larf<T>), provide<sparse_qr::larfx<T>>(fortran_larfx<T>),
const KernelList kernels{provide<sparse_qr::set_qr_hint<int32_t>>(set_qr_hint<int32_t>),
                         provide<sparse_qr::set_qr_hint<int64_t>>(set_qr_hint<int64_t>),
                         ZUL_FOR_EACH_REAL(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
