// The level-structure and diagonal solves and their executors:
// zul_sparse_?_{csr_ntd,csr_ctd,csr_ntl,csr_ntu,bsr_ntd,bsr_ntl,bsr_ntu}_sv_i# and
// zul_sparse_?_optimized_{csr,bsr}_trsv_{ntl,ntu,ttl,ttu}_i#,
// zul_sparse_?_optimized_bsr_trsv__bld_i#.
#include "sparse/levels.h"

#include "dispatch/stub.h"
#include "platform/kernels/sparse_nodes.h"
#include "sparse/diagonal.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

// Any value other than ZUL_SPARSE_UNIT counts as non-unit. The solves also pass the result to the
// kernels as an I, 1 for unit and 0 otherwise.
constexpr bool unit_of(int diag_type) { return diag_type == ZUL_SPARSE_UNIT; }

/// The diagonal positions, or for a unit diagonal the ends of the strictly lower parts.
template <Value T, Index I>
const I* row_array(const diagonal_data<T, I>* d, int diag_type) {
    // Both arrays live in the diagonal record, so d must not be null even for a unit diagonal,
    // where no diagonal value is needed.
    return unit_of(diag_type) ? d->lower_end.data() : d->diag_pos.data();
}

/// Calls visit(position) level by level; 5 without a level structure.
template <Index I>
int for_each_position(const trsv_level_structure<I>* levels, auto visit) {
    // The executors pass on what levels_of finds without testing it, so a missing structure is
    // caught here, before a visitor reads row_order through the same pointer.
    if (!levels) return ZUL_SPARSE_MISSING_DATA;
    // Level l covers the half-open range from level_pointer[l] to level_pointer[l + 1], so the
    // array needs level_count + 1 entries. With pointers 0, 2, 5 the first level visits positions
    // 0 and 1, the second 2, 3 and 4. The levels must run in rising order, because a row may use
    // results of earlier levels. No levels means no visits and success.
    for (I l = 0; l < levels->level_count; ++l) {
        // Here k is a position in row_order and not a row number; the kernels receive both and
        // look the row up.
        for (I k = levels->level_pointer[l]; k < levels->level_pointer[l + 1]; ++k) visit(k);
    }
    return ZUL_SPARSE_SUCCESS;
}

}  // namespace

// Solves with the diagonal alone. No row depends on another, so the rows run in plain order and no
// level structure is needed. The unnamed parameter is the array of row ends, which this solve does
// not use.
template <Value T, Index I, bool conjugated>
int csr_diagonal_sv(I rows, const T* values, const I* index, const I* start, const I*, const T* x,
                    T* y, int diag_type, I base, const diagonal_data<T, I>* d, T alpha) {
    // The choice hangs on a template argument, so it is fixed for each instance and stays outside
    // the row loop.
    const auto& kernel =
        conjugated ? stub<kernel::csr_ctd_sv_ker<T, I>> : stub<kernel::csr_ntd_sv_ker<T, I>>;
    // Read once ahead of the loop, so d must be valid even when rows is 0.
    const I* rows_of = row_array(d, diag_type);
    for (I i = 0; i < rows; ++i)
        kernel(I(unit_of(diag_type)), i, values, index, start, rows_of, x, y, base, alpha);
    return ZUL_SPARSE_SUCCESS;
}
// The template's body is in this source file, so explicit instances for both values of conjugated
// let other source files link to it.
#define ZUL_INSTANCE(t, T, w, I)                                                                   \
    template int csr_diagonal_sv<T, I, false>(I, const T*, const I*, const I*, const I*, const T*, \
                                              T*, int, I, const diagonal_data<T, I>*, T);          \
    template int csr_diagonal_sv<T, I, true>(I, const T*, const I*, const I*, const I*, const T*,  \
                                             T*, int, I, const diagonal_data<T, I>*, T);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_INSTANCE)
#undef ZUL_INSTANCE

template <Value T, Index I, bool lower>
int csr_level_sv(I, const T* values, const I* index, const I* start, const I* end, const T* x, T* y,
                 int diag_type, I base, const trsv_level_structure<I>* levels,
                 const diagonal_data<T, I>* d, T alpha) {
    // The rows come from the level structure and not from the row count, which is why the first
    // parameter has no name. The caller must pass levels that were built for the same triangle and
    // form as the arrays.
    const auto& kernel =
        lower ? stub<kernel::csr_ntl_sv_ker<T, I>> : stub<kernel::csr_ntu_sv_ker<T, I>>;
    return for_each_position(levels, [&](I k) {
        // The kernel takes only one of the two row bounds: the row starts for a lower solve, the
        // row ends for an upper one. Exchanging them would make it walk the wrong side of the
        // diagonal.
        kernel(I(unit_of(diag_type)), k, values, index, lower ? start : end,
               levels->row_order.data(), row_array(d, diag_type), x, y, base, alpha);
    });
}

