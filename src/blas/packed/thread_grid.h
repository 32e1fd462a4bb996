// How a packed product would be cut among threads, and the block sizes that follow from it.
#pragma once

#include "platform/kernels/packed.h"

namespace zul::blas {

struct GridRequest {
    BlockSizes sizes;
    BlockSizes preferred_blocks;
    int64_t threads;
    int processor_code;
    /// The integer and bf16 products split only a much longer k, and give threads that rounding
    /// has left idle one more part.
    bool narrow;
};

struct PackedGrid {
    /// Their product is the number of threads used.
    BlockSizes parts;
    BlockSizes blocks;
    /// What one part covers: a whole number of blocks.
    BlockSizes spans;
};

/// Sizes, counts and units below 1 count as 1.
PackedGrid set_thread_opts_avx2(GridRequest request, const mapping_area& units);

}  // namespace zul::blas
