// Iterative refinement of the row road's solutions: up to entry 7 steps of
// x -= op(A)^-1 (op(A) x - b). Each process forms the product of its matrix rows with the whole
// current x, the sums meet on every process, rank 0 gathers the residual and the complete solve
// finds the correction. Rank 0 judges each corrected x by its residual (kept_corrections.h) and
// tells the others which columns take it.
#include "platform/cluster/rows.h"
#include "platform/cluster/steps.h"
#include "platform/solver/builds.h"
#include "platform/solver/kept_corrections.h"
#include "solver/matrix_product.h"
#include "support/export.h"
#include "zul/spblas.h"

namespace zul::cluster {
namespace {

using namespace zul::solver;

template <Value T, Index I>
class Refinement {
public:
    explicit Refinement(ClusterRecord<I>& r)
        : r_(r),
          road_(*r.numeric),
          comm_(r.communicator),
          me_(r.process_rank),
          rows_(road_.matrix_rows),
          p_(road_.parameters),
          n_(r.n),
          columns_(road_.solve_columns),
          kept_(n_, columns_) {}

    int32_t run() {
        // The partial products and their sums, checked on every process together; then the
        // tables of the gathers and rank 0's judgement, agreed the same way.
        const int64_t length = n_ * columns_ + 1;
        if (r_.allocate(partial_, length) || r_.allocate(sum_, length)) return ksv_no_memory;
        const int P = comm_.size();
        counts_ = Buffer<I>(P, 128);
        displacements_ = Buffer<I>(P, 128);
        verdicts_ = Buffer<int32_t>(columns_ + 1, 128);
        if (!comm_.all_succeeded(counts_ && displacements_ && verdicts_ && kept_)) {
            return ksv_no_memory;
        }
        for (int q = 0; q < P; ++q) {
            counts_[q] = rows_.row_bounds[q + 1] - rows_.row_bounds[q];
            displacements_[q] = q == 0 ? I(0) : I(displacements_[q - 1] + counts_[q - 1]);
        }
        T* const b = static_cast<T*>(road_.user_rhs);
        T* const x = static_cast<T*>(road_.user_solution);
        const I format = p_[entry_vector_format];
        place(x, format);
        I error = ksv_success;
        int64_t kept = 0;
        if (p_[entry_refinement_steps] >= 1) {
            residual(b, format);
            if (me_ == 0) kept_.start(column(partial_, 0));
            share_verdicts();
        }
        for (I round = 0; round < p_[entry_refinement_steps] && verdicts_[columns_]; ++round) {
            if ((error = try_correction(b, x, format))) break;
            kept += std::any_of(verdicts_.data(), verdicts_.data() + columns_,
                                [](int32_t took) { return took != 0; });
        }
        place(x, format);
        p_[entry_vector_format] = format;
        p_[entry_steps_done] = I(kept);
        road_.user_rhs = b;
        road_.user_solution = x;
        return int32_t(error);
    }

private:
    T* column(const Accounted<T, I>& v, int64_t j) const { return v.data() + j * n_; }
    T* solve_vector(int64_t j) const { return static_cast<T*>(road_.solve_vector) + j * n_; }

    /// The whole current x into the solve vector of rank 0, or of every process in format 3.
    void place(const T* x, I format) const {
        if (format == 2) {
            for (int64_t j = 0; j < columns_; ++j) {
                comm_.gatherv(x + j * rows_.row_count, rows_.row_count, solve_vector(j),
                              counts_.data(), displacements_.data());
            }
        } else if (format == 3 || me_ == 0) {
            std::copy_n(x, n_ * columns_, solve_vector(0));
        }
    }

    /// op(A) y - b into the partial products on rank 0, for rank 0's solve vector y, which every
    /// process holds whole afterwards.
    void residual(const T* b, I format) {
        comm_.broadcast(solve_vector(0), n_ * columns_);
        for (int64_t j = 0; j < columns_; ++j) {
            std::fill_n(column(partial_, j), n_, T(0));
            product(solve_vector(j), column(partial_, j));
        }
        for (int64_t j = 0; j < columns_; ++j) {
            comm_.allreduce_sum(column(partial_, j), column(sum_, j), n_);
        }
        const int64_t first = rows_.first_row, own = rows_.row_count;
        for (int64_t j = 0; j < columns_; ++j) {
            T* const r = column(sum_, j);
            if (format == 0) {
                if (me_ == 0) {
                    for (int64_t i = 0; i < n_; ++i) r[i] -= b[j * n_ + i];
                }
            } else {
                for (int64_t i = 0; i < own; ++i) r[first + i] -= b[j * own + i];
            }
        }
        if (format == 0) comm_.broadcast(sum_.data(), n_ * columns_);
        for (int64_t j = 0; j < columns_; ++j) {
            comm_.gatherv(column(sum_, j) + first, own, column(partial_, j), counts_.data(),
                          displacements_.data());
        }
    }

    /// Rank 0's judgement to all: which columns took the last correction, and whether any column
    /// takes more.
    void share_verdicts() {
        if (me_ == 0) {
            for (int64_t j = 0; j < columns_; ++j) verdicts_[j] = kept_.took(j);
            verdicts_[columns_] = kept_.any_taking();
        }
        comm_.broadcast(verdicts_.data(), columns_ + 1);
    }

