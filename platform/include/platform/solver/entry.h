// The core's side of the public entries, to which the library's stubs of the same names forward.
#pragma once

#include "platform/loader.h"

namespace zul::kernel {

template <Index I>
using quarven = Kernel<Name("zul_ksv_") + width_tag<I>() + Name("quarven"),
                       void(void** handle, const I* max_factors, const I* factor, const I* type,
                            const I* phase, const I* n, const void* values, const I* row_pointer,
                            const I* columns, const I* permutation, const I* nrhs, I* parameters,
                            const I* message_level, void* b, void* x, I* error),
                       Naming::core>;

/// Phase 11's checks of a call, without the analysis: the error word that phase 11 would give
/// for the problem, the options and the matrix on this process, or 0. With `pattern_checked`
/// nonzero the pattern was checked where it lies, and only the call and the marks are.
template <Index I>
using quarven_check =
    Kernel<Name("zul_ksv_") + width_tag<I>() + Name("quarven_check"),
           void(const I* max_factors, const I* factor, const I* type, const I* n,
                const void* values, const I* row_pointer, const I* columns, const I* permutation,
                I* parameters, const I* pattern_checked, I* error),
           Naming::core>;

template <Index I>
using quarven_schur_rows =
    Kernel<Name("zul_ksv_") + width_tag<I>() + Name("quarven_schur_rows"),
           void(void** handle, I* row_pointer, I* columns, void* values), Naming::core>;

}  // namespace zul::kernel
