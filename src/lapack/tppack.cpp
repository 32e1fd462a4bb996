// Moving a block between a packed triangle and a full array, which may hold its transpose.
#include "lapack/core.h"
#include "lapack/drivers.h"
#include "platform/kernels/transpose.h"

namespace zul::lapack {
namespace {

// Bounds the rows and columns of a tile and is also the leading dimension of the scratch, which
// lies on the stack: 576 elements, or 4608 bytes for elements of 8.
constexpr int64_t tile_side = 24;

// Positions i and j count from 1, and the block's first element must lie in the stored triangle,
// though the block may reach across the diagonal. For an upper triangle with n = 5 and i = 2, j
// may be 2 to 5 and rows at most 4. A transposed full array has a row of the block in each column,
// so lda is then held against cols.
int64_t check(const PackedBlock& b) {
    const bool upper = is_letter(b.uplo, 'U');
    return first_invalid({{1, none_of(b.uplo, "UL")},
                          {2, none_of(b.trans, "NTC")},
                          {3, b.n < 0},
                          {5, b.i < 1 || b.i > b.n},
                          {6, upper ? b.j < b.i || b.j > b.n : b.j > b.i || b.j < 1},
                          {7, b.rows < 0 || b.rows > b.n - b.i + 1},
                          {8, b.cols < 0 || b.cols > b.n - b.j + 1},
                          {10, too_short(b.lda, is_letter(b.trans, 'N') ? b.rows : b.cols)}});
}

/// The direction follows from which of the two arrays is read-only.
template <class Packed, class Full>
struct Transfer {
    using T = std::remove_const_t<Packed>;
    static constexpr bool packing = std::is_const_v<Full>;
    using Move = std::conditional_t<packing, core::pppack<T>, core::ppunpack<T>>;

    const PackedBlock& block;
    Packed* ap;
    Full* a;

    /// Moves these rows and columns of the block between the triangle and b.
    void move(Slice rows, Slice cols, Full* b, int64_t ldb) const {
        // Slices count from 0 and the block's position from 1, so their sum is again a position
        // from 1: i = 3 and a tile starting at row 24 give 27.
        call<Move>(block.uplo, ap, block.n, block.i + rows.begin, block.j + cols.begin, rows.size(),
                   cols.size(), b, ldb);
    }

    /// Transposes the stored elements of a tile between the full array and the scratch.
    void transpose(Slice rows, Slice cols, T* scratch) const {
        // The full array is transposed, so the tile's columns advance by one element in it and the
        // tile's rows by lda.
        Full* const full = a + cols.begin + rows.begin * block.lda;
        const int64_t h = rows.size(), w = cols.size();
        const bool upper = is_letter(block.uplo, 'U');
        // Element (r, c) of the tile lies r - c + depth below the diagonal.
        const int64_t depth = (block.i + rows.begin) - (block.j + cols.begin);
        // Tests the element nearest the diagonal. The tile is copied whole only if it lies
        // strictly on the stored side: a lower tile with w = 24 and depth = 24 has its closest
        // element one below the diagonal.
        if (upper ? depth + h <= 0 : depth >= w) {
            if constexpr (packing) {
                stub<kernel::omatcopy<T>>('C', *block.trans, w, h, 1, full, block.lda, scratch,
                                          tile_side);
            } else {
                stub<kernel::omatcopy<T>>('C', *block.trans, h, w, 1, scratch, tile_side, full,
                                          block.lda);
            }
            return;
        }
        const bool conjugated = is_letter(block.trans, 'C');
        for (int64_t c = 0; c < w; ++c) {
            // An upper tile with depth 0 has rows 0 to 2 stored in column 2. With depth 5 that
            // range ends at -2 and the loop does nothing. When unpacking, the elements skipped
            // here keep their values in the full array.
            const Slice stored = upper ? Slice{0, std::min(c - depth + 1, h)}
                                       : Slice{std::max<int64_t>(c - depth, 0), h};
            for (int64_t r = stored.begin; r < stored.end; ++r) {
                // The branch must be chosen at compile time, since the other one would assign to a
                // const array.
                if constexpr (packing) {
                    scratch[r + c * tile_side] = conjugate_if(conjugated, full[c + r * block.lda]);
                } else {
                    full[c + r * block.lda] = conjugate_if(conjugated, scratch[r + c * tile_side]);
                }
            }
        }
    }

    int64_t run() const {
        if (const int64_t info = check(block)) return info;
        T scratch[tile_side * tile_side];
        for (int64_t q = 0; q < ceil_div(block.cols, tile_side); ++q) {
            const Slice cols = block_of(block.cols, tile_side, q);
            if (is_letter(block.trans, 'N')) {
                // Without a transpose the columns go straight between the two arrays at full
                // height, and the scratch is not used.
                move({0, block.rows}, cols, a + cols.begin * block.lda, block.lda);
                continue;
            }
            for (int64_t p = 0; p < ceil_div(block.rows, tile_side); ++p) {
                const Slice rows = block_of(block.rows, tile_side, p);
                // The scratch has to be filled before it is read: from the full array when
                // packing, and by the move when unpacking.
                if (packing) transpose(rows, cols, scratch);
                move(rows, cols, scratch, tile_side);
                if (!packing) transpose(rows, cols, scratch);
            }
        }
        return 0;
    }
};

}  // namespace

// A const full array selects packing in Transfer. Invalid arguments return the code from check
// before either array is touched.
template <Value T>
int64_t tppack(const PackedBlock& block, T* ap, const T* a) {
    return Transfer<T, const T>{block, ap, a}.run();
}

// Here the triangle is const, so the same code runs in the other direction.
template <Value T>
int64_t tpunpack(const PackedBlock& block, const T* ap, T* a) {
    return Transfer<const T, T>{block, ap, a}.run();
}

#define ZUL_INSTANTIATE(t, T)                                  \
    template int64_t tppack(const PackedBlock&, T*, const T*); \
    template int64_t tpunpack(const PackedBlock&, const T*, T*);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
