// The gathered matrix rows as dense variable blocks, and their copy, block by block, into the row
// road's panels. The rows of a block row (one block position of the process's parts) become one
// dense block for each block that an entry of theirs reaches; an entry that the matrix lacks stays
// an explicit zero. Since the analysis pads the structure to whole blocks, each block lands as
// whole columns of consecutive panel rows.
#pragma once

#include <algorithm>

#include "platform/cluster/values.h"
#include "platform/solver/codes.h"
#include "support/value.h"

namespace zul::cluster {

/// The entries of the row of position k, in the order of the whole value list: ascending input
/// columns, symmetric storage holding the diagonal among them. visit(column).
template <Index I>
void for_each_row_column(const ClusterRecord<I>& r, int64_t k, auto&& visit) {
    if (r.unsymmetric) {
        const I* pointer = r.ordered_unsym_pattern_pointer.data();
        for (I e = pointer[k]; e < pointer[k + 1]; ++e) visit(r.ordered_unsym_pattern_indices[e]);
        return;
    }
    const I v = r.permutation[k];
    const I* pointer = r.ordered_pattern_pointer.data();
    bool diagonal = false;
    for (I e = pointer[k]; e < pointer[k + 1]; ++e) {
        const I c = r.ordered_pattern_indices[e];
        if (!diagonal && c > v) {
            visit(v);
            diagonal = true;
        }
        visit(c);
    }
    if (!diagonal) visit(v);
}

/// Block rows in the order of the gathered rows. Block b (a number of the compression) holds the
/// consecutive input rows block_first_row[b] ..; block position p (its place in the elimination
/// order) covers the positions variable_block_start[p] - 1 ..
template <Value T, Index I>
class BlockValues {
public:
    BlockValues(ClusterRecord<I>& r, const RowRoad<I>& road)
        : r_(r), road_(road), me_(r.process_rank), structure_(structure_of(r)) {}

    /// Rearranges the gathered rows into `out`, dense blocks row after row, and with `place` also
    /// copies the blocks of this process's panels into its share. 0, or -2 on every process.
    int32_t run(const T* gathered, bool place, Buffer<std::byte>& out) {
        const int64_t n = r_.n, blocks = r_.variable_block_start.size() - 1;
        if (r_.allocate(position_block_, n + 1) || r_.allocate(block_position_, blocks + 1) ||
            r_.allocate(block_offset_, blocks + 1) || r_.allocate(stamp_, blocks + 1) ||
            r_.allocate(list_, blocks + 1)) {
            return -2;
        }
        for (int64_t p = 0; p < blocks; ++p) {
            for (int64_t k = first(p); k < first(p + 1); ++k) position_block_[k] = I(p);
            block_position_[block_at(p)] = I(p);
        }
        std::fill_n(stamp_.data(), blocks + 1, I(-1));
        int64_t size = 0;
        walk([&](int64_t p, int64_t count) {
            const int64_t listed = block_list(p, count);
            for (int64_t e = 0; e < listed; ++e) size += height_at(p) * height(list_[e]);
        });
        Buffer<std::byte> values =
            Buffer<std::byte>::filled((size + 1) * int64_t{sizeof(T)}, std::byte{0}, 128);
        if (!Communicator<I>(r_.communicator).all_succeeded(bool(values))) return -2;
        T* const block_values = reinterpret_cast<T*>(values.data());
        if (place) {
            l_ = reinterpret_cast<T*>(road_.current->values.data());
            u_ = l_ + road_.l_shares[me_];
            std::fill_n(l_, road_.l_shares[me_] + road_.u_shares[me_], T(0));
        }
        std::fill_n(stamp_.data(), blocks + 1, I(-1));
        int64_t at = 0;
        const T* cursor = gathered;
        walk([&](int64_t p, int64_t count) {
            const int64_t listed = block_list(p, count), h = height_at(p);
            for (int64_t e = 0; e < listed; ++e) {
                block_offset_[list_[e]] = I(at);
                at += h * height(list_[e]);
            }
            // Entry (t, s) of block (b, c) lies at its offset + t h(c) + s.
            for (int64_t t = 0; t < h; ++t) {
                for_each_row_column(r_, first(p) + t, [&](I column) {
                    const I c = r_.block_of_row[column];
                    const int64_t s = column - r_.block_first_row[c];
                    block_values[block_offset_[c] + t * height(c) + s] = *cursor++;
                });
            }
            if (place) place_row(p, listed, block_values);
        });
        out = std::move(values);
        return 0;
    }

private:
    int64_t first(int64_t p) const { return r_.variable_block_start[p] - 1; }
    int64_t height_at(int64_t p) const { return first(p + 1) - first(p); }
    I block_at(int64_t p) const { return r_.block_of_row[r_.permutation[first(p)]]; }
    int64_t height(I b) const { return r_.block_first_row[b + 1] - r_.block_first_row[b]; }

