// The factor entry map: where each entry of a stored upper triangle lands in the factor.
#include <numeric>

#include "platform/solver/core_routines.h"
#include "platform/solver/drivers.h"

namespace zul::solver {
namespace {

/// The row length from which a pass over all n columns (5 n) beats a comparison sort (3 L ln L).
int64_t bucket_threshold(int64_t n) {
    // Shrinks the length by a fifth until sorting costs no more than the pass. For n = 1000 the
    // limit is 5000: 327 still costs about 5680, 261 about 4360, so the loop ends with `tried` 261
    // and `length` 208.
    int64_t length = n, tried = 0;
    do {
        tried = std::exchange(length, static_cast<int64_t>(0.8f * length));
    } while (3 * tried * std::log(tried) + 1 > 5.0 * n);
    // `length` is already one step below `tried`; adding a quarter undoes that step, here 208 + 52
    // = 260.
    return std::min(length + static_cast<int64_t>(0.25f * length), n);
}

/// Both triangles of the permuted matrix, one-based. A source is the position of the stored entry,
/// negative when that lies off the diagonal in this row's own input row.
template <Index I>
struct FullStructure {
    I n;
    OneBased<I> pointer, columns, sources;
    // Serves twice: as the next free slot of each row in `build`, then as one bucket per column in
    // `sort_rows`.
    OneBased<I> work;
    OneBased<int64_t> wide_work;
    I* sort_work;

    // Counts, then places. Each input row must start with its diagonal entry, which is the one
    // entry placed once; all others go into two rows.
    void build(OneBased<const I> row_pointer, OneBased<const I> input_columns,
               OneBased<const I> permutation, OneBased<const I> inverse) const {
        std::fill_n(pointer.data(), n + 1, 0);
        for (I i = 1; i <= n; ++i) {
            const I row = permutation[i];
            for (I p = row_pointer[row]; p < row_pointer[row + 1]; ++p)
                ++pointer[inverse[input_columns[p]] + 1];
            // The loop above has counted the diagonal already, hence the -1.
            pointer[i + 1] += row_pointer[row + 1] - row_pointer[row] - 1;
        }
        pointer[1] = 1;
        std::partial_sum(pointer.at(1), pointer.at(n + 2), pointer.at(1));

        std::copy_n(pointer.data(), n, work.data());
        const auto place = [&](I slot, I column, I source) {
            columns[slot] = column;
            sources[slot] = source;
        };
        for (I i = 1; i <= n; ++i) {
            const I begin = row_pointer[permutation[i]], end = row_pointer[permutation[i] + 1];
            for (I p = begin; p < end; ++p) {
                const I j = inverse[input_columns[p]];
                // A row's own entries fill its tail and mirrored ones its front, so the two cannot
                // collide.
                place(pointer[i + 1] - (end - p), j, p == begin ? p : -p);
                if (p != begin) place(work[j]++, i, p);
            }
        }
    }

    void sort_rows() const {
        const int64_t threshold = bucket_threshold(n);
        // `build` left slot numbers here, which would pass for occupied buckets.
        std::fill_n(work.data(), n, 0);
        for (I i = 1; i <= n; ++i) {
            pointer[i + 1] - pointer[i] < threshold ? sort_by_comparison(i) : sort_by_buckets(i);
        }
    }

private:
    void sort_by_comparison(I i) const {
        const I length = pointer[i + 1] - pointer[i];
        ksv::kgiqsort_quarven<I>(&length, columns.at(pointer[i]), sources.at(pointer[i]),
                                 wide_work.data(), sort_work);
    }

    /// Finds `work` clear, and leaves it so.
    void sort_by_buckets(I i) const {
        // Zero can mean an empty bucket because sources are one-based. A column may occur only
        // once in a row, as a second would overwrite the first.
        for (I p = pointer[i]; p < pointer[i + 1]; ++p) work[columns[p]] = sources[p];
        for (I j = 1, p = pointer[i]; j <= n; ++j) {
            if (work[j] == 0) continue;
            columns[p] = j;
            sources[p++] = std::exchange(work[j], 0);
        }
    }
};

template <Index I>
void invs_perm_mod(const I* n, const I* row_pointer, const I* columns, const I* permutation,
                   const I* inverse_permutation, const I* supernode_count,
                   const I* supernode_first_column, const void*,
                   const int64_t* supernode_row_pointer, const I* supernode_row_indices,
                   const int64_t* factor_column_pointer, I* map_source, I* full_pointer,
                   I* full_columns, I* full_sources, I* work, int64_t* wide_work, I* sort_work,
                   I* map_pointer, int64_t* map_position, I* map_row, const I* row_switch) {
    const FullStructure<I> full{*n,   full_pointer, full_columns, full_sources,
                                work, wide_work,    sort_work};
    full.build(row_pointer, columns, permutation, inverse_permutation);
    full.sort_rows();

    I count = 0;
    map_pointer[0] = 1;
    for (I s = 0; s < *supernode_count; ++s) {
        const I first = supernode_first_column[s];
        const I* rows = OneBased(supernode_row_indices).at(supernode_row_pointer[s]);
        const int64_t height = supernode_row_pointer[s + 1] - supernode_row_pointer[s];
        for (I c = first; c < supernode_first_column[s + 1]; ++c) {
            // Columns of a supernode lie `height` apart: with a start of 11 and height 4, the
            // second column begins at 15.
            const int64_t top = factor_column_pointer[first - 1] + (c - first) * height;
            const I* row = rows;
            for (I p = full.pointer[c]; p < full.pointer[c + 1]; ++p) {
                if (full.columns[p] < c) continue;
                // Resuming from the last hit relies on the sorted columns; the supernode's rows
                // must contain each column sought.
                row = std::lower_bound(row, rows + height, full.columns[p]);
                // The sign carries over whether the entry came from this column's own input row.
                map_position[count] = (top + (row - rows)) * (full.sources[p] < 0 ? -1 : 1);
                map_source[count] = std::abs(full.sources[p]);
                if (*row_switch) map_row[count] = permutation[*row - 1];
                ++count;
            }
            // `c` is one-based, so this slot is the start of the next column.
            map_pointer[c] = count + 1;
        }
    }
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(invs_perm_mod_quarven, invs_perm_mod<I>)

}  // namespace zul::solver
