// The distributed solver's public entries, which forward to the core.
#include "platform/cluster/entry.h"

#include "dispatch/stub.h"
#include "support/export.h"
#include "zul/cluster.h"

// zul_ksv_[lp64_]cquarven
#define ZUL_CLUSTER_ENTRY(prefix, I)                                                            \
    ZUL_EXPORT void prefix##cquarven(                                                           \
        void* handle[64], const I* max_factors, const I* factor, const I* type, const I* phase, \
        const I* n, const void* a, const I* ia, const I* ja, const I* perm, const I* nrhs,      \
        I* params, const I* message_level, void* b, void* x, const int32_t* comm, I* error) {   \
        zul::stub<zul::kernel::cquarven<I>>(handle, max_factors, factor, type, phase, n, a, ia, \
                                            ja, perm, nrhs, params, message_level, b, x, comm,  \
                                            error);                                             \
    }

// Pasting the prefix onto cquarven makes this line define zul_ksv_cquarven with 64-bit integers
// and the next zul_ksv_lp64_cquarven with 32-bit ones. The width applies to every integer argument
// except comm, which points to int32_t in both, so arrays of the other width would be misread.
ZUL_CLUSTER_ENTRY(zul_ksv_, int64_t)
ZUL_CLUSTER_ENTRY(zul_ksv_lp64_, int32_t)
