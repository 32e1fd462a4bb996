// OpenBLAS's vector kernels for the complex y += alpha A x read one element beyond x when two rows
// are left over from their blocks of four. Its trsv, hemv and LAPACK routines call them too, so the
// linker sends every call here, where the last row is done apart.
#include <cstdint>

namespace zul::dense {

using std::int64_t;

/// The arrays hold pairs of R, and `y` addresses element 0 whatever the increment's sign.
template <class R>
using GemvKernel = int(int64_t m, int64_t n, int64_t unused, R alpha_re, R alpha_im, const R* a,
                       int64_t lda, const R* x, int64_t incx, R* y, int64_t incy, R* buffer);

// platform/CMakeLists.txt lists the same names.
#define ZUL_WRAP(R, name)                                                                        \
    extern "C" GemvKernel<R> __real_##name;                                                      \
    extern "C" int __wrap_##name(int64_t m, int64_t n, int64_t unused, R re, R im, const R* a,   \
                                 int64_t lda, const R* x, int64_t incx, R* y, int64_t incy,      \
                                 R* buffer) {                                                    \
        if (m % 4 == 2) {                                                                        \
            --m;                                                                                 \
            __real_##name(1, n, unused, re, im, a + 2 * m, lda, x, incx, y + 2 * m * incy, incy, \
                          buffer);                                                               \
        }                                                                                        \
        return __real_##name(m, n, unused, re, im, a, lda, x, incx, y, incy, buffer);            \
    }
#define ZUL_WRAP_CORE(core) ZUL_WRAP(float, cgemv_n_##core) ZUL_WRAP(double, zgemv_n_##core)
ZUL_WRAP_CORE(SANDYBRIDGE)
ZUL_WRAP_CORE(HASWELL)
ZUL_WRAP_CORE(ZEN)
ZUL_WRAP_CORE(SKYLAKEX)
ZUL_WRAP_CORE(COOPERLAKE)

}  // namespace zul::dense
