// The kernels of compact storage: zul_blas_x?{gemm,trsm,gepack,geunpack}_compact.
#include "core/kernel_list.h"
#include "dense/lanes.h"
#include "platform/kernels/blas_extensions.h"
#include "support/split.h"

namespace zul::platform {
namespace {

using compact::Layout;
using compact::Slots;

/// Reads slots of matrices X as X, X^T or either's conjugate.
template <Value T, int W, int C>
class Operand {
public:
    using Element = typename Slots<const T, W, C>::Element;

    /// The result has `rows` and `cols`.
    Operand(const real_t<T>* data, int layout, bool transposed, bool conjugated, int64_t rows,
            int64_t cols, int64_t ld)
        : slots_(data, transposed ? Layout(layout, cols, rows, ld).transposed()
                                  : Layout(layout, rows, cols, ld)),
          conjugated_(conjugated) {}

    // Any op but none reads the transpose, and only conj_trans conjugates as well. rows and cols
    // describe op(X), not the storage: for a transposed operand of 2 by 3 the Layout is built for
    // the stored 3 by 2 matrix and then turned, so that (i, j) finds the stored (j, i).
    Operand(const real_t<T>* data, int layout, Op op, int64_t rows, int64_t cols, int64_t ld)
        : Operand(data, layout, op != Op::none, op == Op::conj_trans, rows, cols, ld) {}

    Element operator()(int64_t slot, int64_t i, int64_t j) const {
        Element element = slots_(slot, i, j);
        // Only the loaded copy is negated, so the caller's matrix stays as it is.
        if constexpr (Complex<T>) {
            if (conjugated_) element.im = -element.im;
        }
        return element;
    }

private:
    Slots<const T, W, C> slots_;
    bool conjugated_;
};

// Computes alpha op(A) op(B) + beta C for one slot at a time. A slot holds C lanes and each lane
// belongs to a different matrix, so one pass over the indices yields C independent products.
template <Value T, int W, int C>
struct Product {
    using Element = compact::Lanes<T, C>;
    // gemm() sets this to 0 when alpha is 0. The sums in update() then stay zero and neither a nor
    // b is read, which leaves beta C.
    int64_t k;
    T alpha, beta;
    Operand<T, W, C> a, b;
    Slots<T, W, C> c;

    /// Rows consecutive elements of a column of C, summed in registers.
    template <int Rows>
    void update(int64_t slot, int64_t first_row, int64_t j) const {
        Element sums[Rows] = {};
        for (int64_t p = 0; p < k; ++p) {
            // One element of B serves the whole block of rows, so it is loaded once for each p.
            const Element factor = b(slot, p, j);
#pragma GCC unroll 4
            for (int i = 0; i < Rows; ++i) sums[i] += a(slot, first_row + i, p) * factor;
        }
#pragma GCC unroll 4
        for (int i = 0; i < Rows; ++i) {
            Element value = Element::all(alpha) * sums[i];
            // With beta 0 the old C is not read, so a NaN or an unset value in it cannot reach the
            // result.
            if (beta != T(0)) value += Element::all(beta) * c(slot, first_row + i, j);
            c.store(slot, first_row + i, j, value);
        }
    }

