// The analysis steps of the distributed solver, as the core calls them. Each takes the record of
// its process and gives 0, -2 when memory ran out on some process, or another error code.
#pragma once

#include "platform/cluster/record.h"

/// X(prefix, I) for each of the four builds of the distributed solver, with its index type.
#define ZUL_CKSV_FOR_EACH_BUILD(X) \
    X(zul_cksv_, int64_t)          \
    X(zul_cksv_sp_, int64_t) X(zul_cksv_lp64_, int32_t) X(zul_cksv_lp64_sp_, int32_t)

/// X(prefix, I, R): the same four builds, with their real type too.
#define ZUL_CKSV_FOR_EACH_REAL_BUILD(X) \
    X(zul_cksv_, int64_t, double)       \
    X(zul_cksv_sp_, int64_t, float)     \
    X(zul_cksv_lp64_, int32_t, double) X(zul_cksv_lp64_sp_, int32_t, float)

// zul_cksv_[lp64_][sp_]<step>, in the order the analysis calls them:
// - create_pattern_for_metis_omp: the adjacency graph of the own rows, and the whole graph's and
//   pattern's row starts;
// - my_metis_omp: the fill-reducing order, left in `permutation` as the position of each row, and
//   the 2X weights of the separator tree;
// - parent_omp, nnz_count_omp, symfct_omp, nmod_omp: the elimination tree, the column counts,
//   the supernodes' row lists and their update counts;
// - matrix2factor_omp, matrix2factor_nonsym_omp, for_parallel_fct_omp: the maps from matrix
//   entries to factor positions (symmetric and unsymmetric types) and the update lists; each
//   process computes them whole, exchanging nothing but the agreement on a scratch array;
// - create_full_ja_omp: the full rows of each process's tree part and of the shared part;
// - create_vbsr_omp, between the graph and the order when the caller asks for variable blocks:
//   runs of consecutive rows with nearly equal patterns become blocks, and the record then
//   describes the graph of the blocks.
#define ZUL_CLUSTER_STEPS(prefix, I)                                                        \
    ZUL_API int32_t prefix##create_pattern_for_metis_omp(zul::cluster::ClusterRecord<I>*);  \
    ZUL_API int32_t prefix##my_metis_omp(zul::cluster::ClusterRecord<I>*, I* tree_weights); \
    ZUL_API int32_t prefix##parent_omp(zul::cluster::ClusterRecord<I>*);                    \
    ZUL_API int32_t prefix##nnz_count_omp(zul::cluster::ClusterRecord<I>*);                 \
    ZUL_API int32_t prefix##symfct_omp(zul::cluster::ClusterRecord<I>*);                    \
    ZUL_API int32_t prefix##nmod_omp(zul::cluster::ClusterRecord<I>*);                      \
    ZUL_API int32_t prefix##matrix2factor_omp(zul::cluster::ClusterRecord<I>*);             \
    ZUL_API int32_t prefix##matrix2factor_nonsym_omp(zul::cluster::ClusterRecord<I>*);      \
    ZUL_API int32_t prefix##for_parallel_fct_omp(zul::cluster::ClusterRecord<I>*);          \
    ZUL_API int32_t prefix##create_full_ja_omp(zul::cluster::ClusterRecord<I>*);            \
    ZUL_API int32_t prefix##create_vbsr_omp(zul::cluster::ClusterRecord<I>*);
ZUL_CKSV_FOR_EACH_BUILD(ZUL_CLUSTER_STEPS)
#undef ZUL_CLUSTER_STEPS

/// base raised to a exponent of at least 0.
ZUL_API int64_t zul_ksv_power(int64_t base, int64_t exponent);
ZUL_API int32_t zul_ksv_lp64_power(int32_t base, int32_t exponent);

/// The staged allocation of the record's owner, one a build.
#define ZUL_STAGED_ALLOCATION(prefix, I) \
    ZUL_API int prefix##f_alloc_data(zul::cluster::ClusterRecord<I>* record, int stage);
ZUL_CKSV_FOR_EACH_BUILD(ZUL_STAGED_ALLOCATION)
#undef ZUL_STAGED_ALLOCATION

namespace zul::cluster {

/// The steps of one build, for a caller that templates on the index width.
template <Index I>
struct Steps {
    int32_t (*parent)(ClusterRecord<I>*);
    int32_t (*counts)(ClusterRecord<I>*);
    int32_t (*symbolic)(ClusterRecord<I>*);
    int32_t (*updates)(ClusterRecord<I>*);
    int32_t (*map)(ClusterRecord<I>*);
    int32_t (*unsymmetric_map)(ClusterRecord<I>*);
    int32_t (*update_lists)(ClusterRecord<I>*);
    int32_t (*graph)(ClusterRecord<I>*);
    int32_t (*order)(ClusterRecord<I>*, I*);
    int32_t (*full_rows)(ClusterRecord<I>*);
    int32_t (*blocks)(ClusterRecord<I>*);
};

#define ZUL_STEPS_OF(prefix)                                                             \
    return {                                                                             \
        prefix##parent_omp, prefix##nnz_count_omp, prefix##symfct_omp, prefix##nmod_omp, \
            prefix##matrix2factor_omp, prefix##matrix2factor_nonsym_omp,                 \
            prefix##for_parallel_fct_omp, prefix##create_pattern_for_metis_omp,          \
            prefix##my_metis_omp, prefix##create_full_ja_omp, prefix##create_vbsr_omp    \
    }

template <Index I>
Steps<I> steps_of(bool single) {
    if constexpr (sizeof(I) == 8) {
        if (single) ZUL_STEPS_OF(zul_cksv_sp_);
        ZUL_STEPS_OF(zul_cksv_);
    } else {
        if (single) ZUL_STEPS_OF(zul_cksv_lp64_sp_);
        ZUL_STEPS_OF(zul_cksv_lp64_);
    }
}
#undef ZUL_STEPS_OF

}  // namespace zul::cluster
