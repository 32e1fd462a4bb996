// The solve kernels of the supernodal solve driver: the forward, diagonal and backward steps of one
// right-hand side, in place and in the factor's order, for every kind of factor and storage.
//
// A kernel's name is its build's prefix, `blkslv_`, the schedule, the storage and the kind:
//
//     zul_ksv_[lp64_][sp_]blkslv_{ll,tl}_[bsr_,vbsr_]{posdef,undef_di,undef_bk,unsym_n,unsym_t}_real
//     zul_ksv_[lp64_][sp_]blkslv_ll_[bsr_,vbsr_]<complex kind>_cmplx
//
// `ll` sweeps a range of supernodes as one task; `tl` runs one parallel loop a level of the static
// tree, each leaf with a copy of its own for the rows beyond its subtree. Integers come by value.
// A kernel solves only the first column of `rhs_vector`, and writes `error_word` only on failure.
#pragma once

#include "platform/solver/builds.h"
#include "platform/solver/solve_form.h"

// clang-format off

/// The factor as every kernel takes it. `backward_permutation` is the column record of LU.
#define ZUL_KSV_SOLVE_KERNEL_FACTOR                                                               \
    const I* supernode_first_column, const int64_t* supernode_row_pointer,                        \
    const I* supernode_row_indices, const int64_t* factor_column_pointer,                         \
    const T* factor_l_values, const int64_t* factor_u_column_pointer, const T* factor_u_values,   \
    const I* supernode_pivots, const I* backward_permutation, T* rhs_vector

/// Word 1 of `supernode_marks` holds the partial_solve_mode on entry: 3 widens the forward sweep
/// to all supernodes, and 2 the backward one.
#define ZUL_KSV_RANGE_KERNEL_PARAMETERS                                                           \
    /*  1 */ I rhs_length, I part_count, I rhs_count, I scratch_length, I supernode_count,        \
    /*  6 */ I first_supernode, I last_supernode, ZUL_KSV_SOLVE_KERNEL_FACTOR,                    \
    /* 18 */ I* supernode_marks, I solve_step, I forward_includes_diagonal, I* error_word

/// Word 0 of `supernode_marks` holds the single_task_flag on entry. The table by leaf and level
/// begins at tree_level_table_start in `tree_distribution`.
#define ZUL_KSV_TREE_KERNEL_PARAMETERS                                                            \
    /*  1 */ I rhs_length, I part_count, I rhs_count, I scratch_length, I supernode_count,        \
    /*  6 */ ZUL_KSV_SOLVE_KERNEL_FACTOR,                                                         \
    /* 16 */ I tree_part_count, const I* tree_distribution, I* supernode_marks, I solve_step,     \
    /* 20 */ I* error_word

// clang-format on

namespace zul::solver {

template <class T, class I, class... Tail>
using RangeKernel = void(ZUL_KSV_RANGE_KERNEL_PARAMETERS, Tail...);
template <class T, class I, class... Tail>
using TreeKernel = void(ZUL_KSV_TREE_KERNEL_PARAMETERS, Tail...);

template <class T, class I>
using ll_kernel = RangeKernel<T, I>;
template <class T, class I>
using ll_bsr_kernel = RangeKernel<T, I, I>;
template <class T, class I>
using ll_vbsr_kernel = RangeKernel<T, I, const int64_t*, const int64_t*, const int64_t*>;
template <class T, class I>
using tl_kernel = TreeKernel<T, I>;
template <class T, class I>
using tl_bsr_kernel = TreeKernel<T, I, I>;
template <class T, class I>
using tl_vbsr_kernel = TreeKernel<T, I, const int64_t*, const int64_t*, const int64_t*>;

/// The kinds of a real factor, and of a complex one. In a complex name `undef` means Hermitian
/// and `sym` complex symmetric; `_t` and `_ct` solve with A^T and A^H.
// clang-format off
#define ZUL_KSV_REAL_SOLVE_KINDS(X) X(posdef) X(undef_di) X(undef_bk) X(unsym_n) X(unsym_t)
#define ZUL_KSV_COMPLEX_SOLVE_KINDS(X)                                                         \
    X(posdef_n) X(posdef_t) X(unsym_n) X(unsym_t) X(unsym_ct) X(undef_di_n) X(undef_di_t)      \
    X(sym_di_n) X(sym_di_ct) X(undef_bk_n) X(undef_bk_t) X(sym_bk_n) X(sym_bk_ct)
// clang-format on

#define ZUL_KSV_KIND_ENUMERATOR(kind) kind,
enum class RealSolveKind : int { ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_KIND_ENUMERATOR) };
enum class ComplexSolveKind : int { ZUL_KSV_COMPLEX_SOLVE_KINDS(ZUL_KSV_KIND_ENUMERATOR) };
#undef ZUL_KSV_KIND_ENUMERATOR

