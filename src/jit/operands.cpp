// Reaching the operands: addresses, gathers and scatters, and the loads and the copy that bring A
// and B close before a k loop.
#include <algorithm>

#include "jit/pass.h"
#include "support/split.h"

namespace zul::jit {

Mem Pass::evex_compress(Gpr base, int64_t offset) const {
    const int64_t stride = state.stride_bytes;
    const int64_t q = stride > 0 ? (offset + stride / 2) / stride : 0;
    if (q != 1 && q != 2 && q != 4 && q != 8) return {base, checked_32_bits(offset)};
    return {base, offset - q * stride, state.stride_reg, static_cast<int>(q)};
}

Mem Pass::address(const Pointer& pointer, int64_t i, int64_t j, int64_t extra_bytes) const {
    return evex_compress(pointer.gpr, pointer.bytes(i, j) + extra_bytes - pointer.cleanup_total);
}

// ---- Gathers and scatters ----------------------------------------------------------------------

/// Calls emit(lanes, mask) for a gather or a scatter, and restores the mask that it consumes.
void Pass::move_lanes(const Pointer& pointer, Piece piece, int64_t j, auto emit) {
    const bool wide = gather_access() == Access::wide_gather;
    const int64_t count = piece.length * (element.bytes() == 16 ? 2 : 1);
    const int64_t offset = pointer.bytes(piece.row, j) - pointer.cleanup_total;
    const Lanes lanes{.first = {pointer.gpr, checked_32_bits(offset)},
                      .offsets = vmm_bytes(count * (wide ? 8 : 4), state.index.vreg[0]),
                      .wide = wide,
                      .form = element.is_float() ? Form::ps : Form::pd};
    if (fit(piece.length) == Fit::full) {
        emit(lanes, Mask{k3, state.mask1.vreg[0]});
        reload_mask1();
    } else if (has_opmasks() && element.is_complex && !element.is_double) {
        // A complex float is one lane here, but has two bits in the m mask.
        set_opmask(k4, (1 << count) - 1);
        emit(lanes, Mask{k4});
    } else {
        emit(lanes, m_mask());
        reload_mask();
    }
}

void Pass::gather_mul_masked(int index, const Pointer& from, Piece piece, int64_t j,
                             Factor factor) {
    const Vec to = vmm(piece.length, index);
    if (piece.length == 1)
        return load_mul_masked(index, address(from, piece.row, j), 1, {}, factor);
    if (fit(piece.length) == Fit::pair) {
        load_masked(index, address(from, piece.row, j), 1);
        vinsertps(to, to, address(from, piece.row + 1, j), 0x10);
    } else {
        // A gather merges into its destination, and would wait for what that held.
        zero(index);
        move_lanes(from, piece, j, [&](const Lanes& lanes, Mask mask) {
            has_opmasks() ? vgather(to, lanes, mask.k)
                          : vgather(to, lanes, vmm(piece.length, mask.vreg));
        });
    }
    scale(index, piece.length, factor);
}

void Pass::scatter_masked(const Pointer& to, Piece piece, int64_t j, int index) {
    const Vec from = vmm(piece.length, index);
    if (piece.length == 1 || fit(piece.length) == Fit::pair) {
        store_masked(address(to, piece.row, j), index, 1);
        if (piece.length == 2) vextractps(address(to, piece.row + 1, j), from, 1);
    } else {
        move_lanes(to, piece, j,
                   [&](const Lanes& lanes, Mask mask) { vscatter(lanes, from, mask.k); });
    }
}

void Pass::load_piece(int index, const Pointer& from, Access access, Piece piece, int64_t j,
                      Factor factor) {
    if (is_gather(access)) return gather_mul_masked(index, from, piece, j, factor);
    load_mul_masked(index, address(from, piece.row, j), piece.length, m_mask(), factor);
}

// ---- Loading A and B ---------------------------------------------------------------------------

/// Brings `count` columns of op(A), from `first` on, into a_columns: column by column from
/// `first_slot`, and piece by piece within a column. Column `end` and those after it do not exist.
void Pass::load_A_columns(std::span<const Piece> pieces, int64_t first, int64_t count, int64_t end,
                          int64_t first_slot) {
    const bool folds = strategy_.fold_alpha && strategy_.preload_a;
    const Use alpha = folds ? load_alpha() : Use();
    const Factor factor = folds ? Factor{problem_.alpha.real(), state.alpha.vreg[0]} : Factor{};
    const int64_t vectors = std::ssize(pieces);
    const int64_t depth = strategy_.load_group();

    for (int64_t j = 0; j < count; j += depth) {
        for (int64_t v = 0; v < vectors; ++v) {
            const auto column = [&](int64_t c) {
                return state.a_columns[first_slot + c * vectors + v];
            };
            if (strategy_.a_access != Access::shuffle) {
                load_piece(column(j), state.a, strategy_.a_access, pieces[v], first + j, factor);
                continue;
            }
            RegisterList columns;
            for (int64_t c = j; c < std::min(count, j + depth); ++c) columns.push_back(column(c));
            const int64_t position = (first + j) % depth;
            const int64_t start = first + j - position;
            transpose_A_work({pieces[v], start, std::min(depth, end - start)}, position, columns,
                             factor);
        }
    }
}

/// Broadcasts op(B)(p, j) into b_registers[j * k + p].
void Pass::load_B(int64_t n, int64_t k) {
    const int64_t length = strategy_.vector_length;
    state.b_registers = state.regs.alloc_vecs(n * k);
    const Use alpha = strategy_.fold_alpha ? load_alpha() : Use();
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t p = 0; p < k; ++p) {
            const int index = state.b_registers[j * k + p];
            broadcast(vmm(length, index), address(state.b, p, j));
            if (strategy_.fold_alpha) {
                scale(index, length, {problem_.alpha.real(), state.alpha.vreg[0]});
            }
        }
    }
}

