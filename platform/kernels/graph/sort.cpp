// zul_graph_sort1_def_i64_{i32,i64}_fp32: a radix sort that allocates nothing.
//
// A long array is split in place by its leading digit, until each piece fits a scratch array on the
// stack. Only the bits in which a piece's elements differ are looked at.
#include <algorithm>
#include <atomic>
#include <bit>
#include <numeric>

#include "core/kernel_list.h"
#include "platform/kernels/graph.h"
#include "platform/testing/graph.h"
#include "support/split.h"

namespace zul::graph {
namespace {

constexpr i64 comparison_limit = 48;
constexpr i64 scratch_length = 4096;
constexpr int widest_scratch_digit = 11, widest_leading_digit = 8;

std::atomic<bool> failing{false};

/// Some bits of an element's distance from the smallest.
struct Digit {
    std::uint64_t smallest;
    int shift, width;

    int count() const { return 1 << width; }
    int of(i64 x) const { return (x - smallest) >> shift & (count() - 1); }
};

/// One stable pass for each digit, lowest first. Not inlined, to keep the scratch out of the
/// recursion's frames.
template <class I>
[[gnu::noinline]] void sort_through_scratch(I* a, i64 n, I smallest, int bits) {
    I scratch[scratch_length];
    i32 next[1 << widest_scratch_digit];
    const int passes =
        ceil_div(bits, std::min<int>(std::bit_width<std::uint64_t>(n), widest_scratch_digit));
    I *from = a, *to = scratch;
    for (Digit digit(smallest, 0, ceil_div(bits, passes)); digit.shift < bits;
         digit.shift += digit.width) {
        std::fill_n(next, digit.count(), 0);
        for (i64 k = 0; k < n; ++k) ++next[digit.of(from[k])];
        std::exclusive_scan(next, next + digit.count(), next, 0);
        for (i64 k = 0; k < n; ++k) to[next[digit.of(from[k])]++] = from[k];
        std::swap(from, to);
    }
    if (from != a) std::copy_n(from, n, a);
}

/// Groups the elements by a digit, in place. Group d then lies between bounds d and d + 1.
template <class I>
void group_by(Digit digit, I* a, i64 n, i64* bounds) {
    i64 next[1 << widest_leading_digit];
    std::fill_n(bounds, digit.count() + 1, 0);
    for (i64 k = 0; k < n; ++k) ++bounds[digit.of(a[k]) + 1];
    std::partial_sum(bounds, bounds + digit.count() + 1, bounds);
    std::copy_n(bounds, digit.count(), next);
    // Each exchange settles one element. What it brings back waits for the next sweep, so that
    // successive exchanges do not depend on one another.
    for (i64 unsettled = n; unsettled > 0;) {
        for (int d = 0; d < digit.count(); ++d) {
            const i64 begin = next[d], end = bounds[d + 1];
            for (i64 k = begin; k < end; ++k) std::swap(a[k], a[next[digit.of(a[k])]++]);
            unsettled -= end - begin;
        }
    }
}

template <class I>
void radix_sort(I* a, i64 n) {
    if (n <= comparison_limit) return std::sort(a, a + n);
    I smallest = a[0], largest = a[0];
    for (i64 k = 1; k < n; ++k) {
        smallest = std::min(smallest, a[k]);
        largest = std::max(largest, a[k]);
    }
    const int bits = std::bit_width(std::uint64_t(largest) - std::uint64_t(smallest));
    if (bits == 0) return;
    if (n <= scratch_length) return sort_through_scratch(a, n, smallest, bits);

    // Evenly spread elements give pieces that fill at most half of the scratch.
    const int wanted = std::bit_width<std::uint64_t>(4 * n / scratch_length);
    const int width = std::min({wanted, widest_leading_digit, bits});
    const Digit leading(smallest, bits - width, width);
    i64 bounds[(1 << widest_leading_digit) + 1];
    group_by(leading, a, n, bounds);
    for (int d = 0; d < leading.count(); ++d) radix_sort(a + bounds[d], bounds[d + 1] - bounds[d]);
}

template <class I>
int sort(i64 n, void* indices) {
    if (failing.load(std::memory_order_relaxed)) return 1;
    radix_sort(static_cast<I*>(indices), n);
    return 0;
}

#define ZUL_ROW(i) platform::provide<ZUL_GRAPH_SORT_KERNEL(i)>(sort<i>),
const platform::KernelList kernels{ZUL_GRAPH_INDEX_TYPES(ZUL_ROW)};

}  // namespace
}  // namespace zul::graph

void zul::testing::fail_graph_sort(bool fail) {
    graph::failing.store(fail, std::memory_order_relaxed);
}