// The same walk as csr_level_sv, but each position stands for a block row. Block size and layout
// tell the kernel how to read a block, and matrix_type and transposed how to treat it.
template <Value T, Index I, bool lower>
int bsr_level_sv(I, I block_size, I block_layout, const T* values, const I* index, const I* start,
                 const I* end, const T* x, T* y, int diag_type, I base,
                 const trsv_level_structure<I>* levels, const diagonal_data<T, I>* d,
                 int matrix_type, I transposed, T alpha) {
    const auto& kernel =
        lower ? stub<kernel::bsr_ntl_sv_ker<T, I>> : stub<kernel::bsr_ntu_sv_ker<T, I>>;
    return for_each_position(levels, [&](I k) {
        // The diagonal record goes in twice: as the row array for the chosen diagonal type, and
        // whole, since solves with full diagonal blocks read their LU factors from it.
        kernel(I(unit_of(diag_type)), k, block_size, block_layout, values, index,
               lower ? start : end, levels->row_order.data(), row_array(d, diag_type), x, y, base,
               d, matrix_type, transposed, alpha);
    });
}

/// A unit block diagonal gives alpha x.
template <Value T, Index I>
int bsr_diagonal_sv(I rows, I block_size, I block_layout, const T* values, const I*, const I*,
                    const I*, const T* x, T* y, int diag_type, I, const diagonal_data<T, I>* d,
                    T alpha) {
    // This branch touches neither values nor d. It counts scalars and not block rows, so 3 block
    // rows of size 2 give 6 entries. The product is taken in 64 bits because it can pass the range
    // of a 32-bit I: 50,000 block rows of size 50,000 make 2,500,000,000 entries. Each y[i]
    // depends on x[i] alone, so x and y may be the same vector.
    if (unit_of(diag_type)) {
        for (int64_t i = 0; i < int64_t{rows} * block_size; ++i) y[i] = alpha * x[i];
        return ZUL_SPARSE_SUCCESS;
    }
    // Layout 0 gives "T" and any other value "N", the BLAS and LAPACK letters for a transposed and
    // a plain operand. The kernel is not given the layout itself, so this letter is all it learns
    // of it.
    const char* letter = block_layout != 0 ? "N" : "T";
    // The block rows are independent, as in csr_diagonal_sv. The kernel gets no index or row
    // arrays, so what it needs to know about the diagonal blocks must already be in d.
    for (I i = 0; i < rows; ++i)
        stub<kernel::bsr_ntd_sv_ker<T, I>>(letter, i, block_size, values, x, y, d, alpha);
    return ZUL_SPARSE_SUCCESS;
}

