// One pass over a kernel. A kernel takes two, which make the same calls: the first is silent and
// finds the registers and the stack that the prologue of the second must provide.
#pragma once

#include "jit/emitter.h"

namespace zul::jit {

/// The register that walks one operand. Loops leave it where they end; addresses allow for that,
/// and the enclosing loop takes it back together with its own step.
struct Pointer {
    Gpr gpr = no_gpr;
    /// Bytes between rows and between columns of op(A), op(B) or C, as the loops see it.
    int64_t row_step = 0;
    int64_t column_step = 0;
    /// Bytes by which the register is ahead of the current block's first element.
    int64_t cleanup_total = 0;
    /// The share of that which the innermost open loop has yet to undo.
    int64_t cleanup_pending = 0;

    int64_t bytes(int64_t i, int64_t j) const { return i * row_step + j * column_step; }
};

/// A move through the product: rows of C, columns of C and steps along k.
struct Move {
    int64_t m = 0, n = 0, k = 0;

    Move times(int64_t count) const { return {m * count, n * count, k * count}; }
};

/// The rows that one vector holds.
struct Piece {
    int64_t row = 0;
    int64_t length = 0;
};

using Pieces = zul_blas_minivec<Piece>;

/// Whole vectors, then the rest as one masked vector or as falling powers of two.
Pieces get_m_vector_lengths(int64_t m, const Strategy& strategy);

struct zul_blas_jit_gemm_state {
    RegisterAllocator regs;
    /// The largest copy of A.
    int64_t stack_bytes = 0;

    /// `work` walks the copy of A while that is being written.
    Pointer a{}, b{}, c{}, work{};
    Gpr stride_reg = no_gpr;
    int64_t stride_bytes = 0;

    /// The beta constant is beta / alpha, and alpha multiplies the finished sum.
    bool beta_ratio_used = false;
    /// What the beta constant stands for.
    Scalar beta_constant{};

    /// Positions in the code buffer.
    struct {
        int64_t gather_index, mask, altsign, alpha, beta, entry;
    } label{};

    /// The masks are of the m tail, of all lanes and of the k tail. Scalars hold their real and
    /// imaginary parts apart; altsign is +1 in real lanes and -1 in imaginary ones.
    Shared alpha{}, beta{}, mask{}, mask1{}, maskk{}, altsign{}, index{};

    RegisterList a_columns{};
    RegisterList b_registers{};
};

using State = zul_blas_jit_gemm_state;

class Pass : public Emitter {
public:
    /// `problem` is already transposed if the strategy says so.
    Pass(std::span<std::uint8_t> buffer, const Problem& problem, const Strategy& strategy);

    /// The whole kernel. Throws Rejected.
    void gemm();

    State state;

private:
    // The loops change both for a while, and put them back.
    Problem problem_;
    Strategy strategy_;

    // ---- frame.cpp -----------------------------------------------------------------------------

    void choose_beta_constant();
    void set_steps();
    void write_constants();
    void write_gather_offsets();
    void df_real(double value);
    void df(Scalar value);
    void save_gpr_regs();
    void restore_gpr_regs();
    void take_pointers();
    void release_pointers();
    void shorten_displacements();
    void kernel_body();
    void beta_pass();
    void product_pass();

    // ---- held_values.cpp -----------------------------------------------------------------------

    Use load_scalar(Shared& held, Scalar value, int64_t label);
    Use load_alpha();
    Use load_beta();
    Use load_altsign();
    Use load_index();
    Use load_mask();
    Use load_mask1();
    Use load_maskk();
    void load_blend_mask();
    void load_mask_work();
    void reload_mask();
    void reload_mask1();
    void set_opmask(Opmask mask, int64_t bits);
    void fill_mask(Mask mask, int64_t count);
    bool need_altsign() const;
    Mask m_mask() const { return {k1, state.mask.vreg[0]}; }
    Mask k_mask() const { return {k2, state.maskk.vreg[0]}; }
    /// The access of whichever operand is gathered, if one is.
    Access gather_access() const;

    // ---- operands.cpp --------------------------------------------------------------------------

    Mem evex_compress(Gpr base, int64_t offset) const;
    Mem address(const Pointer& pointer, int64_t i, int64_t j, int64_t extra_bytes = 0) const;
    /// A piece of column j of op(A) or of C.
    void load_piece(int index, const Pointer& from, Access access, Piece piece, int64_t j,
                    Factor factor);
    void gather_mul_masked(int index, const Pointer& from, Piece piece, int64_t j, Factor factor);
    void scatter_masked(const Pointer& to, Piece piece, int64_t j, int index);
    void move_lanes(const Pointer& pointer, Piece piece, int64_t j, auto emit);
    void load_A_columns(std::span<const Piece> pieces, int64_t first, int64_t count, int64_t end,
                        int64_t first_slot);
    void load_B(int64_t n, int64_t k);
    void with_A_prepared(int64_t level, int64_t m, int64_t n, int64_t k);
    void copy_A(int64_t m, int64_t k, Gpr work);
    void k_loop_body_copy(const Pieces& pieces, int64_t columns);

    // ---- loops.cpp -----------------------------------------------------------------------------

