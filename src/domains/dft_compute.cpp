// The compute entries of the Fourier transforms: each checks its arrays and calls its kernel.
#include "dispatch/stub.h"
#include "platform/kernels/dft.h"
#include "support/export.h"

namespace zul::dft {
namespace {

using Handle = dft_descriptor_node* const*;

template <class Kernel>
int compute(Handle handle, bool has_data, void* extra, auto*... arrays) {
    if (!has_data) return ZUL_FOURIER_BAD_ARGUMENT;
    return stub<Kernel>(*handle, arrays..., (*handle)->shared[0], extra);
}

}  // namespace

// zul_dft_compute_{forward,backward}_{c,z,s,d}_par
#define ZUL_ONE_ARRAY(direction, t, R, domain)                                           \
    ZUL_EXPORT int zul_dft_compute_##direction##_##t##_par(Handle handle, void* data,    \
                                                           void* extra) {                \
        return compute<kernel::dft_one_array<#t #direction>>(handle, data, extra, data); \
    }
ZUL_DFT_FOR_EACH_ONE_ARRAY(ZUL_ONE_ARRAY)

// zul_dft_compute_forward_{sc,dz}_par, zul_dft_compute_backward_{cs,zd}_par
#define ZUL_TWO_ARRAYS(direction, t, R, domain)                                            \
    ZUL_EXPORT int zul_dft_compute_##direction##_##t##_par(Handle handle, void* first,     \
                                                           void* second, void* extra) {    \
        return compute<kernel::dft_two_arrays<#t #direction>>(handle, first, extra, first, \
                                                              second);                     \
    }
ZUL_DFT_FOR_EACH_TWO_ARRAYS(ZUL_TWO_ARRAYS)

// zul_dft_compute_forward_{c,z,s,d,sc,dz}_out_par, zul_dft_compute_backward_{c,z,s,d,cs,zd}_out_par
#define ZUL_OUT(direction, t, R, domain)                                                      \
    ZUL_EXPORT int zul_dft_compute_##direction##_##t##_out_par(Handle handle, const void* in, \
                                                               void* out, void* extra) {      \
        return compute<kernel::dft_out<#t #direction>>(handle, in && out, extra, in, out);    \
    }
ZUL_DFT_FOR_EACH_COMPUTE(ZUL_OUT)

}  // namespace zul::dft
