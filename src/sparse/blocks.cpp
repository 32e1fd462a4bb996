// Between CSR and BSR arrays, on the calling thread.
#include "platform/sparse/forms.h"
#include "sparse/checks.h"
#include "sparse/convert.h"
#include "sparse/sort.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Converts blocked matrices to scalar rows and back. csrbsr reads the caller's options and picks
// the direction: towards CSR one pass of write_scalar_rows is enough, while towards BSR a counting
// call of count_blocks sets the row pointers that a later call of fill_blocks reads. Those two
// walk the scalar rows of one block row at a time and use a zeroed marker with one entry a block
// column to tell whether a block was already met. expand_blocks allocates its own arrays around
// the same row writer, and convert_bsr_to_csr hands them to the caller.
template <Value T, Index I>
struct Arrays {
    T* values;  ///< Null when only the pattern is wanted.
    I* index;
    I* start;
};

/// Writes the scalar rows of `a`, whose blocks lie `stride` values apart.
template <Value T, Index I>
void write_scalar_rows(const Compressed<T, I>& a, int64_t stride, bool drop_zeros,
                       const Arrays<T, I>& csr) {
    const int64_t size = a.block_size;
    int64_t next = 0;
    csr.start[0] = a.base;
    for (int64_t i = 0; i < a.rows; ++i) {
        for (int64_t r = 0; r < size; ++r) {
            // The blocks of the block row are walked again for each scalar row r, so entries come
            // out row by row and in the order of the stored blocks.
            for (auto [k, end] = a.row(i); k < end; ++k) {
                for (int64_t c = 0; c < size; ++c) {
                    const int64_t place = k * stride + a.in_block(r, c);
                    // This tests the block values, not the output, so zeros can be dropped even
                    // when only the pattern is written.
                    if (drop_zeros && a.values[place] == T(0)) continue;
                    if (csr.values) csr.values[next] = a.values[place];
                    // With size 2, block column 3, c = 1 and base 1 this gives 3 * 2 + 1 + 1 = 8.
                    csr.index[next++] = a.column(k) * size + c + a.base;
                }
            }
            csr.start[i * size + r + 1] = next + a.base;
        }
    }
}

/// Calls visit(row within block row i, position) for the entries of that block row.
template <Value T, Index I>
void for_each_entry(const Compressed<T, I>& csr, int64_t size, int64_t i, auto visit) {
    // The last block row may be only partly covered: with 5 rows and size 2, block row 2 visits
    // row 4 alone.
    for (int64_t row = i * size; row < std::min<int64_t>((i + 1) * size, csr.rows); ++row) {
        for (auto [k, end] = csr.row(row); k < end; ++k) visit(row - i * size, k);
    }
}

/// Leaves the number of blocks in the place of the first pointer.
template <Value T, Index I>
void count_blocks(const Compressed<T, I>& csr, const Compressed<T, I>& shape, I* block_marker,
                  I* start) {
    I total = 0;
    for (I i = 0; i < shape.rows; ++i) {
        for_each_entry(csr, shape.block_size, i, [&](int64_t, int64_t k) {
            // The marker holds 1 + the last block row that met this block column, so its initial
            // zero matches no row. Only the first entry of a block finds another value there and
            // adds one to the total.
            total += std::exchange(block_marker[csr.column(k) / shape.block_size], i + 1) != i + 1;
        });
        start[i + 1] = total + shape.base;
    }
    // This replaces the base, so the pointers are not usable as they stand; csrbsr writes the base
    // back at the start of the filling call.
    start[0] = total;
}

/// The marker holds 1 + the slot of a block column's latest block.
template <Value T, Index I>
void fill_blocks(const Compressed<T, I>& csr, const Compressed<T, I>& shape, int64_t stride,
                 I* block_marker, const Arrays<T, I>& bsr) {
    const int64_t size = shape.block_size;
    for (int64_t i = 0; i < shape.rows; ++i) {
        // The slots come from the pointers of the counting call, which must have seen the same
        // pattern, size and base.
        const int64_t first = bsr.start[i] - shape.base;
        int64_t next = first;
        for_each_entry(csr, size, i, [&](int64_t r, int64_t k) {
            const int64_t j = csr.column(k) / size;
            // Slots of this block row start at `first`, so their markers are at least first + 1.
            // With first = 4, a marker of 4 means slot 3 of an earlier row and opens a new block,
            // while 5 means slot 4 of this row. The zero of an unseen column also passes.
            if (block_marker[j] <= first) {
                // Positions without a CSR entry must read as zero, including those past the last
                // row or column. Only size * size values are cleared, so any gap up to the stride
                // keeps its content.
                if (bsr.values) std::fill_n(bsr.values + next * stride, size * size, T(0));
                bsr.index[next] = j + shape.base;
                block_marker[j] = ++next;
            }
            if (!bsr.values) return;
            // The value is assigned and not added, so of repeated entries the last one stays.
            bsr.values[(block_marker[j] - 1) * stride + shape.in_block(r, csr.column(k) % size)] =
                csr.values[k];
        });
        // Sorting has to wait until the block row is complete, because the markers point to the
        // unsorted slots.
        sort_row<T, I>({bsr.index, bsr.values, nullptr, stride}, {first, next});
    }
}

