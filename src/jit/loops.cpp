// The loops over m and n, which cut C into blocks that fit the registers, and the pointer
// bookkeeping of all loops.
#include <algorithm>

#include "jit/pass.h"
#include "support/split.h"

namespace zul::jit {

Pieces get_m_vector_lengths(int64_t m, const Strategy& strategy) {
    Pieces pieces;
    for (int64_t row = 0, length; row < m; row += length) {
        length = std::min(m - row, strategy.m_unit());
        if (!strategy.mask_m) length = prev_pow2(length);
        pieces.push_back({row, length});
    }
    return pieces;
}

// ---- Pointers ----------------------------------------------------------------------------------

/// In the order of pointers(). While A is being copied, B stays where it is.
std::array<int64_t, 4> Pass::byte_steps(Move move) const {
    const bool copying = state.work.gpr != no_gpr;
    return {state.a.bytes(move.m, move.k), copying ? 0 : state.b.bytes(move.k, move.n),
            state.c.bytes(move.m, move.n), state.work.bytes(move.m, move.k)};
}

void Pass::move_origin(Move move) {
    const auto steps = byte_steps(move);
    for (size_t i = 0; i < steps.size(); ++i) pointers()[i]->cleanup_total -= steps[i];
}

void Pass::perform_loop_cleanup(Pointer& pointer, int64_t step) {
    add_immediate(pointer.gpr, step - pointer.cleanup_pending);
    pointer.cleanup_total -= std::exchange(pointer.cleanup_pending, 0);
}

Pass::OpenLoop Pass::open_loop(Gpr counter, int64_t count) {
    if (count > 1) mov(counter, count);
    if (strategy_.align_loops) align(16);
    OpenLoop loop{position(), {}};
    for (size_t i = 0; i < loop.outer_pending.size(); ++i) {
        loop.outer_pending[i] = std::exchange(pointers()[i]->cleanup_pending, 0);
    }
    return loop;
}

/// A single pass is straight-line code, and moves no register.
void Pass::close_loop(const OpenLoop& loop, Gpr counter, int64_t count, Move step) {
    const auto steps = byte_steps(step);
    for (size_t i = 0; i < steps.size(); ++i) {
        Pointer& pointer = *pointers()[i];
        if (count > 1) {
            perform_loop_cleanup(pointer, steps[i]);
            pointer.cleanup_total += count * steps[i];
            pointer.cleanup_pending = count * steps[i];
        }
        pointer.cleanup_pending += loop.outer_pending[i];
    }
    if (count > 1) decrement_and_loop(counter, loop.head);
}

void Pass::subgemm(int64_t level, int64_t m, int64_t n, int64_t k) {
    switch (strategy_.loop_order[level]) {
        case Loop::m:
            return m_loop(level, m, n, k);
        case Loop::n:
            return n_loop(level, m, n, k);
        case Loop::k:
            return strategy_.dot_form ? k_loop_dot(m, n, k) : k_loop_axpy(m, n, k);
    }
}

// ---- The m loop --------------------------------------------------------------------------------

/// The rows around a masked tail get a loop of their own, so that the others do not pay for it.
void Pass::m_loop(int64_t level, int64_t m, int64_t n, int64_t k) {
    const int64_t length = strategy_.m_unit();
    const int64_t vectors = ceil_div(m, length);
    if (!strategy_.mask_m || m % length == 0 || vectors <= 1) return m_loop_inner(level, m, n, k);

    const int64_t tail = has_opmasks() && vectors > 3 && length < strategy_.m_unroll ? 2 : 1;
    const int64_t whole = length * (vectors - tail);
    m_loop_inner(level, whole, n, k);
    further_on({.m = whole}, [&] { m_loop_inner(level, m - whole, n, k); });
}

/// The tallest block that fits. If none does, the strategy gives up preloading, then buffering.
int64_t Pass::choose_block_height(int64_t columns, int64_t m, int64_t k) {
    Strategy& s = strategy_;
    const int64_t unit = s.m_unit();
    const int64_t vectors = std::min<int64_t>(state.regs.free_vectors() / 2, s.vector_count(m));
    const int64_t tallest = s.m_unroll > 0 ? s.m_unroll : unit * std::max<int64_t>(1, vectors);
    while (true) {
        for (int64_t height = tallest; height >= unit; height -= unit) {
            if (block_fits(height, columns, m, k)) return height;
        }
        if (!s.preload_a && !s.a_double_buffer) return unit;
        if (s.preload_a) s.fold_alpha = false;
        s.a_double_buffer = std::exchange(s.preload_a, false);
    }
}

void Pass::m_loop_inner(int64_t level, int64_t m, int64_t n, int64_t k) {
    const Strategy planned = strategy_;
    const int64_t unit = strategy_.m_unit();
    const int64_t columns = level == 0 ? 1 : n;
    const int64_t height = choose_block_height(columns, m, k);
    const int64_t per_block = height / unit;
    int64_t blocks = m / height;

    // A last block of a single vector is slow, so it is evened out with the one before it.
    const int64_t vectors = strategy_.vector_count(m);
    const bool balances = vectors >= 2 && vectors % per_block == 1 &&
                          (!strategy_.mask_m || has_opmasks()) &&
                          (per_block != 2 || block_fits(3 * unit, columns, m, k));
    if (balances && strategy_.vector_count(m % height) <= per_block) --blocks;

    counted_loop(blocks, {.m = height}, [&] { with_A_prepared(level, height, n, k); });

    const Pieces rest = get_m_vector_lengths(m - blocks * height, strategy_);
    for (int64_t i = 0, count; i < rest.size(); i += count) {
        const int64_t left = rest.size() - i;
        count = std::min(per_block, left);
        if (balances && left == per_block + 1) count = per_block == 2 ? 3 : (per_block + 2) / 2;
        const Piece last = rest[i + count - 1];
        const int64_t rows = last.row + last.length - rest[i].row;
        const Use mask = rows % unit != 0 ? load_mask() : Use();
        further_on({.m = blocks * height + rest[i].row},
                   [&] { with_A_prepared(level, rows, n, k); });
    }
    strategy_ = planned;
}

// ---- The n loop --------------------------------------------------------------------------------

/// The widest block that fits. If none does, the strategy gives up preloading; after that the
/// outermost loop counts on shorter blocks.
int64_t Pass::choose_block_width(int64_t level, int64_t m, int64_t n, int64_t k) {
    Strategy& s = strategy_;
    const int64_t unit = s.m_unit();
    const int64_t free = std::max(state.regs.free_vectors(), 1);
    const int64_t widest = s.n_unroll > 0 ? s.n_unroll : std::min(n, free);
    int64_t rows = level > 0 ? m : s.m_unroll > 0 ? std::min(m, s.m_unroll) : 1;
    while (true) {
        for (int64_t width = widest; width >= 1; --width) {
            if (block_fits(rows, width, m, k)) return width;
        }
        if (s.preload_b) {
            s.preload_b = s.fold_alpha = false;
        } else if (level == 0 && rows > unit) {
            rows = (rows - 1) / unit * unit;
        } else {
            return 1;
        }
    }
}

void Pass::n_loop(int64_t level, int64_t m, int64_t n, int64_t k) {
    const Strategy planned = strategy_;
    int64_t width = choose_block_width(level, m, n, k);
    const int64_t blocks = n / width;
    if (blocks == 1 && width < n) width = (n + 1) / 2;

    const auto block = [&](int64_t columns) {
        if (!strategy_.preload_b) return subgemm(level + 1, m, columns, k);
        load_B(columns, k);
        subgemm(level + 1, m, columns, k);
        state.regs.release_vecs(state.b_registers);
    };
    counted_loop(blocks, {.n = width}, [&] { block(width); });
    const int64_t done = blocks * width;
    if (done < n) further_on({.n = done}, [&] { block(n - done); });
    strategy_ = planned;
}

}  // namespace zul::jit
