// zul_graph_compute_work_balancing_def_{i32,i64}_i64_i64: parts of about equal numbers of entries.
#include <algorithm>
#include <atomic>

#include "core/kernel_list.h"
#include "platform/kernels/graph.h"
#include "platform/testing/graph.h"
#include "support/split.h"

namespace zul::graph {
namespace {

// Cuts n rows into `count` parts by searching the row pointers for evenly spaced entry numbers.
// While this flag is set through the testing hook, each balance call returns 1 before it writes
// anything.
std::atomic<bool> failing{false};

template <class P>
int balance(i64 n, i32 count, const void* untyped, i64* parts, i64* empty) {
    if (failing.load(std::memory_order_relaxed)) return 1;
    const P* pointers = static_cast<const P*>(untyped);
    const i64 entries = i64{pointers[n]} - pointers[0];
    for (i64 k = 0; k < count; ++k) {
        const i64 first_entry = pointers[0] + even_split(entries, count, k).begin;
        // With pointers 0, 4, 4, 8 and two parts, the second starts at entry 4. The search finds
        // the first pointer not below it, so that part begins at row 1, the empty row.
        parts[k] = std::lower_bound(pointers, pointers + n, first_entry) - pointers;
    }
    parts[count] = n;
    if (empty) *empty = count_empty(n, {pointers, tag<P>});
    return 0;
}

#define ZUL_ROW(p) platform::provide<ZUL_GRAPH_BALANCING_KERNEL(p)>(balance<p>),
const platform::KernelList kernels{ZUL_GRAPH_INDEX_TYPES(ZUL_ROW)};

}  // namespace
}  // namespace zul::graph

void zul::testing::fail_graph_balancing(bool fail) {
    graph::failing.store(fail, std::memory_order_relaxed);
}
