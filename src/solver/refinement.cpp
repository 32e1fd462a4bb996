// Iterative refinement: x -= op(A)^-1 (op(A) x - b), on the data record with a stopping rule, and
// on the solver's record for at most a given number of steps. Each correction is tried on a copy
// of x and kept only where the residual stays finite and does not grow (kept_corrections.h); a
// correction that failed is not applied.
#include "platform/solver/data_record.h"
#include "platform/solver/fused.h"
#include "platform/solver/kept_corrections.h"
#include "platform/solver/record_solve.h"
#include "solver/matrix_product.h"

namespace zul::solver {
namespace {

// With y = op(A) x and b passed as `x`, this leaves the residual op(A) x - b. The sign matters:
// `correct` subtracts the solution for this residual.
template <Value T>
void subtract(int64_t length, const T* x, T* y) {
    for (int64_t i = 0; i < length; ++i) y[i] -= x[i];
}

/// y = x - y, the corrected x in place of the correction y.
template <Value T>
void correct(int64_t length, const T* x, T* y) {
    // x itself is not touched, so a rejected correction needs no undoing.
    for (int64_t i = 0; i < length; ++i) y[i] = x[i] - y[i];
}

/// Copies into x the columns of the corrected x that took their correction.
template <Value T>
void keep_taken(const KeptCorrections& kept, int64_t n, int64_t columns, const T* corrected, T* x) {
    // Columns are stored one after the other, n apart. A column that did not take its correction
    // keeps its old x.
    for (int64_t j = 0; j < columns; ++j) {
        if (kept.took(j)) std::copy_n(corrected + j * n, n, x + j * n);
    }
}

// ---- On the data record ----

/// The driver that solves for the corrections: on road 1 the factor-and-solve member of the
/// factor, else the solve-only driver.
template <Value T, Index I>
ContextDriver<T, I>* correction_driver(const ksv_data_record<I>& record, const I* parameters,
                                       bool parallel, bool as_block) {
    if (record.fct_slv_entered == 1) {
        return fused_member<T, I>(record.internal_parameters[word_matrix_type],
                                  parameters[entry_pivoting], parameters[entry_transposition],
                                  !parallel, as_block);
    }
    return parallel ? ksv::ksv_slv_nrhs_par<T, I> : ksv::ksv_slv_nrhs_seq<T, I>;
}

// Refines x in place. Each round solves for the residual, forms the corrected x beside the old
// one, computes its residual and keeps the columns that did not get worse. The instantiations
// without `as_block` handle one column, whatever count the record holds.
template <Value T, Index I, bool parallel, bool as_block>
void iter_ref(const I* matrix_number, const I*, I* parameters, const I* row_pointer,
              const I* columns, const T* values, const real_t<T>* factor_scalar,
              const I* changed_rows, T* x, const T* b, ksv_driver_context<I>* context,
              const I* message_level, I* error) {
    constexpr double tolerance = 1e-9;
    constexpr I untested_corrections = 2;
    ksv_data_record<I>& record = *context->data_record;
    // The drivers called below read the count from the record, so it is replaced for the duration
    // and put back before returning. There must be no early return in between.
    const I nrhs = as_block ? record.nrhs : 1, record_nrhs = std::exchange(record.nrhs, nrhs);
    const int64_t n = record.n, length = n * nrhs;
    // The correction, and then x with it.
    T* const residual = record.template refinement_vectors<T>();
    // The record's refinement vectors hold two blocks of `length` elements: the residual first,
    // then the corrected x.
    T* const corrected = residual + length;
    const auto pattern = parameters[entry_zero_based] != 0
                             ? *context->residual_pattern
                             : typename ksv_driver_context<I>::Pattern{row_pointer, columns};
    // Overwrites `residual`. It must therefore not run before the driver has used the previous
    // residual as its right-hand side.
    const auto residual_of = [&](const T* y) {
        multiply_csr(record.internal_parameters[word_matrix_type],
                     mode_of(parameters[entry_transposition]), record.n, pattern.row_pointer,
                     pattern.columns, values, nrhs, as_block, y, residual);
        subtract(length, b, residual);
    };

    I status = ksv_success;
    KeptCorrections kept(n, nrhs);
    // Memory matters only when steps are wanted; with zero steps a failed allocation is not an
    // error.
    if (parameters[entry_refinement_steps] >= 1 && !kept) status = ksv_no_memory;
    if (parameters[entry_refinement_steps] >= 1 && kept) {
        const double rhs_norm = KeptCorrections::norm_of(length, b);
        residual_of(x);
        kept.start(residual);
        for (I round = 0; round < parameters[entry_refinement_steps] && kept.any_taking();
             ++round) {
            // The first two corrections run without this test. From the third on, the loop stops
            // once the residual norm is at most 1e-9 of the norm of b. For b = 0 the quotient is
            // infinite or NaN, so the test does not end the loop.
            if (round >= untested_corrections && real_t<T>(kept.norm() / rhs_norm) <= tolerance) {
                break;
            }
            // Columns that stopped taking corrections go through the block solve with the others;
            // their residual is cleared first so that it does not feed another correction.
            kept.clear_stopped(residual);
            const I phase = phase_solve;
            correction_driver<T, I>(record, parameters, parallel, as_block)(
                matrix_number, &phase, parameters, row_pointer, columns, values, factor_scalar,
                changed_rows, corrected, residual, context, message_level, &status);
            // Leaves before `corrected` is used, so x stays as the last successful round left it.
            if (status != ksv_success) break;
            correct(length, x, corrected);
            residual_of(corrected);
            kept.judge(residual);
            keep_taken(kept, n, nrhs, corrected, x);
        }
    }
    record.nrhs = record_nrhs;
    parameters[entry_steps_done] = I(kept.kept());
    *error = status;
}

// ---- On the solver's record ----

/// y = op(A) x, over the record's rows.
template <Value T, Index I>
void multiply_rows(const Record<I>& record, const T* x, T* y) {
    // The rows are the inclusive range first..last. Their pointers start at the index base, so
    // subtracting ia[0] makes both pointers and columns count from 0.
    const ScalarRows<I>& rows = record.residual_matrix;
    const I *ia = rows.row_pointer.data(), *ja = rows.columns.data();
    const T* a = rows.values.template as<T>();
    const Op op = product_op(record.matrix_type, mode_of(record.parameters[entry_transposition]));
    // The transposed branch adds into y, and the plain branch writes only the record's own rows;
    // the others must read as zero.
    std::fill_n(y, record.scalar_order, T(0));
    if (!record.unsymmetric_structure) {
        const char plain = is_hermitian(record.matrix_type) ? 'H' : 'S';
        cksv_mpi_symv(op == Op::none ? plain : char(op), rows.first, rows.last, ia, ja, a, x, y);
    } else if (op == Op::none) {
        multiply_csr<T, I>(record.matrix_type, mode_plain, rows.last - rows.first + 1, ia, ja, a, 1,
                           false, x, y + rows.first);
    } else {
        // A transposed product scatters: row i of A adds a[p] * x[i] to the entry of y named by
        // the column, which may lie outside the record's rows.
        for (int64_t i = rows.first; i <= rows.last; ++i) {
            for (int64_t p = ia[i - rows.first] - ia[0]; p < ia[i - rows.first + 1] - ia[0]; ++p) {
                y[ja[p] - ia[0]] += conjugate_if(op == Op::conj_trans, a[p]) * x[i];
            }
        }
    }
}

// The same scheme as iter_ref, but without the stopping rule on the norm: it ends at the step
// limit, on an error or when no column takes corrections.
template <Value T, Index I>
int refinement(Record<I>* record) {
    const int64_t n = record->scalar_order, length = n * record->nrhs;
    const int64_t room = length * (record->work_doubling_switch ? 2 : 1) + 1;
    Counted<T> residual, correction;
    KeptCorrections kept(n, record->nrhs);
    // This return comes before the record is changed, so nothing needs restoring.
    if (!record->allocate(residual, room) || !record->allocate(correction, room) || !kept) {
        return ksv_no_memory;
    }
    // ksv_solving takes its vectors from the record. For the loop, the residual stands in as
    // right-hand side and the correction as solution; b and x are kept here and put back at the
    // end.
    T* const b = static_cast<T*>(std::exchange(record->rhs, residual.data()));
    T* const x = static_cast<T*>(std::exchange(record->solution, correction.data()));
    I* const parameters = record->parameters;
    // The correction must land in its own array.
    const I over_rhs = std::exchange(parameters[entry_solution_over_rhs], 0);
    parameters[entry_vector_format] = 0;
    const bool root = record->process_rank == 0;
    const auto residual_of = [&](const T* y) {
        for (int64_t j = 0; j < length; j += n) multiply_rows(*record, y + j, &residual[j]);
        // Only rank 0 subtracts b, and below only rank 0 updates x.
        if (root) subtract(length, b, residual.data());
    };

    int error = ksv_success;
    if (parameters[entry_refinement_steps] >= 1) {
        residual_of(x);
        kept.start(residual.data());
    }
    for (I round = 0; round < parameters[entry_refinement_steps] && kept.any_taking(); ++round) {
        kept.clear_stopped(residual.data());
        // An error leaves the loop, not the function, so that the restoring lines below still run.
        if ((error = ksv::ksv_solving<T, I>(record))) break;
        correct(length, x, correction.data());
        residual_of(correction.data());
        kept.judge(residual.data());
        if (root) keep_taken(kept, n, record->nrhs, correction.data(), x);
    }
    parameters[entry_steps_done] = I(kept.kept());
    parameters[entry_solution_over_rhs] = over_rhs;
    record->rhs = b;
    record->solution = x;
    return error;
}

}  // namespace

// zul_ksv_[lp64_][sp_]iter_ref_{par,seq}[_nrhs]_{real,cmplx}
ZUL_KSV_EXPORT_BY_SUFFIX(iter_ref_par, iter_ref<T, I, true, false>)
ZUL_KSV_EXPORT_BY_SUFFIX(iter_ref_seq, iter_ref<T, I, false, false>)
ZUL_KSV_EXPORT_BY_SUFFIX(iter_ref_par_nrhs, iter_ref<T, I, true, true>)
ZUL_KSV_EXPORT_BY_SUFFIX(iter_ref_seq_nrhs, iter_ref<T, I, false, true>)

// zul_ksv_[lp64_][sp_]ksv_refinement_{real,cmplx}
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_refinement, refinement<T, I>)

}  // namespace zul::solver
