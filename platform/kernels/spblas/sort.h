// Sorting the entries of one sparse row by column.
#pragma once

#include "support/value.h"

namespace zul::platform::spblas {

/// Stable, and O(n log n). If its memory is refused it still sorts, in O(n log² n).
template <Value T, Index I>
void sort_row(I* columns, T* values, int64_t length);

}  // namespace zul::platform::spblas
