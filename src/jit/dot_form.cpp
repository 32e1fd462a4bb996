// The k loop whose vectors run along k, for real types: each element of the block has a vector of
// partial sums, whose lanes are added at the end.
#include <algorithm>

#include "jit/pass.h"
#include "support/split.h"

namespace zul::jit {

void Pass::k_loop_dot(int64_t m, int64_t n, int64_t k) {
    const int64_t length = strategy_.vector_length;
    Sums sums = take_sums(m, n, k, strategy_.mask_m ? ceil_div(k, length) : k / length);

    // Every pass must start with the first copy.
    const int64_t unroll = round_up(strategy_.k_unroll, length * sums.copies);
    const int64_t passes = unroll == 0 || k / unroll < 2 ? 0 : k / unroll;
    start_sums(sums, passes > 0);
    state.a_columns = state.regs.alloc_vecs(m);
    state.b_registers = state.regs.alloc_vecs(1);
    counted_loop(passes, {.k = unroll}, [&] { k_loop_body_dot(sums, unroll); });
    further_on({.k = passes * unroll}, [&] { k_loop_body_dot(sums, k - passes * unroll); });
    add_copies(sums);

    const auto for_each_run_of_rows = [&](auto visit) {
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0, rows; i < m; i += rows) {
                rows = std::min<int64_t>({prev_pow2(m - i), 4, length});
                visit(i, j, rows);
            }
        }
    };
    for_each_run_of_rows(
        [&](int64_t i, int64_t j, int64_t rows) { reduce_rows(sums, i, j, rows); });
    state.regs.release_vecs(state.a_columns);
    state.regs.release_vecs(state.b_registers);
    {
        const Use alpha = load_alpha();
        const Use beta = sums.beta_done ? Use() : load_beta();
        for_each_run_of_rows([&](int64_t i, int64_t j, int64_t rows) {
            update_C_block({i, j, rows, sums.at(i, j)}, sums.alpha, sums.beta_done);
        });
    }
    state.regs.release_vecs(sums.registers);
}

/// Short runs load with their other lanes zero, so the arithmetic is always at full width.
void Pass::k_loop_body_dot(const Sums& sums, int64_t k) {
    const int64_t length = strategy_.vector_length;
    const int64_t m = sums.pieces.size();
    const Vec b = vmm(length, state.b_registers[0]);
    const TempVec product(state.regs, !has_fma() && m != 1 && sums.n != 1);

    for (int64_t p = 0, step = 0, run; p < k; p += run, ++step) {
        run = std::min(length, k - p);
        if (!strategy_.mask_m) run = prev_pow2(run);
        for (int64_t i = 0; i < m; ++i) {
            load_masked(state.a_columns[i], address(state.a, i, p), run, k_mask());
        }
        for (int64_t j = 0; j < sums.n; ++j) {
            load_masked(b.index, address(state.b, p, j), run, k_mask());
            for (int64_t i = 0; i < m; ++i) {
                const Vec a = vmm(length, state.a_columns[i]);
                const Vec sum = vmm(length, sums.at(i, j, step % sums.copies));
                // An operand that is used only once can take the product.
                const int scratch = product ? product.index : sums.n == 1 ? a.index : b.index;
                sums.starts_copy(step)
                    ? vmul(sum, a, b, packed())
                    : accumulate(sum, a, b, packed(), sums.alpha == -1.0, scratch);
            }
        }
    }
}

/// Adds up the lanes of the sums of 1, 2 or 4 rows, into the first elements of the first.
void Pass::reduce_rows(const Sums& sums, int64_t i, int64_t j, int64_t rows) {
    const int scratch = state.b_registers[0];
    int64_t width = strategy_.vector_length;
    const auto row = [&](int64_t r) { return vmm(width, sums.at(i + r, j)); };

    const auto halve = [&](int64_t r) {
        const Vec low = vmm(width / 2, row(r).index);
        vshiftr_half(width, Vec{scratch}, row(r));
        vadd(low, low, vmm(width / 2, scratch), form(width / 2));
    };
    const auto interleave = [&](Vec x, Vec y, auto low, auto high) {
        (this->*low)(vmm(width, scratch), x, y);
        (this->*high)(x, x, y);
        vadd(x, x, vmm(width, scratch), packed());
    };

    for (int64_t r = 0; r + 1 < rows; r += 2) {
        interleave(row(r), row(r + 1), &Emitter::vunpcklp, &Emitter::vunpckhp);
    }
    if (rows == 4) {
        // Pairs of doubles interleave across lanes, which is cheaper at 256 bits.
        if (element.is_double && width == 8) {
            halve(0);
            halve(2);
            width = 4;
        }
        interleave(row(0), row(2), &Emitter::vunpck2lp, &Emitter::vunpck2hp);
    }
    for (; width > rows; width /= 2) halve(0);
}

}  // namespace zul::jit
