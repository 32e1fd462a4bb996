// How a tall-skinny QR factorization is cut, and where its scalar factors lie in the array T. This
// is a stored format: a factor made under one thread count is applied under any other.
//
// The rows form `parts` parts. A part is factored block by block, each further block together with
// the part's running triangle, which belongs in the part's first `width` rows. The triangles are
// then stacked and factored once more; what that leaves in a part's triangle is R for the first
// part, and a slice of the stacked reflectors for the others.
//
// T holds its size, a 2, the width, the block height and the number of parts; then the stacked
// factorization's factors; then a region for each part, with `width` factors for each block.
#pragma once

#include <optional>

#include "lapack/workspace.h"

namespace zul::lapack {

struct TallLayout {
    static constexpr int64_t header_size = 5;

    int64_t rows, width, block_height, parts;

    /// The new rows of a further block.
    int64_t step() const { return block_height - width; }
    int64_t region_size() const { return (rows / parts / step() + 1) * width; }
    int64_t size() const { return header_size + width + parts * region_size(); }

    Slice part_rows(int64_t part) const { return even_split(rows, parts, part); }
    Slice triangle_rows(int64_t part) const {
        return {part_rows(part).begin, part_rows(part).begin + width};
    }
    Slice stacked_rows(int64_t part) const { return {part * width, (part + 1) * width}; }

    int64_t blocks(int64_t part) const {
        return 1 + ceil_div(std::max<int64_t>(part_rows(part).size() - block_height, 0), step());
    }
    Slice block_rows(int64_t part, int64_t block) const {
        const Slice own = part_rows(part);
        const int64_t end = own.begin + block_height + block * step();
        return {block == 0 ? own.begin : end - step(), std::min(end, own.end)};
    }
    /// Where those rows lie in a block buffer: a further block comes below the running triangle.
    Slice buffer_rows(int64_t part, int64_t block) const {
        const int64_t first = block == 0 ? 0 : width;
        return {first, first + block_rows(part, block).size()};
    }

    int64_t stacked_factors() const { return header_size; }
    int64_t block_factors(int64_t part, int64_t block) const {
        return header_size + width + part * region_size() + block * width;
    }

    template <Value T>
    void write(T* t) const {
        t[0] = stored_size<T>(size());
        t[1] = 2;
        t[2] = real_t<T>(width);
        t[3] = real_t<T>(block_height);
        t[4] = real_t<T>(parts);
    }

    /// Nothing if the header cannot belong to a non-empty factorization of this many rows.
    template <Value T>
    static std::optional<TallLayout> read(const T* t, int64_t rows) {
        const auto count = [&](int i) {
            const real_t<T> stored = std::real(t[i]);
            return 1 <= stored && stored < 0x1p40 ? static_cast<int64_t>(stored) : 0;
        };
        const TallLayout layout{rows, count(2), count(3), count(4)};
        const bool valid = layout.width > 0 && layout.step() > 0 && layout.parts > 0 &&
                           layout.parts <= rows / layout.width;
        return valid ? std::optional(layout) : std::nullopt;
    }
};

/// to = the upper triangle of `from`, over zeros.
template <Value T>
void copy_triangle(MatrixIn<T> from, MatrixView<T> to) {
    clear_block(to);
    copy_block("U", from, to);
}

}  // namespace zul::lapack
