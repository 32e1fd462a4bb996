// The kernels of the row-by-row matrix product: zul_graph_mxm_gus_phase{1,2}_*def_*.
//
// Whether a column is new to a row cannot be predicted, so the inner loops do not branch on it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/kernel_list.h"
#include "kernels/graph/compressed.h"
#include "platform/kernels/graph.h"
#include "support/semiring.h"

namespace zul::graph {
namespace {

/// marker[j] is the last row that reached column j.
template <class I>
[[gnu::noinline]] i64 count_row(i64 row, Compressed<I> a, Compressed<I> b, i64* marker) {
    i64 count = 0;
    for (auto [k, a_end] = a[row]; k < a_end; ++k) {
        for (auto [e, b_end] = b[a.indices[k]]; e < b_end; ++e) {
            count += marker[b.indices[e]] != row;
            marker[b.indices[e]] = row;
        }
    }
    return count;
}

/// Sorts distinct columns: through a bitmap when they lie close enough, else by comparison.
template <class I>
[[gnu::noinline]] void sort_columns(I* columns, i64 count) {
    constexpr i64 max_words = 4096, words_per_column = 16;
    if (count < 2) return;
    I low = columns[0], high = low;
    for (i64 k = 1; k < count; ++k) {
        low = std::min(low, columns[k]);
        high = std::max(high, columns[k]);
    }
    const i64 words = (high - low) / 64 + 1;
    if (words > std::min(max_words, words_per_column * count))
        return std::sort(columns, columns + count);

    std::uint64_t bitmap[max_words];
    std::fill_n(bitmap, words, 0);
    for (i64 k = 0; k < count; ++k) {
        const std::uint64_t bit = columns[k] - low;
        bitmap[bit / 64] |= std::uint64_t{1} << bit % 64;
    }
    for (i64 word = 0; word < words; ++word) {
        for (std::uint64_t bits = bitmap[word]; bits; bits &= bits - 1)
            *columns++ = static_cast<I>(low + 64 * word + std::countr_zero(bits));
    }
}

/// The values wait in the marker while the columns are sorted, which leaves it all -1 again.
template <class I, class Out>
[[gnu::noinline]] void sort_row(I* columns, Out* values, i64 count, i64* marker) {
    for (i64 k = 0; k < count; ++k) std::memcpy(&marker[columns[k]], &values[k], sizeof(Out));
    sort_columns(columns, count);
    for (i64 k = 0; k < count; ++k) {
        std::memcpy(&values[k], &marker[columns[k]], sizeof(Out));
        marker[columns[k]] = -1;
    }
}

/// marker[j] is the place of column j in this row, or -1.
template <class Out, class I, class V>
[[gnu::noinline]] void fill_row(i64 row, Compressed<I, V> a, Compressed<I, V> b, I* columns,
                                Out* values, i64 count, i64* marker) {
    std::fill_n(values, count, -Out(0));  // Adding to -0.0 changes nothing, not even a zero's sign.
    i64 next = 0;
    for (auto [k, a_end] = a[row]; k < a_end; ++k) {
        const Out factor = convert<Out>(a.values[k]);
        for (auto [e, b_end] = b[a.indices[k]]; e < b_end; ++e) {
            const I column = b.indices[e];
            const i64 fresh = marker[column] >> 63;  // All ones or none.
            const i64 place = marker[column] + ((next + 1) & fresh);
            next -= fresh;
            marker[column] = place;
            columns[place] = column;
            values[place] = sum(values[place], product(factor, convert<Out>(b.values[e])));
        }
    }
    sort_row(columns, values, count, marker);
}

template <class P, class I>
int count_kernel(i64 begin, i64 end, const void* a_pointers, const void* a_indices,
                 const void* b_pointers, const void* b_indices, void* c_pointers, i64* marker) {
    for (i64 row = begin; row < end; ++row) {
        static_cast<P*>(c_pointers)[row + 1] = static_cast<P>(count_row<I>(
            row, {{a_pointers, tag<P>}, a_indices}, {{b_pointers, tag<P>}, b_indices}, marker));
    }
    return 0;
}

template <class Out, class P, class I, class V>
int fill_kernel(i64 begin, i64 end, const void* a_pointers, const void* a_indices,
                const void* a_values, const void* b_pointers, const void* b_indices,
                const void* b_values, const void* c_pointers, void* c_indices, void* c_values,
                i64* marker) {
    const P* c = static_cast<const P*>(c_pointers);
    for (i64 row = begin; row < end; ++row) {
        fill_row<Out, I, V>(row, {{a_pointers, tag<P>}, a_indices, a_values},
                            {{b_pointers, tag<P>}, b_indices, b_values},
                            static_cast<I*>(c_indices) + c[row],
                            static_cast<Out*>(c_values) + c[row], c[row + 1] - c[row], marker);
    }
    return 0;
}

#define ZUL_COUNT_ROW(p, i) \
    platform::provide<ZUL_GRAPH_GUSTAVSON_COUNT_KERNEL(p, i)>(count_kernel<p, i>),
#define ZUL_FILL_ROW(o, p, i, v) \
    platform::provide<ZUL_GRAPH_GUSTAVSON_FILL_KERNEL(o, p, i, v)>(fill_kernel<o, p, i, v>),
const platform::KernelList kernels{ZUL_GRAPH_PATTERNS(ZUL_COUNT_ROW) ZUL_GRAPH_MXM(ZUL_FILL_ROW)};

}  // namespace
}  // namespace zul::graph
