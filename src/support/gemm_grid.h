// The grid of blocks into which a matrix product's result is cut, one block a worker.
#pragma once

#include "support/split.h"

namespace zul {

struct GemmGrid {
    /// The smallest block that is worth a worker.
    static constexpr std::int64_t tile_rows = 64;
    static constexpr std::int64_t tile_cols = 32;

    std::int64_t m, n;
    std::int64_t row_parts, col_parts;
    std::int64_t block_rows, block_cols;

    static constexpr std::int64_t tiles(std::int64_t m, std::int64_t n) {
        return ceil_div(m, tile_rows) * ceil_div(n, tile_cols);
    }

    /// Empty for a worker that the grid has no use for.
    constexpr Slice rows(std::int64_t worker) const {
        const std::int64_t part = worker / col_parts;
        return part < row_parts ? chunk_split(m, block_rows, row_parts, part) : Slice{m, m};
    }
    constexpr Slice cols(std::int64_t worker) const {
        return chunk_split(n, block_cols, col_parts, worker % col_parts);
    }
};

/// The grid of an m by n result for 1 to GemmGrid::tiles(m, n) workers.
constexpr GemmGrid gemm_grid(std::int64_t m, std::int64_t n, std::int64_t workers) {
    const std::int64_t row_tiles = ceil_div(m, GemmGrid::tile_rows);
    const std::int64_t col_tiles = ceil_div(n, GemmGrid::tile_cols);
    std::int64_t pm = 1;
    std::int64_t pn = 1;
    if (col_tiles >= workers) {
        // Trade column parts for up to four row parts, unless the columns are already about one
        // kernel panel wide or the row blocks would become too low.
        pn = workers;
        const auto panel_wide = [&] { return n / workers <= 192 && n / pn > 96; };
        while (pn % 2 == 0 && !panel_wide() && m / pm / 2 >= 72 && pm < 4) {
            pm *= 2;
            pn /= 2;
        }
    } else if (row_tiles >= workers) {
        pm = workers;
    } else {
        pm = row_tiles;
        pn = col_tiles;
        while (pm * pn > workers) --(pn < pm ? pm : pn);
    }
    const std::int64_t block_rows = round_up(m / pm, 16);
    return {m,  n,          std::min(pm, ceil_div(m, block_rows)),
            pn, block_rows, std::max<std::int64_t>(n / pn, 1)};
}

}  // namespace zul
