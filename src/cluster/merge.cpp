// The row merge, exported for the redistribution path's callers.
#include "cluster/merge.h"

#include "platform/solver/codes.h"
#include "support/export.h"

namespace zul::cluster {
namespace {

template <Real R>
int64_t consrt_string(const int64_t* row, int64_t* columns, R* values, int64_t* count,
                      const int64_t* offsets, const int64_t* rows, const int64_t* received_columns,
                      const R* received_values, const int64_t* sources, const int64_t* stride,
                      const int64_t* type, int64_t block) {
    const int64_t components = solver::is_complex(*type) ? 2 : 1;
    const MergeSources<R> s{offsets, rows, received_columns, received_values,
                            *sources, *stride,  block * block * components};
    return *count = merge_row(s, *row, columns, values, *count);
}

}  // namespace
}  // namespace zul::cluster

// zul_ksv_[sp_]consrt_string
#define ZUL_CONSRT_STRING(prefix, R)                                                             \
    ZUL_EXPORT int64_t prefix##consrt_string(                                                    \
        const int64_t* row, const void*, int64_t* columns, R* values, int64_t* count,             \
        const int64_t* offsets, const int64_t* rows, const int64_t* received_columns,             \
        const R* received_values, const int64_t* sources, const int64_t* stride,                  \
        const int64_t* type, int64_t block) {                                                     \
        return zul::cluster::consrt_string<R>(row, columns, values, count, offsets, rows,         \
                                              received_columns, received_values, sources, stride, \
                                              type, block);                                       \
    }
ZUL_CONSRT_STRING(zul_ksv_, double)
ZUL_CONSRT_STRING(zul_ksv_sp_, float)
