// The one hash product behind every instance of matrix times sparse vector.
#pragma once

#include "graph/mxspv.h"

namespace zul::graph {

/// A by columns and x, in the types of a variant.
struct MxspvOperands {
    const void *pointers, *rows, *values;
    i64 x_entries;
    const void *x_indices, *x_values;
    const i64* work_prefix;
};

/// As it stands, it excludes nothing.
struct MxspvMask {
    bool complement = true;
    i64 entries = 0;
    const void *indices = nullptr, *values = nullptr;
    Type value_type = tag<bl>;
};

Status hash_product(const MxspvVariant& variant, const MxspvOperands& operands,
                    const MxspvMask& mask, i64* y_entries, void** y_indices, void** y_values);

}  // namespace zul::graph
