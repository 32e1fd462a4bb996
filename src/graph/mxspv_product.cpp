// y = A x for a sparse x: the columns that x selects are folded into a hash table keyed by row,
// whose rows are then gathered, sorted and given their values. All on the calling thread.
//
// Each stage is templated only on what its loop reads; what is read once a column keeps its type as
// a tag. The build forbids fused multiply-add in this file: a product is rounded before it is
// added.
#include "graph/mxspv_product.h"

#include <bit>

#include "dispatch/stub.h"
#include "frame/threads.h"
#include "platform/kernels/graph.h"

namespace zul::graph {
namespace {

/// The bits of an fp32 or int32 value.
using Word = std::uint32_t;

/// Calls body with a value of the type that the tag names.
auto with_value_type(Type type, auto body) {
    if (type == tag<i64>) return body(i64{});
    if (type == tag<fp32>) return body(fp32{});
    if (type == tag<fp64>) return body(fp64{});
    if (type == tag<bl>) return body(bl{});
    return body(i32{});
}

auto with_index_type(Type type, auto body) { return type == tag<i64> ? body(i64{}) : body(i32{}); }

// ---- The table ---------------------------------------------------------------------------------

/// Open addressing with linear probing, never more than half full. A key is row + 1 above two bits
/// of state, and an empty slot's key is 0. A view, which the loops copy to keep it in registers.
struct mxspv_hash_table {
    using Key = std::uint64_t;
    enum State : Key {
        empty = 0,
        marked = 1,    ///< The row of a true mask entry, without a value so far.
        occupied = 2,  ///< The slot's value is that of its row.
    };

    static i64 slots_for(i64 rows) { return i64{2} << std::bit_width<std::uint64_t>(rows); }
    static constexpr i64 most_rows = i64{1} << 58;

    mxspv_hash_table(Key* keys, Word* values, i64 slots)
        : keys(keys),
          values(values),
          last_slot(Key(slots) - 1),
          shift(64 - std::countr_zero(Key(slots))) {}

    /// The high bits of a multiplicative hash, so that rows that differ only in high bits, as on a
    /// power-of-two stride, still spread over the table.
    Key home(i64 row) const { return Key(row) * 0x9E3779B97F4A7C15 >> shift; }

    /// The slot that holds the row, or else the empty one where it belongs.
    Key find(i64 row) const {
        Key slot = home(row);
        while (keys[slot] != 0 && row_at(slot) != row) slot = (slot + 1) & last_slot;
        return slot;
    }

    /// Asks for the row's home slot early. A large table's slots are as far apart as any two
    /// places in memory, and a fold that waits for each slot in turn spends nearly all its time
    /// waiting.
    void expect(i64 row) const { __builtin_prefetch(keys + home(row), 1); }

    State state_at(Key slot) const { return State(keys[slot] & 3); }
    i64 row_at(Key slot) const { return i64(keys[slot] >> 2) - 1; }
    void set(Key slot, i64 row, State state) const { keys[slot] = Key(row + 1) << 2 | state; }

