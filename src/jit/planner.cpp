// The planner: chooses a kernel's form and switches from its sizes. Every number here is a measured
// crossover, and none affects the result.
#include <algorithm>

#include "jit/strategy.h"
#include "support/split.h"

namespace zul::jit {
namespace {

using enum vecisa;

constexpr bool within(int64_t x, int64_t low, int64_t high) { return low <= x && x <= high; }

/// A problem as the thresholds see it: for a complex type, m and ldc count real parts.
struct Shape {
    // These mix units for a complex type: m and ldc are doubled while n and k still count
    // elements. A complex 3 by 5 product has m = 6 and n = 5, so m is compared with lanes() and an
    // element count with vl().
    int64_t m, n, k, ldc;
    vecisa isa;
    bool is_double, is_complex;

    /// Real parts in a register, and elements in it.
    int64_t lanes() const { return register_bytes(isa) / (is_double ? 8 : 4); }
    // For complex floats on AVX2, 32 bytes give 8 lanes but only 4 elements. For a real type the
    // two agree.
    int64_t vl() const { return lanes() / (is_complex ? 2 : 1); }
    bool ragged_m() const { return is_ragged(m % lanes()); }

    int64_t by_precision(int64_t for_float, int64_t for_double) const {
        return is_double ? for_double : for_float;
    }

