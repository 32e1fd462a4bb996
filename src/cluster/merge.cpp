// The row merge, exported for the redistribution path's callers.
#include "cluster/merge.h"

#include "platform/solver/builds.h"
#include "platform/solver/codes.h"
#include "support/export.h"
#include "zul/cluster.h"

namespace zul::cluster {
namespace {

template <Real R, Index I>
I consrt_string(const I* row, I* columns, R* values, I* count, const I* offsets, const I* rows,
                const I* received_columns, const R* received_values, const I* sources,
                const I* stride, const I* type, I block) {
    // A complex number is stored as two consecutive reals, so widths are counted in R.
    const int64_t components = solver::is_complex(*type) ? 2 : 1;
    // An entry's values form a square block: with block 3 and a complex type, 3 * 3 * 2 = 18
    // reals.
    const MergeSources<R, I> s{offsets,  rows,    received_columns,          received_values,
                               *sources, *stride, block * block * components};
    // On entry count says how many leading blocks of values to zero, so a fresh row needs it set,
    // to 0 if nothing is to be cleared; it is read before the merged length replaces it. No
    // capacity is checked: both outputs need room for the sources' entries, at worst all distinct.
    return *count = merge_row(s, *row, columns, values, *count);
}

}  // namespace
}  // namespace zul::cluster

// zul_ksv_[lp64_][sp_]consrt_string
#define ZUL_CONSRT_STRING(prefix, R, I)                                                            \
    ZUL_EXPORT I prefix##consrt_string(const I* row, const void*, I* columns, R* values, I* count, \
                                       const I* offsets, const I* rows, const I* received_columns, \
                                       const R* received_values, const I* sources,                 \
                                       const I* stride, const I* type, I block) {                  \
        return zul::cluster::consrt_string<R, I>(row, columns, values, count, offsets, rows,       \
                                                 received_columns, received_values, sources,       \
                                                 stride, type, block);                             \
    }
// The unnamed second pointer is accepted but ignored in every build.
ZUL_KSV_FOR_EACH_BUILD(ZUL_CONSRT_STRING)