    void subgemm(int64_t level, int64_t m, int64_t n, int64_t k);
    void m_loop(int64_t level, int64_t m, int64_t n, int64_t k);
    void m_loop_inner(int64_t level, int64_t m, int64_t n, int64_t k);
    void n_loop(int64_t level, int64_t m, int64_t n, int64_t k);
    int64_t choose_block_height(int64_t columns, int64_t m, int64_t k);
    int64_t choose_block_width(int64_t level, int64_t m, int64_t n, int64_t k);

    struct OpenLoop {
        int64_t head;
        std::array<int64_t, 4> outer_pending;
    };
    std::array<Pointer*, 4> pointers() { return {&state.a, &state.b, &state.c, &state.work}; }
    std::array<int64_t, 4> byte_steps(Move move) const;
    OpenLoop open_loop(Gpr counter, int64_t count);
    void close_loop(const OpenLoop& loop, Gpr counter, int64_t count, Move step);
    /// Steps a pointer's register, and in the same instruction undoes what is pending.
    void perform_loop_cleanup(Pointer& pointer, int64_t step = 0);
    void move_origin(Move move);

    /// Runs body() `count` times, each a `step` further on. The origin ends where it was.
    void counted_loop(int64_t count, Move step, auto body) {
        if (count < 1) return;
        const TempGpr counter(state.regs, count > 1);
        const OpenLoop loop = open_loop(counter.gpr, count);
        body();
        close_loop(loop, counter.gpr, count, step);
    }

    /// Emits body() for the block that starts a `move` further on.
    void further_on(Move move, auto body) {
        move_origin(move);
        body();
        move_origin(move.times(-1));
    }

    // ---- budget.cpp ----------------------------------------------------------------------------

    int64_t inner_register_count(int64_t rows, int64_t columns, int64_t m, int64_t k) const;
    bool block_fits(int64_t rows, int64_t columns, int64_t m, int64_t k) const;
    /// How many copies of its sums one k loop keeps.
    int64_t adjust_C_copies(int64_t m, int64_t n, int64_t k, int64_t max_copies);

    // ---- sums.cpp: what both forms of the k loop do with their sums ----------------------------

    /// The registers of a block's sums. A complex type has two sets, for the products with the
    /// real and with the imaginary parts of B.
    struct Sums {
        Pieces pieces;
        int64_t n;
        int64_t copies;
        RegisterList registers;
        /// 1 when alpha went into an operand. A value of -1 acts through the sign of the products.
        Scalar alpha;
        /// C is already part of the first copy.
        bool beta_done = false;
        /// The others are zero. If not, the first product is written and not added.
        bool zeroed = false;

        int64_t per_copy() const { return n * pieces.size(); }
        int at(int64_t v, int64_t j, int64_t copy = 0, int64_t set = 0) const {
            return registers[(set * copies + copy) * per_copy() + j * pieces.size() + v];
        }
        /// Whether a step, counted from the first, finds no value in its copy yet.
        bool starts_copy(int64_t step) const {
            return !zeroed && step < copies && !(beta_done && step == 0);
        }
    };

    /// Elements of C that lie next to each other in a register, from (i, j) on.
    struct Result {
        int64_t i, j, length;
        int sum;
        /// Free for complex products.
        int scratch = -1;
        /// The register holds further rows, and must not change.
        bool keep = false;
    };

    Sums take_sums(int64_t m, int64_t n, int64_t k, int64_t max_copies);
    void start_sums(Sums& sums, bool looped);
    void add_copies(const Sums& sums);
    void multiply(int index, int64_t count, int scratch, Scalar value, const Shared& held);
    void update_C_block(const Result& result, Scalar alpha, bool beta_done);
    void scale_C_block(const Result& result);
    void add_C_block(const Result& result, Scalar alpha);
    void store_C(const Result& result, int index);

    // ---- axpy_form.cpp -------------------------------------------------------------------------

    void k_loop_axpy(int64_t m, int64_t n, int64_t k);
    void sum_products_axpy(Sums& sums, int64_t k);
    void k_loop_body_axpy(const Sums& sums, int64_t steps, bool is_tail);
    int64_t supply_A_column(const Pieces& pieces, int64_t p, int64_t end);
    void recombine_complex(const Sums& sums);
    void update_C_by_columns(const Sums& sums);
    void update_C_by_rows(const Sums& sums);

    // ---- dot_form.cpp --------------------------------------------------------------------------

    void k_loop_dot(int64_t m, int64_t n, int64_t k);
    void k_loop_body_dot(const Sums& sums, int64_t k);
    void reduce_rows(const Sums& sums, int64_t i, int64_t j, int64_t rows);

    // ---- transposition.cpp ---------------------------------------------------------------------

    /// Columns of one piece of op(A) that are loaded together, row by row.
    struct Group {
        Piece piece;
        int64_t first;
        int64_t columns;
    };

    void transpose_in_place(const RegisterList& columns, int64_t width, int64_t position);
    void transpose_A_work(const Group& group, int64_t position, const RegisterList& columns,
                          Factor factor);
    void load_strided_column(const Group& group, int index, int temporary);
    void load_two_columns(const Group& group, const RegisterList& columns, int temporary);
    void load_and_transpose(const Group& group, const RegisterList& columns, int temporary,
                            Factor factor);
    void transpose_two(Vec x, Vec y, Vec temporary, int64_t width);
    void finish_four(const std::array<Vec, 4>& r, Vec low, Vec high, int64_t width);
    void rotate_down(int index, int64_t width, int64_t position);
    void spread_columns(const RegisterList& columns, int64_t filled, int64_t width);
};

}  // namespace zul::jit