    Key* keys;
    Word* values;  ///< Null for any_pair.
    Key last_slot;
    int shift;  ///< 64 less the bits of a slot number.
};

// ---- Marking the mask --------------------------------------------------------------------------

i64 count_true(const MxspvMask& mask) {
    return with_value_type(mask.value_type, [&]<class M>(M) -> i64 {
        const M* values = static_cast<const M*>(mask.values);
        return std::count_if(values, values + mask.entries, is_true<M>);
    });
}

template <class I>
void mark(mxspv_hash_table table, const MxspvMask& mask) {
    const I* rows = static_cast<const I*>(mask.indices);
    with_value_type(mask.value_type, [&]<class M>(M) {
        const M* values = static_cast<const M*>(mask.values);
        for (i64 k = 0, end = mask.entries; k < end; ++k) {
            if (is_true(values[k])) table.set(table.find(rows[k]), rows[k], table.marked);
        }
    });
}

// ---- Folding a column --------------------------------------------------------------------------

/// How many products ahead a fold asks for the slot of a row. The next column's first rows are
/// asked for before a column is folded, so a column shorter than this still has its slots early.
constexpr i64 slots_ahead = 16;

/// In the place of a semiring: only the rows are kept.
struct any_pair {};

/// Folds x times A's entries [begin, end) into the table. Returns how many rows got a first value.
using Fold = i64(const mxspv_hash_table& table, const MxspvOperands& a, i64 begin, i64 end, Word x);

/// A row's first product goes only into a slot in the state `Open`: a marked one under a plain
/// mask, and otherwise an empty one.
template <class Ring, class A, class I, mxspv_hash_table::State Open>
i64 fold(const mxspv_hash_table& shared, const MxspvOperands& a, i64 begin, i64 end, Word x) {
    const mxspv_hash_table table = shared;
    const I* rows = static_cast<const I*>(a.rows);
    const A* values = static_cast<const A*>(a.values);
    i64 added = 0;
    for (i64 k = begin; k < end; ++k) {
        if (k + slots_ahead < end) table.expect(rows[k + slots_ahead]);
        const i64 row = rows[k];
        const auto slot = table.find(row);
        const auto state = table.state_at(slot);
        if (state == Open) {
            table.set(slot, row, table.occupied);
            ++added;
        }
        if constexpr (!std::same_as<Ring, any_pair>) {
            using Out = typename Ring::Out;
            const auto term = [&] { return entry_times<Ring>(values, k, std::bit_cast<Out>(x)); };
            Word& value = table.values[slot];
            if (state == Open) {
                value = std::bit_cast<Word>(term());
            } else if (Ring::monoid != Monoid::any && state == table.occupied) {
                value = std::bit_cast<Word>(Ring::add(std::bit_cast<Out>(value), term()));
            }
        }
    }
    return added;
}

template <class Ring, class A>
Fold* fold_for_types(Type index, bool plain_mask) {
    return with_index_type(index, [&]<class I>(I) -> Fold* {
        return plain_mask ? fold<Ring, A, I, mxspv_hash_table::marked>
                          : fold<Ring, A, I, mxspv_hash_table::empty>;
    });
}

template <class Ring>
Fold* fold_for_ring(const MxspvVariant& v, bool plain_mask) {
    if (!v.matrix_values) return fold_for_types<Ring, Pattern>(v.types.index, plain_mask);
    return with_value_type(v.types.value, [&]<class A>(A) {
        return fold_for_types<Ring, A>(v.types.index, plain_mask);
    });
}

Fold* fold_for(const MxspvVariant& v, bool plain_mask) {
    if (v.is_any_pair()) return fold_for_types<any_pair, Pattern>(v.types.index, plain_mask);
    if (v.monoid == Monoid::min) return fold_for_ring<min_plus<i32>>(v, plain_mask);
    if (v.monoid == Monoid::any) {
        return v.output == tag<i32> ? fold_for_ring<any_times<i32>>(v, plain_mask)
                                    : fold_for_ring<any_times<fp32>>(v, plain_mask);
    }
    return v.output == tag<i32> ? fold_for_ring<plus_times<i32>>(v, plain_mask)
                                : fold_for_ring<plus_times<fp32>>(v, plain_mask);
}

/// Value i of x, in the output type.
Word x_value(const MxspvVariant& v, const void* values, i64 i) {
    if (v.is_any_pair()) return 0;
    return with_value_type(v.types.value, [&]<class X>(X) {
        const X x = static_cast<const X*>(values)[i];
        return v.output == tag<i32> ? std::bit_cast<Word>(convert<i32>(x))
                                    : std::bit_cast<Word>(convert<fp32>(x));
    });
}

/// The selected columns lie far apart in memory, and so do the slots of their rows. Each column is
/// asked for in three stages, each of which needs what the one before it brought: its pointers,
/// then its first rows, then their slots.
constexpr i64 pointers_ahead = 24, rows_ahead = 12, first_slots_ahead = 4;

/// Folds the parts of x in order, so their bounds leave no trace in the result. Returns the number
/// of occupied slots.
i64 accumulate(const mxspv_hash_table& table, const MxspvVariant& v, const MxspvOperands& a,
               const MxspvMask& mask, std::span<const i64> bounds) {
    const Integers pointers{a.pointers, v.types.pointer}, rows{a.rows, v.types.index},
        columns{a.x_indices, v.types.index};
    const int row_width = width_of(v.types.index), value_width = width_of(v.types.value),
              pointer_width = width_of(v.types.pointer);
    const bool plain_mask = !mask.complement;
    const MaskRange range(mask.entries, {mask.indices, v.types.index});
    Fold* const fold_column = fold_for(v, plain_mask);
    // The first rows of a column, those whose slots the fold does not ask for itself.
    const auto first_rows = [&](i64 i) {
        const i64 column = columns[i], begin = pointers[column];
        return std::pair(begin, std::min(pointers[column + 1], begin + slots_ahead));
    };

    i64 occupied = 0;
    for (std::size_t part = 0; part + 1 < bounds.size(); ++part) {
        for (i64 i = bounds[part]; i < bounds[part + 1]; ++i) {
            if (i + pointers_ahead < a.x_entries)
                __builtin_prefetch(element(a.pointers, columns[i + pointers_ahead], pointer_width));
            if (i + rows_ahead < a.x_entries) {
                const auto [begin, end] = first_rows(i + rows_ahead);
                if (begin < end) {
                    __builtin_prefetch(element(a.rows, begin, row_width));
                    __builtin_prefetch(element(a.rows, end - 1, row_width));
                    if (v.matrix_values) __builtin_prefetch(element(a.values, begin, value_width));
                }
            }
            if (i + first_slots_ahead < a.x_entries) {
                const auto [begin, end] = first_rows(i + first_slots_ahead);
                for (i64 k = begin; k < end; ++k) table.expect(rows[k]);
            }
            const i64 column = columns[i], begin = pointers[column], end = pointers[column + 1];
            if (begin >= end || (plain_mask && range.misses(rows, begin, end))) continue;
            occupied += fold_column(table, a, begin, end, x_value(v, a.x_values, i));
        }
    }
    return occupied;
}

// ---- The result --------------------------------------------------------------------------------

/// Writes the n occupied rows in ascending order, and their values.
template <class I>
Status extract(mxspv_hash_table table, i64 n, I* rows, void* values) {
    // Every slot is copied, and the next overwrites it unless it was occupied: no branch to guess.
    for (i64 slot = 0, k = 0; k < n; ++slot) {
        rows[k] = static_cast<I>(table.row_at(slot));
        k += table.state_at(slot) == table.occupied;
    }
    const auto& sort =
        std::same_as<I, i32> ? stub<ZUL_GRAPH_SORT_KERNEL(i32)> : stub<ZUL_GRAPH_SORT_KERNEL(i64)>;
    if (sort(n, rows) != 0) {
        zul_serv_printf_s("Failed to sort the output indices \n");
        return internal_error;
    }
    if (table.values) {
        for (i64 k = 0; k < n; ++k)
            copy_element(values, k, table.values, table.find(rows[k]), sizeof(Word));
    } else {
        std::fill_n(static_cast<bl*>(values), n, 1);
    }
    return success;
}

}  // namespace

Status hash_product(const MxspvVariant& variant, const MxspvOperands& operands,
                    const MxspvMask& mask, i64* y_entries, void** y_indices, void** y_values) {
    const i32 parts = 2 * frame::max_threads();
    const Buffer<i64> mxspv_part_bounds(parts + 1, alignment);
    if (!mxspv_part_bounds) return no_memory;
    if (stub<ZUL_GRAPH_BALANCING_KERNEL(i64)>(operands.x_entries, parts, operands.work_prefix,
                                              mxspv_part_bounds.data(), nullptr) != 0) {
        zul_serv_printf_s("Failed to compute the balancing array \n");
        return internal_error;
    }

    // Each product and each true mask entry may bring a row of its own.
    const i64 work = operands.work_prefix[operands.x_entries], marks = count_true(mask);
    if (work > mxspv_hash_table::most_rows - marks) return no_memory;
    const i64 slots = mxspv_hash_table::slots_for(work + marks);
    const NewArray keys = NewArray::zeroed(slots, tag<i64>);
    const auto sums = variant.is_any_pair() ? Buffer<Word>() : Buffer<Word>(slots, alignment);
    if (!keys || (!sums && !variant.is_any_pair())) return no_memory;
    const mxspv_hash_table table(static_cast<mxspv_hash_table::Key*>(keys.data()), sums.data(),
                                 slots);

    with_index_type(variant.types.index, [&]<class I>(I) { mark<I>(table, mask); });
    const i64 n = accumulate(table, variant, operands, mask, mxspv_part_bounds.span());

    NewArray indices(n, variant.types.index), values(n, variant.output);
    if (!indices || !values) return no_memory;
    if (const Status status = with_index_type(variant.types.index, [&]<class I>(I) {
            return extract(table, n, static_cast<I*>(indices.data()), values.data());
        }))
        return status;
    *y_entries = n;
    *y_indices = indices.release().data;
    *y_values = values.release().data;
    return success;
}

}  // namespace zul::graph
