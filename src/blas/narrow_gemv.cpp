// The matrix-vector products of narrow elements. Their increments are taken as positive.
#include "dispatch/stub.h"
#include "frame/threads.h"
#include "frame/workers.h"
#include "platform/kernels/blas_extensions.h"
#include "support/buffer.h"
#include "support/export.h"
#include "support/views.h"

namespace zul::blas {
namespace {

// An output of 100 elements asks for ceil(100 / 32) = 4 workers.
constexpr int64_t outputs_per_worker = 32;

struct Bf16Product {
    Op op;
    float alpha, beta;
    MatrixView<const uint16_t> a;
    const uint16_t* x;
    int64_t incx;
    float* y;
    int64_t incy;
};

// Splits the output: each worker takes some rows of op(A) and the whole of x, so no two write the
// same element of y and beta is applied to each once.
void internal_thread(int64_t worker, int64_t workers, const Bf16Product& args) {
    const int64_t length = args.a.op_rows(args.op);
    const Slice part = chunk_split(length, ceil_div(length, workers), workers, worker);
    if (part.empty()) return;
    const auto a = args.a.op_row_block(args.op, part);
    // y moves on by the increment: a part that begins at 32 with incy = 2 starts at y + 64.
    stub<kernel::xgemv_bf16bf16f32>(letter(args.op), &a.rows, &a.cols, &args.alpha, a.data, &a.ld,
                                    args.x, &args.incx, &args.beta, args.y + part.begin * args.incy,
                                    &args.incy);
}

}  // namespace

ZUL_EXPORT void zul_blas_gemv_bf16bf16f32(const char* trans, const int64_t* m, const int64_t* n,
                                          const float* alpha, const uint16_t* a, const int64_t* lda,
                                          const uint16_t* x, const int64_t* incx, const float* beta,
                                          float* y, const int64_t* incy) {
    // The scalars are read here once, and the workers share the copies.
    const Bf16Product args{to_op(trans), *alpha, *beta, {a, *m, *n, *lda}, x, *incx, y, *incy};
    // The team comes from the topology: the calling thread's override does not apply.
    const int64_t workers = std::min<int64_t>(ceil_div(args.a.op_rows(args.op), outputs_per_worker),
                                              frame::topology_threads());
    frame::run_workers<internal_thread>(workers, args);
}

/// The kernel gets a contiguous copy of x, or x itself when there is no memory for one.
ZUL_EXPORT void zul_blas_gemv_s8u8s32(const char* trans, const char* offsetc, const int64_t* m,
                                      const int64_t* k, const float* alpha, const void* a,
                                      const int64_t* lda, const int8_t* ao, const void* x,
                                      const int64_t* incx, const int8_t* xo, const float* beta,
                                      int32_t* y, const int64_t* incy, const int32_t* co,
                                      const char* signs) {
    // A local step, so that it can change together with x; the kernel must see a matching pair.
    int64_t step = *incx;
    // Declared outside the branch because x may point into it until the kernel returns.
    Buffer<uint8_t> packed;
    if (step != 1) {
        packed = Buffer<uint8_t>(*k);
        // If this fails, x and step still describe the caller's vector, and the kernel walks it
        // with its own increment.
        if (!zul_serv_check_ptr_and_warn(packed.data(), "GEMM_S8U8S32")) {
            // With step = 3, packed[2] is taken from x[6].
            for (int64_t i = 0; i < *k; ++i) packed[i] = static_cast<const uint8_t*>(x)[i * step];
            x = packed.data();
            step = 1;
        }
    }
    stub<kernel::xgemv_s8u8s32>(trans, offsetc, m, k, alpha, a, lda, ao, x, &step, xo, beta, y,
                                incy, co, signs);
}

}  // namespace zul::blas
