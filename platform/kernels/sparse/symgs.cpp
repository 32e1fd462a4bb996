// The symmetric Gauss-Seidel sweep on plain CSR arrays: zul_sparse_?_csr__g_n_symgs[_mv]_def_i#.
#include "core/kernel_list.h"
#include "platform/kernels/sparse.h"
#include "reading.h"

namespace zul::sparse {
namespace {

/// Here the full fill mode means the matrix as stored.
Reading sweep_reading(sparse_descriptor descr) {
    // A diagonal descriptor stays diagonal whatever its fill mode says.
    const bool as_stored = descr.fill_mode == ZUL_SPARSE_FULL && !is_diagonal(descr);
    Reading reading(ZUL_SPARSE_NO_TRANSPOSE, as_stored ? general : descr);
    // The general descriptor may have replaced descr above, so the unit flag is taken from descr
    // again.
    reading.unit = is_unit(descr);
    return reading;
}

template <Value T, Index I>
bool has_regular_diagonal(const Compressed<T, I>& a) {
    for (int64_t i = 0; i < a.rows; ++i) {
        T diagonal = 0;
        for (auto [k, end] = a.row(i); k < end; ++k) {
            // Duplicates are added up, as the sweep does: stored 2 and -2 count as a zero
            // diagonal, and so does a missing entry.
            if (a.column(k) == i) diagonal += a.values[k];
        }
        if (diagonal == T(0)) return false;
    }
    return true;
}

/// `mirror` is null, or has room for what the triangle that is not stored adds to each row.
template <Value T, Index I>
void sweep(const Compressed<T, I>& a, const Reading& reading, bool forward, const T* b, T* x,
           T* mirror) {
    const auto spread = [&](int64_t i) {
        for (auto [k, end] = a.row(i); k < end; ++k) {
            if (!reading.of(i, a.column(k)).scattered) continue;
            mirror[a.column(k)] += conjugate_if(reading.conjugate_scattered, a.values[k]) * x[i];
        }
    };
    // A stored entry behind the sweep mirrors into a row that was visited while x[i] was still old.
    const bool behind = reading.takes_lower == forward;
    // Both sweeps share this buffer, so what the previous one left must go.
    if (mirror) std::fill_n(mirror, a.rows, T(0));
    // With the lower triangle stored and a forward sweep, row 0 needs the old x[2] through entry
    // (2, 0), which lies in a row not yet visited. All old values are therefore spread before any
    // changes.
    for (int64_t i = 0; mirror && behind && i < a.rows; ++i) spread(i);

    for (int64_t step = 0; step < a.rows; ++step) {
        const int64_t i = forward ? step : a.rows - 1 - step;
        T rest = mirror ? b[i] - mirror[i] : b[i];
        T diagonal = 0;
        for (auto [k, end] = a.row(i); k < end; ++k) {
            const int64_t j = a.column(k);
            if (j == i) {
                diagonal += a.values[k];
            } else if (reading.of(i, j).gathered) {
                // x is updated in place: columns already visited give new values, the others old
                // ones. No conjugation is needed, since the reading is made for the untransposed
                // operation.
                rest -= a.values[k] * x[j];
            }
        }
        // A unit diagonal ignores whatever diagonal is stored.
        x[i] = reading.unit ? rest : rest / diagonal;
        // In the other case the rows still to come need the new x[i], so it is spread only once
        // solved.
        if (mirror && !behind) spread(i);
    }
}

template <Value T, Index I>
int symgs(I rows, I base, const T* values, const I* start, const I* end, const I* index, const T* b,
          T* x, sparse_descriptor descr, T alpha) {
    const Compressed<T, I> a{rows, rows, start, end, index, values, base};
    const Reading reading = sweep_reading(descr);
    // Both refusals come before x is scaled, so a failed call leaves it unchanged.
    if (!reading.unit && !has_regular_diagonal(a)) return ZUL_SPARSE_INVALID_VALUE;
    Buffer<T> mirror;
    if (reading.mirrored && !(mirror = Buffer<T>(rows))) return ZUL_SPARSE_NO_MEMORY;

    // alpha scales the starting guess, not b.
    scale(alpha, x, rows);
    for (bool forward : {true, false}) sweep(a, reading, forward, b, x, mirror.data());
    return ZUL_SPARSE_SUCCESS;
}

template <Value T, Index I>
int symgs_mv(I rows, I base, const T* values, const I* start, const I* end, const I* index,
             const T* b, T* x, T* y, sparse_descriptor descr, T alpha) {
    // On failure y is left untouched.
    if (const int status = symgs(rows, base, values, start, end, index, b, x, descr, alpha))
        return status;
    std::fill_n(y, rows, T(0));
    // The product uses x after both sweeps and the same reading of the matrix as they did.
    multiply<T, I>({rows, rows, start, end, index, values, base}, {0, rows}, sweep_reading(descr),
                   1, x, 1, y);
    return ZUL_SPARSE_SUCCESS;
}

using platform::provide;
#define ZUL_ROWS(t, T, w, I)                                \
    provide<kernel::csr__g_n_symgs_def<T, I>>(symgs<T, I>), \
        provide<kernel::csr__g_n_symgs_mv_def<T, I>>(symgs_mv<T, I>),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
