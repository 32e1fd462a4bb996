// ESB and DIA storage (platform/sparse/prepared.h): their conversions and executors, and what the
// two conversions share.
#pragma once

#include "platform/sparse/prepared.h"
#include "sparse/convert.h"
#include "sparse/executors.h"

namespace zul::sparse {

// Each makes sure that the CSR form of op(A) carries that storage, with the values of the
// operation. A failure leaves the form as it was; storage too large for I gives 5.
template <Value T, Index I>
int convert_esb(Handle<T, I>& a, int operation);
template <Value T, Index I>
int convert_dia(Handle<T, I>& a, int operation);

#define ZUL_DECLARE(t, T, w, I)                                           \
    ZUL_API MvExecutor<T> zul_sparse_##t##_optimized_esb_mv_ng_##w;       \
    ZUL_API MvExecutor<T> zul_sparse_##t##_optimized_esb_mv_tg_##w;       \
    ZUL_API DotmvExecutor<T> zul_sparse_##t##_optimized_esb_dotmv_ng_##w; \
    ZUL_API DotmvExecutor<T> zul_sparse_##t##_optimized_esb_dotmv_tg_##w; \
    ZUL_API MvExecutor<T> zul_sparse_##t##_optimized_dia_mv_ng_##w;       \
    ZUL_API MvExecutor<T> zul_sparse_##t##_optimized_dia_mv_tg_##w;
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/// The form whose rows are those of op(A). Null if it is missing, or lacks the operation's values.
template <Value T, Index I>
sparse_format_data<T, I>* form_of(Handle<T, I>& a, int operation) {
    auto* form = (operation == ZUL_SPARSE_NO_TRANSPOSE ? a.primary : a.transposed).get();
    return form && (form->view(operation).values || form->nnz == 0) ? form : nullptr;
}

/// Of a record's two value arrays, the one that an operation reads.
template <Value T>
Buffer<T>& values_for(int operation, Buffer<T>& plain, Buffer<T>& conjugated) {
    return Complex<T> && operation == ZUL_SPARSE_CONJUGATE_TRANSPOSE ? conjugated : plain;
}

/// Derives that array from the other one, if it is missing. Returns a status.
template <Value T>
int complete_values(int operation, Buffer<T>& plain, Buffer<T>& conjugated, int64_t count) {
    Buffer<T>& wanted = values_for(operation, plain, conjugated);
    if (!wanted) wanted = conjugates((plain ? plain : conjugated).data(), count);
    return wanted ? ZUL_SPARSE_SUCCESS : ZUL_SPARSE_NO_MEMORY;
}

constexpr Slice rows_of_slice(int64_t slice, int64_t rows) {
    return {slice * lane_count, std::min((slice + 1) * lane_count, rows)};
}

/// Turns the widths in start[1], start[2], ... into a running sum from 0, in which each counts
/// `unit` times. False if slices of these widths have more positions than I can count.
template <Index I>
[[nodiscard]] bool sum_widths(const Buffer<I>& start, int unit) {
    int64_t sum = start[0] = 0;
    for (int64_t k = 1; k < start.size(); ++k) {
        if (start[k] > std::numeric_limits<I>::max() / lane_count - sum) return false;
        sum += start[k];
        start[k] = sum * unit;
    }
    return true;
}

/// The first of n > 0 rows that belongs to part k of `parts`. The work before row b is
/// prefix[b] + b, and `total` is that of all rows, less n.
template <Index I>
int64_t getStartRow(int64_t k, int64_t parts, const I* prefix, int64_t n, int64_t total);

/// Fills a table of parts, whose last entry takes their number, from a running sum of work.
template <Index I>
void fill_parts(const Buffer<I>& table, int64_t parts, const Buffer<I>& prefix);

}  // namespace zul::sparse
