// The plain packed form's copy, and the size of a buffer that serves either form.
#include "core/kernel_list.h"
#include "kernels/blas/packed/panels.h"
#include "platform/kernels/packed.h"

namespace zul::platform {
namespace {

/// Any identifier but A names B.
template <class F>
void xgemm_pack(const char* identifier, const char* trans, const int64_t* m, const int64_t* n,
                const int64_t* k, const typename F::Scalar* alpha, const void* source,
                const int64_t* ld, void* packed, const int64_t* packed_ld) {
    using E = typename F::A;
    // Everything that does not match A takes the B branch, here and in pack_get_size, so both
    // settle on the same operand.
    const bool left = is_letter(identifier, 'A');
    // The target already holds op(A) as m by k, or op(B) as k by n, so the transposition is used
    // up here.
    const MatrixView<E> target{static_cast<E*>(packed), left ? *m : *k, left ? *k : *n, *packed_ld};
    const Op op = to_op(trans);
    const auto rows = Lines<E>::rows_of(
        op, operand(op, static_cast<const E*>(source), target.rows, target.cols, *ld));
    // In bands, so that a transposed source is read from the cache.
    const int64_t band = op == Op::none ? target.rows : 64;
    // With Op::none the band is the full height and this loop runs once. Transposed, 150 rows go
    // as 0 to 63, 64 to 127 and 128 to 149.
    for (int64_t top = 0; top < target.rows; top += band) {
        for (int64_t j = 0; j < target.cols; ++j) {
            for (int64_t i = top; i < std::min(top + band, target.rows); ++i)
                target(i, j) = Panels<F>::scaled(*alpha, rows(i, j));
        }
    }
}

template <class F>
std::size_t pack_get_size(const char* identifier, const int64_t* m, const int64_t* n,
                          const int64_t* k) {
    constexpr int64_t size = sizeof(typename F::A);
    const bool left = is_letter(identifier, 'A');
    const int64_t lines = std::max<int64_t>(left ? *m : *n, 0);
    const int64_t depth = std::max<int64_t>(*k, 0);

    // Padding goes on the leading dimension, which is the line count for A but the depth for B.
    const int64_t plain =
        packed_huge_page + packed_page +
        size * (left ? padded_length<F>(lines) * depth : padded_length<F>(depth) * lines);

    // Filling up the last micro-panel adds fewer than mr or nr lines, so adding the widest covers
    // every processor level.
    const int64_t padded_lines = lines + Panels<F>::widest;
    const int64_t padded_depth = round_up(depth, Panels<F>::kr);
    const int64_t panels = F::narrow ? bytes_before_sums<F>(padded_lines, padded_depth) +
                                           packed_page + lines * sizeof(typename F::C)
                                     : padded_lines * padded_depth * size;
    // The larger need wins, since the size is asked for without saying which form will be packed.
    return std::max(plain, 2 * PackedHeader::alignment + panels);
}

#define ZUL_ROWS(F)                                \
    provide<kernel::xgemm_pack<F>>(xgemm_pack<F>), \
        provide<kernel::pack_get_size<F>>(pack_get_size<F>)
const KernelList kernels{ZUL_ROWS(F64), ZUL_ROWS(F32), ZUL_ROWS(BF16), ZUL_ROWS(S16),
                         ZUL_ROWS(S8U8)};

}  // namespace
}  // namespace zul::platform