// ---- Preloading or copying a block of A --------------------------------------------------------

/// Emits the levels below `level` for one block of rows, with its A preloaded or copied if planned.
void Pass::with_A_prepared(int64_t level, int64_t m, int64_t n, int64_t k) {
    if (strategy_.preload_a) {
        const Pieces pieces = get_m_vector_lengths(m, strategy_);
        state.a_columns = state.regs.alloc_vecs(pieces.size() * k);
        load_A_columns(pieces, 0, k, k, 0);
        subgemm(level + 1, m, n, k);
        state.regs.release_vecs(state.a_columns);
    } else if (strategy_.copy_a) {
        const TempGpr work(state.regs);
        copy_A(m, k, work.gpr);
        const Pointer a = std::exchange(state.a, std::exchange(state.work, {}));
        const Access access = std::exchange(strategy_.a_access, Access::unit);
        subgemm(level + 1, m, n, k);
        strategy_.a_access = access;
        state.a = a;
    } else {
        subgemm(level + 1, m, n, k);
    }
}

/// Copies m rows of op(A) to the stack, as they are, with columns padded to whole vectors.
void Pass::copy_A(int64_t m, int64_t k, Gpr work) {
    Strategy copying = strategy_;
    if (copying.a_access == Access::shuffle) {
        copying.vector_length = std::min(copying.shuffle_width, copying.vector_length);
    }
    const Pieces pieces = get_m_vector_lengths(m, copying);
    state.work = {work, element.bytes(), round_up(m, copying.vector_length) * element.bytes()};
    state.stack_bytes = std::max(state.stack_bytes, k * state.work.column_step);
    point_into_stack(work, 64);

    const int64_t columns = std::max<int64_t>(4, copying.load_group());
    const int64_t passes = k / columns < 2 ? 0 : k / columns;
    state.a_columns = state.regs.alloc_vecs(copying.shuffle_register_count());
    counted_loop(passes, {.k = columns}, [&] { k_loop_body_copy(pieces, columns); });
    further_on({.k = passes * columns}, [&] { k_loop_body_copy(pieces, k - passes * columns); });
    state.regs.release_vecs(state.a_columns);
    perform_loop_cleanup(state.work);
}

void Pass::k_loop_body_copy(const Pieces& pieces, int64_t columns) {
    for (const Piece& piece : pieces) {
        for (int64_t j = 0; j < columns; j += state.a_columns.size()) {
            const int64_t count = std::min(state.a_columns.size(), columns - j);
            load_A_columns({&piece, 1}, j, count, columns, 0);
            for (int64_t c = 0; c < count; ++c) {
                store_unmasked(address(state.work, piece.row, j + c), state.a_columns[c],
                               piece.length);
            }
        }
    }
}

}  // namespace zul::jit
