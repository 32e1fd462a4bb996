// The hooks of transposition, convolution and cfft. They run on the calling thread, or decline.
#include "dispatch/stub.h"
#include "platform/kernels/transpose.h"
#include "support/export.h"
#include "zul/domains.h"

namespace zul::hooks {
namespace {

int compute_in_nine_steps(void* descriptor, void* a, void* b, void* c) {
    constexpr int nine_step_slot = 4;
    const zul_cfft_fn* const table = *static_cast<const zul_cfft_fn* const*>(descriptor);
    return table[nine_step_slot](descriptor, a, b, c);
}

}  // namespace

// zul_trans_zul_{s,d,c,z}omatcopy2_par, zul_trans_zul_{s,d,c,z}imatcopy_square_t_par
#define ZUL_TRANS(t, T)                                                                          \
    ZUL_EXPORT int zul_trans_zul_##t##omatcopy2_par(                                             \
        char ordering, char trans, int64_t rows, int64_t cols, T alpha, const T* a, int64_t lda, \
        int64_t stride_a, T* b, int64_t ldb, int64_t stride_b) {                                 \
        return stub<kernel::omatcopy2_seq<T>>(ordering, trans, rows, cols, alpha, a, lda,        \
                                              stride_a, b, ldb, stride_b);                       \
    }                                                                                            \
    ZUL_EXPORT int zul_trans_zul_##t##imatcopy_square_t_par(int64_t, T, T*, int64_t) { return 0; }
ZUL_FOR_EACH_VALUE(ZUL_TRANS)

ZUL_EXPORT int64_t zul_conv_do_parallel(ttl_team_body task, void* context) {
    return task(0, 1, context);
}
ZUL_EXPORT int64_t zul_cfft_do_parallel(ttl_team_body task, void* context) {
    return task(0, 1, context);
}

ZUL_EXPORT int zul_cfft_compute_1d_c2c_9step_single(void* descriptor, void* a, void* b, void* c) {
    return compute_in_nine_steps(descriptor, a, b, c);
}
ZUL_EXPORT int zul_cfft_compute_1d_c2c_9step_double(void* descriptor, void* a, void* b, void* c) {
    return compute_in_nine_steps(descriptor, a, b, c);
}

ZUL_EXPORT void zul_cfft_get_thread_band_info(int64_t n, int64_t* first, int64_t* count) {
    *first = 0;
    *count = n;
}

ZUL_EXPORT int zul_cfft_dsoi_compute_par() { return ZUL_CFFT_NOT_PROVIDED; }
ZUL_EXPORT int zul_cfft_dsoi_create_par() { return ZUL_CFFT_NOT_PROVIDED; }
ZUL_EXPORT void zul_cfft_dsoi_free_par() {}

}  // namespace zul::hooks