    /// All of C for an order known here, each sum in update()'s order. The compiler may fuse
    /// other multiplies and adds than there, so the last bits can differ from update()'s.
    template <int Order>
    void small(int64_t slot) const {
        // A is read once here and not again for each column of C. At order 4 that is 16 loads
        // where update() would make 64.
        Element held[Order][Order];
#pragma GCC unroll 16
        for (int p = 0; p < Order; ++p) {
#pragma GCC unroll 16
            for (int i = 0; i < Order; ++i) held[i][p] = a(slot, i, p);
        }
#pragma GCC unroll 16
        for (int j = 0; j < Order; ++j) {
            Element sums[Order] = {};
#pragma GCC unroll 16
            for (int p = 0; p < Order; ++p) {
                const Element factor = b(slot, p, j);
#pragma GCC unroll 16
                for (int i = 0; i < Order; ++i) sums[i] += held[i][p] * factor;
            }
#pragma GCC unroll 16
            for (int i = 0; i < Order; ++i) {
                Element value = Element::all(alpha) * sums[i];
                if (beta != T(0)) value += Element::all(beta) * c(slot, i, j);
                c.store(slot, i, j, value);
            }
        }
    }
};

/// Bytes is the width of the processor's vectors.
template <Value T, int Bytes>
void gemm(ZUL_GEMM_COMPACT_PARAMS(real_t<T>, T)) {
    // The format is known only at run time. The lambda is instantiated for the width W it selects,
    // so that the lane counts below are constants.
    compact::with_width<T>(format, [&]<int W>() {
        // A pack of W matrices is worked through in W / C slots of C lanes each, with C chosen to
        // suit vectors of Bytes bytes.
        constexpr int C = compact::slot_lanes<T, W>(Bytes);
        const Product<T, W, C> product{alpha == T(0) ? 0 : k,
                                       alpha,
                                       beta,
                                       {a, layout, compact::to_op(transa), m, k, lda},
                                       {b, layout, compact::to_op(transb), k, n, ldb},
                                       {c, Layout(layout, m, n, ldc)}};
        // Complex elements carry two parts, so half as many rows are summed at once.
        constexpr int block = Real<T> ? 4 : 2;
        // Whole packs times slots in a pack: 32 matrices with W = 16 and C = 8 make 32 / 16 * (16
        // / 8) = 4 slots.
        const int64_t slots = count / W * (W / C);
        // The most common order, with every loop unrolled: A stays in registers for all of C.
        if (m == 4 && n == 4 && product.k == 4) {
            for (int64_t slot = 0; slot < slots; ++slot) product.template small<4>(slot);
            return;
        }
        for (int64_t slot = 0; slot < slots; ++slot) {
            for (int64_t j = 0; j < n; ++j) {
                int64_t i = 0;
                // Full blocks come first, then single rows. With m = 7 and a block of 4, rows 0 to
                // 3 go together and rows 4, 5 and 6 one by one.
                for (; i + block <= m; i += block) product.template update<block>(slot, i, j);
                for (; i < m; ++i) product.template update<1>(slot, i, j);
            }
        }
    });
}

/// Solves M X = alpha B by substitution. From the right, that is op(A)^T X^T = alpha B^T.
template <Value T, int Bytes>
void trsm(ZUL_TRSM_COMPACT_PARAMS(real_t<T>, T)) {
    const bool left = compact::to_side(side) == Side::left;
    const Op op = compact::to_op(transa);
    // From the left M is op(A), so it is transposed when op is. From the right M is op(A)^T, which
    // reverses the choice: op none needs A^T, while conj_trans needs A itself, conjugated but not
    // transposed.
    const bool transposed = (op != Op::none) == left;
    // Substitution runs forward when M is lower triangular, that is for a stored lower triangle
    // read as it is or an upper one read transposed.
    const bool forward = (compact::to_uplo(uplo) == Uplo::lower) != transposed;
    const bool unit = compact::to_diag(diag) == Diag::unit;
    const int64_t order = left ? m : n;
    // The number of right-hand sides: the columns of B from the left, its rows from the right.
    const int64_t vectors = left ? n : m;
    const Layout stored(layout, m, n, ldb);

    compact::with_width<T>(format, [&]<int W>() {
        constexpr int C = compact::slot_lanes<T, W>(Bytes);
        using Element = compact::Lanes<T, C>;
        const Operand<T, W, C> matrix(a, layout, transposed, op == Op::conj_trans, order, order,
                                      lda);
        // From the right B is seen through its transposed layout, so the loops below need to
        // handle only the left-hand form.
        const Slots<T, W, C> x(b, left ? stored : stored.transposed());
        for (int64_t slot = 0; slot < count / W * (W / C); ++slot) {
            for (int64_t step = 0; step < order; ++step) {
                const int64_t i = forward ? step : order - 1 - step;
                // With alpha 0 the solution is zero, and it is stored without reading A or B.
                if (alpha == T(0)) {
                    for (int64_t j = 0; j < vectors; ++j) x.store(slot, i, j, Element{});
                    continue;
                }
                // The unknowns already found. At order 4 and step 1, forward has i = 1 and uses
                // row 0, while backward has i = 2 and uses row 3.
                const Slice solved = forward ? Slice{0, i} : Slice{i + 1, order};
                // The reciprocal is formed once for the row and reused for every right-hand side.
                // A unit diagonal is never read, so its stored values do not matter.
                Element inverse = Element::all(1);
                if (!unit) inverse = inverse / matrix(slot, i, i);
                for (int64_t j = 0; j < vectors; ++j) {
                    // Row i still holds B here, since a row is overwritten only in its own step.
                    // That is why alpha is applied exactly once to each element.
                    Element rest = Element::all(alpha) * x(slot, i, j);
                    for (int64_t p = solved.begin; p < solved.end; ++p) {
                        rest -= matrix(slot, i, p) * x(slot, p, j);
                    }
                    x.store(slot, i, j, rest * inverse);
                }
            }
        }
    });
}

/// The portable kernel works in 16-byte vectors, the others in those of AVX2 and AVX-512.
template <class K, typename K::Signature* Narrow, typename K::Signature* Avx2,
          typename K::Signature* Avx512>
KernelEntry by_width() {
    return provide<K>(Narrow, Widened<Avx2>::avx2, Widened<Avx512>::avx512);
}

/// Calls visit(matrix, i, j, the offset of the real part in the packs) for every lane of every
/// element. i runs along the leading dimension, whichever the layout.
template <Value T>
void for_each_lane(int layout, int64_t rows, int64_t cols, int64_t ldap, int64_t width,
                   int64_t count, auto visit) {
    // After the swap a row-major matrix is walked as the column-major matrix with the same memory,
    // so i + j * lda in the callers is right for both layouts.
    if (layout == compact::row_major) std::swap(rows, cols);
    const Layout packs(compact::col_major, rows, cols, ldap);
    // An element takes width reals, or 2 * width when complex, with all real parts before the
    // imaginary ones. For complex values of width 4, matrix 6 is lane 2 of pack 1, and element 3
    // has its real part at 3 * 8 + 2 = 26 and its imaginary part at 30.
    const int64_t element_size = width * (Complex<T> ? 2 : 1);
    for (int64_t matrix = 0; matrix < count; ++matrix) {
        const int64_t pack = matrix / width;
        const int64_t lane = matrix % width;
        for (int64_t j = 0; j < cols; ++j) {
            for (int64_t i = 0; i < rows; ++i) {
                visit(matrix, i, j, packs.element(pack, i, j) * element_size + lane);
            }
        }
    }
}

template <Value T>
void gepack(ZUL_GEPACK_COMPACT_PARAMS(T, real_t<T>)) {
    const int width = compact::pack_width<T>(format);
    for_each_lane<T>(layout, rows, cols, ldap, width, compact::whole_packs<T>(format, count),
                     [&](int64_t matrix, int64_t i, int64_t j, int64_t offset) {
                         // Lanes beyond count are filled with the identity, so a triangular solve
                         // over the whole pack divides by 1 there. The test comes first because a
                         // has no pointer for those lanes.
                         const T value = matrix < count ? a[matrix][i + j * lda] : T(i == j);
                         ap[offset] = std::real(value);
                         if (Complex<T>) ap[offset + width] = std::imag(value);
                     });
}

template <Value T>
void geunpack(ZUL_GEUNPACK_COMPACT_PARAMS(T, real_t<T>)) {
    const int width = compact::pack_width<T>(format);
    // Passes count itself and not the rounded number of matrices, so padding lanes are never
    // written back.
    for_each_lane<T>(layout, rows, cols, ldap, width, count,
                     [&](int64_t matrix, int64_t i, int64_t j, int64_t offset) {
                         T& value = a[matrix][i + j * lda];
                         // Assigning a real number clears the imaginary part, so that part has to
                         // be set afterwards.
                         value = ap[offset];
                         if constexpr (Complex<T>) value.imag(ap[offset + width]);
                     });
}

// Products and solves come in three vector widths, while packing and unpacking have one version
// each.
#define ZUL_ROWS(t, T)                                                               \
    by_width<kernel::xgemm_compact<T>, gemm<T, 16>, gemm<T, 32>, gemm<T, 64>>(),     \
        by_width<kernel::xtrsm_compact<T>, trsm<T, 16>, trsm<T, 32>, trsm<T, 64>>(), \
        provide<kernel::xgepack_compact<T>>(gepack<T>),                              \
        provide<kernel::xgeunpack_compact<T>>(geunpack<T>),
const KernelList kernels{ZUL_FOR_EACH_VALUE(ZUL_ROWS)};

}  // namespace
}  // namespace zul::platform
