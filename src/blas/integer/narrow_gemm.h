// The threaded products of unpacked narrow matrices.
#pragma once

#include "dispatch/stub.h"
#include "platform/kernels/packed.h"

namespace zul::blas {

void narrow_gemm(const OffsetProduct<S8U8>& product);
void narrow_gemm(const OffsetProduct<S16>& product);
void narrow_gemm(const OffsetProduct<BF16>& product);

namespace seq {

// Runs on the calling thread. The threaded drivers hand it p.block(rows, cols), one worker's part
// of C, so it must not split again.
template <class F>
void narrow_gemm(const OffsetProduct<F>& p) {
    // The kernel takes its sizes by address, so the depth needs a named local.
    const int64_t k = p.depth();
    stub<kernel::xgemm_narrow<F>>(letter(p.opa), letter(p.opb), letter(p.offsetc), &p.c.rows,
                                  &p.c.cols, &k, &p.alpha, p.a.data, &p.a.ld, &p.ao, p.b.data,
                                  &p.b.ld, &p.bo, &p.beta, p.c.data, &p.c.ld, p.co);
}

}  // namespace seq
}  // namespace zul::blas