    /// The index into tables of six: the three levels for floats, then for doubles.
    int row() const { return static_cast<int>(isa) + (is_double ? 3 : 0); }
};

// The order must match row(), because the switches and the tables of six below are both indexed by
// it.
enum Row { float_avx, float_avx2, float_avx512, double_avx, double_avx2, double_avx512 };

// ---- Masking the remainder of m ----------------------------------------------------------------
//
// A masked store that reaches into the next column of C stalls the load of that column, so a tight
// C needs more work than a padded one before the mask pays.

bool mask_short_padded(const Shape& shape) {
    // The caller guarantees m < lanes(), which is at most 16, so m can index a table of 16
    // directly.
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    // Exclusive bounds on n k by m, read for floats on AVX-512 only. For m = 9 the product must
    // exceed 14, and n must also be at least 2.
    constexpr int least_work[16] = {0, 0, 0, 10, 0, 12, 12, 8, 0, 14, 20, 9, 20, 10, 9, 6};
    switch (shape.row()) {
        case float_avx:
            return n * k > 7 && k > 1 && (!within(m, 5, 6) || (n > 2 && k > 2));
        case float_avx512:
            return n * k > least_work[m] && n > (m == 9 || m == 10 || m == 12 ? 1 : 0);
        case double_avx:
            return k > 2 && n > 1 && n * k > 10;
        case double_avx512:
            return n * k > 16 && (!within(m, 5, 6) || n > 1);
        default:
            // Both AVX2 rows end here, but m = 7 can only be a float, since a register of doubles
            // has 4 lanes.
            return m == 7 ? n * k > 8 : n > 1 && (k > 5 || (n > 6 && k > 2));
    }
}

// For m of at least one register. The bounds are exclusive, so an entry of 0 for k lets every
// positive k through, and doubles on AVX-512 need n of 4, or 3 once m passes 24.
bool mask_long_padded(const Shape& shape) {
    constexpr int least_n[6] = {3, 4, 3, 2, 4, 3};
    constexpr int least_k[6] = {4, 2, 0, 4, 4, 0};
    const int row = shape.row();
    return shape.n > (row == double_avx512 && shape.m > 24 ? 2 : least_n[row]) &&
           shape.k > least_k[row];
}

// The counterpart of mask_long_padded when C has no room for a whole store. Floats on AVX-512 must
// also exceed 22 for n k: n = 4 and k = 5 passes both tables but makes only 20.
bool mask_long_tight(const Shape& shape) {
    constexpr int least_n[6] = {3, 4, 3, 4, 2, 3};
    constexpr int least_k[6] = {4, 4, 2, 5, 4, 2};
    const int row = shape.row();
    if (row == float_avx512 && shape.n * shape.k <= 22) return false;
    return shape.n > least_n[row] &&
           shape.k > (row == float_avx2 && shape.n >= 24 ? 2 : least_k[row]);
}

// Looks up bounds on k and n by level and m, raises or replaces the one on k where n makes the
// table too coarse, and on AVX-512 also asks for a least amount of work. As in mask_short_padded,
// m must be below lanes() to stay inside the tables.
bool mask_short_tight(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    // By row, then by m.
    static constexpr int least_k[6][16] = {{0, 0, 0, 3, 0, 8, 8, 2},
                                           {0, 0, 0, 4, 0, 5, 4, 1},
                                           {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 2},
                                           {0, 0, 0, 7},
                                           {0, 0, 0, 5},
                                           {0, 0, 0, 0, 0, 2, 2}};
    static constexpr int least_n[6][16] = {
        {0, 0, 0, 0, 0, 3, 3}, {0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 3},
        {0, 0, 0, 2},          {0, 0, 0, 1},          {0, 0, 0, 0, 0, 3, 3}};
    // A positive entry bounds k n, and a negative one k + n.
    static constexpr int least_work[2][16] = {
        {0, 0, 0, 25, 0, 36, 36, -9, 0, 36, 36, -10, 36, -11, -10, -7},
        {0, 0, 0, 25, 0, 36, 36, 20}};

    const int row = shape.row();
    const int n_bound = least_n[row][m];
    int k_bound = least_k[row][m];
    // These cases replace the table's bound instead of adding to it, and only the bound on k
    // changes. For floats on AVX with m = 5, k must exceed 8 in general but 16 when n is 8 or
    // less.
    if (row == float_avx) {
        if (m == 3 && n < 4) k_bound = 11;
        if (within(m, 5, 6) && n <= 8) k_bound = 16;
        if (m == 7 && n > 64) k_bound = 4;
    } else if (row == float_avx2) {
        if (m <= 6 && n < 6) k_bound = 11;
        // The entry of least_n for m = 7 is 1, so k must exceed 8 here, in place of the table's 1.
        if (m == 7 && n < 8) k_bound = 9 - n_bound;
    } else if (row == double_avx && n < 6) {
        k_bound = 15;
    } else if (row == double_avx2 && n < 6) {
        k_bound = n < 4 ? 48 : 10;
    }
    if (k <= k_bound || n <= n_bound) return false;
    const int work = least_work[is_double][m];
    // Only AVX-512 has this third test. For floats, m = 9 has the entry 36, so n = 4 needs k of
    // 10, while m = 7 has -9, so k + n must reach 10. An entry of 0 sets no bound, as k + n > 0
    // holds for any real product.
    return isa != avx512 || (work > 0 ? k * n > work : k + n > -work);
}

// ---- What all forms start from -----------------------------------------------------------------

int64_t base_k_unroll(const Shape& shape) {
    // Each level has its own limit under which the result is 0: k up to 16 on AVX2, up to 64 on
    // AVX, and on AVX-512 up to 16 only if m exceeds a register and n is below 16. Beyond that,
    // larger steps go to floats on AVX2 and to smaller m on AVX.
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    if (isa == avx512) return k <= 16 && m > shape.lanes() && n < 16 ? 0 : 2;
    if (isa == avx2) return k <= 16 ? 0 : !is_double || (m >= 64 && k >= 64) ? 4 : 2;
    return k <= 64 ? 0 : m <= 12 * shape.lanes() ? 4 : 2;
}

// The fields that the forms then adjust. m_unroll counts elements, not real parts: complex floats
// on AVX2 start with 2 * 4 = 8. keep_mask is provisional here, and zul_blas_auto_gemm_strategy
// drops it when the final choice has no mask.
Strategy base_strategy(const Shape& shape) {
    const bool wide = shape.isa == avx512;
    return {.isa = shape.isa,
            .vector_length = shape.vl(),
            .vector_bytes = register_bytes(shape.isa),
            .m_unroll = (wide ? 3 : 2) * shape.vl(),
            .k_unroll = base_k_unroll(shape),
            .broadcast_b = wide,
            .keep_mask = wide,
            .fold_alpha = shape.k > shape.n};
}

// The common base of the plain, transposed, gathered and shuffled forms. It picks the block height
// and loop order first, then decides on a mask only if m leaves a ragged remainder; otherwise
// mask_m and beta_ratio stay as base_strategy left them.
Strategy notdot_strategy(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    Strategy s = base_strategy(shape);
    // A complex column counts twice because its sums take two sets of registers, as Pass::Sums
    // describes. On AVX2 the limit is therefore 6 real columns or 3 complex ones.
    if ((is_complex ? 2 * n : n) <= (isa == avx512 ? 14 : 6)) {
        s.m_unroll = 0;
        s.loop_order = n_outermost;
    } else if (isa == avx512 && k <= 6) {
        s.m_unroll = 4 * s.vector_length;
    }
    if (!shape.ragged_m()) return s;

    const bool is_short = m < shape.lanes();
    // C is padded if ldc has room for m rounded up to the next power of two, or to whole registers
    // once that is smaller. With 16 lanes, m = 5 needs ldc of 8 and m = 19 needs 32.
    if (ldc >= round_up(m, std::min(next_pow2(m), shape.lanes()))) {
        s.mask_m = is_short ? mask_short_padded(shape) : mask_long_padded(shape);
        s.beta_ratio = isa == avx2 && (n > 12 || m > 16);
    } else if (is_short) {
        // Here both switches stand or fall together: beta_ratio is set only where the mask is.
        s.beta_ratio = s.mask_m = mask_short_tight(shape);
    } else {
        s.mask_m = mask_long_tight(shape);
        s.beta_ratio = isa == avx2 && n > 12;
    }
    return s;
}

// ---- Choosing the form -------------------------------------------------------------------------

/// With only B transposed.
bool transposing_pays_for_b(const Shape& shape) {
    // Transposing the whole product makes n the length that fills vectors, which helps when the
    // rows leave a remainder and n is longer. For real doubles on AVX, m = 6, n = 10 and k = 8
    // qualifies: 6 is no multiple of 4, is below n, k and 2 * 4, and n reaches 8.
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    const int64_t rows = is_complex ? m / 2 : m;
    const int64_t vl = shape.vl();
    const bool roomy = k >= 48 && (isa == avx || shape.row() == double_avx2);
    constexpr int least_k[6] = {4, 8, 4, 8, 12, 12};
    return rows % vl != 0 && rows < n && rows < (roomy ? 4 : 2) * vl &&
           rows < (shape.row() == float_avx2 ? k + k / 2 : k) &&
           (n >= 2 * vl || k >= least_k[shape.row()]);
}

/// With both transposed, and m short of a register.
bool transposing_pays_for_short(const Shape& shape) {
    // The two rows taken first return at once, so what follows decides for floats at every level
    // and for doubles on AVX-512. The order of the tests on m matters too: m = 3 must be settled
    // before the ragged sizes.
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    if (shape.row() == double_avx2) return k >= 2 && (n >= 4 || m >= 3);
    if (shape.row() == double_avx) return m == 2 ? k >= 3 && n >= 5 && n != 8 : n >= 2 && k > 1;
    if (m <= 3) return k > 2 && n * k >= 64 && (n > 1 || (!is_double && isa != avx));
    if (is_ragged(m)) return n >= 4 && k >= 4 && n * k >= 32;
    return n > (isa == avx ? 6 : 4) && k >= 3 && n * k >= 128;
}

// Short m has its own rules. From one register up, floats on AVX refuse m equal to exactly one
// register, and the default case serves both types on AVX-512.
bool transposing_pays_for_both(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    const int64_t lanes = shape.lanes();
    const int64_t vl = shape.vl();
    if (m < lanes) return transposing_pays_for_short(shape);
    switch (shape.row()) {
        case float_avx:
            return m > lanes && (m >= 2 * lanes ? n > vl && k >= 48 : k >= 10);
        case double_avx:
            return k >= 10 && n != 5;
        case float_avx2:
            if (within(n, 4, 8)) return k >= 10;
            return within(m, 9, 11) ? k >= 12 : k >= 64 && m % lanes != 0;
        case double_avx2:
            return k >= 32 || (k >= 16 && lanes < m && m < 3 * lanes) || within(n, vl + 1, 2 * vl);
        default:
            return (k >= 10 && within(n, 4, vl) && m > lanes) || k >= 3 * vl;
    }
}

/// For a real type with only A transposed.
bool dot_form_pays(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    // A single row or column is decided here by length alone, and must not reach the limits on the
    // longer side below.
    if (m == 1) {
        if (isa == avx) return k >= 4 && (n >= 5 || k >= 8);
        return k >= (shape.row() == double_avx2 ? 8 : 32);
    }
    if (n == 1) {
        if (isa == avx) return m >= 8;
        if (shape.row() == double_avx2) return k >= 3 && (k >= 11 || m >= 6);
        return k >= 8 && (k >= 32 || m >= 6);
    }
    if (m == 8 && n >= 17 && k < shape.by_precision(64, 128)) return false;

    // A k that is no multiple of 8 is judged as the power of two below it, so its remainder earns
    // nothing. On AVX-512, k = 50 counts as 32 and needs both sides under 8, whereas k = 48 stays
    // 48 and allows sides up to 11.
    const int64_t p = k % 8 != 0 ? prev_pow2(k) : k;
    const int64_t side = std::max(m, n);
    if (isa == avx512) return side < (p == 16 ? 3 : p < 17 ? 0 : p / 4);
    if (isa == avx2) {
        if (p >= 32) return side < (p >= 48 ? p / 6 : 8);
        return (p == 8 || p >= 16) && m < 4 && n < 3;
    }
    if (is_double) return (k % 4 == 0 && k >= 16) || side < (k < 10 ? 0 : k / 4);
    // A multiple of 8 is favoured: k = 24 allows sides up to 11, but k = 25 counts as 16 and
    // allows only 1.
    return side < (k % 8 == 0 ? k / 2 : p == 16 ? 2 : p < 17 ? 0 : p / 4);
}

// False for plain AVX whatever the sizes, which is what lets gathered_strategy treat everything
// that is not AVX-512 as AVX2.
bool gathering_pays(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    if (isa == avx512) return m >= 8 && k < (is_complex ? 4 : 8) && n >= (m < 16 ? 10 : 6);
    return isa == avx2 && !(is_double && is_complex) && (m < 4 || m >= 8) && k < 4 &&
           (n > 6 || k == 3);
}

// Only reported to the caller; the strategy is chosen the same way whatever this returns. With
// both operands transposed beyond AVX each size has its own limit, and otherwise m times the
// larger of n and k is bounded, with m in real parts.
bool is_recommended(const Shape& shape, bool transa_t, bool transb_t) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    if (transa_t && transb_t && isa != avx) {
        const int64_t most_n = shape.by_precision(256, 128) * (isa == avx512 ? 2 : 1);
        return n <= most_n && k <= (isa == avx512 ? 512 : most_n) && m < 257;
    }
    const bool raised = transa_t && !transb_t && (isa == avx512 || shape.row() == float_avx);
    return m * std::max(n, k) <= (raised ? 16384 : shape.by_precision(8192, 4096));
}

// ---- The five forms ----------------------------------------------------------------------------

bool plain_preload_pays(const Shape& shape) {
    // Each level returns from its own branch. On AVX, once m fills 8 registers and k reaches 9, n
    // alone decides, and the rule for short k is not consulted.
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    const int64_t lanes = shape.lanes();
    if (isa == avx) {
        if (m >= 8 * lanes && k >= 9) return n >= 7;
        return k < 5 && m >= lanes && n > shape.by_precision(2, 4);
    }
    if (isa == avx2) return (k < 3 && n >= 8) || (k == 1 && is_double);
    if (!is_double) return m > 2;
    return (k > shape.vl() && m >= 16 && (n >= 17 || m <= 4 * lanes)) ||
           (m < 9 && k < 17 && n * k < 1025) || (within(m, 9, 16) && k <= 8 && n >= 16);
}

// The preload and the double buffer are switched on together, then the preload alone is withdrawn
// for some doubles on AVX-512. The double buffer stays on in that case.
Strategy plain_strategy(const Shape& shape) {
    const int64_t m = shape.m;
    Strategy s = notdot_strategy(shape);
    s.preload_a = s.a_double_buffer = plain_preload_pays(shape);
    if (shape.row() == double_avx512 && shape.k >= 9 && m >= 11 && m != 12) s.preload_a = false;
    return s;
}

// Plans the product with m and n exchanged, on its own copy of the shape, and marks C as
// transposed. Where n is outermost it turns on the double buffer instead of the preload, because
// notdot_strategy pairs that order with an m_unroll of 0, for which the final adjustments clear
// preload_a.
Strategy transposed_strategy(Shape shape, bool transa_t) {
    std::swap(shape.m, shape.n);
    Strategy s = plain_strategy(shape);
    s.transpose_c = true;
    s.c_access = Access::shuffle;
    // After the exchange shape.m is the caller's n, which counts elements even for a complex type,
    // so the remainder is taken by vector_length.
    if (transa_t && is_ragged(shape.m % s.vector_length)) s.mask_m = true;
    (s.loop_order == n_outermost ? s.a_double_buffer : s.preload_a) = true;
    return s;
}

// Here the vectors run along k, so m_unroll counts single rows and the remainder that mask_m
// covers is that of k. Only real types get this far, which makes lanes and elements the same.
Strategy dot_strategy(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    Strategy s = base_strategy(shape);
    if (isa == avx512) {
        s.m_unroll = m >= 7 && n > 4 ? 4 : 0;
    } else if (isa == avx2) {
        // For m of 7 on AVX2 this gives 0 up to n = 6, then 3 for n of 7 and 8, 2 up to 12 and 3
        // beyond.
        s.m_unroll = m < 6 ? 3 : n > 12 ? (m == 6 ? 2 : 3) : n <= 6 ? 0 : n <= 8 ? 3 : 2;
    } else {
        s.m_unroll = n > 6 || m < 4 ? 2 : 0;
    }
    // An m_unroll of 0 goes with n outermost, except on AVX-512 with m below 7, where the order is
    // left alone unless the next test changes it.
    if (s.m_unroll == 0 && !(isa == avx512 && m < 7)) s.loop_order = n_outermost;
    if (n > m && m >= 8) s.loop_order = n_outermost;

    s.k_unroll = 4 * s.vector_length;
    if (is_ragged(k % shape.lanes())) {
        if (isa == avx512) {
            s.mask_m = n >= 3 || (n == 2 && m >= 16);
        } else if (isa == avx2) {
            s.mask_m = k <= s.k_unroll && n > m;
        } else {
            s.mask_m = k < 33 && (n != 6 || m < 17) && (is_double ? m >= 5 && n >= 5 : n >= 3);
        }
    }
    s.dot_form = true;
    // A transposed A keeps each row of op(A) contiguous in column-major storage, so steps along k
    // read neighbouring elements.
    s.a_access = Access::unit;
    return s;
}

/// Only the two levels that have gathers come here.
Strategy gathered_strategy(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    const int64_t lanes = shape.lanes();
    const int64_t vl = shape.vl();
    // Starts from the general choice, then replaces the block height and, for a ragged m on
    // AVX-512 or any double on AVX2, the mask.
    Strategy s = notdot_strategy(shape);
    bool preload = false;
    bool copy = false;
    if (isa == avx512) {
        s.m_unroll = m < 4 * lanes ? 3 * vl : k <= 16 ? 0 : shape.by_precision(4, 1) * vl;
        if (shape.ragged_m()) s.mask_m = m > lanes && n > shape.by_precision(10, 4);
        if (is_double) {
            copy = m < 6 && k >= (within(m, 2, 3) ? 8 : 2);
            preload = (n >= (is_complex ? 8 : 16) && m >= 6) || k > 16;
        } else {
            copy = n >= 16 && std::max(m, k) >= 16;
            preload =
                n >= (m < 11 ? 16 : 10) / (is_complex ? 2 : 1) && m >= 8 && (m < 16 || is_complex);
        }
    } else {
        s.m_unroll = shape.by_precision(2, 3) * vl;
        copy = m >= 5 && (m >= 2 * lanes || n >= 2 * vl);
        if (is_double) {
            s.mask_m = false;
            preload = m < 5 && n >= 16 && k < 5;
        } else {
            preload = ((m <= 2 || m == 4) && n >= 24 && k <= 4) || (k == 1 && m < 17 && n <= 16);
        }
    }
    s.preload_a = s.a_double_buffer = preload;
    // The preload wins if both would pay, so this form asks for one or the other.
    s.copy_a = copy && !preload;
    s.a_access = Access::gather;
    if (s.m_unroll != 0) s.loop_order = m_outermost;
    return s;
}

// The argument planned is the answer from notdot_strategy. It can only be narrowed, except for m =
// 7 beyond AVX, which is decided afresh: on AVX-512, n = 5 needs k of 10 and n = 6 needs 5.
bool shuffled_mask_pays(const Shape& shape, bool planned) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    if (isa == avx) return planned && m <= shape.by_precision(32, 64);
    if (isa == avx2) return m == 7 ? n < 24 && k > 2 : planned && m <= shape.by_precision(48, 24);
    return m == 7 ? n > 4 && (n - 4) * k >= 10 : planned && (n > 6 || m < 48);
}

