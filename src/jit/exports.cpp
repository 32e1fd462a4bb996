// The entries that create generated kernels, and those that reach the kernels' services over them.
#include "dispatch/stub.h"
#include "jit/generator.h"
#include "platform/kernels/jit.h"
#include "support/export.h"

namespace zul::jit {
namespace {

int create(void** handle, const Problem& problem, int isa, zul_jit_kernel fallback) {
    // Ownership passes to the caller through the handle. It is stored as a Handle pointer, so
    // whoever turns the void pointer back must cast to Handle and not to the derived type. When
    // memory runs out the handle is still written, as null.
    zul_blas_jit_gemm_t* generator = make_owned<zul_blas_jit_gemm_t>(problem).release();
    *handle = static_cast<Handle*>(generator);
    if (generator == nullptr) return ZUL_JIT_NO_MEMORY;
    const auto level = static_cast<vecisa>(isa);
    // The level arrives as a plain integer and is checked against both ends of the range before
    // anything is planned. A level outside it, or a plan that fails, leads to the fallback.
    if (level >= vecisa::avx && level <= vecisa::avx512 && generator->plan_and_generate(level)) {
        return ZUL_JIT_GENERATED;
    }
    // The handle is valid here too and runs the caller's kernel, so it must be destroyed just like
    // one with generated code.
    generator->kernel = fallback;
    return ZUL_JIT_FALLBACK;
}

}  // namespace
}  // namespace zul::jit

using namespace zul;

// zul_blas_jit_{s,d,c,z}gemm_generate_internal
#define ZUL_GENERATE(t, T)                                                                        \
    ZUL_EXPORT int zul_blas_jit_##t##gemm_generate_internal(                                      \
        void** handle, char layout, char transa, char transb, int64_t m, int64_t n, int64_t k,    \
        const T* alpha, int64_t lda, int64_t ldb, const T* beta, int64_t ldc, int isa,            \
        zul_jit_kernel fallback) {                                                                \
        return jit::create(handle,                                                                \
                           {jit::Element::of<T>(), m, n, k, *alpha, *beta, lda, ldb, ldc, transa, \
                            transb, layout},                                                      \
                           isa, fallback);                                                        \
    }
// Alpha and beta are dereferenced at once, so neither pointer may be null, even where the value
// will not matter. Element::of records the type, which lets one create function serve every
// variant.
ZUL_FOR_EACH_VALUE(ZUL_GENERATE)

// zul_blas_zul_jit_create_{s,d,c,z}gemm
#define ZUL_CREATE(t, T)                                                                           \
    ZUL_EXPORT int zul_blas_zul_jit_create_##t##gemm(                                              \
        void** handle, const char* transa, const char* transb, const int64_t* m, const int64_t* n, \
        const int64_t* k, const T* alpha, const int64_t* lda, const int64_t* ldb, const T* beta,   \
        const int64_t* ldc) {                                                                      \
        return stub<kernel::jit_create<T>>(handle, transa, transb, m, n, k, alpha, lda, ldb, beta, \
                                           ldc);                                                   \
    }
ZUL_FOR_EACH_VALUE(ZUL_CREATE)

ZUL_EXPORT zul_jit_kernel zul_blas_zul_jit_get_kernel(const void* handle) {
    // No type letter is needed from here on, as the handle alone identifies the kernel. Like
    // creation through zul_blas_zul_jit_create, this goes through the stub, whereas the generate
    // entries call create directly.
    return stub<kernel::jit_get_kernel>(handle);
}

ZUL_EXPORT int zul_blas_zul_jit_destroy(void* handle) { return stub<kernel::jit_destroy>(handle); }
