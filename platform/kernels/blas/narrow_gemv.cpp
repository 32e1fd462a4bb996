// The matrix-vector products of narrow elements: zul_blas_xgemv_{bf16bf16f32,s8u8s32}.
#include "core/kernel_list.h"
#include "platform/kernels/blas_extensions.h"
#include "support/narrow_value.h"
#include "support/views.h"

namespace zul::platform {
namespace {

/// The rows whose sums are formed together when A is not transposed.
constexpr int64_t row_block = 512;
/// The terms that are summed in the narrower type before they join the total: products of bytes
/// with their offsets stay below 2^17, so this many fit into 32 bits.
constexpr int64_t depth_block = 8192;

/// Calls finish(i, the sum over p of widen_a(op(A)(i, p)) widen_x(x[p incx])) for each row i.
template <class Total, class A, class X>
void row_sums(Op op, MatrixView<const A> a, const X* x, int64_t incx, auto widen_a, auto widen_x,
              auto finish) {
    using Partial = decltype(widen_a(A{}));
    const int64_t m = a.op_rows(op);
    const int64_t k = a.op_cols(op);
    for (int64_t first = 0; first < m; first += row_block) {
        const int64_t rows = std::min(row_block, m - first);
        Total totals[row_block];
        std::fill_n(totals, rows, 0);
        for (int64_t begin = 0; begin < k; begin += depth_block) {
            const int64_t end = std::min(begin + depth_block, k);
            Partial partials[row_block];
            if (op == Op::none) {
                std::fill_n(partials, rows, 0);
                for (int64_t p = begin; p < end; ++p) {
                    const Partial factor = widen_x(x[p * incx]);
                    const A* column = &a(first, p);
                    for (int64_t i = 0; i < rows; ++i) partials[i] += widen_a(column[i]) * factor;
                }
            } else {
                Partial factors[depth_block];
                for (int64_t p = begin; p < end; ++p) factors[p - begin] = widen_x(x[p * incx]);
                for (int64_t i = 0; i < rows; ++i) {
                    const A* column = &a(begin, first + i);
                    Partial sum = 0;
#pragma omp simd reduction(+ : sum)
                    for (int64_t p = 0; p < end - begin; ++p)
                        sum += widen_a(column[p]) * factors[p];
                    partials[i] = sum;
                }
            }
            for (int64_t i = 0; i < rows; ++i) totals[i] += partials[i];
        }
        for (int64_t i = 0; i < rows; ++i) finish(first + i, totals[i]);
    }
}

/// As in gemv, an empty A leaves y alone.
void gemv_bf16(const char* trans, const int64_t* m, const int64_t* n, const float* alpha,
               const uint16_t* a, const int64_t* lda, const uint16_t* x, const int64_t* incx,
               const float* beta, float* y, const int64_t* incy) {
    const Op op = to_op(trans);
    MatrixView<const uint16_t> matrix{a, *m, *n, *lda};
    if (matrix.empty()) return;
    if (*alpha == 0) matrix = matrix.op_col_block(op, {0, 0});
    const auto widen = [](uint16_t bits) { return bf16_to_float(bits); };
    row_sums<float>(op, matrix, x, *incx, widen, widen, [&](int64_t i, float sum) {
        float& result = y[i * *incy];
        result = *alpha * sum + (*beta == 0 ? 0 : *beta * result);
    });
}

void gemv_bytes(const char* trans, const char* offsetc, const int64_t* m, const int64_t* k,
                const float* alpha, const void* a, const int64_t* lda, const int8_t* ao,
                const void* x, const int64_t* incx, const int8_t* xo, const float* beta, int32_t* y,
                const int64_t* incy, const int32_t* co, const char* signs) {
    // A signed byte is its unsigned reading with the top bit flipped, less 128.
    const auto widener = [](bool is_signed, int32_t offset) {
        const uint8_t flip = is_signed ? 0x80 : 0;
        return [flip, shift = offset - flip](uint8_t byte) { return (byte ^ flip) + shift; };
    };
    const bool a_signed = !is_letter(signs, 'U');
    const int64_t co_step = is_letter(offsetc, 'C') ? 1 : 0;
    const Op op = to_op(trans);
    row_sums<int64_t>(op, operand(op, static_cast<const uint8_t*>(a), *m, *k, *lda),
                      static_cast<const uint8_t*>(x), *incx, widener(a_signed, *ao),
                      widener(!a_signed, *xo), [&](int64_t i, int64_t sum) {
                          int32_t& result = y[i * *incy];
                          const double kept = *beta == 0 ? 0 : double{*beta} * result;
                          result = round_to_int32(double{*alpha} * sum + kept + co[i * co_step]);
                      });
}

const KernelList kernels{provide_widened<kernel::xgemv_bf16bf16f32, gemv_bf16>(),
                         provide_widened<kernel::xgemv_s8u8s32, gemv_bytes>()};

}  // namespace
}  // namespace zul::platform
