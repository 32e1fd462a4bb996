// The checks and preparation of the eigensolver's handles, B's factorization, and the operator.
#include "eigen/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/solver/codes.h"
#include "support/compensated.h"
#include "support/pencil_bound.h"

namespace zul::eigen {
namespace {

constexpr int alignment = 128;

template <Index I>
int convert_csr(sparse_matrix* a, int operation, sparse_matrix** out) {
    if constexpr (std::same_as<I, int32_t>) {
        return zul_sparse_convert_csr_i4(a, operation, out);
    } else {
        return zul_sparse_convert_csr_i8(a, operation, out);
    }
}

template <Index I>
void destroy(sparse_matrix* a) {
    if constexpr (std::same_as<I, int32_t>) {
        zul_sparse_destroy_i4(a);
    } else {
        zul_sparse_destroy_i8(a);
    }
}

/// Destroys a copy of a handle when it goes.
template <Index I>
struct CopyOwner {
    sparse_matrix* handle = nullptr;
    ~CopyOwner() {
        if (handle) destroy<I>(handle);
    }
};

template <Real T, Index I>
bool usable(sparse_matrix* a) {
    if (!sparse::holds<T, I>(a)) return false;
    if (a->format != sparse::sparse_format::csr && a->format != sparse::sparse_format::bsr) {
        return false;
    }
    const auto& handle = sparse::handle_of<T, I>(a);
    return handle.primary && handle.has_values();
}

template <Real T, Index I>
bool block_layout_fits(sparse_matrix* a) {
    if (a->format != sparse::sparse_format::bsr) return true;
    const auto layout = sparse::handle_of<T, I>(a).primary->block_layout;
    // Zero-based blocks lie by rows and one-based ones by columns.
    return a->indexing == 0 ? layout == 0 : layout == 1;
}

}  // namespace

template <Real T, Index I>
int check_input_data(sparse_matrix* a, sparse_descriptor da, sparse_matrix* b, sparse_descriptor db,
                     bool svd) {
    if (!usable<T, I>(a) || !usable<T, I>(b)) return ZUL_SPARSE_NOT_SUPPORTED;
    if ((a->indexing == 0) != (b->indexing == 0)) return ZUL_SPARSE_NOT_SUPPORTED;
    if (a->format != b->format) return ZUL_SPARSE_NOT_SUPPORTED;
    if (!svd && (a->rows != a->cols || b->rows != b->cols || a->rows != b->rows)) {
        return ZUL_SPARSE_INVALID_VALUE;
    }
    if (da.matrix_type != db.matrix_type) return ZUL_SPARSE_NOT_SUPPORTED;
    if (da.matrix_type != ZUL_SPARSE_GENERAL &&
        (da.fill_mode != db.fill_mode || da.diag_type != db.diag_type)) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (!block_layout_fits<T, I>(a) || !block_layout_fits<T, I>(b)) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int convert_to_upper_tr(sparse_matrix* a, sparse_descriptor descr, I** rowptr, I** colind,
                        T** values) {
    if (!a || !rowptr || !colind || !values) return ZUL_SPARSE_NULL_ARGUMENT;
    if (!sparse::holds<T, I>(a) || a->format != sparse::sparse_format::csr) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    if (descr.matrix_type != ZUL_SPARSE_GENERAL && descr.matrix_type != ZUL_SPARSE_SYMMETRIC) {
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    CopyOwner<I> transposed;
    sparse_matrix* source = a;
    // A lower triangle is read as the upper triangle of its transpose. A full one is read by
    // its upper half, like a general matrix.
    if (descr.matrix_type == ZUL_SPARSE_SYMMETRIC && descr.fill_mode == ZUL_SPARSE_LOWER) {
        if (const int status = convert_csr<I>(a, ZUL_SPARSE_TRANSPOSE, &transposed.handle)) {
            return status;
        }
        source = transposed.handle;
    }
    const auto& form = *sparse::handle_of<T, I>(source).primary;
    if (!form.has_values()) return ZUL_SPARSE_NOT_SUPPORTED;
    const int64_t n = form.rows;
    const I base = form.index_base;
    const bool unit =
        descr.matrix_type == ZUL_SPARSE_SYMMETRIC && descr.diag_type == ZUL_SPARSE_UNIT;

    I* start = static_cast<I*>(zul_serv_malloc(sizeof(I) * (n + 1), alignment));
    *rowptr = start;
    if (!start) return ZUL_SPARSE_NO_MEMORY;
    const auto retained = [&](int64_t row, I column) {
        const int64_t c = column - base;
        return unit ? c > row : c >= row;
    };
    start[0] = 1;
    for (int64_t i = 0; i < n; ++i) {
        I count = unit ? 1 : 0;
        for (I p = form.row_start[i] - base; p < form.row_end[i] - base; ++p) {
            count += retained(i, form.col_indx[p]);
        }
        start[i + 1] = start[i] + count;
    }
    const int64_t nnz = start[n] - 1;
    Buffer<I> columns(std::max<int64_t>(nnz, 1), alignment);
    Buffer<T> kept(std::max<int64_t>(nnz, 1), alignment);
    *colind = nullptr;
    *values = nullptr;
    if (!columns || !kept) return ZUL_SPARSE_NO_MEMORY;
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (unit) {
            columns[k] = I(i + 1);
            kept[k++] = T(1);
        }
        for (I p = form.row_start[i] - base; p < form.row_end[i] - base; ++p) {
            if (!retained(i, form.col_indx[p])) continue;
            columns[k] = form.col_indx[p] - base + 1;
            kept[k++] = form.values[p];
        }
    }
    *colind = columns.release();
    *values = kept.release();
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int factorize_matrix(I n, Factorization<T, I>& f) {
    constexpr int64_t handle_words = 64, parameter_words = 64;
    Buffer<void*> handle = Buffer<void*>::filled(handle_words, nullptr, alignment);
    Buffer<I> parameters = Buffer<I>::filled(parameter_words, I(0), alignment);
    Buffer<I> permutation(std::max<int64_t>(n, 1), alignment);
    if (!handle || !parameters || !permutation) return ZUL_SPARSE_NO_MEMORY;
    Factorization<T, I> made = f;
    made.handle = handle.data();
    made.parameters = parameters.data();
    made.permutation = permutation.data();
    parameters[0] = 1;
    parameters[1] = 2;
    parameters[5] = 1;
    parameters[9] = 13;
    if constexpr (std::same_as<T, float>) parameters[27] = 1;
    parameters[34] = f.rowptr[0] == 1 ? 0 : 1;
    T scratch = 0;
    for (const I phase : {I(11), I(22)}) {
        if (solver_phase<T, I>(made, phase, n, I(1), &scratch, &scratch) != 0) {
            // Whatever the analysis kept is let go before the arrays.
            solver_phase<T, I>(made, I(-1), n, I(1), &scratch, &scratch);
            return ZUL_SPARSE_NOT_SUPPORTED;
        }
    }
    // B⁻¹A has a real spectrum, and the pencil a meaning, only for a definite B: the inertia of
    // the factor must show n positive pivots. A pivot that the solver replaced, for being small
    // beside B, makes the factor another matrix's: a B whose condition passes that bound is
    // refused rather than changed, for its light directions hold the pencil's largest values.
    if (!solver::factor_is_definite(parameters.data(), int64_t(n))) {
        solver_phase<T, I>(made, I(-1), n, I(1), &scratch, &scratch);
        return ZUL_SPARSE_NOT_SUPPORTED;
    }
    // The factorization's owner frees them.
    f = made;
    (void)handle.release();
    (void)parameters.release();
    (void)permutation.release();
    return ZUL_SPARSE_SUCCESS;
}

template <Index I>
int optimize_krylov(sparse_matrix* a, sparse_descriptor descr, bool transposed) {
    constexpr I calls = 100;
    if constexpr (std::same_as<I, int32_t>) {
        zul_sparse_set_memory_hint_i4(a, ZUL_SPARSE_MEMORY_AGGRESSIVE);
        zul_sparse_set_mv_hint_i4(a, ZUL_SPARSE_NO_TRANSPOSE, descr, calls);
        if (transposed) zul_sparse_set_mv_hint_i4(a, ZUL_SPARSE_TRANSPOSE, descr, calls);
        return zul_sparse_optimize_i4(a);
    } else {
        zul_sparse_set_memory_hint_i8(a, ZUL_SPARSE_MEMORY_AGGRESSIVE);
        zul_sparse_set_mv_hint_i8(a, ZUL_SPARSE_NO_TRANSPOSE, descr, calls);
        if (transposed) zul_sparse_set_mv_hint_i8(a, ZUL_SPARSE_TRANSPOSE, descr, calls);
        return zul_sparse_optimize_i8(a);
    }
}

template <Index I>
int optimize_subiter(sparse_matrix* a, sparse_descriptor descr, bool transposed) {
    constexpr I calls = 100;
    for (const int operation : {ZUL_SPARSE_NO_TRANSPOSE, ZUL_SPARSE_TRANSPOSE}) {
        if (operation == ZUL_SPARSE_TRANSPOSE && !transposed) break;
        if constexpr (std::same_as<I, int32_t>) {
            zul_sparse_set_mv_hint_i4(a, operation, descr, calls);
            zul_sparse_set_mm_hint_i4(a, operation, descr, ZUL_SPARSE_ROW_MAJOR, calls, calls);
        } else {
            zul_sparse_set_mv_hint_i8(a, operation, descr, calls);
            zul_sparse_set_mm_hint_i8(a, operation, descr, ZUL_SPARSE_ROW_MAJOR, calls, calls);
        }
    }
    if constexpr (std::same_as<I, int32_t>) {
        return zul_sparse_optimize_i4(a);
    } else {
        return zul_sparse_optimize_i8(a);
    }
}

template <Real T, Index I>
int copy_upper_triangle(sparse_matrix* a, sparse_descriptor descr, I** rowptr, I** colind,
                        T** values) {
    CopyOwner<I> copy;
    if (const int status = convert_csr<I>(a, ZUL_SPARSE_NO_TRANSPOSE, &copy.handle)) {
        return status;
    }
    return convert_to_upper_tr<T, I>(copy.handle, descr, rowptr, colind, values);
}

template <Real T, Index I>
int prepare_factor(sparse_matrix* b, sparse_descriptor db, I n, FactorOwner<T, I>& owner) {
    auto& f = owner.get();
    owner.set_order(n);
    if (const int status = copy_upper_triangle<T, I>(b, db, &f.rowptr, &f.colind, &f.values)) {
        return status;
    }
    return factorize_matrix<T, I>(n, f);
}

// ---- The operator ------------------------------------------------------------------------------

template <Real T, Index I>
int Operator<T, I>::products(const T* x, T* y) {
    constexpr int plain = ZUL_SPARSE_NO_TRANSPOSE, transposed = ZUL_SPARSE_TRANSPOSE;
    const auto product = [&](int operation, const T* in, T* out) {
        return mv<T, I>(operation, T(1), a_, da_, in, T(0), out);
    };
    switch (kind_) {
        case Kind::plain:
        case Kind::inverse_b:
            return product(plain, x, y);
        case Kind::left:
        case Kind::right: {
            const int first = kind_ == Kind::left ? transposed : plain;
            if (scratch_.size() < nt_) {
                scratch_ = Buffer<T>(nt_, 128);
                if (!scratch_) return ZUL_SPARSE_NO_MEMORY;
            }
            if (const int status = product(first, x, scratch_.data())) return status;
            return product(plain + transposed - first, scratch_.data(), y);
        }
    }
    return ZUL_SPARSE_NOT_SUPPORTED;
}

template <Real T, Index I>
int Operator<T, I>::apply(const T* x, T* y) {
    if (n_ == 0) return ZUL_SPARSE_SUCCESS;
    if (const int status = products(x, y)) return status;
    if (kind_ != Kind::inverse_b) return ZUL_SPARSE_SUCCESS;
    // y = B⁻¹ (A x). The factorization asked for the solution over the right-hand side; the
    // solver's own solution array is scratch.
    if (scratch_.size() < n_) {
        scratch_ = Buffer<T>(n_, 128);
        if (!scratch_) return ZUL_SPARSE_NO_MEMORY;
    }
    if (solver_phase<T, I>(*factor_, I(33), I(n_), I(1), y, scratch_.data()) != 0) {
        return ZUL_SPARSE_MISSING_DATA;
    }
    return ZUL_SPARSE_SUCCESS;
}

template <Real T, Index I>
int Operator<T, I>::residual(const T* x, T theta, T* y) {
    if (kind_ != Kind::inverse_b) {
        if (const int status = products(x, y)) return status;
        for (int64_t i = 0; i < n_; ++i) y[i] -= theta * x[i];
        return ZUL_SPARSE_SUCCESS;
    }
    // y = A x − θ B x
    if (const int status = mv<T, I>(ZUL_SPARSE_NO_TRANSPOSE, theta, b_, db_, x, T(0), y)) {
        return status;
    }
    return mv<T, I>(ZUL_SPARSE_NO_TRANSPOSE, T(1), a_, da_, x, T(-1), y);
}

template <Real T, Index I>
double Operator<T, I>::b_inverse_bound(const T* x, T theta, double& shift, double& weight) {
    shift = 0;
    weight = 0;
    if (kind_ != Kind::inverse_b) return 0;
    constexpr double failed = std::numeric_limits<double>::infinity();
    const int64_t n = n_;
    const Factorization<T, I>& f = *factor_;
    Buffer<Compensated> bx(n, 128);
    Buffer<double> r(n, 128);
    Buffer<T> ax(n, 128), solution(n, 128);
    if (!bx || !r || !ax || !solution) {
        bound_refused_ = true;
        return failed;
    }
    if (const int status = products(x, ax.data())) {
        if (status == ZUL_SPARSE_NO_MEMORY) bound_refused_ = true;
        return failed;
    }
    compensated_symmetric_product(n, f.rowptr, f.colind, f.values, x, bx.data());
    Compensated xbx, xr;
    for (int64_t i = 0; i < n; ++i) {
        xbx.add_product(double(x[i]), bx[i].sum);
        xbx.add_product(double(x[i]), bx[i].error);
        Compensated e;
        e.add(double(ax[i]));
        e.add_product(-double(theta), bx[i].sum);
        e.add_product(-double(theta), bx[i].error);
        r[i] = e.value();
        xr.add_product(double(x[i]), r[i]);
    }
    weight = xbx.value();
    if (!(weight > 0)) return failed;
    shift = xr.value() / weight;
    // B's factor is in working precision: B⁻¹r is refined twice against r, so that B's condition
    // does not reach rᵀB⁻¹r.
    const auto solve = [&](T* y) {
        const I error = solver_phase<T, I>(f, I(33), I(n), I(1), y, solution.data());
        if (error == solver::ksv_no_memory) bound_refused_ = true;
        return error == 0;
    };
    constexpr int passes = 3;
    double bound = failed;
    const BoundStatus status = pencil_bounds<T>(n, 1, r.data(), &weight, passes, f.rowptr, f.colind,
                                                f.values, solve, &bound);
    if (status == BoundStatus::no_memory) bound_refused_ = true;
    if (status != BoundStatus::done) return failed;
    return bound;
}

namespace {

/// Adds `value` into sum[column] for row i, one row at a time: `row` holds the last row that each
/// column's sum belongs to (-1 before any), and a column's first entry in a row starts its sum
/// afresh, so that neither array is cleared between rows. Whether it was that first entry.
inline bool add_in_row(int64_t i, int64_t column, double value, double* sum, int64_t* row) {
    const bool first = row[column] != i;
    if (first) {
        row[column] = i;
        sum[column] = 0;
    }
    sum[column] += value;
    return first;
}

/// Whether the one-based upper triangles of order n of A (ra, ca, va) and of Aᵀ (rb, cb, vb)
/// agree, whatever the order within a row, to within `within` times √|a_ii a_jj| + 2 |a_ij| for
/// each entry: a definite A's entry and its mirror computed by different sums differ by their
/// rounding, which √(a_ii a_jj) bounds. `sum`, `size` and `row` are scratch of n entries.
template <Real T, Index I>
bool same_triangle(int64_t n, const I* ra, const I* ca, const T* va, const I* rb, const I* cb,
                   const T* vb, double within, double* sum, double* size, int64_t* row) {
    // The diagonal first, into size.
    std::fill_n(size, n, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t q = ra[i] - 1; q < ra[i + 1] - 1; ++q) {
            if (ca[q] - 1 == i) size[i] += std::abs(double(va[q]));
        }
    }
    std::fill_n(row, n, int64_t(-1));
    const auto add = [&](int64_t i, int64_t column, double value) {
        add_in_row(i, column, value, sum, row);
    };
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t q = ra[i] - 1; q < ra[i + 1] - 1; ++q) add(i, ca[q] - 1, double(va[q]));
        for (int64_t q = rb[i] - 1; q < rb[i + 1] - 1; ++q) add(i, cb[q] - 1, -double(vb[q]));
        const auto agree = [&](int64_t j, double value) {
            return std::abs(sum[j]) <=
                   within * (std::sqrt(size[i] * size[j]) + 2 * std::abs(value));
        };
        for (int64_t q = ra[i] - 1; q < ra[i + 1] - 1; ++q) {
            if (!agree(ca[q] - 1, double(va[q]))) return false;
        }
        for (int64_t q = rb[i] - 1; q < rb[i + 1] - 1; ++q) {
            if (!agree(cb[q] - 1, double(vb[q]))) return false;
        }
    }
    return true;
}

}  // namespace

