// The analysis steps of the distributed solver, as the core calls them. Each takes the record of
// its process and gives 0, -2 when memory ran out on some process, or another error code.
#pragma once

#include "platform/cluster/record.h"

// zul_cksv_[lp64_][sp_]{parent,nnz_count,symfct,nmod}_omp
#define ZUL_CLUSTER_STEPS(prefix, I)                                        \
    ZUL_API int32_t prefix##parent_omp(zul::cluster::ClusterRecord<I>*);    \
    ZUL_API int32_t prefix##nnz_count_omp(zul::cluster::ClusterRecord<I>*); \
    ZUL_API int32_t prefix##symfct_omp(zul::cluster::ClusterRecord<I>*);    \
    ZUL_API int32_t prefix##nmod_omp(zul::cluster::ClusterRecord<I>*);
ZUL_CLUSTER_STEPS(zul_cksv_, int64_t)
ZUL_CLUSTER_STEPS(zul_cksv_sp_, int64_t)
ZUL_CLUSTER_STEPS(zul_cksv_lp64_, int32_t)
ZUL_CLUSTER_STEPS(zul_cksv_lp64_sp_, int32_t)
#undef ZUL_CLUSTER_STEPS

// zul_cksv_[lp64_][sp_]create_pattern_for_metis_omp
#define ZUL_GRAPH_STEPS(prefix, I) \
    ZUL_API int32_t prefix##create_pattern_for_metis_omp(zul::cluster::ClusterRecord<I>*);
ZUL_GRAPH_STEPS(zul_cksv_, int64_t)
ZUL_GRAPH_STEPS(zul_cksv_sp_, int64_t)
ZUL_GRAPH_STEPS(zul_cksv_lp64_, int32_t)
ZUL_GRAPH_STEPS(zul_cksv_lp64_sp_, int32_t)
#undef ZUL_GRAPH_STEPS

/// The staged allocation of the record's owner, one a build.
#define ZUL_STAGED_ALLOCATION(prefix, I) \
    ZUL_API int prefix##f_alloc_data(zul::cluster::ClusterRecord<I>* record, int stage);
ZUL_STAGED_ALLOCATION(zul_cksv_, int64_t)
ZUL_STAGED_ALLOCATION(zul_cksv_sp_, int64_t)
ZUL_STAGED_ALLOCATION(zul_cksv_lp64_, int32_t)
ZUL_STAGED_ALLOCATION(zul_cksv_lp64_sp_, int32_t)
#undef ZUL_STAGED_ALLOCATION

namespace zul::cluster {

/// The steps of one build, for a caller that templates on the index width.
template <Index I>
struct Steps {
    int32_t (*parent)(ClusterRecord<I>*);
    int32_t (*counts)(ClusterRecord<I>*);
    int32_t (*symbolic)(ClusterRecord<I>*);
    int32_t (*updates)(ClusterRecord<I>*);
};

template <Index I>
Steps<I> steps_of(bool single) {
    if constexpr (sizeof(I) == 8) {
        if (single) {
            return {zul_cksv_sp_parent_omp, zul_cksv_sp_nnz_count_omp, zul_cksv_sp_symfct_omp,
                    zul_cksv_sp_nmod_omp};
        }
        return {zul_cksv_parent_omp, zul_cksv_nnz_count_omp, zul_cksv_symfct_omp,
                zul_cksv_nmod_omp};
    } else {
        if (single) {
            return {zul_cksv_lp64_sp_parent_omp, zul_cksv_lp64_sp_nnz_count_omp,
                    zul_cksv_lp64_sp_symfct_omp, zul_cksv_lp64_sp_nmod_omp};
        }
        return {zul_cksv_lp64_parent_omp, zul_cksv_lp64_nnz_count_omp, zul_cksv_lp64_symfct_omp,
                zul_cksv_lp64_nmod_omp};
    }
}

}  // namespace zul::cluster