/// The matrix is square in blocks: every column must lie within the block rows' rows, or the block
/// marker, one entry a block row, would be read and written out of range.
template <Value T, Index I>
bool columns_in_range(const Compressed<T, I>& csr, int64_t columns) {
    for (int64_t i = 0; i < csr.rows; ++i) {
        for (auto [k, end] = csr.row(i); k < end; ++k) {
            if (csr.column(k) < 0 || csr.column(k) >= columns) return false;
        }
    }
    return true;
}

// Positions in the caller's options array; position 4 is not read here.
enum Option { direction = 0, index_base = 1, block_layout = 2, drops_zeros = 3, output = 5 };
// A value of options[output]. Towards BSR, other values below 1 fill the pattern only, and values
// from 1 up fill the block values too.
constexpr int counting_pass = -1;

// `rows` counts block rows when the source is BSR and scalar rows when it is CSR.
template <Value T, Index I>
int csrbsr(const I* options, I rows, I size, I stride, Arrays<T, I> csr, Arrays<T, I> bsr) {
    const I base = options[index_base], layout = options[block_layout];
    if (options[direction] != 0) {
        // Only the output loses its values; the block values are still passed on, since dropping
        // zeros reads them.
        if (options[output] == 0) csr.values = nullptr;
        write_scalar_rows<T, I>(
            {rows, rows, bsr.start, bsr.start + 1, bsr.index, bsr.values, base, size, layout},
            stride, options[drops_zeros] == 1, csr);
        return ZUL_SPARSE_SUCCESS;
    }

    // The same as size * size > stride, without a product that could overflow. For size 3, a
    // stride of 8 gives 3 > 2 and is refused, while 9 gives 3 > 3 and is accepted. Testing size <
    // 1 first keeps the division away from zero.
    if (size < 1 || size > stride / size) return ZUL_SPARSE_INVALID_VALUE;
    const Compressed<T, I> source{rows,      rows,       csr.start, csr.start + 1,
                                  csr.index, csr.values, base};
    const I block_rows = ceil_div(rows, size);
    // This comes before the first write, so a refused matrix leaves the BSR arrays untouched. The
    // limit is rounded up to whole blocks: 5 rows of size 2 allow columns 0 to 5.
    if (!columns_in_range(source, int64_t{block_rows} * size)) return ZUL_SPARSE_INVALID_VALUE;
    // The counting call left the number of blocks here, and fill_blocks takes the first slot of
    // block row 0 from it.
    bsr.start[0] = base;
    // Both passes rely on the zeros, and each gives the entries its own meaning, so the marker is
    // made afresh in each call.
    const auto block_marker = Buffer<I>::zeroed(block_rows, 128);
    if (!block_marker) return ZUL_SPARSE_NO_MEMORY;
    const Compressed<T, I> shape{
        .rows = block_rows, .base = base, .block_size = size, .block_layout = layout};
    if (options[output] == counting_pass) {
        count_blocks(source, shape, block_marker.data(), bsr.start);
    } else {
        if (options[output] < 1) bsr.values = nullptr;
        fill_blocks(source, shape, stride, block_marker.data(), bsr);
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int convert_bsr_to_csr(sparse_matrix* a, I** row_ptr, I** columns, T** values) {
    if (!a || !row_ptr || !columns || !values) return ZUL_SPARSE_NULL_ARGUMENT;
    if (const int status = check_format<T, I>(a, sparse_format::bsr)) return status;
    // The outputs are not touched until the expansion has succeeded.
    auto arrays = expand_blocks(handle_of<T, I>(a).primary->view());
    if (!arrays) return ZUL_SPARSE_NO_MEMORY;
    arrays.release(row_ptr, columns, values);
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

template <Value T, Index I>
CompressedArrays<T, I> expand_blocks(const Compressed<T, I>& a) {
    int64_t entries = 0;
    // A count that does not fit in 64 bits gives the same empty result as a refused allocation, so
    // callers have one failure to test for.
    if (__builtin_mul_overflow(a.entries(), a.block_length(), &entries)) return {};
    auto csr = CompressedArrays<T, I>::allocate(int64_t{a.rows} * a.block_size, entries,
                                                a.values ? 1 : 0, a.base);
    // Zeros are kept, so every block yields all its entries and the count worked out above is
    // exact.
    if (csr)
        write_scalar_rows(a, a.block_length(), false,
                          {csr.values.data(), csr.index.data(), csr.start.data()});
    return csr;
}
ZUL_SPARSE_INSTANTIATE(expand_blocks)

// zul_sparse_?_{csrbsr,convert_bsr_to_csr}_i#
#define ZUL_BLOCKS(t, T, w, I)                                                                  \
    ZUL_EXPORT int zul_sparse_##t##_csrbsr_##w(                                                 \
        const I* options, const I* rows, const I* block_size, const I* block_stride,            \
        T* csr_values, I* csr_index, I* csr_start, T* bsr_values, I* bsr_index, I* bsr_start) { \
        return csrbsr<T, I>(options, *rows, *block_size, *block_stride,                         \
                            {csr_values, csr_index, csr_start},                                 \
                            {bsr_values, bsr_index, bsr_start});                                \
    }                                                                                           \
    ZUL_EXPORT int zul_sparse_##t##_convert_bsr_to_csr_##w(sparse_matrix* a, I** row_ptr,       \
                                                           I** columns, T** values) {           \
        return convert_bsr_to_csr(a, row_ptr, columns, values);                                 \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_BLOCKS)

}  // namespace zul::sparse
