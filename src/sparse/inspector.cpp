// Choosing CSR, ESB or DIA storage for repeated products, from the pattern alone.
#include <functional>

#include "frame/threads.h"
#include "platform/sparse/forms.h"
#include "platform/tkr.h"
#include "sparse/drivers.h"
#include "support/export.h"

namespace zul::sparse {
namespace {

constexpr int64_t slice_height = 8;

template <Index I>
struct Pattern {
    int64_t rows, cols;
    const I* start;
    const I* index;
    I base;

    int64_t length(int64_t i) const { return start[i + 1] - start[i]; }
    int64_t slices() const { return ceil_div(rows, slice_height); }
    Slice rows_of(int64_t s) const {
        return {s * slice_height, std::min((s + 1) * slice_height, rows)};
    }
};

/// The entries of ESB storage, which pads each slice to its longest row.
template <Index I>
int64_t count_esb_entries(const Pattern<I>& a) {
    const auto fold = [&](tkr::Range slices, int64_t sum) {
        for (int64_t s = slices.begin; s < slices.end; ++s) {
            int64_t longest = 0;
            for (auto [i, end] = a.rows_of(s); i < end; ++i)
                longest = std::max(longest, a.length(i));
            sum += slice_height * longest;
        }
        return sum;
    };
    return tkr::parallel_reduce({0, a.slices()}, int64_t{0}, fold, std::plus<>());
}

/// The distinct diagonals of each slice, summed. A marker holds 1 + the last slice that met its
/// diagonal, so it is cleared only once.
template <Index I>
int64_t count_diagonals(const Pattern<I>& a, Slice slices, I* marker) {
    std::fill_n(marker, a.rows + a.cols, 0);
    int64_t count = 0;
    for (int64_t s = slices.begin; s < slices.end; ++s) {
        for (auto [i, end] = a.rows_of(s); i < end; ++i) {
            for (int64_t k = a.start[i] - a.base; k < a.start[i + 1] - a.base; ++k) {
                const int64_t diagonal = a.index[k] - a.base - i % slice_height;
                count +=
                    std::exchange(marker[diagonal >= 0 ? diagonal : a.cols - diagonal], s + 1) <= s;
            }
        }
    }
    return count;
}

/// The entries there would be if each row were padded by itself.
template <Index I>
int64_t count_padded_entries(const Pattern<I>& a) {
    int64_t sum = 0;
    for (int64_t i = 0; i < a.rows; ++i) {
        const int64_t unit = a.length(i) < 5 ? 4 : 8;
        sum += round_up(a.length(i), unit) + unit;
    }
    return sum;
}

template <Index I>
Storage inspect(const Pattern<I>& a, int64_t value_bytes) {
    const int64_t threads = frame::max_threads(), slices = a.slices();
    const auto markers = new_array<I>(threads * (a.rows + a.cols));
    if (!markers) return Storage::csr;
    const int64_t esb_entries = count_esb_entries(a);
    std::atomic<int64_t> diagonal_sum = 0;  // Relaxed: it is read after the loop has joined.
    tkr::parallel_for_each_index(threads, [&](int64_t t) {
        const Slice own = spread_split(slices, threads, t);
        diagonal_sum.fetch_add(count_diagonals(a, own, markers.data() + t * (a.rows + a.cols)),
                               std::memory_order_relaxed);
    });
    const int64_t diagonals = diagonal_sum.load(std::memory_order_relaxed);

    constexpr int64_t index_bytes = sizeof(I);
    const int64_t nnz = a.start[a.rows] - a.base;
    const double csr_bytes = index_bytes * (a.rows + 1) + (value_bytes + index_bytes) * nnz;
    const double dia_bytes =
        index_bytes * (slices + 1 + diagonals) + value_bytes * slice_height * diagonals;
    const double esb_bytes = index_bytes * (slices + 1) + (value_bytes + index_bytes) * esb_entries;

    if (dia_bytes / csr_bytes < 1.05) return Storage::dia;
    if (!fits<I>(esb_entries)) return Storage::csr;
    if (csr_bytes > esb_bytes) return Storage::esb;
    // A larger ESB still pays for long rows that CSR would have to pad even more.
    const bool little_padding = double(count_padded_entries(a)) / esb_entries < 1.15;
    return little_padding || double(nnz) / a.rows < 8.0 ? Storage::csr : Storage::esb;
}

}  // namespace

template <Value T, Index I>
Storage inspector_gen_mv(const Handle<T, I>& a, int operation) {
    const auto& form = operation == ZUL_SPARSE_NO_TRANSPOSE ? a.primary : a.transposed;
    if (!form || !form->three_array) return Storage::csr;
    const Compressed<T, I> stored = form->view();
    return inspect<I>({stored.rows, stored.cols, stored.start, stored.index, stored.base},
                      sizeof(T));
}
ZUL_SPARSE_INSTANTIATE(inspector_gen_mv)

// zul_sparse_?_inspector_gen_mv_i#
#define ZUL_INSPECTOR(t, T, w, I)                                                           \
    ZUL_EXPORT int zul_sparse_##t##_inspector_gen_mv_##w(sparse_matrix* a, int operation) { \
        return int(a && holds<T, I>(a) ? inspector_gen_mv(handle_of<T, I>(a), operation)    \
                                       : Storage::csr);                                     \
    }
ZUL_SPARSE_FOR_EACH_FORM(ZUL_INSPECTOR)

}  // namespace zul::sparse
