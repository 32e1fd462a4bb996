// New BSR handles from old ones, on the calling thread: another block size, or the transpose.
#include "platform/sparse/forms.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "sparse/sort.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

/// The failures of re-blocking that are not statuses.
enum ReblockCode {
    // bsrbsr returns these through the same int as the statuses, so its callers have to expect
    // both sets of values.
    no_memory_for_copy = -2,
    unrelated_block_sizes = -9,
    uneven_groups = -10,
    // Covers several cases: the new arrays or the handle could not be had, the layout is not
    // valid, or a merge met a repeated column.
    no_target = -20,
};

/// Where block (i, j) of `size` starts in a larger dense array.
constexpr int64_t block_offset(int64_t i, int64_t j, int64_t size, int64_t ld, bool row_major) {
    // Equals i * size lines down and j * size along in the row-major case. With size 2 and ld 6,
    // block (1, 2) starts at (6 + 2) * 2 = 16, which is row 2, column 4; by columns it is (12 + 1)
    // * 2 = 26.
    return (row_major ? i * ld + j : j * ld + i) * size;
}

// Copies a small packed block into its place in the large array. A line is a row or a column
// according to the layout, which both arrays must share, and other cells of the large array are
// left alone.
template <Value T>
void lower2huge(T* huge, int64_t i, int64_t j, const T* block, int64_t size, int64_t ld,
                bool row_major) {
    for (int64_t line = 0; line < size; ++line) {
        std::copy_n(block + line * size, size,
                    huge + block_offset(i, j, size, ld, row_major) + line * ld);
    }
}

// The reverse of lower2huge: cuts one small block out of the large array and packs it with no gaps
// between its lines.
template <Value T>
void huge2lower(T* block, int64_t i, int64_t j, const T* huge, int64_t ld, int64_t size,
                bool row_major) {
    for (int64_t line = 0; line < size; ++line) {
        std::copy_n(huge + block_offset(i, j, size, ld, row_major) + line * ld, size,
                    block + line * size);
    }
}

/// Each block becomes `factor` by `factor` blocks.
template <Value T, Index I>
CompressedArrays<T, I> split(const Compressed<T, I>& a, int64_t factor) {
    const int64_t size = a.block_size / factor;
    auto out = CompressedArrays<T, I>::allocate(a.rows * factor, a.entries() * factor * factor,
                                                size * size, a.base);
    if (!out) return out;
    int64_t next = 0;
    // Row `row` of the result is line row % factor of the blocks in source row row / factor, so
    // each source row is read factor times.
    for (int64_t row = 0; row < a.rows * factor; ++row) {
        out.start[row] = next + a.base;
        for (auto [k, end] = a.row(row / factor); k < end; ++k) {
            for (int64_t c = 0; c < factor; ++c, ++next) {
                // With factor 2, a block in column 3 gives columns 6 and 7. Sorted source rows
                // therefore give sorted rows here, and pieces that are wholly zero are still
                // stored.
                out.index[next] = a.column(k) * factor + c + a.base;
                huge2lower(&out.values[next * size * size], row % factor, c, a.block(k),
                           a.block_size, size, a.block_layout == 0);
            }
        }
    }
    out.start[a.rows * factor] = next + a.base;
    return out;
}

/// Walks the sorted rows of group i side by side, with a cursor for each. Calls open(j) for every
/// target block in turn, and then put(row within the group, position) for its source blocks.
template <Value T, Index I>
void walk_group(const Compressed<T, I>& a, int64_t i, const Buffer<Slice>& cursors, auto open,
                auto put) {
    const int64_t factor = cursors.size();
    for (int64_t r = 0; r < factor; ++r) cursors[r] = a.row(i * factor + r);
    const auto target = [&](Slice rest) {
        // A finished row reports a.cols, which is larger than any real target column, so it never
        // wins the minimum below.
        return rest.empty() ? int64_t{a.cols} : a.column(rest.begin) / factor;
    };
    // With factor 2 and rows holding columns 0, 3 and 1, 2, the first turn opens target 0 and puts
    // columns 0 and 1, and the second opens target 1 and puts 3 and 2. An unsorted row would make
    // the same target open twice.
    for (;;) {
        int64_t j = a.cols;
        for (Slice rest : cursors) j = std::min(j, target(rest));
        if (j == a.cols) return;
        open(j);
        for (int64_t r = 0; r < factor; ++r) {
            while (target(cursors[r]) == j) put(r, cursors[r].begin++);
        }
    }
}