namespace {

template <Value T, Index I>
using Form = sparse_format_data<T, I>;

/// The form of an executor: the primary one, or for a transposed node the transpose.
template <Value T, Index I>
Form<T, I>* form_of(Handle<T, I>& a, bool transposed) {
    // The handle keeps ownership. The result is null when that form has not been made, so callers
    // test it before use.
    return transposed ? a.transposed.get() : a.primary.get();
}

// The slot follows the fill mode of the matrix and not the direction of the solve. A transposed
// node of a lower triangle therefore finds the levels of its upper solve in lower_levels. The
// result may be null, which for_each_position reports.
template <Index I>
const trsv_level_structure<I>* levels_of(const optimized_data<I>& o, bool lower_slot) {
    return (lower_slot ? o.lower_levels : o.upper_levels).template get<trsv_level_structure<I>>();
}

/// `transposed`: the node's form is the transpose; `lower_slot`: the fill mode of the matrix;
/// `lower_solve`: which solve the form needs.
template <Value T, Index I, bool transposed, bool lower_slot>
int csr_level_executor(hint_node*, int operation, T alpha, sparse_matrix* matrix,
                       sparse_descriptor descr, const T* x, T* y) {
    // The handle must hold values of type T and indices of type I; the exported name that the
    // caller picks settles both.
    auto& a = handle_of<T, I>(matrix);
    const Form<T, I>* f = form_of(a, transposed);
    // The diagonal record is required for a unit diagonal too, because row_array then takes the
    // lower ends from it.
    if (!f || !f->diagonal.built) return ZUL_SPARSE_MISSING_DATA;
    // The transpose holds the conjugates for the conjugate transpose, and may hold only those.
    const T* values = transposed ? f->view(operation).values : f->values;
    // A matrix without entries may have no values array, so null counts as missing only when there
    // is something to read.
    if (!values && f->nnz > 0) return ZUL_SPARSE_MISSING_DATA;
    // Transposing swaps the triangles, so the two flags combine as an exclusive or: ntl (false,
    // true) solves lower, ntu (false, false) upper, ttl (true, true) upper and ttu (true, false)
    // lower.
    constexpr bool lower_solve = transposed != lower_slot;
    // The kernel and the levels are chosen by different flags: lower_solve picks the solve,
    // lower_slot the place where its levels are kept. For ttl the upper solve runs on
    // lower_levels.
    return csr_level_sv<T, I, lower_solve>(
        f->lines(), values, f->col_indx, f->row_start, f->row_end, x, y, descr.diag_type,
        f->index_base, levels_of(f->optimized, lower_slot), &f->diagonal, alpha);
}

/// Whether a solve reads the LU factors of the diagonal blocks: whole blocks of more than one
/// entry, not unit. Blocks of one entry are scalars, which have no factors.
template <Value T, Index I>
bool reads_factors(const Form<T, I>& f, sparse_descriptor descr) {
    // For example, a block triangular matrix with blocks of 4 and a non-unit diagonal reads
    // factors. With ZUL_SPARSE_TRIANGULAR, a unit diagonal or blocks of 1 it does not, and
    // diagonal_ready then asks for a complete diagonal instead.
    return !unit_of(descr.diag_type) && f.block_size > 1 &&
           (descr.matrix_type == ZUL_SPARSE_BLOCK_TRIANGULAR ||
            descr.matrix_type == ZUL_SPARSE_BLOCK_DIAGONAL);
}

/// Whether the form's diagonal record holds what such a solve reads.
template <Value T, Index I>
bool diagonal_ready(const Form<T, I>& f, sparse_descriptor descr) {
    return reads_factors(f, descr) ? diagonal_factored(f.diagonal) : diagonal_complete(f.diagonal);
}

// The block counterpart of csr_level_executor, with the same rule for form, solve and slot. What
// it demands of the diagonal record depends on the descriptor, since only some block solves need
// factors.
template <Value T, Index I, bool transposed, bool lower_slot>
int bsr_level_executor(hint_node*, int operation, T alpha, sparse_matrix* matrix,
                       sparse_descriptor descr, const T* x, T* y) {
    auto& a = handle_of<T, I>(matrix);
    const Form<T, I>* f = form_of(a, transposed);
    // The null test has to come first, as diagonal_ready dereferences the form.
    if (!f || !diagonal_ready(*f, descr)) return ZUL_SPARSE_MISSING_DATA;
    constexpr bool lower_solve = transposed != lower_slot;
    // The flag is 1 only when the matrix type is something other than ZUL_SPARSE_TRIANGULAR and
    // the operation is a transpose, conjugated or not. For a plain triangular matrix it stays 0
    // under every operation.
    const I transposed_operand =
        descr.matrix_type != ZUL_SPARSE_TRIANGULAR && operation != ZUL_SPARSE_NO_TRANSPOSE;
    return bsr_level_sv<T, I, lower_solve>(
        f->rows, f->block_size, f->block_layout, f->values, f->col_indx, f->row_start, f->row_end,
        x, y, descr.diag_type, f->index_base, levels_of(f->optimized, lower_slot), &f->diagonal,
        descr.matrix_type, transposed_operand, alpha);
}

template <Value T, Index I>
int bsr_diagonal_executor(hint_node*, int, T alpha, sparse_matrix* matrix, sparse_descriptor descr,
                          const T* x, T* y) {
    auto& a = handle_of<T, I>(matrix);
    // A unit diagonal needs no diagonal record here, since bsr_diagonal_sv then only scales x. The
    // level executors differ: they require the record even then.
    const Form<T, I>* f = a.primary.get();
    // Blocks of more than one entry are solved with their factors.
    if (!f || (!unit_of(descr.diag_type) && !(f->block_size > 1 ? diagonal_factored(f->diagonal)
                                                                : diagonal_complete(f->diagonal))))
        return ZUL_SPARSE_MISSING_DATA;
    // The index and row arrays only fill the argument list, as the solve leaves those parameters
    // unnamed.
    return bsr_diagonal_sv<T, I>(f->rows, f->block_size, f->block_layout, f->values, f->col_indx,
                                 f->row_start, f->row_end, x, y, descr.diag_type, f->index_base,
                                 &f->diagonal, alpha);
}

}  // namespace

