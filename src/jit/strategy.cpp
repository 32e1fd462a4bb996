// The check that makes a plan fit its problem, and the questions that the loops ask of a plan.
#include "jit/strategy.h"

#include <algorithm>

#include "support/split.h"

namespace zul::jit {
namespace {

/// The processor reads a gather's 32-bit offsets as signed.
Access widen_if_far(Access access, int64_t ld, int64_t vector_bytes) {
    // The product is an upper bound on a vector's span in bytes: ld = 2^25 with 64-byte vectors
    // gives exactly 2^31 and needs wide offsets. vector_bytes is still the incoming value here,
    // because sanity_check recomputes it last.
    const bool far = std::abs(ld) * vector_bytes >= int64_t{1} << 31;
    return access == Access::gather && far ? Access::wide_gather : access;
}

// Runs before check_a_access, so it judges A by the access that the plan asked for. A transposed B
// becomes an untransposed A in the view, which is contiguous and needs no offsets.
void check_c_access(Strategy& s, const Problem& problem) {
    if (!s.transpose_c) {
        s.c_access = Access::contiguous;
        return;
    }
    // There is one register of offsets, so C can be scattered only when A is not gathered.
    const bool scatters = s.isa == vecisa::avx512 && is_gather(s.c_access) &&
                          (is_transposed(problem.transb) || s.a_access == Access::shuffle);
    s.c_access = scatters ? widen_if_far(s.c_access, problem.ldc, s.vector_bytes) : Access::shuffle;
    // start_sums loads C straight into the columns of sums, which does not fit a C moved by rows.
    s.beta_ratio &= scatters;
}

void check_a_access(Strategy& s, const Problem& view) {
    if (!is_transposed(view.transa) && !s.dot_form) {
        s.a_access = Access::contiguous;
    } else if (view.m == 1 || s.dot_form) {
        s.a_access = Access::unit;
    } else if (s.isa == vecisa::avx) {
        // AVX has no gather instructions.
        s.a_access = Access::shuffle;
    } else if (s.a_access != Access::shuffle) {
        // A plan made for another layout may still say contiguous or unit here. A wide gather
        // stays wide.
        if (!is_gather(s.a_access)) s.a_access = Access::gather;
        s.a_access = widen_if_far(s.a_access, view.lda, s.vector_bytes);
    }
}

// With neither A nor B read, only C and beta matter. Clearing transpose_c means the caller must go
// back to the untransposed problem for its extents.
void reduce_to_scaling(Strategy& s) {
    s.transpose_c = s.dot_form = s.copy_a = s.fold_alpha = s.beta_ratio = false;
    s.preload_a = s.preload_b = s.a_double_buffer = false;
    s.c_access = Access::contiguous;
    s.a_access = Access::unit;
    s.m_unroll = s.n_unroll = s.k_unroll = 0;
    s.accumulator_sets = 1;
    s.broadcast_b = s.keep_beta = true;
}

void check_preloads(Strategy& s, const Problem& problem) {
    if (s.preload_a) s.a_double_buffer = false;
    // A block's A outlives the n loop only if the m loop is outside it, and the reverse holds for
    // B. fold_alpha comes after both, since it needs an operand that is still preloaded.
    s.preload_a &= s.loop_order[0] == Loop::m;
    s.preload_b &= s.loop_order[0] == Loop::n && !problem.element.is_complex;
    s.fold_alpha &=
        (s.preload_a || s.preload_b) && !special_scalar(problem.alpha) && problem.alpha.imag() == 0;
    s.beta_ratio &= problem.beta != 0.0;
}

/// No wider than the vectorised extent needs, but at least 16 bytes.
int64_t fitting_vector_length(const Strategy& s, const Problem& view) {
    const int64_t narrowest = 16 / view.element.bytes();
    const bool shuffled = s.a_access == Access::shuffle;
    if (shuffled && !s.copy_a) return std::max(s.shuffle_width, narrowest);

    int64_t extent = s.dot_form ? view.k : view.m;
    // Only a copied A gets here. With m = 3, k = 7 and depth 4, the remainder 3 needs a mask along
    // k, so the extent is 7 and the length 8, if the plan allows it.
    if (shuffled && is_ragged(view.k % s.shuffle_depth)) extent = std::max(view.m, view.k);
    int64_t length = std::max(next_pow2(extent), narrowest);
    // Offsets of 64 bits for floats take twice the room of the data.
    const bool wide = s.a_access == Access::wide_gather || s.c_access == Access::wide_gather;
    if (wide && view.element.is_float()) length = register_bytes(s.isa) / 8;
    return std::min(length, s.vector_length);
}

}  // namespace

void Strategy::sanity_check(const Problem& problem) {
    const Element element = problem.element;
    const int64_t widest = register_bytes(isa) / element.bytes();

    // add_C_block rejects a complex beta, so C must be scaled beforehand. A beta of 0 or 1 needs
    // no such pass.
    if (problem.beta.imag() != 0) separate_beta = true;
    if (problem.beta == 0.0 || problem.beta == 1.0) separate_beta = false;
    dot_form &= !element.is_complex;
    // A requested dot form wins over transposing C, even if the layout tests below then drop it.
    transpose_c &= !dot_form;
    check_c_access(*this, problem);

    Problem view = transpose_c ? transposed(problem) : problem;
    // The dot form needs both operands contiguous along k.
    dot_form &= is_transposed(view.transa) || (view.m == 1 && view.lda == 1);
    dot_form &= !is_transposed(view.transb) || (view.n == 1 && view.ldb == 1);
    if (dot_form) preload_a = preload_b = a_double_buffer = false;
    copy_a &= loop_order[0] == Loop::m && !dot_form;
    if (copy_a) preload_a = false;
    broadcast_b &= isa == vecisa::avx512;
    // Needs the final dot_form and view. The vector length, the load group and the preload checks'
    // successors all build on the access chosen here.
    check_a_access(*this, view);

    shuffle_width = std::min<int64_t>(shuffle_width < 3 && !element.is_float() ? 2 : 4, widest);
    shuffle_depth = std::min(next_pow2(shuffle_depth), widest);
    if (only_scales(problem)) {
        reduce_to_scaling(*this);
        view = problem;
    }
    check_preloads(*this, problem);

    vector_length = std::min(fitting_vector_length(*this, view), widest);
    vector_bytes = vector_length * element.bytes();
    accumulator_sets = std::min(problem.k, accumulator_sets);
    int64_t& vectorised_unroll = dot_form ? k_unroll : m_unroll;
    // A block holds whole vectors: 12 rows with vectors of 8 become 16. In the dot form
    // load_group() is 1, so the next rounding leaves this one intact.
    vectorised_unroll = round_up(vectorised_unroll, vector_length);
    k_unroll = round_up(k_unroll, load_group());
}

// Needs a nonzero vector_length. Two vectors of 4 rows, 3 columns and a 4 by 4 shuffle take 8 for
// A, 2 temporaries and 6 sums, 16 in all. Complex sums need more, which is why this is only a
// lower bound.
int64_t Strategy::min_regs(int64_t count) const {
    const int64_t vectors = std::max<int64_t>(1, m_unroll / vector_length);
    const int64_t columns = std::max<int64_t>(1, n_unroll);
    const int64_t loaded = shuffle_register_count();
    const int64_t a = vectors * (preload_a ? count : loaded * (a_double_buffer ? 2 : 1));
    const int64_t b = preload_b ? count * columns : 0;
    const int64_t temporaries = a_access != Access::shuffle ? 0 : loaded < 3 ? 1 : 2;
    return a + b + temporaries + vectors * columns * std::max<int64_t>(1, accumulator_sets);
}

bool Strategy::need_maskk(int64_t k) const {
    // With depth 4, a remainder of 1 or 2 columns loads without a mask, but 3 does not.
    return (a_access == Access::shuffle && is_ragged(k % shuffle_depth)) || (mask_m && dot_form);
}

bool Strategy::need_altsign(bool conj_a, bool conj_b) const {
    return isa == vecisa::avx512 || conj_a || conj_b;
}

// A depth of 8 with width 4 fills 4 registers; columns 4 to 7 are later rotated down within them.
int64_t Strategy::shuffle_register_count() const { return std::min(shuffle_width, load_group()); }

int64_t Strategy::load_group() const { return a_access == Access::shuffle ? shuffle_depth : 1; }

int64_t Strategy::max_alpha_beta_vl() const {
    // Alpha may be applied while A is loaded, across a whole group of columns, and a shuffled C is
    // handled in rows of shuffle_width.
    return std::max({vector_length, load_group(), c_access == Access::shuffle ? shuffle_width : 1});
}

int64_t Strategy::vector_count(int64_t rows) const {
    const int64_t rest = rows % m_unit();
    // For 13 rows and vectors of 8, the remaining 5 take one masked vector, 2 in all, or a 4 and a
    // 1, 3 in all.
    return rows / m_unit() + (mask_m ? rest > 0 : std::popcount<std::uint64_t>(rest));
}

}  // namespace zul::jit
