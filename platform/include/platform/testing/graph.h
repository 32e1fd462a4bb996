// Test seams of the graph kernels.
#pragma once

#include "support/export.h"

namespace zul::testing {

/// While set, these kernels do nothing and report a failure.
ZUL_VISIBLE void fail_graph_balancing(bool fail);
ZUL_VISIBLE void fail_graph_sort(bool fail);

}  // namespace zul::testing
