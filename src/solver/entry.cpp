// The solver's public entries, which forward to the core.
#include "platform/solver/entry.h"

#include "dispatch/stub.h"
#include "support/export.h"
#include "zul/solver.h"

// zul_ksv_[lp64_]quarven, zul_ksv_[lp64_]quarven_schur_rows
#define ZUL_SOLVER_ENTRIES(prefix, I)                                                              \
    ZUL_EXPORT void prefix##quarven(void* handle[64], const I* max_factors, const I* factor,       \
                                    const I* type, const I* phase, const I* n, const void* values, \
                                    const I* row_pointer, const I* columns, const I* permutation,  \
                                    const I* nrhs, I parameters[64], const I* message_level,       \
                                    void* b, void* x, I* error) {                                  \
        zul::stub<zul::kernel::quarven<I>>(handle, max_factors, factor, type, phase, n, values,    \
                                           row_pointer, columns, permutation, nrhs, parameters,    \
                                           message_level, b, x, error);                            \
    }                                                                                              \
    ZUL_EXPORT void prefix##quarven_schur_rows(void* handle[64], I* row_pointer, I* columns,       \
                                               void* values) {                                     \
        zul::stub<zul::kernel::quarven_schur_rows<I>>(handle, row_pointer, columns, values);       \
    }

// Both expansions share one body, and `I` alone tells them apart: the first set of names takes
// 64-bit integers, the `lp64_` set 32-bit ones. The width holds for each integer argument, the
// index arrays, `parameters` and `error` included, so a caller must not mix widths within a call:
// 32-bit indices passed to the first set would be read two at a time. `values`, `b` and `x` are
// untyped, so their element type does not show in the signature.
ZUL_SOLVER_ENTRIES(zul_ksv_, int64_t)
ZUL_SOLVER_ENTRIES(zul_ksv_lp64_, int32_t)
