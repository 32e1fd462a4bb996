/* Forms the coarse-grid operator P^T A P of a one-dimensional Poisson problem in two sparse
   products: the size of A P is learnt first, then its values; P^T comes from P's handle. For linear
   interpolation the result is half of the coarse Laplacian. */
#include <math.h>
#include <stdio.h>
#include <zul/sparse.h>

enum { COARSE = 50, FINE = 2 * COARSE + 1 };

static int32_t a_start[FINE + 1], a_column[3 * FINE], p_start[FINE + 1], p_column[2 * FINE];
static double a_value[3 * FINE], p_value[2 * FINE];

static void build(void) {
    int32_t count = 0;
    for (int i = 0; i < FINE; ++i) {
        for (int j = i - 1; j <= i + 1; ++j) {
            if (j < 0 || j >= FINE) continue;
            a_column[count] = j;
            a_value[count++] = j == i ? 2 : -1;
        }
        a_start[i + 1] = count;
    }
    /* Fine point 2j + 1 is coarse point j; the points between take half of each neighbour. */
    count = 0;
    for (int i = 0; i < FINE; ++i) {
        if (i % 2) {
            p_column[count] = i / 2;
            p_value[count++] = 1;
        } else {
            if (i / 2 - 1 >= 0) {
                p_column[count] = i / 2 - 1;
                p_value[count++] = 0.5;
            }
            if (i / 2 < COARSE) {
                p_column[count] = i / 2;
                p_value[count++] = 0.5;
            }
        }
        p_start[i + 1] = count;
    }
}

int main(void) {
    sparse_matrix *a = NULL, *p = NULL, *ap = NULL, *coarse = NULL;
    build();
    int status =
        zul_sparse_d_create_csr_i4(&a, 0, FINE, FINE, a_start, a_start + 1, a_column, a_value);
    if (!status)
        status = zul_sparse_d_create_csr_i4(&p, 0, FINE, COARSE, p_start, p_start + 1, p_column,
                                            p_value);

    /* A P in two stages: the row pointer, which tells the number of entries, then the rest. */
    if (!status)
        status = zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_NNZ_COUNT, ZUL_SPARSE_NO_TRANSPOSE, a,
                                    ZUL_SPARSE_NO_TRANSPOSE, p, &ap);
    if (!status)
        status = zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FINALIZE_MULT, ZUL_SPARSE_NO_TRANSPOSE, a,
                                    ZUL_SPARSE_NO_TRANSPOSE, p, &ap);
    if (!status)
        status = zul_sparse_sp2m_i4(ZUL_SPARSE_STAGE_FULL_MULT, ZUL_SPARSE_TRANSPOSE, p,
                                    ZUL_SPARSE_NO_TRANSPOSE, ap, &coarse);

    double worst = status ? INFINITY : 0;
    int32_t rows = 0, cols = 0, owned = 0, *start = NULL, *column = NULL;
    double* value = NULL;
    if (!status)
        status = zul_sparse_d_export_csr_data_i4(coarse, ZUL_SPARSE_NO_TRANSPOSE, &rows, &cols,
                                                 &start, &column, &value, &owned);
    for (int i = 0; !status && i < rows; ++i) {
        for (int32_t k = start[i]; k < start[i + 1]; ++k) {
            const int j = column[k];
            const double expected = j == i ? 1 : j == i - 1 || j == i + 1 ? -0.5 : 0;
            worst = fmax(worst, fabs(value[k] - expected));
        }
    }
    zul_sparse_destroy_i4(coarse);
    zul_sparse_destroy_i4(ap);
    zul_sparse_destroy_i4(p);
    zul_sparse_destroy_i4(a);
    printf("coarse operator of order %d, largest error %.1e\n", (int)rows, worst);
    return status || rows != COARSE || worst > 1e-14;
}