inline constexpr int real_solve_kind_count = 5;
inline constexpr int complex_solve_kind_count = 13;

/// The kernel for a form, as an index into SolveKernels. A conjugated complex form takes the kind
/// that conjugates the vector around its unconjugated twin.
constexpr int solve_kind_of(SolveForm form, bool complex) {
    const bool conjugated = complex && form.conjugate_below;
    if (!complex) {
        using enum RealSolveKind;
        switch (form.kind) {
            case FactorKind::cholesky:
                return int(posdef);
            case FactorKind::ldl_diagonal:
                return int(undef_di);
            case FactorKind::ldl_bunch_kaufman:
                return int(undef_bk);
            case FactorKind::lu:
                return int(form.transposed ? unsym_t : unsym_n);
        }
    }
    using enum ComplexSolveKind;
    switch (form.kind) {
        case FactorKind::cholesky:
            return int(conjugated ? posdef_t : posdef_n);
        case FactorKind::ldl_diagonal:
            return int(form.hermitian ? (conjugated ? undef_di_t : undef_di_n)
                                      : (conjugated ? sym_di_ct : sym_di_n));
        case FactorKind::ldl_bunch_kaufman:
            return int(form.hermitian ? (conjugated ? undef_bk_t : undef_bk_n)
                                      : (conjugated ? sym_bk_ct : sym_bk_n));
        case FactorKind::lu:
            return int(conjugated ? unsym_ct : form.transposed ? unsym_t : unsym_n);
    }
    return 0;
}

}  // namespace zul::solver