    /// Solves for the correction of the residual in the partial products, and keeps x - d in the
    /// columns where its residual is finite and no larger.
    I try_correction(const T* b, T* x, I format) {
        if (me_ == 0) kept_.clear_stopped(column(partial_, 0));
        // The correction solve, from rank 0's residual to its correction, in the sum vector;
        // the solution must not go over the residual.
        p_[entry_vector_format] = 0;
        const I over_b = p_[entry_solution_over_rhs];
        p_[entry_solution_over_rhs] = 0;
        road_.user_rhs = partial_.data();
        road_.user_solution = sum_.data();
        const I error = I(correction_solve());
        p_[entry_solution_over_rhs] = over_b;
        if (error) return error;
        // The corrected x, whole, in rank 0's solve vector, which the solve used for its own.
        place(x, format);
        if (me_ == 0) {
            for (int64_t i = 0; i < n_ * columns_; ++i) solve_vector(0)[i] -= sum_[i];
        }
        residual(b, format);
        if (me_ == 0) kept_.judge(column(partial_, 0));
        share_verdicts();
        // Every process holds the corrected x whole now.
        const int64_t first = rows_.first_row, own = rows_.row_count;
        for (int64_t j = 0; j < columns_; ++j) {
            if (!verdicts_[j]) continue;
            if (format == 2) {
                std::copy_n(solve_vector(j) + first, own, x + j * own);
            } else if (format == 3 || me_ == 0) {
                std::copy_n(solve_vector(j), n_, x + j * n_);
            }
        }
        return ksv_success;
    }

    int32_t correction_solve() {
        constexpr bool single = std::is_same_v<real_t<T>, float>;
        return for_width<I>(single ? zul_cksv_sp_solving : zul_cksv_solving,
                            single ? zul_cksv_lp64_sp_solving : zul_cksv_lp64_solving)(&r_);
    }

    /// y += op(A) x by this process's rows, as entry 11 and the storage say.
    void product(const T* x, T* y) const {
        if (rows_.row_count == 0) return;
        const I transposition = p_[entry_transposition];
        const int64_t first = rows_.first_row, last = first + rows_.row_count - 1;
        const I* const pointer = rows_.row_pointer;
        const I* const columns = rows_.columns;
        const T* const values = static_cast<const T*>(rows_.values);
        if (!rows_.full_storage) {
            char letter = 'S';
            if constexpr (Complex<T>) {
                const char op = transposition == solve_plain                  ? 'N'
                                : transposition == solve_conjugate_transposed ? 'C'
                                                                              : 'T';
                const I type = road_.matrix_type;
                if (type == complex_symmetric) {
                    letter = op == 'C' ? 'C' : 'S';
                } else {
                    letter = op == 'T' && is_hermitian(type) ? 'T' : 'H';
                }
            }
            return cksv_mpi_symv(letter, first, last, pointer, columns, values, x, y);
        }
        const int64_t base = pointer[0];
        if (transposition == solve_plain) {
            // The general product over the own rows, whose column count is the order n.
            const I m = I(rows_.row_count), k = I(n_);
            const T one = 1, zero = 0;
            const char* descriptor = base == 0 ? "GUNC" : "GUNF";
            constexpr auto csrmv =
                for_width<I>(for_type<T>(zul_spblas_zul_scsrmv, zul_spblas_zul_dcsrmv,
                                         zul_spblas_zul_ccsrmv, zul_spblas_zul_zcsrmv),
                             for_type<T>(zul_spblas_lp64_zul_scsrmv, zul_spblas_lp64_zul_dcsrmv,
                                         zul_spblas_lp64_zul_ccsrmv, zul_spblas_lp64_zul_zcsrmv));
            return csrmv("N", &m, &k, &one, descriptor, values, columns, pointer, pointer + 1, x,
                         &zero, y + first);
        }
        // The transposed product scatters each row; entry 11 = 1 conjugates a complex matrix.
        const bool conjugated = Complex<T> && transposition == solve_conjugate_transposed;
        for (int64_t t = 0; t < rows_.row_count; ++t) {
            const T known = x[first + t];
            for (int64_t k = pointer[t] - base; k < pointer[t + 1] - base; ++k) {
                y[columns[k] - base] += conjugate_if(conjugated, values[k]) * known;
            }
        }
    }

    ClusterRecord<I>& r_;
    RowRoad<I>& road_;
    const Communicator<I> comm_;
    const int me_;
    const typename RowRoad<I>::MatrixRows rows_;
    I* const p_;
    const int64_t n_, columns_;
    Accounted<T, I> partial_, sum_;
    Buffer<I> counts_, displacements_;
    Buffer<int32_t> verdicts_;
    KeptCorrections kept_;  ///< Rank 0's.
};

template <Value T, Index I>
int32_t refine(ClusterRecord<I>* r) {
    RowRoad<I>* road = r ? r->numeric : nullptr;
    if (!road || !road->current || !road->parameters || !road->solve_vector ||
        !road->matrix_rows.row_bounds || road->solve_columns < 1) {
        return ksv_bad_input;
    }
    return Refinement<T, I>(*r).run();
}

}  // namespace
}  // namespace zul::cluster

// zul_cksv_[lp64_][sp_]refinement_{real,cmplx}
#define ZUL_REFINEMENTS(prefix, I, R)                                                     \
    ZUL_EXPORT int32_t prefix##refinement_real(zul::cluster::ClusterRecord<I>* record) {  \
        return zul::cluster::refine<R>(record);                                           \
    }                                                                                     \
    ZUL_EXPORT int32_t prefix##refinement_cmplx(zul::cluster::ClusterRecord<I>* record) { \
        return zul::cluster::refine<std::complex<R>>(record);                             \
    }
ZUL_CKSV_FOR_EACH_REAL_BUILD(ZUL_REFINEMENTS)