template <Real T, Index I>
int64_t Operator<T, I>::values_above(double sigma) {
    const int64_t n = n_;
    const Factorization<T, I>& f = *factor_;
    // A caller's own factor of B may hold a zero-based triangle, which is not read here.
    if (f.rowptr[0] != 1) return -1;
    const int64_t room = int64_t(a_rowptr_[n] - 1) + int64_t(f.rowptr[n] - 1);
    // The merged rows' one-based offsets must fit the index type.
    if (room >= int64_t(std::numeric_limits<I>::max())) return -1;
    Buffer<I> rowptr(n + 1, alignment), colind(std::max<int64_t>(room, 1), alignment);
    Buffer<double> values(std::max<int64_t>(room, 1), alignment);
    Buffer<double> sum = Buffer<double>::filled(n, 0.0, alignment);
    Buffer<int64_t> row = Buffer<int64_t>::filled(n, int64_t(-1), alignment);
    if (!rowptr || !colind || !values || !sum || !row) return -1;
    // The rows of A − σB's triangle: A's entries and −σ times B's, summed in double precision,
    // columns ascending.
    int64_t k = 0;
    rowptr[0] = 1;
    const auto add = [&](int64_t i, int64_t column, double value) {
        if (add_in_row(i, column, value, sum.data(), row.data())) colind[k++] = I(column + 1);
    };
    for (int64_t i = 0; i < n; ++i) {
        const int64_t first = k;
        for (int64_t q = a_rowptr_[i] - 1; q < a_rowptr_[i + 1] - 1; ++q) {
            add(i, a_colind_[q] - 1, double(a_values_[q]));
        }
        for (int64_t q = f.rowptr[i] - 1; q < f.rowptr[i + 1] - 1; ++q) {
            add(i, f.colind[q] - 1, -sigma * double(f.values[q]));
        }
        std::sort(colind.data() + first, colind.data() + k);
        for (int64_t q = first; q < k; ++q) values[q] = sum[colind[q] - 1];
        rowptr[i + 1] = I(k + 1);
    }
    void* handle[solver::parameter_count] = {};
    I parameters[solver::parameter_count] = {};
    parameters[0] = 1;
    parameters[1] = 2;
    parameters[solver::entry_pivoting] = 1;
    // B's light unknowns make their pivots as light, which are sound: only a pivot within about
    // a hundred roundings of A − σB's largest entry (1e-14 of it) is replaced, and that ends the
    // count, since its sign is the rounding's.
    parameters[solver::entry_small_pivot] = 14;
    parameters[solver::entry_check_nan] = 1;
    I permutation = 0;
    const Factorization<double, I> shifted{rowptr.data(), colind.data(), values.data(),
                                           handle,        &permutation,  parameters};
    Inertia inertia;
    if (factored_inertia<double, I>(shifted, I(n), inertia) != 0 || inertia.replaced != 0 ||
        inertia.positive + inertia.negative != n) {
        return -1;
    }
    return inertia.positive;
}