// Compares neighbours, so it finds repeats only in rows that are sorted. merge needs the answer
// because two blocks of one column would go to the same place, and the second would overwrite the
// first.
template <Value T, Index I>
bool repeats_a_column(const Compressed<T, I>& sorted) {
    for (int64_t i = 0; i < sorted.rows; ++i) {
        const auto [begin, end] = sorted.row(i);
        if (std::adjacent_find(sorted.index + begin, sorted.index + end) != sorted.index + end)
            return true;
    }
    return false;
}

/// Each group of `factor` by `factor` blocks that holds any becomes one block.
template <Value T, Index I>
CompressedArrays<T, I> merge(const Compressed<T, I>& a, int64_t factor) {
    const int64_t rows = a.rows / factor, size = a.block_size * factor;
    // With no rows there is no group to walk, so no cursors are asked for however large the factor
    // is.
    const Buffer<Slice> cursors(rows > 0 ? factor : 0);
    if (!cursors || repeats_a_column(a)) return {};
    int64_t count = 0;
    for (int64_t i = 0; i < rows; ++i) {
        walk_group(
            a, i, cursors, [&](int64_t) { ++count; }, [](int64_t, int64_t) {});
    }
    auto out = CompressedArrays<T, I>::allocate(rows, count, size * size, a.base);
    if (!out) return out;
    // A group may lack some of its small blocks, and put writes just those that exist; the rest
    // must read as zero.
    std::fill(out.values.begin(), out.values.end(), T(0));

    int64_t next = 0;
    const auto open = [&](int64_t j) { out.index[next++] = j + a.base; };
    const auto put = [&](int64_t r, int64_t k) {
        // open has already moved next on, so the block being filled is next - 1.
        lower2huge(&out.values[(next - 1) * size * size], r, a.column(k) % factor, a.block(k),
                   a.block_size, size, a.block_layout == 0);
    };
    for (int64_t i = 0; i < rows; ++i) {
        out.start[i] = next + a.base;
        walk_group(a, i, cursors, open, put);
    }
    out.start[rows] = next + a.base;
    return out;
}

// Transposes each block in place, which turns row-major into column-major and equally the other
// way round.
template <Value T>
void switch_block_layout(const Buffer<T>& values, int64_t size) {
    for (T* block = values.begin(); block != values.end(); block += size * size) {
        for (int64_t r = 0; r < size; ++r) {
            for (int64_t c = 0; c < r; ++c) std::swap(block[r * size + c], block[c * size + r]);
        }
    }
}

template <Value T, Index I>
int check_source(sparse_matrix* a, sparse_matrix** out) {
    if (!a || !out) return ZUL_SPARSE_NULL_ARGUMENT;
    return check_format<T, I>(a, sparse_format::bsr);
}

template <Value T, Index I>
int bsrbsr(sparse_matrix* matrix, I size, int layout, sparse_matrix** out) {
    if (const int status = check_source<T, I>(matrix, out)) return status;
    if (const int status = check_operand<T, I>(matrix)) return status;
    // Must come before the remainders below, which divide by size.
    if (size < 1) return ZUL_SPARSE_INVALID_VALUE;

    Compressed<T, I> a = handle_of<T, I>(matrix).primary->view();
    // The sort works on a copy, so the source handle keeps its own order. Both split and merge
    // count on sorted rows.
    const auto copy = packed_copy(a);
    if (!copy) return no_memory_for_copy;
    a = copy.view(a);
    for (int64_t i = 0; i < a.rows; ++i) {
        sort_row<T, I>({copy.index.data(), copy.values.data(), nullptr, a.block_length()},
                       a.row(i));
    }

    // From 2 to 6 merges by 3, from 6 to 2 splits by 3, and 4 to 6 is refused because neither
    // divides the other. An unchanged size counts as a merge with factor 1.
    const bool merges = size % a.block_size == 0;
    if (!merges && a.block_size % size != 0) return unrelated_block_sizes;
    const I factor = merges ? size / a.block_size : a.block_size / size;
    if (merges && (a.rows % factor != 0 || a.cols % factor != 0)) return uneven_groups;
    auto arrays = merges ? merge(a, factor) : split(a, factor);
    if (!arrays || !valid_layout(layout)) return no_target;

    const Compressed<T, I> shape{.rows = a.rows * a.block_size / size,
                                 .cols = a.cols * a.block_size / size,
                                 .base = a.base,
                                 .block_size = size,
                                 .block_layout = layout == ZUL_SPARSE_COLUMN_MAJOR};
    // split and merge build the blocks in the source's layout, so a different layout is made only
    // now, on the finished values.
    if (shape.block_layout != a.block_layout) switch_block_layout(arrays.values, size);
    auto handle = make_handle(sparse_format::bsr, make_form(shape, std::move(arrays)));
    return handle ? hand_over(std::move(handle), out) : no_target;
}

