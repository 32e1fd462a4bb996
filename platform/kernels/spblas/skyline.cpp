// The skyline products and solve: zul_spblas_[lp64_]?sky{mmgk,mmsk,mmkk,svk}.
//
// The profiles are always read as the rows of a lower triangle. An upper triangle, which is stored
// by columns, is the transpose of that.
#include "kernels/spblas/family.h"
#include "kernels/spblas/rows.h"

namespace zul::platform::spblas {
namespace {

// Multiplies by skyline matrices and solves with them through one row walk. Profiles yields row i
// as a run of consecutive columns that ends on the diagonal, so columns follow from positions and
// need no index array. variant_of turns the callers' flags into a variant of that stored lower
// triangle. The three products pass it to add_product, which adds to c without scaling it first,
// and solve passes it to the row substitution.
template <Value T, Index I>
struct Profiles {
    const T* val;
    const I* pointers;

    void visit(int64_t i, auto f) const {
        // Subtracting pointers[0] lets the pointers count from any base.
        const int64_t begin = pointers[i] - pointers[0], end = pointers[i + 1] - pointers[0];
        // The last entry is on the diagonal: for i = 4 and three entries the columns are 2, 3 and
        // 4.
        for (int64_t p = begin; p < end; ++p) f(i + 1 - (end - p), val[p]);
    }
};

// An upper triangle is the transpose of what is stored, so transposing it cancels out: notrans 0
// with lower 0 gives transposed = false, and notrans 1 with lower 0 gives true.
Variant variant_of(Structure structure, bool notrans, bool lower, bool nonunit, int64_t flags) {
    return {.structure = structure,
            .transposed = notrans != lower,
            .conjugated = (flags & names::sky_conjugate) != 0,
            .lower = true,
            .unit = !nonunit};
}

template <Value T, Index I>
[[gnu::noinline]] void add_product(Variant v, int64_t dim, int64_t n, ZUL_SKY_MM_ARGS) {
    const Reading<T> reading(v, *alpha);
    Operands<T>{b, *ldb, c, *ldc, false, {0, n}}.for_each_column_panel([&](auto x, auto y) {
        add_rows_to_panel(Profiles<T, I>{val, pointers}, {0, dim}, reading, x, y);
    });
}

template <Value T, Index I>
void triangular(const I* notrans, const I* flags, const I* dim, const I* n, const I* lower,
                const I* nonunit, ZUL_SKY_MM_ARGS) {
    add_product(variant_of(Structure::triangular, *notrans, *lower, *nonunit, *flags), *dim, *n,
                alpha, val, pointers, b, ldb, c, ldc);
}

template <Value T, Index I>
void symmetric(const I* flags, const I* dim, const I* n, const I* nonunit, ZUL_SKY_MM_ARGS) {
    const Structure s = *flags & names::sky_hermitian ? Structure::hermitian : Structure::symmetric;
    // The triangle matters in the Hermitian case, where it decides which of the two shares is
    // conjugated.
    add_product(variant_of(s, true, !(*flags & names::sky_upper), *nonunit, *flags), *dim, *n,
                alpha, val, pointers, b, ldb, c, ldc);
}

template <Value T, Index I>
void antisymmetric(const I* notrans, const I* flags, const I* dim, const I* n, const I* lower,
                   ZUL_SKY_MM_ARGS) {
    // The true for nonunit has no effect, as Reading switches the diagonal off for this structure.
    add_product(variant_of(Structure::antisymmetric, *notrans, *lower, true, *flags), *dim, *n,
                alpha, val, pointers, b, ldb, c, ldc);
}

template <Value T, Index I>
void solve(const I* notrans, const I* flags, const I* lower, const I* nonunit, const I* m,
           const T* val, const I* pointers, T* y) {
    // y holds the right-hand side and is overwritten by the solution. If nonunit is set, each row
    // must contain its diagonal entry, because the pivot starts at 0 and becomes the divisor.
    solve_panel<T>(Profiles<T, I>{val, pointers}, *m,
                   variant_of(Structure::triangular, *notrans, *lower, *nonunit, *flags),
                   Panel<T, 1, false>{y, *m});
}

template <class T, class I>
struct Kernels {
    KernelList<4> list{provide<names::skymmgk<T, I>>(triangular<T, I>),
                       provide<names::skymmsk<T, I>>(symmetric<T, I>),
                       provide<names::skymmkk<T, I>>(antisymmetric<T, I>),
                       provide<names::skysvk<T, I>>(solve<T, I>)};
};
const ForAllForms<Kernels> kernels;

}  // namespace
}  // namespace zul::platform::spblas