template <Real T, Index I>
int64_t Operator<T, I>::values_between(double lo, double hi) {
    if (kind_ != Kind::inverse_b || !(lo < hi)) return -1;
    // Only a general or a symmetric descriptor's entries are the A that the steps apply.
    if (da_.matrix_type != ZUL_SPARSE_GENERAL && da_.matrix_type != ZUL_SPARSE_SYMMETRIC) {
        a_symmetry_ = Symmetry::not_symmetric;
    }
    if (a_symmetry_ == Symmetry::not_symmetric) return -1;
    const int64_t n = n_;
    if (a_symmetry_ == Symmetry::unknown) {
        // A general descriptor's products read all of A; its triangle tells the pencil's values
        // only where the other triangle mirrors it.
        const auto read = [&](UpperTriangle<T, I>& t, int fill) {
            return da_.matrix_type == ZUL_SPARSE_SYMMETRIC
                       ? t.extract(a_, da_)
                       : t.extract(a_, sparse_descriptor{ZUL_SPARSE_SYMMETRIC, fill,
                                                         ZUL_SPARSE_NON_UNIT});
        };
        UpperTriangle<T, I> upper, lower;
        if (read(upper, ZUL_SPARSE_UPPER) != 0) return -1;
        if (da_.matrix_type != ZUL_SPARSE_SYMMETRIC) {
            if (read(lower, ZUL_SPARSE_LOWER) != 0) return -1;
            Buffer<double> sum(n, alignment), size(n, alignment);
            Buffer<int64_t> row(n, alignment);
            if (!sum || !size || !row) return -1;
            // The rounding of sums of n terms, in T.
            const double within = 4 * double(n) * double(std::numeric_limits<T>::epsilon());
            if (!same_triangle<T, I>(n, upper.rowptr, upper.colind, upper.values, lower.rowptr,
                                     lower.colind, lower.values, within, sum.data(), size.data(),
                                     row.data())) {
                a_symmetry_ = Symmetry::not_symmetric;
                return -1;
            }
        }
        const int64_t entries = upper.entries(n);
        a_rowptr_ = Buffer<I>::adopt(std::exchange(upper.rowptr, nullptr), n + 1);
        a_colind_ = Buffer<I>::adopt(std::exchange(upper.colind, nullptr), entries);
        a_values_ = Buffer<T>::adopt(std::exchange(upper.values, nullptr), entries);
        a_symmetry_ = Symmetry::symmetric;
    }
    const int64_t above_lo = values_above(lo);
    if (above_lo < 0) return -1;
    const int64_t above_hi = values_above(hi);
    if (above_hi < 0) return -1;
    return above_lo - above_hi;
}

