// The k loop whose vectors run along m: each step adds a column of op(A), times one element of
// op(B), to each column of the block.
#include <algorithm>
#include <numeric>

#include "jit/pass.h"
#include "support/split.h"

namespace zul::jit {

void Pass::k_loop_axpy(int64_t m, int64_t n, int64_t k) {
    Sums sums = take_sums(m, n, k, k);
    if (sums.alpha != 0.0) {
        sum_products_axpy(sums, k);
        add_copies(sums);
        if (element.is_complex) recombine_complex(sums);
    }
    {
        const Use alpha = strategy_.fold_alpha ? Use() : load_alpha();
        const Use beta = sums.beta_done ? Use() : load_beta();
        strategy_.c_access == Access::shuffle ? update_C_by_rows(sums) : update_C_by_columns(sums);
    }
    state.regs.release_vecs(sums.registers);
}

void Pass::sum_products_axpy(Sums& sums, int64_t k) {
    const Strategy& s = strategy_;
    const int64_t banks = s.a_double_buffer ? 2 : 1;

    // Every pass must start with the first copy, the first bank and a new group of columns.
    const int64_t period = s.preload_a || s.preload_b ? k : s.load_group() * banks;
    int64_t unroll = round_up(s.k_unroll, std::lcm(period, sums.copies));
    if (unroll == 0 || unroll > k) unroll = k;
    int64_t passes = k / unroll;
    // With two banks a pass loads a whole group for the next, which must be there.
    if (s.a_double_buffer && k % unroll < s.load_group()) --passes;
    if (passes < 2) passes = 0;

    if (!s.preload_a) {
        const int64_t columns = s.shuffle_register_count();
        state.a_columns = state.regs.alloc_vecs(banks * columns * sums.pieces.size());
        if (s.a_double_buffer) load_A_columns(sums.pieces, 0, std::min(k, columns), k, 0);
    }
    start_sums(sums, passes > 0);
    counted_loop(passes, {.k = unroll}, [&] { k_loop_body_axpy(sums, unroll, false); });
    const int64_t done = passes * unroll;
    further_on({.k = done}, [&] { k_loop_body_axpy(sums, k - done, true); });
    if (!s.preload_a) state.regs.release_vecs(state.a_columns);
}

/// Emits the loads that are due at step p, and gives the slot of that step's column.
int64_t Pass::supply_A_column(const Pieces& pieces, int64_t p, int64_t end) {
    const Strategy& s = strategy_;
    if (s.preload_a) return p * pieces.size();

    const int64_t columns = s.shuffle_register_count();
    const auto bank_of = [&](int64_t column) {
        return s.a_double_buffer ? column / s.load_group() % 2 * columns * pieces.size() : 0;
    };
    if (p % columns == 0) {
        const bool looks_ahead = s.a_double_buffer && p % s.load_group() == 0;
        const int64_t first = looks_ahead ? p + s.load_group() : p;
        load_A_columns(pieces, first, std::min(columns, end - first), end, bank_of(first));
    }
    return bank_of(p) + p % columns * pieces.size();
}

void Pass::k_loop_body_axpy(const Sums& sums, int64_t steps, bool is_tail) {
    const Strategy& s = strategy_;
    const Pieces& pieces = sums.pieces;
    const int64_t longest = pieces[0].length;
    const bool from_memory = s.broadcast_b && pieces.size() == 1;
    const TempVec broadcast_b(state.regs, !s.preload_b && !from_memory);
    const TempVec product(state.regs, !has_fma() && (pieces.size() > 1 || s.preload_b));
    const int scratch = product ? product.index : broadcast_b.index;

    // One part of op(B)(p, j), ready for the longest piece.
    const auto supply_b = [&](int64_t p, int64_t j, int part) -> Source {
        if (s.preload_b) return Vec{state.b_registers[j * steps + p]};
        Mem b = address(state.b, p, j, part * element.part_bytes());
        if (fit(longest) == Fit::scalar) return b;
        b.broadcast = from_memory;
        if (from_memory) return b;
        broadcast(vmm(longest, broadcast_b.index), b);
        return Vec{broadcast_b.index};
    };

    for (int64_t p = 0; p < steps; ++p) {
        const int64_t slot = supply_A_column(pieces, p, is_tail ? steps : steps + s.load_group());
        for (int64_t j = 0; j < sums.n; ++j) {
            for (int part = 0; part < element.parts(); ++part) {
                Source b = supply_b(p, j, part);
                for (int64_t v = 0; v < pieces.size(); ++v) {
                    const int64_t length = pieces[v].length;
                    const Vec sum = vmm(length, sums.at(v, j, p % sums.copies, part));
                    const Vec a = vmm(length, state.a_columns[slot + v]);
                    b.vec.bytes = a.bytes;
                    sums.starts_copy(p)
                        ? vmul(sum, a, b, form(length))
                        : accumulate(sum, a, b, form(length), sums.alpha == -1.0, scratch);
                }
            }
        }
    }
}

/// Makes complex products of X = A Re(B) and Y = A Im(B), in X. Y is free afterwards.
void Pass::recombine_complex(const Sums& sums) {
    const bool conj_a = is_conj(problem_.transa);
    const bool conj_b = is_conj(problem_.transb);
    const Form form = packed();
    for (int64_t j = 0; j < sums.n; ++j) {
        for (int64_t v = 0; v < sums.pieces.size(); ++v) {
            const int64_t length = sums.pieces[v].length;
            const Vec x = vmm(length, sums.at(v, j));
            const Vec y = vmm(length, sums.at(v, j, 0, 1));
            const Vec sign = vmm(length, state.altsign.vreg[0]);
            swap_parts(y, y);
            if (!conj_a && !conj_b && !x.needs_evex() && !y.needs_evex()) {
                vaddsub(x, x, y, form);
            } else if (!conj_a) {
                // X - sign Y, or with B conjugated X + sign Y
                accumulate(x, y, sign, form, !conj_b, y.index);
            } else if (has_fma()) {
                // sign X + Y, or with B conjugated sign X - Y
                conj_b ? vfmsub132(x, y, sign, form) : vfmadd132(x, y, sign, form);
            } else {
                vmul(x, x, sign, form);
                conj_b ? vsub(x, x, y, form) : vadd(x, x, y, form);
            }
        }
    }
}

void Pass::update_C_by_columns(const Sums& sums) {
    for (int64_t j = 0; j < sums.n; ++j) {
        for (int64_t v = 0; v < sums.pieces.size(); ++v) {
            const Piece piece = sums.pieces[v];
            const int scratch = sums.at(v, j, 0, element.parts() - 1);
            update_C_block({piece.row, j, piece.length, sums.at(v, j), scratch}, sums.alpha,
                           sums.beta_done);
        }
    }
}

/// For the transposed product, whose rows are contiguous in C. Each group of up to four columns is
/// transposed once, and then shows its rows in turn at the bottom of its registers.
void Pass::update_C_by_rows(const Sums& sums) {
    const auto update_row = [&](int64_t v, int64_t row, int64_t j, int64_t width) {
        const int64_t length = sums.pieces[v].length;
        const auto scratch = [&](int64_t c) { return sums.at(v, j + c, 0, element.parts() - 1); };
        // A register with several rows is scaled once, before it is taken apart.
        const bool scaled_first = length > width && !special_scalar(sums.alpha);
        if (row % width == 0) {
            RegisterList columns;
            for (int64_t c = 0; c < width; ++c) {
                columns.push_back(sums.at(v, j + c));
                if (row == 0 && scaled_first) {
                    multiply(columns[c], length, scratch(c), sums.alpha, state.alpha);
                }
            }
            transpose_in_place(columns, length, row);
        }
        update_C_block({.i = sums.pieces[v].row + row,
                        .j = j,
                        .length = width,
                        .sum = sums.at(v, j + row % width),
                        .scratch = scratch(row % width),
                        .keep = row + width < length},
                       scaled_first ? 1.0 : sums.alpha, false);
    };

    for (int64_t v = 0; v < sums.pieces.size(); ++v) {
        const int64_t length = sums.pieces[v].length;
        for (int64_t row = 0; row < length; ++row) {
            for (int64_t j = 0, width; j < sums.n; j += width) {
                width = length == 1 ? 1 : prev_pow2(std::min(sums.n - j, strategy_.shuffle_width));
                update_row(v, row, j, width);
            }
        }
    }
}

}  // namespace zul::jit
