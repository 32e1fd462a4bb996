// Finding the indices that a row shares with many columns, when neither need be sorted.
#pragma once

#include <algorithm>
#include <bit>

#include "support/graph_types.h"
#include "support/split.h"

namespace zul::graph {

/// The most indices that one RowLookup holds. A longer row is looked up piece by piece.
inline constexpr i64 lookup_capacity = 4096;

/// A chained hash table on the stack, kept so empty that most misses end at their bucket.
template <class I>
class RowLookup {
public:
    /// Holds the indices at the positions `piece`, which is not empty.
    RowLookup(const I* indices, Slice piece) : keys_(indices + piece.begin), first_(piece.begin) {
        const auto buckets =
            std::bit_ceil<std::uint32_t>(std::min(piece.size() * buckets_per_key, max_buckets));
        shift_ = 32 - std::countr_zero(buckets);
        std::fill_n(heads_, buckets, 0);
        for (i64 k = piece.size(); k > 0; --k) {
            std::uint16_t& head = heads_[bucket(keys_[k - 1])];
            next_[k - 1] = head;
            head = static_cast<std::uint16_t>(k);
        }
    }

    /// Calls found(position in the row, position in the column) for each pair of equal indices.
    template <class Found>
    void match(const I* indices, Slice column, Found found) const {
        for (i64 begin = column.begin; begin < column.end; begin += batch) {
            std::uint32_t candidates[batch];
            const i64 count =
                sift(indices + begin, std::min(batch, column.end - begin), candidates);
            for (i64 c = 0; c < count; ++c) {
                const i64 position = begin + (candidates[c] >> 16);
                for (i64 link = candidates[c] & 0xffff; link; link = next_[link - 1]) {
                    if (keys_[link - 1] == indices[position]) found(first_ + link - 1, position);
                }
            }
        }
    }

private:
    static constexpr i64 buckets_per_key = 32, max_buckets = 32768, batch = 512;

    std::uint32_t bucket(I key) const {
        return static_cast<std::uint32_t>(key) * 0x9e3779b1u >> shift_;
    }

    /// Lists the keys whose bucket is in use, without a branch: place above, bucket's head below.
    [[gnu::noinline]] i64 sift(const I* keys, i64 count,
                               std::uint32_t* __restrict candidates) const {
        i64 kept = 0;
#pragma GCC unroll 4
        for (i64 k = 0; k < count; ++k) {
            const std::uint32_t head = heads_[bucket(keys[k])];
            candidates[kept] = static_cast<std::uint32_t>(k) << 16 | head;
            kept += head != 0;
        }
        return kept;
    }

    const I* keys_;
    i64 first_;
    int shift_;
    // A link is a key's place plus one; 0 ends a chain.
    std::uint16_t heads_[max_buckets];
    std::uint16_t next_[lookup_capacity];
};

/// Calls body(lookup) for each piece of the row.
template <class I, class Body>
void for_each_lookup(const I* indices, Slice row, Body body) {
    for (i64 begin = row.begin; begin < row.end; begin += lookup_capacity)
        body(RowLookup<I>(indices, {begin, std::min(begin + lookup_capacity, row.end)}));
}

}  // namespace zul::graph
