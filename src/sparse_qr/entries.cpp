// The entries of the sparse QR solver: their checks, and the order in which they run its steps.
#include "dispatch/stub.h"
#include "sparse_qr/steps.h"
#include "support/export.h"
#include "zul/sparse_qr.h"

namespace zul::sparse_qr {
namespace {

using sparse::handle_of;

template <Real T, Index I>
bool suits(const sparse_matrix* a) {
    return sparse::holds<T, I>(a) && a->format == sparse::sparse_format::csr;
}

/// Counts the entries too.
template <Index I>
bool has_valid_pattern(Context<I>& qr) {
    // Tall or square matrices only: 3 rows by 5 columns fails here before a row is read, and so
    // does a matrix without columns.
    bool valid = qr.nrows >= qr.ncols && qr.ncols > 0;
    for (int64_t i = 0; valid && i < qr.nrows; ++i) {
        // A row's bounds are tested before its entries are walked, since a negative start or size
        // would send the walk outside the arrays. A bad row ends the loop through `valid`.
        valid = qr.entries(i).begin >= 0 && qr.entries(i).size() >= 0;
        // Column j is zero-based here and must lie in [0, ncols). Order within the row and
        // duplicates are not tested.
        if (valid)
            qr.for_each_entry(i, [&](int64_t, int64_t j) { valid &= 0 <= j && j < qr.ncols; });
        // Adds to what the context holds, so it counts on the reset in do_qr_reorder. The row that
        // failed is added too: the sum means something only when the result is true.
        qr.nnz += qr.entries(i).size();
    }
    return valid;
}

// Runs the symbolic steps on the pattern alone, each on what the earlier ones left in the context.
// The phase becomes analysed only after the last one, so an early return never marks a half-done
// analysis as usable.
template <Index I>
int analyse(Context<I>& qr) {
    if (!has_valid_pattern(qr)) return ZUL_SPARSE_INVALID_VALUE;
    if (!sparse::fits<I>(qr.nnz) || !allocate(qr, Stage::pattern)) return ZUL_SPARSE_NO_MEMORY;
    find_singletons(&qr);
    if (const int status = find_sym_ptrn(&qr)) return status;
    if (prepare_perm(&qr) != 0) return ZUL_SPARSE_MISSING_DATA;
    if (const int status = find_snode(&qr)) return status;
    elimination_game(&qr);
    if (const int status = find_cntr_map(&qr, false)) return status;
    qr.phase = Context<I>::Phase::analysed;
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int do_qr_reorder(sparse_matrix* a) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!suits<T, I>(a)) return ZUL_SPARSE_NOT_SUPPORTED;
    // An existing context is used again, but the next assignment resets it whole. The results of
    // an earlier analysis are gone even if a check below then fails.
    if (!a->qr_context) a->qr_context = make_owned<Context<I>>();
    if (!a->qr_context) return ZUL_SPARSE_NO_MEMORY;
    Context<I>& qr = *a->qr_context.get<Context<I>>() = {};

