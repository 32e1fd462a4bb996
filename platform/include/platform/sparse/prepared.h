// The records that the product optimizers hang in an optimized_data. Each is a copy of the values
// of one moment, and is attached only when it is complete.
#pragma once

#include "support/buffer.h"
#include "support/value.h"
#include "zul/jit.h"

namespace zul::sparse {

/// The rows of an ESB slice and of a DIA block, as the conversions build them.
inline constexpr int lane_count = 8;

// Tables of parts, laid out like a row_partition_table. Parts may be empty.
namespace slice_partition_table {
inline constexpr int size = 256;
inline constexpr int part_count = size - 1;
inline constexpr int most_parts = size - 2;
}  // namespace slice_partition_table

namespace dia_partition {
inline constexpr int size = 128;
inline constexpr int part_count = size - 1;
inline constexpr int most_parts = size - 2;
}  // namespace dia_partition

/// Slices of consecutive rows, each as wide as its longest row and stored column by column: entry j
/// of row r of slice k lies at slice_start[k] + j * slice_height + r. Fillers have column 0 and
/// value 0.
template <Value T, Index I>
struct esb_data {
    I num_slices = 0;
    I slice_height = lane_count;
    Buffer<I> slice_partition;  ///< slice_partition_table; the same on any number of threads
    Buffer<I> slice_start;
    Buffer<I> esb_col_indx;  ///< Counted from 0.
    Buffer<T> esb_values;
    /// For operation 12. A complex record has either array, or both.
    Buffer<T> esb_values_conj;
};

/// Blocks of eight rows, each with the diagonals on which it has an entry. A diagonal's key is the
/// column at which it meets the block's first row, from -7 on. Value 8 d + r belongs to row r of
/// the block and column dia_offsets[d] + r, and is 0 where the matrix has no entry.
template <Value T, Index I>
struct dia_data {
    I nblocks = 0;
    I tail_rows = 0;                ///< Of the last block, if it is short; otherwise 0.
    Buffer<I> dia_partition_table;  ///< dia_partition
    Buffer<I> block_diag_start;     ///< Each block's first diagonal, and their total.
    Buffer<I> dia_offsets;          ///< The keys, ascending within a block.
    Buffer<T> dia_values;
    Buffer<T> dia_values_conj;  ///< As in esb_data.
};

/// The blocks off the diagonal, in the order in which the smoother's two solves visit them.
template <Value T, Index I>
struct lu_smoother_optimal_data {
    I block_rows = 0;
    I block_columns = 0;
    I block_size = 0;
    I extra_word_1 = 0;  ///< Always 0, and passed to the fused solves.
    I extra_word_2 = 0;
    Buffer<T> lower_blocks;  ///< First row first.
    Buffer<I> lower_counts;  ///< For each block row, and then their total.
    Buffer<I> lower_columns;
    Buffer<T> upper_blocks;  ///< Last row first.
    Buffer<I> upper_counts;
    Buffer<I> upper_columns;
    /// A vector for the rows, one for the columns, and two blocks of scratch.
    Buffer<T> work_area;
    I built_flag = 0;               ///< The arrays exist: a later run only copies the blocks again.
    void* kernel_handle = nullptr;  ///< Generated code for one block times a vector, or null.

    lu_smoother_optimal_data() = default;
    lu_smoother_optimal_data(const lu_smoother_optimal_data&) = delete;
    ~lu_smoother_optimal_data() { zul_blas_zul_jit_destroy(kernel_handle); }
};

}  // namespace zul::sparse
