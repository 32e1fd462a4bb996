// The masked product of a matrix whose rows were grouped into blocks.
#pragma once

#include "graph/arrays.h"

namespace zul::graph {

/// C<A> = A B, block by block. c is a copy of A, and keeps its whole pattern. `a` holds rows and
/// `b` columns, both with int64 pointers and indices and int32 values.
Status multiply_blocks(const Blocks& blocks, const Form& a, const Form& b, const NewForm& c);

}  // namespace zul::graph
