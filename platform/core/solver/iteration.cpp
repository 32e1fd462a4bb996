// The core's side of the refinement and of the CGS iteration: the matrix that they multiply by, the
// preconditioner, the vector services and the real driver.
#include <numeric>

#include "core/solver/solve.h"
#include "platform/solver/cgs.h"
#include "platform/solver/record_solve.h"

namespace zul::solver {
namespace {

/// Calls visit(row, column, value) for the scalar entries of `input_values`, in the caller's rows
/// and sorted within each. Of a symmetric matrix's diagonal blocks, only the upper triangles.
template <Value T, Index I>
void for_each_entry(const Record<I>& record, auto&& visit) {
    const T* values = static_cast<const T*>(record.input_values);
    const int64_t size = record.block_size;
    const bool by_rows = record.index_base() == 0;
    for (int64_t block_row = 0; block_row < record.input_order; ++block_row) {
        const int64_t first_row =
            size * (record.row_permutation ? record.row_permutation[block_row] : block_row);
        for (int64_t k = record.input_row_pointer[block_row];
             k < record.input_row_pointer[block_row + 1]; ++k) {
            for (int64_t i = 0; i < size; ++i) {
                for (int64_t j = 0; j < size; ++j) {
                    const int64_t column = record.input_column_index[k] * size + j;
                    if (column < first_row + i && !record.unsymmetric_structure) continue;
                    visit(first_row + i, column,
                          values[k * size * size + (by_rows ? i * size + j : j * size + i)]);
                }
            }
        }
    }
}

template <Value T, Index I>
int copy_scalar_rows(Record<I>& record, I base) {
    const int64_t n = record.scalar_order;
    const auto next = Buffer<int64_t>::zeroed(n + 1);
    if (!next) return ksv_no_memory;
    for_each_entry<T>(record, [&](int64_t row, int64_t, T) { ++next[row + 1]; });
    std::partial_sum(next.begin(), next.end(), next.begin());
    if (next[n] >= std::numeric_limits<I>::max()) return ksv_bad_input;

    ScalarRows<I>& a = record.residual_matrix;
    if (!record.allocate(a.row_pointer, n + 1) || !record.allocate(a.columns, next[n]) ||
        !record.allocate_values(a.values, next[n])) {
        return ksv_no_memory;
    }
    a.last = n - 1;
    for (int64_t row = 0; row <= n; ++row) a.row_pointer[row] = next[row] + base;
    const bool hermitian = is_hermitian(record.matrix_type);
    for_each_entry<T>(record, [&](int64_t row, int64_t column, T value) {
        a.columns[next[row]] = column + base;
        // As in the factorization, a Hermitian diagonal is real.
        a.values.template as<T>()[next[row]++] =
            hermitian && row == column ? std::real(value) : value;
    });
    return ksv_success;
}

template <Value T, Index I>
int run_iteration(Record<I>& record) {
    using R = real_t<T>;
    constexpr int64_t most_iterations = 100, divergence_limit = 1'000'000'000'000;
    auto control = control_words(record);
    control[word_divergence_limit] = divergence_limit;
    control[word_iteration_limit] = control[word_stagnation_start] = most_iterations;
    double real_parameters[cgs_tolerance_entry + 1] = {};
    real_parameters[cgs_tolerance_entry] = std::pow(10.0, -double(record.parameters[entry_cgs]));

    const I n = record.scalar_order, nrhs = record.nrhs;
    const int64_t reals = cgs_work_length(n, nrhs, control.data());
    if (reals > std::numeric_limits<I>::max()) return ksv_no_memory;
    const Buffer<R> work(reals, 128), sizes(nrhs);
    const Buffer<T> shadow(n * nrhs, 128), check(2 * n * nrhs, 128);
    const Buffer<T> product_work(nrhs * (1 + 2 * control[word_thread_count]));
    if (!work || !sizes || !shadow || !check || !product_work) return ksv_no_memory;

    // The iteration squares its vectors, so it gets columns of a size near 1.
    const MatrixView<T> x{static_cast<T*>(record.solution), n, nrhs, n};
    for (int64_t j = 0; j < nrhs; ++j) {
        R largest = 0;
        for (int64_t i = 0; i < n; ++i) largest = std::max(largest, abs1(x(i, j)));
        sizes[j] = largest > 0 ? largest : 1;
        for (int64_t i = 0; i < n; ++i) shadow[j * n + i] = x(i, j) /= sizes[j];
    }

    const ScalarRows<I>& a = record.residual_matrix;
    const I work_length = reals, no_copy = 0;
    void* const none = nullptr;
    // The iteration's measure is the size of its last correction: x is taken only if b - A x is
    // finite and smaller than b, the residual of x = 0, in every column.
    const auto accepts = [&](const T* scaled) {
        T *const y = check.data(), *const ax = y + n * nrhs;
        for (int64_t j = 0; j < nrhs; ++j) {
            for (int64_t i = 0; i < n; ++i) y[j * n + i] = scaled[j * n + i] * sizes[j];
        }
        const I mode = control[word_transposition], h = control[word_thread_count];
        const I type[] = {I(control[word_matrix_type]), I(control[word_message_level])};
        const I index_form[] = {0, 1}, options[] = {h, 100 * h, 0}, block_size = 1;
        ksv::amuxy<T, I>(&mode, &n, &nrhs, type, index_form, options, a.row_pointer.data(),
                         a.columns.data(), a.values.template as<T>(), y, ax, product_work.data(),
                         &block_size);
        const T* b = static_cast<const T*>(record.rhs);
        for (int64_t j = 0; j < nrhs; ++j) {
            double residual = 0, size = 0;
            for (int64_t i = j * n; i < (j + 1) * n; ++i) {
                const T r = b[i] - ax[i];
                residual += abs2(double(std::real(r))) + abs2(double(std::imag(r)));
                size += abs2(double(std::real(b[i]))) + abs2(double(std::imag(b[i])));
            }
            if (!(residual < size || residual == 0)) return false;
        }
        return true;
    };
    I outcome = cgs_fine;
    run_checked_cgs<T, I>(&n, &nrhs, a.values.template as<T>(), a.row_pointer.data(),
                          a.columns.data(), shadow.data(), x.data, &record, none, none, none, none,
                          none, none, none, none, none, none, none, &outcome, control.data(),
                          real_parameters, none, work.data(), &work_length,
                          &record.parameters[entry_steps_done], &no_copy, none, none, none, none,
                          none, none, none, accepts);
    for (int64_t j = 0; j < nrhs; ++j) {
        for (int64_t i = 0; i < n; ++i) x(i, j) *= sizes[j];
    }
    if (control[word_error] == cgs_preconditioner_failed) return record.preconditioner_error;
    if (control[word_error] == cgs_no_memory) return ksv_no_memory;
    return outcome == cgs_fine ? ksv_success : ksv_numerical_failure;
}

template <Real R, Index I>
void precondition(ZUL_KSV_PRECONDITIONER_PARAMETERS) {
    Record<I>& record = *static_cast<Record<I>*>(h0);
    std::swap(record.rhs, in);
    std::swap(record.solution, out);
    record.nrhs = *nrhs;
    control[word_error] = record.preconditioner_error = ksv::ksv_solving<R, I>(&record);
    record.rhs = in;
    record.solution = out;
}

template <Real R, Index I>
void report(const char*, const I*, const R* values, const I* message_level, I) {
    if (*message_level == 1)
        zul_serv_printf_s(" cgs-iteration:%3.0f%12.3e\n", values[0], values[1]);
}

template <Value T, Index I>
void clear(const I* count, T* x) {
    std::fill_n(x, *count, T(0));
}

template <Value T, Index I>
void copy(const I* count, const T* from, T* to) {
    if (from != to) std::copy_n(from, std::max<I>(*count, 0), to);
}

template <Value T, Index I>
T dot(const I* n, const T* x, const T* y) {
    using Wide = std::conditional_t<Complex<T>, complex_double, double>;
    Wide sum = 0;
    for (int64_t i = 0; i < *n; ++i) sum += Wide(x[i]) * Wide(conjugate(y[i]));
    return T(sum);
}

template <Complex T, Index I>
void store_dot(T* result, const I* n, const T* x, const T* y) {
    *result = dot(n, x, y);
}

template <Complex T, Index I>
real_t<T> norm2(const I* n, const T* x) {
    return dot(n, x, x).real();
}

}  // namespace

template <Index I>
int load_residual_matrix(Record<I>& record, const void* values, I base) {
    int error = load_values(record, values);
    if (!error) {
        error =
            record.with_value_type([&]<Value T>(T) { return copy_scalar_rows<T>(record, base); });
    }
    record.input_values = nullptr;
    record.arranged_values = {};
    return error;
}

template <Index I>
int iterate_cgs(Record<I>& record) {
    return record.with_value_type([&]<Value T>(T) { return run_iteration<T>(record); });
}

template int load_residual_matrix(Record<int32_t>&, const void*, int32_t);
template int load_residual_matrix(Record<int64_t>&, const void*, int64_t);
template int iterate_cgs(Record<int32_t>&);
template int iterate_cgs(Record<int64_t>&);

ZUL_KSV_EXPORT_BY_BUILD(pre_cgs_quarven, run_cgs<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(solve_quarven, precondition<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(wr_test_cgs, report<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(pvclrr, cclrr, clear<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(cmovxy, copy<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(cnorm2, norm2<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(zscap1, store_dot<std::complex<T>, I>)
ZUL_KSV_EXPORT_BY_BUILD(pdscap1, dot<T, I>)

}  // namespace zul::solver