bool shuffled_copy_pays(const Shape& shape, bool masked) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    switch (shape.row()) {
        case float_avx:
            return m >= 8 && n >= 7;
        case double_avx:
            return m >= 5 && n >= 7 && (k >= 3 || n >= 56);
        case float_avx2:
            return n >= (within(m, 4, 6) ? 10 : k < 3 ? 6 : 4) && !(m == 7 && masked && k < 32);
        case double_avx2:
            return n >= (m == 2 || m == 4 || m == 7 ? 10 : 6);
        case float_avx512:
            return (m >= 17 && n >= 4 && (n >= 6 || k < 25)) || (n >= 12 && m >= 8 && m != 11);
        default:
            return n >= 8 && m >= 8;
    }
}

// Small n and small m are judged separately on AVX. A bound of -1 rejects every k, and 0 is tested
// first because it means no bound rather than k <= 0. For floats m = 7 allows k up to 16.
bool shuffled_preload_pays(const Shape& shape) {
    const auto [m, n, k, ldc, isa, is_double, is_complex] = shape;
    if (isa == avx512) {
        if ((m <= 2 || m == 4) && k < 33 && n < shape.by_precision(24, 48)) return true;
        if (is_double) return within(n, 8, 15) && k >= 2;
        return (n >= 4 && k < 24 && m >= 32) || (within(n, 6, 15) && m >= 17);
    }
    if (isa == avx2) return m >= 8 && (is_double ? k <= 5 && n <= 5 && n != 2 : within(n, 5, 6));
    if (within(n, 3, 4)) return (m > 6 || k > 4) && !(is_double && within(k, 5, 9) && m >= 9);
    if (n < 7 || m >= 9) return false;
    // By m: -1 for never, 0 for always.
    constexpr int most_k[2][9] = {{-1, -1, 8, 64, 8, 64, 64, 16, -1},
                                  {-1, -1, 8, 64, 8, 32, 32, 32, 0}};
    return most_k[is_double][m] == 0 || k <= most_k[is_double][m];
}