namespace zul::solver::ksv {

#define ZUL_KSV_DECLARE_REAL_SOLVE_KERNELS(kind)                                 \
    ZUL_KSV_DECLARE(ll_kernel, blkslv_ll_##kind##_real, float, double)           \
    ZUL_KSV_DECLARE(ll_bsr_kernel, blkslv_ll_bsr_##kind##_real, float, double)   \
    ZUL_KSV_DECLARE(ll_vbsr_kernel, blkslv_ll_vbsr_##kind##_real, float, double) \
    ZUL_KSV_DECLARE(tl_kernel, blkslv_tl_##kind##_real, float, double)           \
    ZUL_KSV_DECLARE(tl_bsr_kernel, blkslv_tl_bsr_##kind##_real, float, double)   \
    ZUL_KSV_DECLARE(tl_vbsr_kernel, blkslv_tl_vbsr_##kind##_real, float, double)
#define ZUL_KSV_DECLARE_COMPLEX_SOLVE_KERNELS(kind)                                             \
    ZUL_KSV_DECLARE(ll_kernel, blkslv_ll_##kind##_cmplx, complex_float, complex_double)         \
    ZUL_KSV_DECLARE(ll_bsr_kernel, blkslv_ll_bsr_##kind##_cmplx, complex_float, complex_double) \
    ZUL_KSV_DECLARE(ll_vbsr_kernel, blkslv_ll_vbsr_##kind##_cmplx, complex_float, complex_double)
ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_DECLARE_REAL_SOLVE_KERNELS)
ZUL_KSV_COMPLEX_SOLVE_KINDS(ZUL_KSV_DECLARE_COMPLEX_SOLVE_KERNELS)
#undef ZUL_KSV_DECLARE_REAL_SOLVE_KERNELS
#undef ZUL_KSV_DECLARE_COMPLEX_SOLVE_KERNELS

/// The build of a name that fits T and I.
#define ZUL_KSV_BUILD_OF(name)                                                             \
    for_width<I>(                                                                          \
        for_type<T>(zul_ksv_sp_##name, zul_ksv_##name, zul_ksv_sp_##name, zul_ksv_##name), \
        for_type<T>(zul_ksv_lp64_sp_##name, zul_ksv_lp64_##name, zul_ksv_lp64_sp_##name,   \
                    zul_ksv_lp64_##name))

/// The kernels of one value type, by kind: real ones for a real T, complex ones for a complex T.
template <Value T, Index I>
struct SolveKernels {
    static constexpr int count = Complex<T> ? complex_solve_kind_count : real_solve_kind_count;
    ll_kernel<T, I>* ll[count];
    ll_bsr_kernel<T, I>* ll_bsr[count];
    ll_vbsr_kernel<T, I>* ll_vbsr[count];
    tl_kernel<T, I>* tl[count];  ///< Null for a complex T.
    tl_bsr_kernel<T, I>* tl_bsr[count];
    tl_vbsr_kernel<T, I>* tl_vbsr[count];
};

template <Value T, Index I>
constexpr SolveKernels<T, I> solve_kernels() {
    if constexpr (Complex<T>) {
#define ZUL_KSV_ENTRY(kind, storage) ZUL_KSV_BUILD_OF(blkslv_ll_##storage##kind##_cmplx),
#define ZUL_KSV_PLAIN(kind) ZUL_KSV_ENTRY(kind, )
#define ZUL_KSV_FIXED(kind) ZUL_KSV_ENTRY(kind, bsr_)
#define ZUL_KSV_VARIABLE(kind) ZUL_KSV_ENTRY(kind, vbsr_)
        return {{ZUL_KSV_COMPLEX_SOLVE_KINDS(ZUL_KSV_PLAIN)},
                {ZUL_KSV_COMPLEX_SOLVE_KINDS(ZUL_KSV_FIXED)},
                {ZUL_KSV_COMPLEX_SOLVE_KINDS(ZUL_KSV_VARIABLE)},
                {},
                {},
                {}};
#undef ZUL_KSV_ENTRY
#define ZUL_KSV_ENTRY(kind, schedule) ZUL_KSV_BUILD_OF(blkslv_##schedule##kind##_real),
    } else {
#define ZUL_KSV_LL(kind) ZUL_KSV_ENTRY(kind, ll_)
#define ZUL_KSV_LL_FIXED(kind) ZUL_KSV_ENTRY(kind, ll_bsr_)
#define ZUL_KSV_LL_VARIABLE(kind) ZUL_KSV_ENTRY(kind, ll_vbsr_)
#define ZUL_KSV_TL(kind) ZUL_KSV_ENTRY(kind, tl_)
#define ZUL_KSV_TL_FIXED(kind) ZUL_KSV_ENTRY(kind, tl_bsr_)
#define ZUL_KSV_TL_VARIABLE(kind) ZUL_KSV_ENTRY(kind, tl_vbsr_)
        return {{ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_LL)},
                {ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_LL_FIXED)},
                {ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_LL_VARIABLE)},
                {ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_TL)},
                {ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_TL_FIXED)},
                {ZUL_KSV_REAL_SOLVE_KINDS(ZUL_KSV_TL_VARIABLE)}};
    }
#undef ZUL_KSV_ENTRY
#undef ZUL_KSV_PLAIN
#undef ZUL_KSV_FIXED
#undef ZUL_KSV_VARIABLE
#undef ZUL_KSV_LL
#undef ZUL_KSV_LL_FIXED
#undef ZUL_KSV_LL_VARIABLE
#undef ZUL_KSV_TL
#undef ZUL_KSV_TL_FIXED
#undef ZUL_KSV_TL_VARIABLE
}

#undef ZUL_KSV_BUILD_OF

}  // namespace zul::solver::ksv
