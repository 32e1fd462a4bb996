// ESB and DIA storage times a vector: zul_sparse_?_{xESB_SpMV,ESB_SpDOTMV}[_4,_8]_i# and
// zul_sparse_?_dia_mv_ker_i#.
//
// A stored zero must add nothing. Times a finite x it does not, so the vector loops go unmasked;
// only a row whose sum comes out as NaN is summed again, passing over the zeros.
#include "core/kernel_list.h"
#include "lane_sums.h"
#include "platform/kernels/sparse_prepared.h"
#include "platform/sparse/compressed.h"
#include "platform/sparse/forms.h"

namespace zul::sparse {
namespace {

/// Row r of `width` columns of `height` values, without its zeros. Value p multiplies x[column(p)].
template <Value T>
[[gnu::noinline]] T careful_sum(const T* values, int64_t width, int64_t height, int64_t r,
                                const T* x, auto column) {
    // A slice of width 0 leaves the sum at 0.
    T sum = 0;
    // Values lie column by column, so one row is every height-th value: with height 4 and width 3,
    // row 1 reads places 1, 5 and 9.
    for (int64_t p = r; p < width * height; p += height) {
        // Passing over a zero keeps 0 times an infinite or NaN x out of the sum. A stored NaN
        // compares unequal to 0, so it still reaches the result.
        if (values[p] != T(0)) sum += values[p] * x[column(p)];
    }
    return sum;
}

template <Value T, Index I>
T esb_row(const T* values, const I* index, int64_t width, int64_t height, int64_t r, const T* x) {
    // Both arrays must already point at the slice, because p counts from its start. Indices go to
    // x as they are, with no base taken off.
    return careful_sum(values, width, height, r, x, [=](int64_t p) { return index[p]; });
}

template <Value T, Index I>
T dia_row(const T* values, const I* keys, int64_t width, int64_t r, const T* x) {
    // Place p is diagonal p / lane_count, lane p % lane_count; with 8 lanes, p = 19 reads
    // x[keys[2] + 3]. Where a diagonal leaves the matrix the stored value has to be 0, since only
    // zeros are passed over before x is read.
    return careful_sum(values, width, lane_count, r, x,
                       [=](int64_t p) { return keys[p / lane_count] + p % lane_count; });
}

/// y[r] = alpha sums[r] + beta y[r] for the first `rows` lanes. redo(r) replaces a NaN.
template <Value T>
void store_lanes(std::array<T, lane_count> sums, int64_t rows, T alpha, T beta, T* y, auto redo) {
    T total = 0;  // A NaN in any lane shows here.
#pragma GCC unroll 4
    // Infinities of opposite sign in two lanes also make the total NaN. That only costs the slower
    // path, which tests each lane by itself and keeps such sums.
    for (int r = 0; r < lane_count / 2; ++r) total += sums[r] + sums[r + lane_count / 2];

    // A short slice comes here as well, because the loops below write all lanes and would run past
    // the last row of y.
    if (rows < lane_count || is_nan(total)) [[unlikely]] {
        for (int64_t r = 0; r < rows; ++r)
            y[r] = alpha * (is_nan(sums[r]) ? redo(r) : sums[r]) + times_beta(beta, y[r]);
    } else if (beta == T(0)) {
        // y is not read here, so a NaN left in it does not survive a beta of 0.
        for (int r = 0; r < lane_count; ++r) y[r] = alpha * sums[r];
    } else {
        for (int r = 0; r < lane_count; ++r) y[r] = alpha * sums[r] + beta * y[r];
    }
}

// ---- ESB ---------------------------------------------------------------------------------------

template <Value T, Index I>
void esb_dotmv(I height, ZUL_ESB_RUN_ARGS, T* partial, I, T alpha, T beta) {
    // k counts slices within the run and first + k within the whole matrix: y, start and next
    // follow the former, x and the test for the last slice the latter.
    for (int64_t k = 0; k < end - first; ++k) {
        // values and index begin at the run's first slice, hence the subtraction of start[0]. A
        // slice of 24 entries at height 4 is 6 columns wide.
        const int64_t offset = start[k] - start[0], width = (next[k] - start[k]) / height;
        for (int64_t r = 0; r < (first + k == slices - 1 ? last_rows : height); ++r) {
            T& out = y[k * height + r];
            out = alpha * esb_row(values + offset, index + offset, width, height, r, x) +
                  times_beta(beta, out);
            // The dot product takes the y just written, after alpha and beta.
            if (partial) *partial += conjugate(x[(first + k) * height + r]) * out;
        }
    }
}

template <Value T, Index I>
void esb_dotmv_4(ZUL_ESB_RUN_ARGS, T* partial, I zero, T alpha, T beta) {
    esb_dotmv<T, I>(4, first, end, last_rows, slices, values, index, start, next, x, y, partial,
                    zero, alpha, beta);
}

template <int Bytes, Value T, Index I>
void esb_dotmv_8(ZUL_ESB_RUN_ARGS, T* partial, I, T alpha, T beta) {
    // The dot product is kept per lane and folded at the end, so its rounding can differ from that
    // of the row-by-row kernel.
    T dots[lane_count] = {};
    for (int64_t k = 0; k < end - first; ++k, y += lane_count) {
        const int64_t width = (next[k] - start[k]) / lane_count;
        const int64_t rows = first + k == slices - 1 ? last_rows : lane_count;
        LaneSums<T, Bytes> sums;
        // Lanes past the last row are summed too; store_lanes drops them.
        for (int64_t p = 0; p < width * lane_count; p += lane_count)
            sums.add(values + p, x, index + p);
        // The lambda copies the pointers at this slice, so this must come before they advance
        // below.
        store_lanes(sums.result(), rows, alpha, beta, y,
                    [=](int64_t r) { return esb_row(values, index, width, lane_count, r, x); });
        // Slices are taken as lying back to back: start and next give only the width here, not the
        // position.
        values += width * lane_count;
        index += width * lane_count;
        if (!partial) continue;
        // Only real rows count, as x and y may end inside the last slice.
        for (int64_t r = 0; r < rows; ++r)
            dots[r] += conjugate(x[(first + k) * lane_count + r]) * y[r];
    }
    if (!partial) return;
    for (T dot : dots) *partial += dot;
}

/// A dotmv kernel as the mv kernel of the same height.
template <auto Dotmv, Value T, Index I, class... Height>
void without_dot(Height... height, ZUL_ESB_RUN_ARGS, I zero, T alpha, T beta) {
    Dotmv(height..., first, end, last_rows, slices, values, index, start, next, x, y, nullptr, zero,
          alpha, beta);
}

// ---- DIA ---------------------------------------------------------------------------------------

template <int Bytes, Value T, Index I>
void dia_mv(I full_blocks, I short_rows, I cols, const I* block_start, const I* keys,
            const T* values, const T* x, T* y, T alpha, T beta) {
    // The rows left over form one more block, which is stored at full height.
    for (int64_t b = 0; b < full_blocks + (short_rows > 0); ++b, y += lane_count) {
        const int64_t width = block_start[b + 1] - block_start[b];
        LaneSums<T, Bytes> sums;
        for (int64_t d = 0; d < width; ++d) {
            const int64_t key = keys[d];
            // The key is the column of lane 0, and the fast path loads x for all lanes at once.
            // With 8 lanes and 10 columns, key 2 just fits and key 3 does not.
            if (key >= 0 && key + lane_count <= cols) [[likely]] {
                sums.add(values + d * lane_count, x + key);
                continue;
            }
            // Lanes outside the matrix multiply 0 instead of reading beyond x. For key -3, lanes 3
            // to 7 get x[0] to x[4].
            T inside[lane_count] = {};
            for (int64_t j = std::max<int64_t>(key, 0); j < key + lane_count && j < cols; ++j)
                inside[j - key] = x[j];
            sums.add(values + d * lane_count, inside);
        }
        store_lanes(sums.result(), b < full_blocks ? lane_count : short_rows, alpha, beta, y,
                    [=](int64_t r) { return dia_row(values, keys, width, r, x); });
        // Keys restart with each block, so both pointers move by this block's own width.
        keys += width;
        values += width * lane_count;
    }
}

using platform::provide;
using platform::Widened;

/// f<Bytes, T, I> for the registers of each level, each passed through WRAP.
#define ZUL_LEVELS(WRAP, f, T, I)                                    \
    WRAP(T, I, f<16, T, I>), WRAP(T, I, Widened<f<32, T, I>>::avx2), \
        WRAP(T, I, Widened<f<64, T, I>>::avx512)
// The commas in f<16, T, I> split it into several macro arguments, which __VA_ARGS__ joins again.
#define ZUL_AS_IT_IS(T, I, ...) __VA_ARGS__
#define ZUL_WITHOUT_DOT(T, I, ...) without_dot<__VA_ARGS__, T, I>
#define ZUL_ROWS(t, T, w, I)                                                                \
    provide<kernel::ESB_SpDOTMV<T, I>>(esb_dotmv<T, I>),                                    \
        provide<kernel::xESB_SpMV<T, I>>(without_dot<esb_dotmv<T, I>, T, I, I>),            \
        provide<kernel::ESB_SpDOTMV_4<T, I>>(esb_dotmv_4<T, I>),                            \
        provide<kernel::xESB_SpMV_4<T, I>>(without_dot<esb_dotmv_4<T, I>, T, I>),           \
        provide<kernel::ESB_SpDOTMV_8<T, I>>(ZUL_LEVELS(ZUL_AS_IT_IS, esb_dotmv_8, T, I)),  \
        provide<kernel::xESB_SpMV_8<T, I>>(ZUL_LEVELS(ZUL_WITHOUT_DOT, esb_dotmv_8, T, I)), \
        provide<kernel::dia_mv_ker<T, I>>(ZUL_LEVELS(ZUL_AS_IT_IS, dia_mv, T, I)),
const platform::KernelList kernels{ZUL_SPARSE_FOR_EACH_FORM(ZUL_ROWS)};

}  // namespace
}  // namespace zul::sparse