Strategy shuffled_strategy(const Shape& shape) {
    Strategy s = notdot_strategy(shape);
    // The mask must be settled before the copy, because for floats on AVX2 with m = 7 and k below
    // 32 a mask rules the copy out.
    if (shape.ragged_m()) s.mask_m = shuffled_mask_pays(shape, s.mask_m);
    s.copy_a = shuffled_copy_pays(shape, s.mask_m);
    s.preload_a = s.a_double_buffer = shuffled_preload_pays(shape);
    s.a_access = Access::shuffle;
    if (s.m_unroll != 0) s.loop_order = m_outermost;
    return s;
}

// The order sets the priority. Transposing the product is tried first, and a transposed B for
// which it does not pay falls through to the forms below. A transposed A then tries dot products,
// gathers and last shuffles, which have no condition. Untuned complex kernels skip the gathers.
Strategy choose_strategy(const Shape& shape, bool transa_t, bool transb_t, bool tuned) {
    if (transb_t && (transa_t ? transposing_pays_for_both(shape) : transposing_pays_for_b(shape))) {
        return transposed_strategy(shape, transa_t);
    }
    if (!transa_t) return plain_strategy(shape);
    if (!transb_t && !shape.is_complex && dot_form_pays(shape)) return dot_strategy(shape);
    if ((tuned || !shape.is_complex) && gathering_pays(shape)) return gathered_strategy(shape);
    return shuffled_strategy(shape);
}

}  // namespace

