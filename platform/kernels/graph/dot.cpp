// The kernels of the masked product: zul_graph_mxm_dot_{fallback,aliased}_phase2_*_def_*.
#include "core/kernel_list.h"
#include "kernels/graph/compressed.h"
#include "kernels/graph/row_lookup.h"
#include "platform/kernels/graph.h"
#include "support/semiring.h"

namespace zul::graph {
namespace {

/// One row of the result. While it is computed, a position that has received nothing holds the
/// complement of its column, with the value 1 if the mask bars it and 0 otherwise.
template <class I, class Out>
struct ResultRow {
    I* columns;
    Out* values;
    i64 count;

    // The complement is negative even for column 0, which becomes -1; column 5 becomes -6. Without
    // mask values in the array, `values` is overwritten but not read.
    [[gnu::noinline]] void open(bool holds_mask_values) const {
        for (i64 k = 0; k < count; ++k) {
            columns[k] = ~columns[k];
            values[k] = holds_mask_values && !is_true(values[k]);
        }
    }

    // The sign has to be tested too: once a position has received something, its value is a
    // running total and no longer a flag.
    bool barred(i64 k) const { return columns[k] < 0 && is_true(values[k]); }
    I column(i64 k) const { return columns[k] < 0 ? ~columns[k] : columns[k]; }

    /// Returns the number of zombies left in the row.
    [[gnu::noinline]] i64 close(bool mark_zombies) const {
        i64 zombies = 0;
        for (i64 k = 0; k < count; ++k) {
            // Clears the flag of a barred position. This must come before the next line, which may
            // remove the sign that tells such positions apart.
            if (columns[k] < 0) values[k] = 0;
            if (!mark_zombies) columns[k] = column(k);
            // Only complements that were left in place count, so the result is 0 unless zombies
            // are to be marked.
            zombies += columns[k] < 0;
        }
        return zombies;
    }
};

// A matrix without values, by its type or by a null pointer, counts as all ones.
template <class Out, class V>
Out value_or_one(const V* values, i64 k) {
    if constexpr (std::same_as<V, Pattern>) {
        return 1;
    } else {
        return values ? convert<Out>(values[k]) : 1;
    }
}

/// C(row, j) = A(row, :) B(:, j) for each position j of the row.
template <class Out, class I, class V>
[[gnu::noinline]] i64 dot_row(i64 row, Compressed<I, V> a, Compressed<I, V> b, ResultRow<I, Out> c,
                              bool holds_mask_values, bool mark_zombies) {
    if (c.count == 0) return 0;
    c.open(holds_mask_values);
    for_each_lookup(a.indices, a[row], [&](const RowLookup<I>& lookup) {
        // Each lookup goes over the whole row again, so totals and columns are written back below
        // for the next lookup to continue from.
        for (i64 k = 0; k < c.count; ++k) {
            if (c.barred(k)) continue;
            const I column = c.column(k);
            // An open position that has received nothing holds 0, so this starts the sum as well
            // as continuing it.
            Out total = c.values[k];
            I stored = c.columns[k];
            lookup.match(b.indices, b[column], [&](i64 in_a, i64 in_b) {
                total = sum(total, product(value_or_one<Out>(a.values, in_a),
                                           value_or_one<Out>(b.values, in_b)));
                // Any match makes the position a real entry, even if its total comes to 0. Without
                // a match the complement stays, and close treats the position as a zombie.
                stored = column;
            });
            c.values[k] = total;
            c.columns[k] = stored;
        }
    });
    return c.close(mark_zombies);
}

// Computes rows begin to end - 1 in place, in arrays laid out by the result's own pointers. A
// non-null mask_values says that c_values holds the mask's values on entry, which open turns into
// flags.
template <class Out, class P, class I, class V>
i64 fallback_kernel(i64 begin, i64 end, const void* mask_values, const void* a_pointers,
                    const void* a_indices, const void* a_values, const void* b_pointers,
                    const void* b_indices, const void* b_values, const void* c_pointers,
                    void* c_indices, void* c_values, i32 mark_zombies) {
    const P* c = static_cast<const P*>(c_pointers);
    i64 zombies = 0;
    for (i64 row = begin; row < end; ++row) {
        zombies += dot_row<Out, I, V>(row, {{a_pointers, tag<P>}, a_indices, a_values},
                                      {{b_pointers, tag<P>}, b_indices, b_values},
                                      {static_cast<I*>(c_indices) + c[row],
                                       static_cast<Out*>(c_values) + c[row], c[row + 1] - c[row]},
                                      mask_values != nullptr, mark_zombies);
    }
    return zombies;
}

// Takes the result's row lengths from A, so A's pointers serve for both.
template <class Out, bool MaskValues, class P, class I, class V>
i64 aliased_kernel(i64 begin, i64 end, const void* a_pointers, const void* a_indices,
                   const void* a_values, const void* b_pointers, const void* b_indices,
                   const void* b_values, void* c_indices, void* c_values, i32 mark_zombies) {
    const P* a = static_cast<const P*>(a_pointers);
    i64 zombies = 0;
    for (i64 row = begin; row < end; ++row) {
        // The result arrays start at row `begin`, not at row 0. If a[begin] is 10 and a[row] is
        // 13, the row starts at place 3.
        const i64 first = a[row] - a[begin];
        zombies += dot_row<Out, I, V>(row, {{a_pointers, tag<P>}, a_indices, a_values},
                                      {{b_pointers, tag<P>}, b_indices, b_values},
                                      {static_cast<I*>(c_indices) + first,
                                       static_cast<Out*>(c_values) + first, a[row + 1] - a[row]},
                                      MaskValues, mark_zombies);
    }
    return zombies;
}

#define ZUL_FALLBACK_ROW(o, p, i, v) \
    platform::provide<ZUL_GRAPH_DOT_KERNEL(o, p, i, v)>(fallback_kernel<o, p, i, v>),
// With nomatval the value type becomes Pattern, so value_or_one returns 1 without a read. With
// nomaskval the old contents of c_values are ignored.
#define ZUL_ALIASED_ROW(o, nomatval, nomaskval, p, i, v)                              \
    platform::provide<ZUL_GRAPH_ALIASED_DOT_KERNEL(o, nomatval, nomaskval, p, i, v)>( \
        aliased_kernel<o, !ZUL_GRAPH_HAS(nomaskval), p, i,                            \
                       PatternIf<v, ZUL_GRAPH_HAS(nomatval)>>),
const platform::KernelList kernels{ZUL_GRAPH_MXM(ZUL_FALLBACK_ROW)
                                       ZUL_GRAPH_ALIASED_DOTS(ZUL_ALIASED_ROW)};

}  // namespace
}  // namespace zul::graph
