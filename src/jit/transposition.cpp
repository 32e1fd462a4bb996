// Transposing small blocks in registers: rows of a transposed A into columns, and columns of sums
// into rows of a transposed C.
//
// Transposing P vectors (2 or 4) leaves line r + P c of the result in register r, as its c-th chunk
// of P elements. Only the lowest chunk is ever used, so later lines are brought down to it.
#include <algorithm>

#include "jit/pass.h"

namespace zul::jit {

// ---- The networks ------------------------------------------------------------------------------

void Pass::transpose_two(Vec x, Vec y, Vec temporary, int64_t width) {
    if (element.is_float() && width == 2) {
        vunpcklp(x, x, y);
        vpermilps(y, x, 0x4e);
        return;
    }
    vunpcklp(temporary, x, y);
    vunpckhp(y, x, y);
    if (element.is_float()) {
        vunpck2lp(x, temporary, y);
        vunpck2hp(y, temporary, y);
    } else {
        vmov(x, temporary, packed());
    }
}

/// The second half of transposing four vectors. `low` and `high` hold the first two interleaved,
/// and r[2] and r[3] the last two.
void Pass::finish_four(const std::array<Vec, 4>& r, Vec low, Vec high, int64_t width) {
    vunpck2lp(r[0], low, r[2]);
    if (element.is_float()) {
        vunpck2hp(r[1], low, r[2]);
        if (width > 2) vunpck2lp(r[2], high, r[3]);
    } else {
        vunpck2lp(r[1], high, r[3]);
        if (width > 2) vunpck2hp(r[2], low, r[2]);
    }
    if (width > 3) vunpck2hp(r[3], high, r[3]);
}

/// Brings the elements at `position` to the bottom. Positions are visited in order, and those
/// before this one may be lost.
void Pass::rotate_down(int index, int64_t width, int64_t position) {
    const Vec whole = vmm(width, index);
    const Vec rest = vmm(next_pow2(width) - position, index);
    switch ((position & -position) * element.bytes()) {
        case 4:
            // This acts on every lane, but twice on each before its turn comes.
            return vpermilps(rest, rest, 0xe1);
        case 8:
            return vpermilpd(rest, rest, 0xa9);
        case 16:
            return whole.bytes == 64 && position * element.bytes() == 16
                       ? vshuff64x2(whole, whole, whole, 0xe1)
                       : vswap128(whole, whole);
        default:
            return vextractf64x4(whole.ymm(), whole.zmm(), 1);
    }
}

/// Gives each column after the first `filled` a register of its own, from the register of the
/// column that lies a power of two before it.
void Pass::spread_columns(const RegisterList& columns, int64_t filled, int64_t width) {
    for (int64_t j = filled; j < columns.size(); ++j) {
        const Vec to = vmm(width, columns[j]);
        const Vec from = vmm(width, columns[j - prev_pow2(j)]);
        switch (prev_pow2(j) * element.bytes()) {
            case 8:
                vpermilps(to, from, 0x4e);
                break;
            case 16:
                to.bytes == 64 ? vshuff64x2(to, from, from, 0xb1) : vswap128(to, from);
                break;
            default:
                vextractf64x4(to.ymm(), from.zmm(), 1);
        }
    }
}

// ---- The sums ----------------------------------------------------------------------------------

/// For 1, 2 or 4 columns of `width` rows: brings rows `position` and on to the bottom of the
/// registers. Positions go up from 0 in steps of the number of columns.
void Pass::transpose_in_place(const RegisterList& columns, int64_t width, int64_t position) {
    if (position > 0) {
        for (int64_t t = 0; t < std::min(columns.size(), width - position); ++t) {
            rotate_down(columns[t], width, position);
        }
        return;
    }
    if (columns.size() == 1) return;
    const auto at = [&](int index) { return vmm(width, index); };
    const TempVec low(state.regs);
    if (columns.size() == 2) {
        return transpose_two(at(columns[0]), at(columns[1]), at(low.index), width);
    }

    const TempVec high(state.regs);
    const std::array r{at(columns[0]), at(columns[1]), at(columns[2]), at(columns[3])};
    const bool uses_high = !element.is_float() || width > 2;
    vunpcklp(at(low.index), r[0], r[1]);
    if (uses_high) vunpckhp(at(high.index), r[0], r[1]);
    vunpcklp(r[0], r[2], r[3]);
    if (uses_high) vunpckhp(r[3], r[2], r[3]);
    vmov(r[2], r[0], packed());
    finish_four(r, at(low.index), at(high.index), width);
}

// ---- A -----------------------------------------------------------------------------------------

/// Fills `columns` with the group's columns from `position` on, for a piece of up to four rows.
/// Position 0 reads the whole group; later ones find their columns in the same registers.
void Pass::transpose_A_work(const Group& group, int64_t position, const RegisterList& columns,
                            Factor factor) {
    const int64_t rows = group.piece.length;
    if (rows == 1) {
        for (int64_t j = 0; j < columns.size(); ++j) {
            const Mem from = address(state.a, group.piece.row, group.first + position + j);
            load_mul_masked(columns[j], from, 1, {}, factor);
        }
        return;
    }
    if (position > 0) {
        for (int index : columns) rotate_down(index, group.columns, position);
        return;
    }

    // The factor goes with the loads, unless they cannot carry it or outnumber the columns.
    const bool scales_after =
        group.columns < rows || (!has_opmasks() && fit(group.columns) != Fit::full);
    const TempVec temporary(state.regs);
    if (group.columns == 1) {
        load_strided_column(group, columns[0], temporary.index);
    } else if (group.columns == 2 && rows > 2) {
        load_two_columns(group, columns, temporary.index);
    } else {
        load_and_transpose(group, columns, temporary.index, scales_after ? Factor{} : factor);
    }
    const int64_t filled = std::min(next_pow2(rows), group.columns);
    if (scales_after) {
        for (int64_t j = 0; j < filled; ++j) {
            scale(columns[j], std::max(rows, group.columns), factor);
        }
    }
    spread_columns(columns, filled, group.columns);
}

/// A group of one column, element by element.
void Pass::load_strided_column(const Group& group, int index, int temporary) {
    const int64_t rows = group.piece.length;
    const auto row = [&](int64_t r) { return address(state.a, group.piece.row + r, group.first); };
    const Vec to{index};
    load_masked(index, row(0), 1);
    if (element.bytes() != 8) {
        for (int r = 1; r < rows; ++r) {
            element.is_float() ? vinsertps(to, to, row(r), r << 4) : vinsert128(to, row(r), r);
        }
        return;
    }
    vmovhpd(to, to, row(1));
    if (rows == 2) return;
    const Vec upper{temporary};
    load_masked(temporary, row(2), 1);
    if (rows == 4) vmovhpd(upper, upper, row(3));
    vinsert128(to, upper, 1);
}

/// Three or four rows of two columns. Two rows share a register from the start.
void Pass::load_two_columns(const Group& group, const RegisterList& columns, int temporary) {
    const int64_t rows = group.piece.length;
    const auto row = [&](int64_t r) { return address(state.a, group.piece.row + r, group.first); };
    const auto load_rows = [&](Vec to, int64_t lower, int64_t upper) {
        load_masked(to.index, row(lower), 2);
        if (upper >= rows) return;
        if (element.is_float()) return vmovhps(to, to, row(upper));
        element.bytes() == 8 ? vinsert128(to, row(upper), 1) : vinsertf64x4(to, to, row(upper), 1);
    };
    const Vec first = vmm(4, columns[0]);
    const Vec second = vmm(4, columns[1]);
    const Vec other = vmm(4, temporary);
    if (element.is_float()) {
        load_rows(other, 0, 1);
        load_rows(second, 2, 3);
        vshufps(first, other, second, 0x88);
        vshufps(second, other, second, 0xdd);
    } else {
        load_rows(other, 0, 2);
        load_rows(second, 1, 3);
        vunpcklp(first, other, second);
        vunpckhp(second, other, second);
    }
}

/// Whole rows, one register each. Of three rows, the fourth lane ends up with a copy of the second.
void Pass::load_and_transpose(const Group& group, const RegisterList& columns, int temporary,
                              Factor factor) {
    const int64_t rows = group.piece.length;
    const int64_t width = group.columns;
    const auto load_rows = [&](int64_t r, Vec even, Vec odd) {
        for (const Vec& to : {even, odd}) {
            if (r == rows) return;
            const Mem from = address(state.a, group.piece.row + r++, group.first);
            load_mul_masked(to.index, from, width, k_mask(), factor);
        }
    };
    const auto column = [&](int64_t j) { return vmm(width, columns[j]); };
    const Vec low = vmm(width, temporary);
    if (rows == 2) {
        load_rows(0, column(0), column(1));
        return transpose_two(column(0), column(1), low, width);
    }

    const TempVec second_temporary(state.regs);
    const Vec high = vmm(width, second_temporary.index);
    if (width > 3) {
        const std::array r{column(0), column(1), column(2), column(3)};
        load_rows(0, r[0], r[1]);
        vunpcklp(low, r[0], r[1]);
        vunpckhp(high, r[0], r[1]);
        load_rows(2, r[0], r[1]);
        vunpcklp(r[2], r[0], r[1]);
        vunpckhp(r[3], r[0], r[1]);
        return finish_four(r, low, high, width);
    }

    // Three columns have only three registers. The one that comes from the high halves goes first.
    const Vec from_high = column(element.is_float() ? 2 : 1);
    const Vec from_low = column(element.is_float() ? 1 : 2);
    load_rows(0, column(0), high);
    vunpcklp(low, column(0), high);
    vunpckhp(from_high, column(0), high);
    load_rows(2, column(0), high);
    vunpckhp(from_low, column(0), high);
    vunpck2lp(from_high, from_high, from_low);
    vunpcklp(from_low, column(0), high);
    vunpck2lp(column(0), low, from_low);
    vunpck2hp(from_low, low, from_low);
}

}  // namespace zul::jit