// zul_sparse_?_csr_{ntd,ctd}_sv_i#, zul_sparse_?_bsr_ntd_sv_i#
#define ZUL_DIAGONAL_SV(t, T, w, I)                                                                \
    ZUL_EXPORT int zul_sparse_##t##_csr_ntd_sv_##w(                                                \
        I rows, const T* values, const I* index, const I* start, const I* end, const T* x, T* y,   \
        int diag_type, I base, const diagonal_data<T, I>* d, T alpha) {                            \
        return csr_diagonal_sv<T, I, false>(rows, values, index, start, end, x, y, diag_type,      \
                                            base, d, alpha);                                       \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_csr_ctd_sv_##w(                                                \
        I rows, const T* values, const I* index, const I* start, const I* end, const T* x, T* y,   \
        int diag_type, I base, const diagonal_data<T, I>* d, T alpha) {                            \
        return csr_diagonal_sv<T, I, true>(rows, values, index, start, end, x, y, diag_type, base, \
                                           d, alpha);                                              \
    }                                                                                              \
    ZUL_EXPORT int zul_sparse_##t##_bsr_ntd_sv_##w(                                                \
        I rows, I block_size, I block_layout, const T* values, const I* index, const I* start,     \
        const I* end, const T* x, T* y, int diag_type, I base, const diagonal_data<T, I>* d,       \
        T alpha) {                                                                                 \
        return bsr_diagonal_sv<T, I>(rows, block_size, block_layout, values, index, start, end, x, \
                                     y, diag_type, base, d, alpha);                                \
    }
// These entries add no checks of their own, and the diagonal solves behind them return success on
// every path. Missing data is reported only by the executors, so a direct caller must bring a
// valid record: for CSR in every case, for BSR unless the diagonal is unit.
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DIAGONAL_SV)

// zul_sparse_?_{csr,bsr}_{ntl,ntu}_sv_i#
#define ZUL_LEVEL_SV(t, T, w, I, name, lower)                                                    \
    ZUL_EXPORT int zul_sparse_##t##_csr_##name##_sv_##w(                                         \
        I rows, const T* values, const I* index, const I* start, const I* end, const T* x, T* y, \
        int diag_type, I base, const trsv_level_structure<I>* levels,                            \
        const diagonal_data<T, I>* d, T alpha) {                                                 \
        return csr_level_sv<T, I, lower>(rows, values, index, start, end, x, y, diag_type, base, \
                                         levels, d, alpha);                                      \
    }                                                                                            \
    ZUL_EXPORT int zul_sparse_##t##_bsr_##name##_sv_##w(                                         \
        I rows, I block_size, I block_layout, const T* values, const I* index, const I* start,   \
        const I* end, const T* x, T* y, int diag_type, I base,                                   \
        const trsv_level_structure<I>* levels, const diagonal_data<T, I>* d, int matrix_type,    \
        I transposed, T alpha) {                                                                 \
        return bsr_level_sv<T, I, lower>(rows, block_size, block_layout, values, index, start,   \
                                         end, x, y, diag_type, base, levels, d, matrix_type,     \
                                         transposed, alpha);                                     \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_LEVEL_SV, ntl, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_LEVEL_SV, ntu, false)

// zul_sparse_?_optimized_{csr,bsr}_trsv_{ntl,ntu,ttl,ttu}_i#,
// zul_sparse_?_optimized_bsr_trsv__bld_i#
#define ZUL_LEVEL_EXECUTOR(t, T, w, I, name, transposed, lower)                                 \
    ZUL_EXPORT int zul_sparse_##t##_optimized_csr_trsv_##name##_##w(                            \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,     \
        const T* x, T* y) {                                                                     \
        return csr_level_executor<T, I, transposed, lower>(node, operation, alpha, a, descr, x, \
                                                           y);                                  \
    }                                                                                           \
    ZUL_EXPORT int zul_sparse_##t##_optimized_bsr_trsv_##name##_##w(                            \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr,     \
        const T* x, T* y) {                                                                     \
        return bsr_level_executor<T, I, transposed, lower>(node, operation, alpha, a, descr, x, \
                                                           y);                                  \
    }
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_LEVEL_EXECUTOR, ntl, false, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_LEVEL_EXECUTOR, ntu, false, false)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_LEVEL_EXECUTOR, ttl, true, true)
ZUL_SPARSE_FOR_EACH_FORM_WITH(ZUL_LEVEL_EXECUTOR, ttu, true, false)
#define ZUL_BLOCK_DIAGONAL_EXECUTOR(t, T, w, I)                                             \
    ZUL_EXPORT int zul_sparse_##t##_optimized_bsr_trsv__bld_##w(                            \
        hint_node* node, int operation, T alpha, sparse_matrix* a, sparse_descriptor descr, \
        const T* x, T* y) {                                                                 \
        return bsr_diagonal_executor<T, I>(node, operation, alpha, a, descr, x, y);         \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_BLOCK_DIAGONAL_EXECUTOR)

}  // namespace zul::sparse
