// The frame of a kernel: its constants, which lie in front of the entry, its prologue and epilogue,
// and the pass that scales C.
#include <algorithm>

#include "jit/pass.h"

namespace zul::jit {
namespace {

/// Further from 1, C times the ratio could overflow or vanish where the result does not.
constexpr double largest_beta_ratio = 0x1p20;

/// Room to align the copy of A to a cache line.
constexpr int64_t stack_slack = 64;

}  // namespace

Pass::Pass(std::span<std::uint8_t> buffer, const Problem& problem, const Strategy& strategy)
    : Emitter(buffer, problem.element, strategy.isa),
      state{.regs = {.vec_free = has_opmasks() ? 0xffffffff : 0xffff}},
      problem_(problem),
      strategy_(strategy) {
    // Later code drops the product whenever alpha is zero, so a problem that merely scales C is
    // turned into that case here.
    if (only_scales(problem)) problem_.alpha = 0;
}

// Constants come first, then the code. The prologue is written before the body shows which
// registers and how much stack it needs, so generate_inner runs this twice and seeds the second
// run with the first one's findings.
void Pass::gemm() {
    if (problem_.m <= 0 || problem_.n <= 0 || (problem_.alpha == 0.0 && problem_.beta == 1.0)) {
        return ret();
    }
    choose_beta_constant();
    set_steps();
    write_constants();

    state.label.entry = position();
    const int64_t frame_bytes = state.stack_bytes > 0 ? state.stack_bytes + stack_slack : 0;
    save_gpr_regs();
    add_immediate(rsp, -frame_bytes);
    take_pointers();
    shorten_displacements();
    kernel_body();
    release_pointers();
    add_immediate(rsp, frame_bytes);
    restore_gpr_regs();
    ret();
}

// Decides whether the beta slot holds beta or beta / alpha: alpha 2 and beta 3 can give 1.5. The
// ratio needs alpha to be applied after C is added, so it is ruled out when alpha is folded into A
// or B or when C is scaled separately.
void Pass::choose_beta_constant() {
    state.beta_constant = problem_.beta;
    if (!strategy_.beta_ratio || strategy_.fold_alpha || strategy_.separate_beta) return;
    if (special_scalar(problem_.alpha) || special_scalar(problem_.beta)) return;
    const Scalar ratio = problem_.beta / problem_.alpha;
    const double size = std::abs(ratio.real());
    if (ratio.imag() == 0 && size >= 1 / largest_beta_ratio && size <= largest_beta_ratio) {
        state.beta_ratio_used = true;
        state.beta_constant = element.is_double ? ratio.real() : static_cast<float>(ratio.real());
    }
}

// For doubles and a leading dimension of 10, a matrix stored by rows steps 80 bytes to the next
// row and 8 to the next column; otherwise it is the reverse.
void Pass::set_steps() {
    const auto set = [&](Pointer& pointer, int64_t ld, bool by_rows, bool is_read) {
        const int64_t bytes = is_read ? element.bytes() : 0;
        pointer.row_step = by_rows ? ld * bytes : bytes;
        pointer.column_step = by_rows ? bytes : ld * bytes;
    };
    // Without a product, A and B get steps of zero, so the loops' pointer arithmetic leaves them
    // where they are. beta_pass relies on this when it scales C ahead of the product.
    const bool multiplies = problem_.alpha != 0.0;
    set(state.a, problem_.lda, is_transposed(problem_.transa), multiplies);
    set(state.b, problem_.ldb, is_transposed(problem_.transb), multiplies);
    set(state.c, problem_.ldc, strategy_.transpose_c, true);
}

// ---- Constants ---------------------------------------------------------------------------------

void Pass::df_real(double value) {
    const auto single = static_cast<float>(value);
    element.is_double ? data(&value, sizeof value) : data(&single, sizeof single);
}

void Pass::df(Scalar value) {
    df_real(value.real());
    if (element.is_complex) df_real(value.imag());
}

void Pass::write_gather_offsets() {
    const int64_t step = (is_gather(strategy_.a_access) ? state.a : state.c).row_step;
    for (int64_t i = 0; i < strategy_.vector_length; ++i) {
        // A lane has 8 bytes at most, so a complex double takes two.
        for (int64_t part = 0; part < element.bytes(); part += 8) {
            const int64_t offset = i * step + part;
            data(&offset, gather_access() == Access::wide_gather ? 8 : 4);
        }
    }
}

void Pass::write_constants() {
    const Scalar sign_bits{-0.0, -0.0};

    state.label.gather_index = position();
    if (is_gather(gather_access())) write_gather_offsets();

    // A register of set lanes and then one of clear lanes: every mask is a window on the two.
    align(64);
    state.label.mask = position();
    if (!has_opmasks() && (strategy_.mask_m || strategy_.need_maskk(problem_.k))) {
        const int64_t lanes = register_bytes(isa) / element.bytes();
        // With 32-byte registers and doubles there are four set and four clear entries. For three
        // rows fill_mask starts 32 - 24 = 8 bytes in and reads three set lanes, then one clear.
        for (int64_t i = 0; i < 2 * lanes; ++i) df(i < lanes ? sign_bits : 0.0);
    }

    state.label.altsign = position();
    if (need_altsign()) {
        for (int64_t i = 0; i < strategy_.max_alpha_beta_vl(); ++i) df({1, -1});
    }

    state.label.alpha = position();
    if (!special_scalar(problem_.alpha)) df(problem_.alpha);
    state.label.beta = position();
    df(state.beta_constant == -1.0 ? sign_bits : state.beta_constant);
    align(64);  // The entry starts a cache line.
}

// ---- Prologue and epilogue ---------------------------------------------------------------------

void Pass::save_gpr_regs() {
    for (int gpr = 0; gpr < 16; ++gpr) {
        if (state.regs.gprs_to_save() >> gpr & 1) push(static_cast<Gpr>(gpr));
    }
}

void Pass::restore_gpr_regs() {
    for (int gpr = 15; gpr >= 0; --gpr) {
        if (state.regs.gprs_to_save() >> gpr & 1) pop(static_cast<Gpr>(gpr));
    }
}

void Pass::take_pointers() {
    state.c.gpr = abi_param4;
    if (problem_.alpha != 0.0) {
        state.a.gpr = abi_param2;
        state.b.gpr = abi_param3;
        // A row-major product is the transposed one, and so is the view under transpose_c. Each
        // exchanges the roles of A and B, so the two together cancel.
        if ((problem_.layout != 'C') != strategy_.transpose_c) std::swap(state.a.gpr, state.b.gpr);
    }
    for (const Pointer* pointer : pointers()) {
        if (pointer->gpr != no_gpr) state.regs.reserve_gpr(pointer->gpr);
    }
}

// The second pass starts from the register state that the first one ends with, so a pointer still
// held here would be missing from the free registers there.
void Pass::release_pointers() {
    for (Gpr gpr : {state.a.gpr, state.b.gpr, state.c.gpr, state.stride_reg}) {
        if (gpr != no_gpr) state.regs.release_gpr(gpr);
    }
}

/// A one-byte displacement reaches 128 granules either way. A biased pointer uses the negative
/// half too, and the stride register adds further windows of 256 granules.
void Pass::shorten_displacements() {
    const Strategy& s = strategy_;
    const int64_t rows = s.m_unroll > 0 ? std::min(problem_.m, s.m_unroll) : problem_.m;
    const int64_t columns = s.n_unroll > 0 ? std::min(problem_.n, s.n_unroll) : problem_.n;

    const auto shorten = [&](Pointer& pointer, int64_t extent, bool by_element) {
        if (pointer.gpr == no_gpr) return;
        // EVEX scales a one-byte displacement by the size of the access: an element for broadcasts
        // and gathers, a vector for whole loads. Older encodings count single bytes.
        const int64_t granule = !has_opmasks() ? 1 : by_element ? element.bytes() : s.vector_bytes;
        const int64_t reach = 128 * granule;
        extent *= element.bytes();
        if (s.bias_pointers && extent > reach) {
            // address() subtracts cleanup_total, so the bias cancels out. With a reach of 1024,
            // offset 0 is encoded as -1024 and offset 1500 as 476.
            pointer.cleanup_total = reach;
            add_immediate(pointer.gpr, reach);
        }
        if (s.stride_register && extent - pointer.cleanup_total > reach) {
            const int64_t so_far = state.stride_bytes;
            // The pointers share one stride, so the smallest wish wins: reaches of 1024 and 8192
            // give 2048. evex_compress then turns an offset of 3000 into one stride plus 952.
            state.stride_bytes = so_far > 0 ? std::min(so_far, 2 * reach) : 2 * reach;
        }
    };
    shorten(state.a, problem_.lda * (is_transposed(problem_.transa) ? rows : problem_.k),
            is_gather(s.a_access));
    shorten(state.b, problem_.ldb * (is_transposed(problem_.transb) ? problem_.k : columns), true);
    shorten(state.c, problem_.ldc * columns, is_gather(s.c_access));

    if (state.stride_bytes > 0) {
        state.stride_reg = state.regs.alloc_gpr();
        mov(state.stride_reg, state.stride_bytes);
    }
}

// ---- The loop nests ----------------------------------------------------------------------------

void Pass::kernel_body() {
    // A Use keeps its registers loaded for as long as it exists, so these two tables stay held
    // through both passes below.
    const Use index = load_index();
    const Use altsign = load_altsign();
    if (strategy_.separate_beta) {
        beta_pass();
        if (problem_.alpha == 0.0) return;
        // C is already scaled, so the product must now be added to it without applying beta a
        // second time.
        problem_.beta = 1;
    }
    product_pass();
}

/// C = beta C, down C's own columns.
void Pass::beta_pass() {
    const Problem problem = problem_;
    const Strategy strategy = strategy_;
    problem_.alpha = 0;
    if (strategy_.transpose_c) {
        // In the transposed view, C's own columns run along n. Exchanging m and n makes them the
        // rows of this pass, and set_steps must follow to give those rows a step of one element.
        strategy_.transpose_c = strategy_.mask_m = false;
        std::swap(problem_.m, problem_.n);
    }
    strategy_.sanity_check(problem_);
    set_steps();
    {
        const Use beta = load_beta();
        subgemm(0, problem_.m, problem_.n, problem_.k);
    }
    // The loops leave their last moves of C pending. Undoing them here lets the product pass start
    // from C's origin again.
    perform_loop_cleanup(state.c);
    problem_ = problem;
    strategy_ = strategy;
    set_steps();
}

void Pass::product_pass() {
    const Use mask1 = load_mask1();
    const Use maskk = load_maskk();
    load_blend_mask();
    // A mask that is not kept is loaded by m_loop_inner for just the blocks that end in a partial
    // vector, which can leave a vector register free for the others.
    const Use mask = strategy_.keep_mask ? load_mask() : Use();
    const Use alpha = strategy_.keep_alpha ? load_alpha() : Use();
    const Use beta = strategy_.keep_beta ? load_beta() : Use();
    subgemm(0, problem_.m, problem_.n, problem_.k);
}

}  // namespace zul::jit
