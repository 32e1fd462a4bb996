// The update of a supernode by one descendant: a product of the descendant's rows, subtracted from
// the places that those rows have in the target.
#include <numeric>

#include "core/solver/pivot_block.h"
#include "dense/blas.h"
#include "platform/solver/block_kernels.h"
#include "platform/solver/codes.h"
#include "platform/solver/panel.h"

namespace zul::solver {
namespace {

/// A scattered product is formed in tiles, which stay in the cache until they are subtracted.
constexpr int64_t tile_rows = update_tile_rows;
constexpr int64_t tile_columns = update_tile_columns;
/// Up to this many multiplications, a call of gemm costs more than plain loops.
constexpr int64_t tiny_product = 200;

/// The target's scalar row for each of the descendant's update rows.
struct RowPlaces {
    int64_t count;  ///< In scalars.
    int64_t first;  ///< The first one's place, when `relative` is null.
    const int64_t*
        relative;  ///< By block, its place in the target's row list; null if consecutive.
    int64_t blocks;
    int64_t block_size;
    /// With variable blocks: `vbsr_row_offset` from the first update row, and from the target's
    /// list.
    const int64_t* source_offsets = nullptr;
    const int64_t* target_offsets = nullptr;

    /// The places of some of the rows, in `room` if they are not at hand.
    const int64_t* of(Slice rows, int64_t* room) const {
        if (!relative) {
            std::iota(room, room + rows.size(), first + rows.begin);
            return room;
        }
        if (block_size == 1 && !source_offsets) return relative + rows.begin;

        const auto start = [&](int64_t block) {
            if (block == blocks) return count;
            return source_offsets ? source_offsets[block] - source_offsets[0] : block * block_size;
        };
        int64_t block = rows.begin / block_size;
        if (source_offsets) {
            const int64_t wanted = source_offsets[0] + rows.begin;
            block = std::upper_bound(source_offsets, source_offsets + blocks, wanted) -
                    source_offsets - 1;
        }
        for (int64_t row = rows.begin; row < rows.end; ++block) {
            const int64_t place =
                target_offsets ? target_offsets[relative[block]] : relative[block] * block_size;
            const int64_t shift = place - start(block);
            for (const int64_t end = std::min(start(block + 1), rows.end); row < end; ++row) {
                room[row - rows.begin] = row + shift;
            }
        }
        return room;
    }
};

/// target -= A op(B). Row i of A is update row `skipped` + i and row j of B is update row j; the
/// target begins at row `target_start` of its supernode.
template <Value T>
struct Product {
    MatrixView<const T> a;
    MatrixView<const T> b;
    Op op;
    MatrixView<T> target;
    int64_t skipped = 0;
    int64_t target_start = 0;
    bool lower_only = false;  ///< What lies above the target's diagonal may be left out.

    void subtract(const RowPlaces& places, T* work) const {
        if (a.rows == 0) return;
        const bool tiny = a.cols == 1 || a.rows * b.rows * a.cols <= tiny_product;
        if (!places.relative && !tiny) return subtract_in_place(places.first);

        int64_t column_room[tile_columns], row_room[tile_rows];
        for (int64_t j = 0; j < b.rows; j += tile_columns) {
            const Slice columns = {j, std::min(j + tile_columns, b.rows)};
            const int64_t* column_places = places.of(columns, column_room);
            for (int64_t i = lower_only ? j : 0; i < a.rows; i += tile_rows) {
                const Slice rows = {i, std::min(i + tile_rows, a.rows)};
                const int64_t* row_places = places.of({skipped + i, skipped + rows.end}, row_room);
                if (tiny) {
                    subtract_by_loops(rows, columns, row_places, column_places);
                } else {
                    subtract_tile(rows, columns, row_places, column_places, work);
                }
            }
        }
    }

private:
    int64_t first_wanted(Slice rows, int64_t column) const {
        return lower_only ? std::max<int64_t>(column - rows.begin, 0) : 0;
    }

    void subtract_in_place(int64_t first) const {
        const int64_t row = first + skipped - target_start;
        dense::gemm<T>(Op::none, op, -1, a, b, 1,
                       target.block({row, row + a.rows}, {first, first + b.rows}));
    }

    void subtract_by_loops(Slice rows, Slice columns, const int64_t* row_places,
                           const int64_t* column_places) const {
        for (int64_t j = columns.begin; j < columns.end; ++j) {
            T* to = target.data + column_places[j - columns.begin] * target.ld;
            for (int64_t p = 0; p < a.cols; ++p) {
                const T factor = conjugate_if(op == Op::conj_trans, b(j, p));
                const T* from = &a(rows.begin, p);
                for (int64_t i = first_wanted(rows, j); i < rows.size(); ++i) {
                    to[row_places[i] - target_start] -= from[i] * factor;
                }
            }
        }
    }

