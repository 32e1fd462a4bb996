// Compact storage, in which equally shaped small matrices are interleaved in packs of w.
//
// Column-major element (i, j) of matrix p w + l is real number ((p cols + j) ld + i) w + l, and
// row-major storage exchanges the roles of rows and columns. A complex element takes w real parts
// and then w imaginary parts. The unused lanes of the last pack hold the identity.
#pragma once

#include "support/options.h"
#include "support/value.h"

namespace zul::compact {

enum Code : int {
    row_major = 101,
    col_major = 102,
    no_trans = 111,
    trans = 112,
    conj_trans = 113,
    upper = 121,
    lower = 122,
    non_unit = 131,
    unit = 132,
    left = 141,
    right = 142,
    format_16_bytes = 181,
    format_32_bytes = 182,
    format_64_bytes = 183,
};

constexpr Op to_op(int code) {
    return code == no_trans ? Op::none : code == conj_trans ? Op::conj_trans : Op::trans;
}
constexpr Uplo to_uplo(int code) { return code == upper ? Uplo::upper : Uplo::lower; }
constexpr Side to_side(int code) { return code == left ? Side::left : Side::right; }
constexpr Diag to_diag(int code) { return code == unit ? Diag::unit : Diag::non_unit; }

/// The matrices in one pack; 1 for an unknown format.
template <Value T>
constexpr int pack_width(int format) {
    if (format < format_16_bytes || format > format_64_bytes) return 1;
    return (16 << (format - format_16_bytes)) / static_cast<int>(sizeof(real_t<T>));
}

/// The count raised to a whole number of packs; 0 for a count of 0 or less.
template <Value T>
constexpr int64_t whole_packs(int format, int64_t count) {
    const int width = pack_width<T>(format);
    return count <= 0 ? 0 : (count + width - 1) / width * width;
}

/// Where the elements of an array of packs lie. Steps count elements, each of all w lanes.
struct Layout {
    int64_t row_step, col_step, pack_step;

    constexpr Layout(int layout, int64_t rows, int64_t cols, int64_t ld)
        : row_step(layout == row_major ? ld : 1),
          col_step(layout == row_major ? 1 : ld),
          pack_step((layout == row_major ? rows : cols) * ld) {}

    constexpr int64_t element(int64_t pack, int64_t i, int64_t j) const {
        return pack * pack_step + i * row_step + j * col_step;
    }
    constexpr Layout transposed() const {
        Layout other = *this;
        other.row_step = col_step;
        other.col_step = row_step;
        return other;
    }
};

}  // namespace zul::compact
