// Packing an operand once, and multiplying by it many times. Both run on the calling thread.
#pragma once

#include "support/offset_product.h"

namespace zul::blas {

/// The arguments of a pack entry.
template <class F>
struct PackRequest {
    const char* identifier;
    const char* trans;
    int64_t m, n, k;
    typename F::Scalar alpha;
    const void* source;
    int64_t ld;
    void* buffer;
};

/// Writes the blocked form where the kernels offer it and the shape gains by it, else the plain
/// one.
template <class F>
void gemm_pack(const PackRequest<F>& request);

/// Writes the plain form: op(X), column-major, with a padded leading dimension.
template <class F>
void gemm_pack_v1(const PackRequest<F>& request);

/// Whether packing in single or double precision should write the plain form for this shape.
/// `long_side` is 1024 in double precision and 2048 in single.
bool prefers_plain_form(bool left, int64_t m, int64_t n, int64_t k, int64_t threads,
                        int64_t long_side);

/// The product, where an operand whose letter is P is a packed buffer of either form.
template <class F>
void gemm_compute(const char* transa, const char* transb, OffsetProduct<F> product);

}  // namespace zul::blas