    const auto* csr = handle_of<T, I>(a).primary.get();
    // Values are required although the analysis is not given them. Null index arrays pass when
    // there is nothing to index, but a matrix without rows is still refused later by
    // has_valid_pattern.
    if (!csr || !csr->has_values() || (!csr->col_indx && csr->nnz > 0) ||
        ((!csr->row_start || !csr->row_end) && csr->rows > 0)) {
        return ZUL_SPARSE_MISSING_DATA;
    }
    // The context is typed by index only, so the width of a value is carried as a number: 4 for
    // float, 8 for double.
    qr.value_bytes = sizeof(T);
    qr.nrows = csr->rows;
    qr.ncols = csr->cols;
    qr.index_base = csr->index_base;
    // Pointers into the primary form, not copies.
    qr.row_start = csr->row_start;
    qr.row_end = csr->row_end;
    qr.col_indx = csr->col_indx;
    return analyse(qr);
}

// Finds the value type at run time; any type but double and float gives ZUL_SPARSE_MISSING_DATA.
// Format and index width are left to do_qr_reorder.
template <Index I>
int qr_reorder(sparse_matrix* a, sparse_descriptor descr) {
    if (!a) return ZUL_SPARSE_NULL_ARGUMENT;
    if (descr.matrix_type != ZUL_SPARSE_GENERAL) return ZUL_SPARSE_NOT_SUPPORTED;
    if (a->value_type == sparse::value_type_of<double>) return do_qr_reorder<double, I>(a);
    if (a->value_type == sparse::value_type_of<float>) return do_qr_reorder<float, I>(a);
    return ZUL_SPARSE_MISSING_DATA;
}

// Can be repeated with new values after one analysis. Null `values` means those of the matrix
// itself; an array from the caller is kept by pointer.
template <Real T, Index I>
int qr_factorize(sparse_matrix* a, const T* values) {
    if (!a || !a->qr_context) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!suits<T, I>(a)) return ZUL_SPARSE_NOT_SUPPORTED;
    Context<I>& qr = *a->qr_context.get<Context<I>>();
    if (qr.phase == Context<I>::Phase::attached) return ZUL_SPARSE_MISSING_DATA;
    const auto* csr = handle_of<T, I>(a).primary.get();
    if (!csr || (!values && !csr->has_values())) return ZUL_SPARSE_NULL_ARGUMENT;
    qr.values = values ? values : csr->values;

    // Steps back before any work: if something below fails, qr_solve refuses the matrix instead of
    // using a factor that is partly overwritten.
    qr.phase = Context<I>::Phase::analysed;
    // With pivoting, the map is rebuilt and the factor storage allocated again on every call;
    // without it, storage that is ready is reused.
    if (qr.pivoting) {
        qr.factor_storage_ready = false;
        if (const int status = find_cntr_map(&qr, true)) return status;
    }
    // Only the pivoting factorization reads the tolerance; the plain one is handed it unread.
    if (qr.pivoting && find_epsilon<T>(&qr) != 0) return ZUL_SPARSE_MISSING_DATA;
    if (!qr.factor_storage_ready && !allocate(qr, Stage::factor)) return ZUL_SPARSE_NO_MEMORY;
    if (const int status = num_fct<T>(&qr)) return status;
    qr.phase = Context<I>::Phase::factored;
    return ZUL_SPARSE_SUCCESS;
}

/// The arguments that all solves share.
template <Real T>
struct Request {
    int operation;
    sparse_matrix* a;
    int layout;
    int64_t columns;
    T* x;
    int64_t ldx;
    const T* b;
    int64_t ldb;

    int check() const {
        if (!a || !x || !b) return ZUL_SPARSE_NULL_ARGUMENT;
        // Zero leading dimensions pass. Zero columns are invalid, while two or more are valid but
        // not supported below.
        if (ldx < 0 || ldb < 0 || columns < 1) return ZUL_SPARSE_INVALID_VALUE;
        // In row-major layout ldx is the step between successive elements of x, so one column with
        // ldx 3 is refused. In other layouts a single column never uses it.
        const bool one_dense_vector = columns == 1 && (layout != ZUL_SPARSE_ROW_MAJOR || ldx <= 1);
        return operation == ZUL_SPARSE_NO_TRANSPOSE && one_dense_vector ? ZUL_SPARSE_SUCCESS
                                                                        : ZUL_SPARSE_NOT_SUPPORTED;
    }
};

