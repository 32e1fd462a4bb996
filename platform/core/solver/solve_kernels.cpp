// The core's solve routines: the Bunch-Kaufman steps on one diagonal block, and the sweeps on the
// solver's record and on the data record.
#include "core/solver/pivot_block.h"
#include "core/solver/sweeps.h"
#include "platform/solver/data_record.h"
#include "platform/solver/record_solve.h"
#include "platform/tkr.h"

namespace zul::solver {
namespace {

// ---- One diagonal block ----

/// Whether each entry names a row of the block, and the negative ones come in pairs.
template <Index I>
bool are_pivots(const I* pivots, int64_t n) {
    // Pairs are consumed two entries at a time. With n = 3, the entries -3, -3, 2 pass: the first
    // -3 moves k to its partner, and the loop then goes on to 2. An empty block passes.
    for (int64_t k = 0; k < n; ++k) {
        const I entry = pivots[k];
        // The later steps use an entry as a one-based row number, so 0 and anything beyond n in
        // size must be refused before b is touched.
        if (entry == 0 || entry > n || entry < -n) return false;
        // The test of k against n comes before the read, so a lone negative entry at the end fails
        // without reading past the array.
        if (entry < 0 && (++k == n || pivots[k] != entry)) return false;
    }
    return true;
}

/// x = op(L)^-1 x. The entries of D inside L rule out a plain triangular solve, so a triangle that
/// has any is halved between two pivots.
template <Value T, Index I>
void solve_unit_lower(Op op, MatrixIn<T> l, const I* pivots, MatrixView<T> x) {
    const int64_t n = x.rows;
    if (n <= loop_triangle_order) {
        return solve_small_triangle<T, I>(Uplo::lower, op, Diag::unit, l, x, pivots);
    }
    // With no pairs, D lies wholly on the diagonal, which Diag::unit leaves out, so the plain
    // kernel can take the whole triangle.
    if (std::all_of(pivots, pivots + n, [](I entry) { return entry > 0; })) {
        return CoreKernels::solve<T>(Uplo::lower, op, Diag::unit, l, x);
    }
    // Counting by whole pivots keeps a pair on one side of the cut, so no entry of D falls in the
    // block below the head. If n / 2 is 4 and a pair starts at index 3, half goes from 3 to 5.
    int64_t half = 0;
    while (half < n / 2) half += pivots[half] < 0 ? 2 : 1;
    const Slice head{0, half}, tail{half, n};
    // The transposed triangle is an upper one, so its tail must be solved before its head.
    const Slice first = op == Op::none ? head : tail, second = op == Op::none ? tail : head;
    // The entries still count rows from the start of the whole block. That does no harm in the
    // halving, which looks only at their signs.
    solve_unit_lower<T>(op, l.block(first, first), pivots + first.begin, x.row_block(first));
    // The same block below the diagonal serves both directions: untransposed it takes the head's
    // part out of the tail, transposed it takes the tail's part out of the head.
    CoreKernels::multiply<T>(op, -1, l.block(tail, head), x.row_block(first), 1,
                             x.row_block(second));
    solve_unit_lower<T>(op, l.block(second, second), pivots + second.begin, x.row_block(second));
}

// Solves with D alone, in place, one or two rows at a time. The pivots must have passed
// are_pivots, since a negative entry makes it use row k + 1 as well.
template <Value T, Index I>
void solve_block_diagonal(MatrixIn<T> d, const I* pivots, bool hermitian, MatrixView<T> x) {
    for (int64_t k = 0; k < x.rows; k += pivots[k] < 0 ? 2 : 1) {
        if (pivots[k] > 0) {
            for (int64_t j = 0; j < x.cols; ++j) x(k, j) /= d(k, k);
            continue;
        }
        // A column times the inverse is a row times its transpose.
        PivotBlock<T> inverse = PivotBlock<T>::at(d, k, hermitian).inverse();
        // The swap matters for a Hermitian pair, whose off-diagonal entries are conjugates. For a
        // symmetric pair they are equal and it changes nothing.
        std::swap(inverse.lower, inverse.upper);
        for (int64_t j = 0; j < x.cols; ++j) inverse.multiply_row(x(k, j), x(k + 1, j));
    }
}

// One of the three steps of a solve with P^T L D L^T P, to be called in the order forward,
// diagonal, backward on the same b. `info` is set on every call, and b is left as it was if the
// pivots are refused.
template <Value T, Index I, solve_step step, bool hermitian>
void bunch_kaufman(const char*, const I* width, const I* nrhs, const T* panel, const I* lda,
                   const I* pivots, T* b, const I* ldb, I* info) {
    *info = are_pivots(pivots, *width) ? ksv_success : ksv_numerical_failure;
    if (*info != ksv_success) return;
    const MatrixView<const T> a{panel, *width, *width, *lda};
    const MatrixView<T> x{b, *width, *nrhs, *ldb};
    if constexpr (step == step_forward) {
        // The interchanges go before L here and are undone after its transpose in the backward
        // step, so the two steps mirror each other.
        apply_interchanges(pivots, x);
        solve_unit_lower<T>(Op::none, a, pivots, x);
    } else if constexpr (step == step_diagonal) {
        solve_block_diagonal<T>(a, pivots, hermitian, x);
    } else {
        // A Hermitian factorization has the conjugate transpose of L on its right, a complex
        // symmetric one the plain transpose.
        solve_unit_lower<T>(hermitian ? Op::conj_trans : Op::trans, a, pivots, x);
        undo_interchanges(pivots, x);
    }
}

// Joins the forward and diagonal steps, so the backward step must follow directly. A separate
// diagonal step after it would apply the inverse of D twice.
template <Value T, Index I, bool hermitian>
void bunch_kaufman_scaled(const char* uplo, const I* width, const I* nrhs, const T* panel,
                          const I* lda, const I* pivots, T* b, const I* ldb, I* info) {
    bunch_kaufman<T, I, step_forward, hermitian>(uplo, width, nrhs, panel, lda, pivots, b, ldb,
                                                 info);
    if (*info != ksv_success) return;
    bunch_kaufman<T, I, step_diagonal, hermitian>(uplo, width, nrhs, panel, lda, pivots, b, ldb,
                                                  info);
}

// Applies one-based interchanges to columns in ascending order, each acting on the result of the
// one before. Pivots 3, 3, 3 turn columns a, b, c into c, b, a and then c, a, b.
template <Value T, Index I>
void exchange_columns(const I* rows, const I* columns, T* b, const I* ldb, const I* pivots) {
    const MatrixView<T> block{b, *rows, *columns, *ldb};
    for (int64_t k = 0; k < block.cols && block.rows > 0; ++k) {
        const int64_t other = pivots[k] - 1;
        if (other != k) std::swap_ranges(&block(0, k), &block(0, k) + block.rows, &block(0, other));
    }
}

// Takes the column count before the row count, the reverse of exchange_columns, and works on rows.
template <Value T, Index I>
void luspxm(const I* columns, const I* rows, T* b, const I* ldb, const I* pivots) {
    undo_interchanges(pivots, MatrixView<T>{b, *rows, *columns, *ldb});
}

template <Real T, Index I>
void fdb_permutations(const I*, const I* preceding, const I* following, const I* count,
                      const I* supernode_first_column, const I* pivots, T* x) {
    if (*count < 1) return;
    const Structure<I> structure{.supernode_first_column = supernode_first_column};
    // The order is read off the one-based start after the last supernode: starts 1, 4, 6 with a
    // count of 2 give n = 5.
    const int64_t n = supernode_first_column[*count] - 1;
    pivot_pass(structure, pivots, *preceding != 0, *following != 0, *count,
               MatrixView<T>{x, n, 1, std::max<int64_t>(n, 1)});
}

// ---- On the solver's record ----

template <Value T, Index I>
int sweep_record(Record<I>& record, bool forward, Supernodes asked, int64_t columns) {
    Supernodes range = schur_step_range(record);
    const I partial = record.parameters[entry_partial_solve];
    if (forward ? has_partial_rhs(partial) : has_partial_solution(partial)) {
        range.first = record.first_trailing_supernode();
    }
    // Ranges that do not meet come out with first above last, which is empty: 1 to 3 against 4 to
    // 8 gives 4 to 3.
    range = {std::max(range.first, asked.first), std::min(range.last, asked.last)};

    const Buffer<T> work(record.largest_height * columns, 128);
    if (!work) return ksv_no_memory;
    const FactorView<T, I> factor = factor_view<T>(record);
    const CoreSweeps<T, I> sweeps{factor, permuted_block<T>(record, columns), work.data()};
    // U is read by the backward sweep of a plain solve and by the forward sweep of a transposed
    // one. The other two sweeps need L alone.
    const bool needs_u = factor.structure.unsymmetric && forward == factor.form.transposed;
    return for_each_stored_panel(record, factor, range, forward, needs_u,
                                 [&](const Panel<I>& panel, PanelValues<T> values) {
                                     return forward ? sweeps.forward_step(panel, values)
                                                    : sweeps.backward_step(panel, values);
                                 });
}

template <Value T, Index I, bool forward, bool as_block>
void slv_single(Record<I>* record, I, I, zul_barrier_t*, I, I first, I last, I, I* error) {
    const int status =
        sweep_record<T>(*record, forward, {first, last}, as_block ? record->nrhs : 1);
    // Success is not written, so an error already in place from an earlier call survives.
    if (status != ksv_success) *error = status;
}

// ---- On the data record ----

/// In parallel, each worker takes a chunk of the columns.
template <Value T, Index I>
[[gnu::noinline]] void sweep_columns(ksv_data_record<I>& record, SolveForm form, bool forward,
                                     bool parallel, Supernodes range, T* work, T* x, I columns) {
    const FactorView<T, I> factor = factor_view<T>(record.analysis, *record.current_factor, form);
    const MatrixView<T> block{x, record.n, columns, record.n};
    // There is at most one chunk per column: 3 columns with 8 threads make 3 chunks.
    const int64_t chunks = std::min(columns, parallel ? record.max_thread_count : I(1));
    tkr::parallel_for_each_index(chunks, [&](int64_t chunk) {
        const Slice own = even_split(columns, chunks, chunk);
        // Each column has its own stretch of `work`, so chunks running together do not overlap.
        // With 100 work rows, a chunk that begins at column 3 starts at entry 300.
        const CoreSweeps<T, I> sweeps{
            factor, block.col_block(own),
            work + own.begin * record.internal_parameters[word_work_rows]};
        const I status = forward ? sweeps.forward_sweep(range) : sweeps.backward_sweep(range);
        I none = 0;
        // Only a zero is replaced, so the first failure recorded is kept whichever chunk ends
        // later. The other chunks still run to their end.
        std::atomic_ref(record.kernel_error).compare_exchange_strong(none, status);
    });
}

// Nothing is returned: a failure shows only in the record's `kernel_error`, which the caller has
// to look at after the sweep.
template <Value T, Index I, SolveForm form, bool parallel>
void fwd_ker(I first, I last, I, I, T* work, T* x, T*, ksv_data_record<I>* record, I columns) {
    sweep_columns(*record, form, true, parallel, {first, last}, work, x, columns);
}

template <Value T, Index I, SolveForm form, bool parallel>
void bwd_ker(I first, I last, T* work, T* x, ksv_data_record<I>* record, I columns) {
    sweep_columns(*record, form, false, parallel, {first, last}, work, x, columns);
}

}  // namespace

// zul_ksv_[lp64_][sp_]{dsy,zsy,zhe}trs_{bklfw_noscal,bkl_scal,bklbw}_quarven
#define ZUL_BUNCH_KAUFMAN(stem, step)                                                       \
    ZUL_KSV_EXPORT_BY_VALUE(dsytrs_##stem, zsytrs_##stem, bunch_kaufman<T, I, step, false>) \
    ZUL_KSV_EXPORT_BY_BUILD(zhetrs_##stem, bunch_kaufman<std::complex<T>, I, step, true>)
// The dsy and zsy names both use the plain transpose. Only the zhe names, which are complex in
// either precision, conjugate.
ZUL_BUNCH_KAUFMAN(bklfw_noscal_quarven, step_forward)
ZUL_BUNCH_KAUFMAN(bkl_scal_quarven, step_diagonal)
ZUL_BUNCH_KAUFMAN(bklbw_quarven, step_backward)
ZUL_KSV_EXPORT_BY_VALUE(luspxm_quarven, c_luspxm_quarven, luspxm<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(dsytrs_bklfw_quarven, zsytrs_bklfw_quarven,
                        bunch_kaufman_scaled<T, I, false>)
ZUL_KSV_EXPORT_BY_BUILD(zhetrs_bklfw_quarven, bunch_kaufman_scaled<std::complex<T>, I, true>)
ZUL_KSV_EXPORT_BY_VALUE(luspym_quarven, c_luspym_quarven, exchange_columns<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(lusp_quarven, c_lusp_quarven, exchange_columns<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(fdb_permutations, fdb_permutations<T, I>)

// zul_ksv_[lp64_][sp_]ksv_slv_{fwd,bwd}_single[_nrhs]_{real,cmplx}
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_fwd_single, slv_single<T, I, true, false>)
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_bwd_single, slv_single<T, I, false, false>)
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_fwd_single_nrhs, slv_single<T, I, true, true>)
ZUL_KSV_EXPORT_BY_SUFFIX(ksv_slv_bwd_single_nrhs, slv_single<T, I, false, true>)

// zul_ksv_[lp64_][sp_]ksv_FAMILY_{fwd,bwd}_ker[_t,_c]_{par,seq}_nrhs_{real,cmplx}
#define ZUL_KERNELS(family, suffix, value, form, flavour, parallel)                    \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_fwd_ker##suffix##_##flavour##_nrhs_##value, \
                            fwd_ker<value##_value<T>, I, form, parallel>)              \
    ZUL_KSV_EXPORT_BY_BUILD(ksv_##family##_bwd_ker##suffix##_##flavour##_nrhs_##value, \
                            bwd_ker<value##_value<T>, I, form, parallel>)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_KERNELS, par, true)
ZUL_KSV_FOR_EACH_SOLVE_FORM(ZUL_KERNELS, seq, false)

}  // namespace zul::solver
