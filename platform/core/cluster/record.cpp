// The owner's side of the distributed record: the staged allocation of its arrays, and the power
// by which the steps find their places in the separator tree.
#include "core/cluster/rows.h"
#include "platform/cluster/steps.h"

namespace zul::cluster {
namespace {

// The codes by which a caller of the exported functions below names the group of arrays it needs
// next.
enum Stage : int {
    stage_graph = -1002,
    stage_row_indices = -1011,
    stage_update_lists = -1014,
    stage_factor_values = -1017
};

// Multiplies step by step, so 2 to the 5 gives 32, and a zero or negative exponent gives 1. The
// result must fit the index type: for base 2 in 32 bits, the exponent can be at most 30.
template <Index I>
I power(I base, I exponent) {
    I result = 1;
    for (I k = 0; k < exponent; ++k) result *= base;
    return result;
}

// Returns the first allocation error, keeping the arrays made before it, or -3 for an unknown
// stage. The counts in the record must be set before the stage that reads them.
template <Index I>
int allocate_stage(ClusterRecord<I>* r, int stage) {
    if (stage == stage_graph) {
        // No single index message to a process is longer than its graph's received part.
        const int64_t entries = std::max<int64_t>(r->graph_entry_count, 1);
        if (int error = r->allocate(r->graph_column_indices, entries)) return error;
        if (int error = r->allocate(r->work_array_3, entries)) return error;
        if (int error = r->allocate(r->global_graph_row_pointer, int64_t(r->n) + 1)) return error;
        return r->allocate(r->global_full_row_pointer, int64_t(r->n) + 1);
    }
    if (stage == stage_update_lists) {
        for (auto* list : {&r->update_targets, &r->update_target_rows}) {
            if (int error = r->allocate(*list, r->update_pair_count)) return error;
        }
        for (auto* list : {&r->update_sources, &r->update_source_rows}) {
            if (int error = r->allocate(*list, r->update_source_total)) return error;
        }
        return 0;
    }
    if (stage == stage_factor_values) return allocate_row_stage(r, stage);
    if (stage != stage_row_indices) return -3;
    // The total is one more than the entries needed: 41 gives 40, while 0 and 1 both give an empty
    // request.
    return r->allocate(r->supernode_row_indices, std::max<int64_t>(r->row_index_total - 1, 0));
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]f_alloc_data
#define ZUL_STAGED_ALLOCATION(prefix, I)                                                  \
    ZUL_API int prefix##f_alloc_data(zul::cluster::ClusterRecord<I>* record, int stage) { \
        return zul::cluster::allocate_stage(record, stage);                               \
    }
// The lp64 names take 32-bit indices, the others 64-bit. The sp names run the same code as their
// counterparts.
ZUL_STAGED_ALLOCATION(zul_cksv_, int64_t)
ZUL_STAGED_ALLOCATION(zul_cksv_sp_, int64_t)
ZUL_STAGED_ALLOCATION(zul_cksv_lp64_, int32_t)
ZUL_STAGED_ALLOCATION(zul_cksv_lp64_sp_, int32_t)

ZUL_API int64_t zul_ksv_power(int64_t base, int64_t exponent) {
    return zul::cluster::power(base, exponent);
}
ZUL_API int32_t zul_ksv_lp64_power(int32_t base, int32_t exponent) {
    return zul::cluster::power(base, exponent);
}