#define ZUL_FRAME(T, I)                                                                          \
    template int check_input_data<T, I>(sparse_matrix*, sparse_descriptor, sparse_matrix*,       \
                                        sparse_descriptor, bool);                                \
    template int convert_to_upper_tr<T, I>(sparse_matrix*, sparse_descriptor, I**, I**, T**);    \
    template int copy_upper_triangle<T, I>(sparse_matrix*, sparse_descriptor, I**, I**, T**);    \
    template int factorize_matrix<T, I>(I, Factorization<T, I>&);                                \
    template int prepare_factor<T, I>(sparse_matrix*, sparse_descriptor, I, FactorOwner<T, I>&); \
    template class Operator<T, I>;
ZUL_FRAME(float, int32_t)
ZUL_FRAME(float, int64_t)
ZUL_FRAME(double, int32_t)
ZUL_FRAME(double, int64_t)
template int optimize_krylov<int32_t>(sparse_matrix*, sparse_descriptor, bool);
template int optimize_krylov<int64_t>(sparse_matrix*, sparse_descriptor, bool);
template int optimize_subiter<int32_t>(sparse_matrix*, sparse_descriptor, bool);
template int optimize_subiter<int64_t>(sparse_matrix*, sparse_descriptor, bool);

}  // namespace zul::eigen