// Measures the problem as a Shape, lets choose_strategy pick one form, and then reconciles the
// switches that the forms set independently. The adjustments depend on their order, since later
// ones read what earlier ones cleared or set.
Strategy zul_blas_auto_gemm_strategy(const Problem& problem, vecisa isa, bool tuned,
                                     bool& recommended) {
    const Element element = problem.element;
    const Shape shape{.m = problem.m * element.parts(),
                      .n = problem.n,
                      .k = problem.k,
                      .ldc = problem.ldc * element.parts(),
                      .isa = isa,
                      .is_double = element.is_double,
                      .is_complex = element.is_complex};
    const bool transa_t = is_transposed(problem.transa);
    const bool transb_t = is_transposed(problem.transb);
    recommended = is_recommended(shape, transa_t, transb_t);

    Strategy s = choose_strategy(shape, transa_t, transb_t, tuned);
    s.keep_mask &= s.mask_m;
    // The mask covers rows loaded from A only in the forms that vectorize along m. Dot products
    // mask along k, and a transposed product is exempt.
    const bool masks_a = s.mask_m && !s.dot_form && !s.transpose_c;
    // Clears only preload_a; a_double_buffer keeps its value. Gathered forms keep their preload
    // even with a mask or an m_unroll of 0.
    if (!is_gather(s.a_access) && (masks_a || s.m_unroll == 0)) s.preload_a = false;
    if (!tuned) {
        // An m_unroll of 0 is left at 0, and every other height becomes one vector.
        if (s.m_unroll > 0) s.m_unroll = s.vector_length;
        if (element.is_complex) {
            s.separate_beta = true;
            // The comparison relies on the order of the Access values, so a new one must be placed
            // with this test in mind.
            s.copy_a |= s.a_access >= Access::gather;
        }
        if (!s.copy_a) s.shuffle_depth = 2;
    }
    // Has to come last: the preload may have been cleared above and the copy switched on just
    // before. It overrides n_outermost from any form.
    if (s.preload_a || s.copy_a) s.loop_order = m_outermost;
    return s;
}

}  // namespace zul::jit
