// Matrix times vector under any descriptor: zul_sparse_?_{csr,csc,bsr}_mv_def_ker_i#, the merges
// and the triangular BSR kernels.
#include "core/kernel_list.h"
#include "platform/kernels/sparse.h"
#include "platform/sparse/forms.h"
#include "reading.h"

namespace zul::sparse {
namespace {

/// out += factor times what stored row i contributes. Without `Blocked` the block loops vanish.
template <bool Blocked, Value T, Index I>
void add_row(const Compressed<T, I>& a, int64_t i, const Reading& reading, T factor, const T* x,
             T* out) {
    const int64_t size = Blocked ? a.block_size : 1;
    const Slice positions = a.row(i);
    // The block row's entries are walked once for each of its scalar rows. With blocks of 2, i = 3
    // and r = 1 make scalar row 7.
    for (int64_t r = 0; r < size; ++r) {
        const int64_t row = i * size + r;
        // Unless entries are scattered, x of a tall matrix need not reach this far.
        const T x_row = reading.transposed || reading.mirrored ? factor * x[row] : T(0);
        // The implied diagonal of ones enters as x[row], and factor is applied to it with the rest
        // of the sum.
        T sum = reading.unit ? x[row] : T(0);
        for (int64_t k = positions.begin; k < positions.end; ++k) {
            const int64_t j = a.column(k);
            for (int64_t c = 0; c < size; ++c) {
                const T value = Blocked ? a.block(k)[a.in_block(r, c)] : a.values[k];
                const int64_t column = j * size + c;
                const auto [gathered, scattered] = reading.of(i, j, r, c);
                // A mirrored entry on the scalar diagonal has a conjugation rule of its own, apart
                // from that of the entries gathered beside it.
                const bool conjugated = reading.mirrored && column == row
                                            ? reading.conjugate_diagonal
                                            : reading.conjugate_gathered;
                if (gathered) sum += conjugate_if(conjugated, value) * x[column];
                if (scattered)
                    out[column] += conjugate_if(reading.conjugate_scattered, value) * x_row;
            }
        }
        // A purely transposed row gathers nothing, and out may then be shorter than the number of
        // stored rows, so out[row] must not be touched.
        if (reading.unit || reading.mirrored || !reading.transposed) out[row] += factor * sum;
    }
}

}  // namespace

template <Value T, Index I>
void multiply(const Compressed<T, I>& a, Slice rows, const Reading& reading, T alpha, const T* x,
              T beta, T* out) {
    // Unless the reading is direct, out is a partial result: the rows are added to it unscaled, it
    // must hold zeros or earlier partial sums on entry, and alpha and beta are left to merge.
    const T factor = reading.direct ? alpha : T(1);
    for (int64_t i = rows.begin; i < rows.end; ++i) {
        // Scaling a row just before its product is right only while rows write to their own part
        // of out. An entry scattered to a later row would be scaled by beta when that row's turn
        // came.
        if (reading.direct) scale(beta, out + i * a.block_size, a.block_size);
        if (a.block_size == 1) {
            add_row<false>(a, i, reading, factor, x, out);
        } else {
            add_row<true>(a, i, reading, factor, x, out);
        }
    }
}
ZUL_SPARSE_INSTANTIATE(multiply)

namespace {

template <bool ByColumns, Value T, Index I>
void scalar_mv(I first, I last, I base, const I* start, const I* end, const I* index,
               const T* values, const T* x, T* out, int operation, sparse_descriptor descr, T alpha,
               T beta) {
    // ByColumns tells the reading that the stored rows are the matrix's columns, so both storage
    // forms share one loop, and first and last then count columns.
    multiply<T, I>({last, 0, start, end, index, values, base}, {first, last},
                   {operation, descr, ByColumns}, alpha, x, beta, out);
}

template <Value T, Index I>
void block_mv(I first, I last, I base, const I* start, const I* end, const I* index,
              const T* values, const T* x, T* out, int operation, sparse_descriptor descr,
              I block_layout, I block_size, T alpha, T beta) {
    multiply<T, I>({last, 0, start, end, index, values, base, block_size, block_layout},
                   {first, last}, {operation, descr}, alpha, x, beta, out);
}

// Takes a single array of row starts, where each row ends at the start of the next, so start + 1
// serves as the ends. beta comes before alpha here, the reverse of block_mv.
template <int Layout, Value T, Index I>
void triangle_mv(I first, I last, I block_size, I base, T* y, const T* x, const T* values,
                 const I* start, const I* index, sparse_descriptor descr, T beta, T alpha) {
    block_mv<T, I>(first, last, base, start, start + 1, index, values, x, y,
                   ZUL_SPARSE_NO_TRANSPOSE, descr, Layout, block_size, alpha, beta);
}

// partials holds count vectors, each length elements after the one before. With length 4 and count
// 2, y[1] takes partials[1] + partials[5]. Calls on separate ranges of rows write separate parts
// of y.
template <Value T, Index I>
void merge(I first, I last, I length, I count, const T* partials, T* y, T alpha, T beta) {
    for (int64_t i = first; i < last; ++i) {
        T sum = 0;
        for (int64_t p = 0; p < count; ++p) sum += partials[p * length + i];
        y[i] = alpha * sum + times_beta(beta, y[i]);
    }
}

template <Value T, Index I>
void merge1(I first, I last, I length, I count, const T* partials, T* y) {
    // Adds the partial results to y as it stands. With none to add, y is left unread and
    // unwritten.
    if (count > 0) merge<T, I>(first, last, length, count, partials, y, 1, 1);
}

using platform::provide;
// The nblt and nt kernels share one body for each layout, since the descriptor passed at run time
// decides which entries count.
#define ZUL_ROWS(t, T, w, I)                                            \
    provide<kernel::csr_mv_def_ker<T, I>>(scalar_mv<false, T, I>),      \
        provide<kernel::csc_mv_def_ker<T, I>>(scalar_mv<true, T, I>),   \
        provide<kernel::bsr_mv_def_ker<T, I>>(block_mv<T, I>),          \
        provide<kernel::bsr0nblt_n_mv_ker<T, I>>(triangle_mv<0, T, I>), \
        provide<kernel::bsr1nblt_n_mv_ker<T, I>>(triangle_mv<1, T, I>), \
        provide<kernel::bsr0nt_n_mv_ker<T, I>>(triangle_mv<0, T, I>),   \
        provide<kernel::bsr1nt_n_mv_ker<T, I>>(triangle_mv<1, T, I>),   \
        provide<kernel::csr_mv_merge<T, I>>(merge<T, I>),               \
        provide<kernel::csr_mv_merge1<T, I>>(merge1<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
