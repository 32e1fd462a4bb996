// A kernel's typed view of the three arrays of a compressed matrix.
#pragma once

#include "support/graph_types.h"
#include "support/split.h"

namespace zul::graph {

template <class I, class V = void>
struct Compressed {
    Compressed(Integers pointers, const void* indices, const void* values = nullptr)
        : pointers(pointers),
          indices(static_cast<const I*>(indices)),
          values(static_cast<const V*>(values)) {}

    /// The positions of the entries of a row (CSR) or a column (CSC).
    Slice operator[](i64 i) const { return {pointers[i], pointers[i + 1]}; }

    Integers pointers;
    const I* indices;
    const V* values;
};

}  // namespace zul::graph