/// A counting sort by block column, which keeps repeated blocks in their stored order.
template <Value T, Index I>
int convert_bsr_transpose(sparse_matrix* matrix, int operation, sparse_matrix** out) {
    if (const int status = check_source<T, I>(matrix, out)) return status;
    const Compressed<T, I> a = handle_of<T, I>(matrix).primary->view();
    auto t = CompressedArrays<T, I>::allocate(a.cols, a.entries(), a.values_per_entry(), a.base);
    const auto cursors = Buffer<I>::zeroed(int64_t{a.cols} + 1, 128);
    if (!t || !cursors) return ZUL_SPARSE_NO_MEMORY;

    for (int64_t i = 0; i < a.rows; ++i) {
        for (auto [k, end] = a.row(i); k < end; ++k) ++cursors[a.column(k)];
    }
    // Turns counts into starting places: counts 2, 0, 1 give starts 0, 2, 2, 3, plus the base. The
    // extra cursor stays 0 and lets the same loop write the closing start.
    for (int64_t j = 0, next = 0; j <= a.cols; ++j) {
        t.start[j] = next + a.base;
        next += std::exchange(cursors[j], next);
    }
    for (int64_t i = 0; i < a.rows; ++i) {
        for (auto [k, end] = a.row(i); k < end; ++k) {
            // Source rows come in ascending order, so each row of the transpose receives its
            // columns in ascending order, whether or not the source rows were sorted.
            const int64_t place = cursors[a.column(k)]++;
            t.index[place] = i + a.base;
            // A matrix without values still gets its pattern transposed.
            if (!a.values) continue;
            // Moving a block to its mirrored position is not enough; its inside is transposed too,
            // and conjugated when the operation asks for it.
            transpose_block(a.block(k), &t.values[place * a.block_length()], a.block_size,
                            operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE);
        }
    }
    return hand_over(make_handle(sparse_format::bsr, make_form(a.transposed_shape(), std::move(t))),
                     out);
}

}  // namespace

// zul_sparse_?_{bsrbsr,convert_bsr_transpose,put_block_in_bsr_{lower2huge,huge2lower}}_i#
#define ZUL_REBLOCK(t, T, w, I)                                                               \
    ZUL_EXPORT I zul_sparse_##t##_bsrbsr_##w(sparse_matrix* a, I block_size, int layout, int, \
                                             sparse_matrix** out) {                           \
        return bsrbsr<T, I>(a, block_size, layout, out);                                      \
    }                                                                                         \
    ZUL_EXPORT int zul_sparse_##t##_convert_bsr_transpose_##w(                                \
        sparse_matrix* a, I, int, int operation, sparse_matrix** out) {                       \
        return convert_bsr_transpose<T, I>(a, operation, out);                                \
    }                                                                                         \
    ZUL_EXPORT void zul_sparse_##t##_put_block_in_bsr_lower2huge_##w(                         \
        T* huge, I i, I j, const T* block, I size, I ld, I row_major) {                       \
        lower2huge(huge, i, j, block, size, ld, row_major);                                   \
    }                                                                                         \
    ZUL_EXPORT void zul_sparse_##t##_put_block_in_bsr_huge2lower_##w(                         \
        T* block, I i, I j, const T* huge, I ld, I size, I row_major) {                       \
        huge2lower(block, i, j, huge, ld, size, row_major);                                   \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_REBLOCK)

}  // namespace zul::sparse
