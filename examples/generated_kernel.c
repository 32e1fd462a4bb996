/* Generates a kernel for one small product, and calls it for many operands. */
#include <stdio.h>
#include <zul/jit.h>

int main(void) {
    const int64_t n = 2;
    const double one = 1, zero = 0;
    void* handle;
    if (zul_blas_zul_jit_create_dgemm(&handle, "N", "N", &n, &n, &n, &one, &n, &n, &zero, &n) ==
        ZUL_JIT_NO_MEMORY) {
        return 1;
    }
    const zul_jit_kernel multiply = zul_blas_zul_jit_get_kernel(handle);

    /* Powers of this matrix hold the Fibonacci numbers. */
    const double step[4] = {1, 1, 1, 0};
    double powers[2][4] = {{1, 0, 0, 1}};
    for (int i = 0; i < 20; ++i) multiply(handle, step, powers[i % 2], powers[(i + 1) % 2]);
    zul_blas_zul_jit_destroy(handle);

    printf("The 20th Fibonacci number is %g\n", powers[0][1]);
    return powers[0][1] == 6765 ? 0 : 1;
}