    void subtract_tile(Slice rows, Slice columns, const int64_t* row_places,
                       const int64_t* column_places, T* work) const {
        const MatrixView<T> tile{work, rows.size(), columns.size(), rows.size()};
        dense::gemm<T>(Op::none, op, 1, a.row_block(rows), b.row_block(columns), 0, tile);
        for (int64_t j = 0; j < tile.cols; ++j) {
            T* to = target.data + column_places[j] * target.ld;
            const T* from = &tile(0, j);
#pragma GCC unroll 4
            for (int64_t i = first_wanted(rows, columns.begin + j); i < tile.rows; ++i) {
                to[row_places[i] - target_start] -= from[i];
            }
        }
    }
};

/// to = rows times D.
template <Value T, Index I>
void multiply_by_pivots(MatrixIn<T> rows, MatrixIn<T> diagonal, const I* pivots, bool hermitian,
                        MatrixView<T> to) {
    for (int64_t k = 0; k < rows.cols; ++k) {
        if (pivots[k] > 0) {
            const T pivot = diagonal(k, k);
            for (int64_t i = 0; i < rows.rows; ++i) to(i, k) = rows(i, k) * pivot;
            continue;
        }
        const auto block = PivotBlock<T>::at(diagonal, k, hermitian);
        for (int64_t i = 0; i < rows.rows; ++i) {
            to(i, k) = rows(i, k);
            to(i, k + 1) = rows(i, k + 1);
            block.multiply_row(to(i, k), to(i, k + 1));
        }
        ++k;
    }
}

template <Index I>
struct VariableArguments {
    const int64_t* vbsr_value_pointer = nullptr;
    const int64_t* vbsr_row_offset = nullptr;
    const int64_t* vbsr_block_first_column = nullptr;
    const I* column_supernode = nullptr;
    const int64_t* supernode_row_pointer = nullptr;
    const I* supernode_row_indices = nullptr;
    I scalar_rows_inside = 0;
    const int64_t* vbsr_row_offset_again = nullptr;
};

template <Value T, Index I, class... Variable>
void update_block(ZUL_KSV_UPDATE_PARAMETERS, Variable... variable_arguments) {
    const VariableArguments<I> v{variable_arguments...};
    const Structure<I> structure{
        .block_size = block_size,
        .factor_column_pointer = factor_column_pointer,
        .vbsr = {v.vbsr_value_pointer, v.vbsr_row_offset, v.vbsr_block_first_column}};
    const int64_t width = structure.scalar_start(last + 1) - structure.scalar_start(first);
    const int64_t height = structure.column_height(first);
    const int64_t source_width = structure.scalar_start(source_first + source_columns) -
                                 structure.scalar_start(source_first);
    const int64_t source_height = structure.column_height(source_first);

    const bool scattered = update_mode == update_one_column || update_mode == update_scattered_rows;
    RowPlaces places{row_count * block_size,
                     structure.scalar_start(rows[0]) - structure.scalar_start(first),
                     scattered ? relative_rows : nullptr, row_count, block_size};
    int64_t inside = rows_inside * block_size;
    if (structure.has_variable_blocks()) {
        // The first cut row's place in the source's row list, and the target's list; each set of
        // offsets is indexed by row-list position from 1.
        const int64_t source = v.column_supernode[source_first - 1];
        const int64_t source_rows =
            factor_column_pointer[source_first] - factor_column_pointer[source_first - 1];
        const int64_t cut = v.supernode_row_pointer[source - 1] + source_rows - row_count;
        const int64_t target = v.column_supernode[first - 1];
        places.source_offsets = v.vbsr_row_offset + (cut - 1);
        places.target_offsets = v.vbsr_row_offset_again + (v.supernode_row_pointer[target - 1] - 1);
        places.count = source_height - places.source_offsets[0];
        inside = v.scalar_rows_inside;
    }
    if (update_mode == update_same_rows) inside = width;

    const MatrixView<const T> l{l_source, places.count, source_width, source_height};
    const MatrixView<const T> l_inside = l.row_block({0, inside});
    const MatrixView<T> panel{l_target, height, width, height};
    if (unsymmetric) {
        // L(s) -= L(d) U(d)(:, inside), and U(s)^T -= U(d)(:, beyond)^T L(d)(inside, :)^T
        const MatrixView<const T> u{u_source, places.count, source_width,
                                    source_height - source_width};
        const MatrixView<T> u_panel{u_target, height - width, width, height - width};
        Product<T>{l, u.row_block({0, inside}), Op::trans, panel}.subtract(places, work);
        Product<T>{u.row_block({inside, u.rows}), l_inside, Op::trans, u_panel, inside, width}
            .subtract(places, work);
        return;
    }

    // L(s) -= L(d) (L(d)(inside, :) D)^H
    const bool hermitian = Complex<T> && conjugation_sign < 0;
    Product<T> product{l, l_inside, hermitian ? Op::conj_trans : Op::trans, panel};
    product.lower_only = true;
    if (pivoting_option != pivoting_none) {
        const MatrixView<const T> diagonal{l_source - (source_height - places.count), source_width,
                                           source_width, source_height};
        const MatrixView<T> scaled{work + half_work_size, inside, source_width, inside};
        multiply_by_pivots<T>(l_inside, diagonal, source_pivots, hermitian, scaled);
        product.b = scaled;
    }
    product.subtract(places, work);
}

template <Index I>
void ldindx(int64_t row_count, const I* rows, int64_t* index_map) {
    for (int64_t place = 0; place < row_count; ++place) index_map[rows[place] - 1] = ~place;
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(ldindx_quarven_zrc, ldindx<I>)
ZUL_KSV_EXPORT_BY_VALUE(upd_real_block, upd_cmplx_block, update_block<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(upd_bsr_real_block, upd_bsr_cmplx_block, update_block<T, I>)

}  // namespace zul::solver