    /// visit(block position, its ordinal) for each block row, in the order of the gathered rows.
    void walk(auto&& visit) const {
        int64_t count = 0;
        const auto at = [&](int64_t k) {
            const int64_t p = position_block_[k];
            if (first(p) == k) visit(p, count++);
        };
        const RoadParts<I> parts{r_, road_};
        parts.own(me_, at);
        parts.shared(at);
    }

    /// The blocks that the rows of block position p reach, ascending, into list_; their count.
    int64_t block_list(int64_t p, int64_t ordinal) {
        int64_t count = 0;
        for (int64_t k = first(p); k < first(p + 1); ++k) {
            for_each_row_column(r_, k, [&](I column) {
                const I c = r_.block_of_row[column];
                if (stamp_[c] == ordinal) return;
                stamp_[c] = I(ordinal);
                list_[count++] = c;
            });
        }
        std::sort(list_.data(), list_.data() + count);
        return count;
    }

    /// The place of position k among a panel's rows.
    static int64_t row_of(const solver::Panel<I>& panel, int64_t k) {
        const I* end = panel.rows + panel.row_count;
        const I* at = std::lower_bound(panel.rows, end, I(k + 1));
        return at != end && *at == k + 1 ? at - panel.rows : -1;
    }

    /// The blocks of the block row of position p that this process's panels hold. Symmetric
    /// storage: block (p, c) for c not left of p is the transpose of the panel's block at rows c,
    /// columns p, conjugated for the Hermitian types where it holds the values of the other
    /// triangle; of the diagonal block only the lower triangle. Otherwise block (p, c) lies as it
    /// is at rows p and columns c: in the L panel of c when c is left of p's supernode or in it, in
    /// the U panel of p's supernode when right.
    void place_row(int64_t p, int64_t listed, const T* block_values) const {
        const bool symmetric = !r_.unsymmetric;
        const bool conjugates = solver::is_hermitian(road_.matrix_type);
        const int64_t h = height_at(p);
        const I b = block_at(p);
        const int64_t s = r_.column_supernode[first(p)];
        const solver::Panel<I> panel = structure_.panel(s);
        for (int64_t e = 0; e < listed; ++e) {
            const I c = list_[e];
            const int64_t pc = block_position_[c], hc = height(c);
            const T* block = block_values + block_offset_[c];
            if (symmetric) {
                if (pc < p || road_.owner[s] != me_) continue;
                const int64_t row = row_of(panel, first(pc));
                if (row < 0) continue;
                T* l = l_ + road_.l_place[s] + (first(p) - panel.start) * panel.height + row;
                for (int64_t t = 0; t < h; ++t) {
                    for (int64_t i = pc == p ? t : 0; i < hc; ++i) {
                        // The gathered rows hold the stored triangle's value of each pair:
                        // that of a later input row's column is the mirror of the panel's.
                        const bool mirrored = pc == p ? i != t : c > b;
                        l[t * panel.height + i] =
                            conjugate_if(conjugates && mirrored, block[t * hc + i]);
                    }
                }
                continue;
            }
            if (first(pc) < panel.start + panel.width) {
                const int64_t sc = r_.column_supernode[first(pc)];
                if (road_.owner[sc] != me_) continue;
                const solver::Panel<I> target = sc == s ? panel : structure_.panel(sc);
                const int64_t row = row_of(target, first(p));
                if (row < 0) continue;
                T* l = l_ + road_.l_place[sc] + (first(pc) - target.start) * target.height + row;
                for (int64_t t = 0; t < h; ++t) {
                    for (int64_t j = 0; j < hc; ++j) l[j * target.height + t] = block[t * hc + j];
                }
            } else if (road_.owner[s] == me_) {
                const int64_t row = row_of(panel, first(pc)) - panel.width;
                if (row < 0) continue;
                const int64_t below = panel.height - panel.width;
                T* u = u_ + road_.u_place[s] + (first(p) - panel.start) * below + row;
                for (int64_t t = 0; t < h; ++t) {
                    for (int64_t j = 0; j < hc; ++j) u[t * below + j] = block[t * hc + j];
                }
            }
        }
    }

    ClusterRecord<I>& r_;
    const RowRoad<I>& road_;
    const int me_;
    const solver::Structure<I> structure_;
    Accounted<I, I> position_block_, block_position_, block_offset_, stamp_, list_;
    T* l_ = nullptr;
    T* u_ = nullptr;
};

}  // namespace zul::cluster