// Serves the full solve and its two halves, as `mode` says. The operands go into the matrix's
// context, so solves on one matrix must not overlap.
template <Real T, Index I>
int qr_solve(SolveMode mode, const Request<T>& request) {
    if (const int status = request.check()) return status;
    if (!request.a->qr_context) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!suits<T, I>(request.a)) return ZUL_SPARSE_NOT_SUPPORTED;
    Context<I>& qr = *request.a->qr_context.template get<Context<I>>();
    if (qr.phase != Context<I>::Phase::factored) return ZUL_SPARSE_MISSING_DATA;
    qr.x = request.x;
    qr.b = request.b;
    qr.solve_mode = mode;
    // Allocated at the first solve that needs it, so a matrix that is only factorized does not pay
    // for it.
    if (!qr.solve_storage_ready && !allocate(qr, Stage::solve_vectors)) return ZUL_SPARSE_NO_MEMORY;
    return solve<T>(&qr);
}

// The request is checked first, so that bad solve arguments do not cost a factorization. The
// reorder goes by the handle's own value type: a double matrix passed with T float is analysed,
// then refused by qr_factorize.
template <Real T, Index I>
int qr_at_once(sparse_descriptor descr, const Request<T>& request) {
    if (const int status = request.check()) return status;
    if (const int status = qr_reorder<I>(request.a, descr)) return status;
    if (const int status = qr_factorize<T, I>(request.a, nullptr)) return status;
    return qr_solve<T, I>(SolveMode::both, request);
}

}  // namespace

// zul_sparse_{qr_reorder,set_qr_hint}_i{4,8}
#define ZUL_FRONT_ENDS(w, I)                                                              \
    ZUL_EXPORT int zul_sparse_qr_reorder_##w(sparse_matrix* a, sparse_descriptor descr) { \
        return qr_reorder<I>(a, descr);                                                   \
    }                                                                                     \
    ZUL_EXPORT int zul_sparse_set_qr_hint_##w(sparse_matrix* a, int hint) {               \
        return stub<set_qr_hint<I>>(a, hint);                                             \
    }
// These names carry no value letter, as qr_reorder reads the value type from the handle.
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_FRONT_ENDS)

// zul_sparse_{s,d}_{do_qr_reorder,qr_factorize,qr_solve,qr_qmult,qr_rsolve,qr}_i{4,8}
#define ZUL_OPERANDS(T, I) int layout, I columns, T *x, I ldx, const T *b, I ldb
#define ZUL_REQUEST \
    { operation, a, layout, columns, x, ldx, b, ldb }
#define ZUL_ENTRIES(t, T, w, I)                                                              \
    ZUL_EXPORT int zul_sparse_##t##_do_qr_reorder_##w(sparse_matrix* a, sparse_descriptor) { \
        return do_qr_reorder<T, I>(a);                                                       \
    }                                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_qr_factorize_##w(sparse_matrix* a, const T* values) {    \
        return qr_factorize<T, I>(a, values);                                                \
    }                                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_qr_solve_##w(int operation, sparse_matrix* a, const T*,  \
                                                 ZUL_OPERANDS(T, I)) {                       \
        return qr_solve<T, I>(SolveMode::both, ZUL_REQUEST);                                 \
    }                                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_qr_qmult_##w(int operation, sparse_matrix* a,            \
                                                 ZUL_OPERANDS(T, I)) {                       \
        return qr_solve<T, I>(SolveMode::apply_qt, ZUL_REQUEST);                             \
    }                                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_qr_rsolve_##w(int operation, sparse_matrix* a,           \
                                                  ZUL_OPERANDS(T, I)) {                      \
        return qr_solve<T, I>(SolveMode::solve_r, ZUL_REQUEST);                              \
    }                                                                                        \
    ZUL_EXPORT int zul_sparse_##t##_qr_##w(int operation, sparse_matrix* a,                  \
                                           sparse_descriptor descr, ZUL_OPERANDS(T, I)) {    \
        return qr_at_once<T, I>(descr, ZUL_REQUEST);                                         \
    }
ZUL_FOR_EACH_REAL_WITH(ZUL_ENTRIES, i4, int32_t)
ZUL_FOR_EACH_REAL_WITH(ZUL_ENTRIES, i8, int64_t)

}  // namespace zul::sparse_qr
