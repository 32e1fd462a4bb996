/* The sparse handle: CSR, CSC, COO or BSR arrays wrapped in a `sparse_matrix`. See docs/sparse.md.

   Names are zul_sparse_{s,d,c,z}_<routine>_{i4,i8}: the letter is the value type, and the suffix
   tells 32-bit from 64-bit indices. A handle serves only the names of its own type and width. */
#ifndef ZUL_SPARSE_H
#define ZUL_SPARSE_H

#include "zul/types.h"

typedef struct sparse_matrix sparse_matrix;

enum sparse_status {
    ZUL_SPARSE_SUCCESS = 0,
    ZUL_SPARSE_NULL_ARGUMENT = 1,
    ZUL_SPARSE_NO_MEMORY = 2,
    ZUL_SPARSE_INVALID_VALUE = 3,
    ZUL_SPARSE_MISSING_DATA = 5,
    ZUL_SPARSE_NOT_SUPPORTED = 6
};

enum sparse_operation {
    ZUL_SPARSE_NO_TRANSPOSE = 10,
    ZUL_SPARSE_TRANSPOSE = 11,
    ZUL_SPARSE_CONJUGATE_TRANSPOSE = 12
};

enum sparse_matrix_type {
    ZUL_SPARSE_GENERAL = 20,
    ZUL_SPARSE_SYMMETRIC = 21,
    ZUL_SPARSE_HERMITIAN = 22,
    ZUL_SPARSE_TRIANGULAR = 23,
    ZUL_SPARSE_DIAGONAL = 24,
    ZUL_SPARSE_BLOCK_TRIANGULAR = 25,
    ZUL_SPARSE_BLOCK_DIAGONAL = 26
};

enum sparse_fill_mode { ZUL_SPARSE_LOWER = 40, ZUL_SPARSE_UPPER = 41, ZUL_SPARSE_FULL = 42 };
enum sparse_diag_type { ZUL_SPARSE_NON_UNIT = 50, ZUL_SPARSE_UNIT = 51 };
enum sparse_memory_policy { ZUL_SPARSE_MEMORY_NONE = 80, ZUL_SPARSE_MEMORY_AGGRESSIVE = 81 };
enum sparse_layout { ZUL_SPARSE_ROW_MAJOR = 101, ZUL_SPARSE_COLUMN_MAJOR = 102 };

/* Which matrix the stored entries stand for. */
typedef struct sparse_descriptor {
    int matrix_type;
    int fill_mode;
    int diag_type;
} sparse_descriptor;

/* Call X(suffix, index type) and X(letter, value type, suffix, index type). */
#define ZUL_SPARSE_FOR_EACH_WIDTH(X) X(i4, int32_t) X(i8, int64_t)
#define ZUL_SPARSE_FOR_EACH_FORM(X) \
    ZUL_FOR_EACH_VALUE_WITH(X, i4, int32_t) ZUL_FOR_EACH_VALUE_WITH(X, i8, int64_t)

/* ---- Handles ----------------------------------------------------------------------------------
 */

/* Creation checks the arrays and borrows them; `values` may be null. BSR sizes count blocks. */
#define ZUL_DECLARE(t, T, w, Int)                                                                  \
    ZUL_API int zul_sparse_##t##_create_csr_##w(sparse_matrix** out, int base, Int rows, Int cols, \
                                                Int* row_start, Int* row_end, Int* col_index,      \
                                                T* values);                                        \
    ZUL_API int zul_sparse_##t##_create_csc_##w(sparse_matrix** out, int base, Int rows, Int cols, \
                                                Int* col_start, Int* col_end, Int* row_index,      \
                                                T* values);                                        \
    ZUL_API int zul_sparse_##t##_create_coo_##w(sparse_matrix** out, int base, Int rows, Int cols, \
                                                Int nnz, Int* row, Int* col, T* values);           \
    ZUL_API int zul_sparse_##t##_create_bsr_##w(                                                   \
        sparse_matrix** out, int base, int block_layout, Int rows, Int cols, Int block_size,       \
        Int* row_start, Int* row_end, Int* col_index, T* values);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* destroy accepts null. convert_csr makes a CSR handle of op(A) that owns its arrays. order sorts
   each row in place. copy_sparse_matrix makes the handle own copies of its arrays. */
#define ZUL_DECLARE(w, Int)                                                                       \
    ZUL_API int zul_sparse_destroy_##w(sparse_matrix* a);                                         \
    ZUL_API int zul_sparse_convert_csr_##w(sparse_matrix* a, int operation, sparse_matrix** out); \
    ZUL_API int zul_sparse_order_##w(sparse_matrix* a);                                           \
    ZUL_API int zul_sparse_copy_sparse_matrix_##w(sparse_matrix* a);
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Arithmetic -------------------------------------------------------------------------------
 */

/* mv:     y = alpha op(A) x + beta y
   dotmv:  the same, and *d = the sum of conj(x[i]) y[i]
   mm:     C = alpha op(A) B + beta C, with dense B and C
   add:    *c = a new handle of alpha op(A) + B */
#define ZUL_DECLARE(t, T, w, Int)                                                             \
    ZUL_API int zul_sparse_##t##_mv_##w(int operation, T alpha, sparse_matrix* a,             \
                                        sparse_descriptor descr, const T* x, T beta, T* y);   \
    ZUL_API int zul_sparse_##t##_dotmv_##w(int operation, T alpha, sparse_matrix* a,          \
                                           sparse_descriptor descr, const T* x, T beta, T* y, \
                                           T* d);                                             \
    ZUL_API int zul_sparse_##t##_mm_##w(int operation, T alpha, sparse_matrix* a,             \
                                        sparse_descriptor descr, int layout, const T* b,      \
                                        Int columns, Int ldb, T beta, T* c, Int ldc);         \
    ZUL_API int zul_sparse_##t##_add_##w(int operation, sparse_matrix* a, T alpha,            \
                                         sparse_matrix* b, sparse_matrix** c);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* Products of two sparse handles (see docs/sparse.md, "Sparse times sparse"):
   sp2m:   *c = op(A) op(B) as a CSR or BSR handle, in the stages that `request` names: 90 all at
           once, 91 the row pointer alone, 92 the rest of a counted or patterned *c, 93 without
           values, 94 the pattern of a counted *c
   syrk:   *c = the upper triangle of A A^H (operation 10) or A^H A; 91 counts, 92 and 94 fill a
           counted *c, and the other requests give the whole product
   sypr:   *c = the upper triangle of A B A^H (operation 10) or A^H B A, B given by the triangle
           that its descriptor names; the stages are those of sp2m
   sp2md:  C = alpha op(A) op(B) + beta C, with dense C
   syrkd:  the upper triangle of C = alpha A A^H + beta C (operation 10) or alpha A^H A + beta C
   syprd:  the upper triangle of C = alpha X B X^H + beta C for a dense B, X = A (operation 10) or
           A^H; both leave the strictly lower triangle of C as it was */
enum sparse_request {
    ZUL_SPARSE_STAGE_FULL_MULT = 90,
    ZUL_SPARSE_STAGE_NNZ_COUNT = 91,
    ZUL_SPARSE_STAGE_FINALIZE_MULT = 92,
    ZUL_SPARSE_STAGE_FULL_MULT_NO_VAL = 93,
    ZUL_SPARSE_STAGE_FINALIZE_MULT_NO_VAL = 94
};
#define ZUL_DECLARE(w, Int)                                                                    \
    ZUL_API int zul_sparse_sp2m_##w(int request, int op_a, sparse_matrix* a, int op_b,         \
                                    sparse_matrix* b, sparse_matrix** c);                      \
    ZUL_API int zul_sparse_syrk_##w(int request, int op, sparse_matrix* a, sparse_matrix** c); \
    ZUL_API int zul_sparse_sypr_##w(int request, int op, sparse_matrix* a, sparse_matrix* b,   \
                                    sparse_descriptor descr_b, sparse_matrix** c);
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_DECLARE)
#undef ZUL_DECLARE
#define ZUL_DECLARE(t, T, w, Int)                                                                  \
    ZUL_API int zul_sparse_##t##_sp2md_##w(int op_a, sparse_descriptor descr_a, sparse_matrix* a,  \
                                           int op_b, sparse_descriptor descr_b, sparse_matrix* b,  \
                                           T alpha, T beta, T* c, int layout, Int ldc);            \
    ZUL_API int zul_sparse_##t##_syrkd_##w(int operation, sparse_matrix* a, T alpha, T beta, T* c, \
                                           int layout, Int ldc);                                   \
    ZUL_API int zul_sparse_##t##_syprd_##w(int operation, sparse_matrix* a, const T* b,            \
                                           int b_layout, Int ldb, T alpha, T beta, T* c,           \
                                           int c_layout, Int ldc);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* trsv, trsm:   y = alpha op(A)^-1 x
   symgs:        x = alpha x, then a forward and a backward Gauss-Seidel sweep for A x = b
   symgs_mv:     the same, and y = A x
   lu_smoother:  one symmetric block Gauss-Seidel step, given the inverted diagonal blocks */
#define ZUL_DECLARE(t, T, w, Int)                                                                 \
    ZUL_API int zul_sparse_##t##_trsv_##w(int operation, T alpha, sparse_matrix* a,               \
                                          sparse_descriptor descr, const T* x, T* y);             \
    ZUL_API int zul_sparse_##t##_trsm_##w(int operation, T alpha, sparse_matrix* a,               \
                                          sparse_descriptor descr, int layout, const T* x,        \
                                          Int columns, Int ldx, T* y, Int ldy);                   \
    ZUL_API int zul_sparse_##t##_symgs_##w(int operation, sparse_matrix* a,                       \
                                           sparse_descriptor descr, T alpha, const T* b, T* x);   \
    ZUL_API int zul_sparse_##t##_symgs_mv_##w(int operation, sparse_matrix* a,                    \
                                              sparse_descriptor descr, T alpha, const T* b, T* x, \
                                              T* y);                                              \
    ZUL_API int zul_sparse_##t##_lu_smoother_##w(int operation, sparse_matrix* a,                 \
                                                 sparse_descriptor descr, const T* diag,          \
                                                 const T* inv_diag, T* x, const T* b);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Hints ------------------------------------------------------------------------------------
 */

/* A hint announces repeated calls of one kind, and optimize prepares the handle for all hints so
   far. See docs/sparse_hints.md. */
#define ZUL_DECLARE_HINT(routine, w, Int)                                            \
    ZUL_API int zul_sparse_set_##routine##_hint_##w(sparse_matrix* a, int operation, \
                                                    sparse_descriptor descr, Int expected_calls);
#define ZUL_DECLARE_MATRIX_HINT(routine, w, Int)                                         \
    ZUL_API int zul_sparse_set_##routine##_hint_##w(sparse_matrix* a, int operation,     \
                                                    sparse_descriptor descr, int layout, \
                                                    Int columns, Int expected_calls);
#define ZUL_DECLARE(w, Int)                                                   \
    ZUL_DECLARE_HINT(mv, w, Int)                                              \
    ZUL_DECLARE_HINT(dotmv, w, Int)                                           \
    ZUL_DECLARE_HINT(trsv, w, Int)                                            \
    ZUL_DECLARE_HINT(symgs, w, Int)                                           \
    ZUL_DECLARE_HINT(lu_smoother, w, Int)                                     \
    ZUL_DECLARE_MATRIX_HINT(mm, w, Int)                                       \
    ZUL_DECLARE_MATRIX_HINT(trsm, w, Int)                                     \
    ZUL_API int zul_sparse_set_memory_hint_##w(sparse_matrix* a, int policy); \
    ZUL_API int zul_sparse_optimize_##w(sparse_matrix* a);
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_DECLARE)
#undef ZUL_DECLARE
#undef ZUL_DECLARE_MATRIX_HINT
#undef ZUL_DECLARE_HINT

/* ---- Conversions ------------------------------------------------------------------------------
 */

ZUL_API void zul_serv_free(void* block);

/* CSR arrays of op(A). Unless *owned_by_handle is 1 they are the caller's, to be released with
   zul_serv_free, as the results of the two convert_*_to_csr routines always are. */
#define ZUL_DECLARE(t, T, w, Int)                                                                \
    ZUL_API int zul_sparse_##t##_export_csr_data_##w(sparse_matrix* a, int operation, Int* rows, \
                                                     Int* cols, Int** row_ptr, Int** columns,    \
                                                     T** values, Int* owned_by_handle);          \
    ZUL_API int zul_sparse_##t##_convert_coo_to_csr_##w(sparse_matrix* a, Int** row_ptr,         \
                                                        Int** columns, T** values);              \
    ZUL_API int zul_sparse_##t##_convert_bsr_to_csr_##w(sparse_matrix* a, Int** row_ptr,         \
                                                        Int** columns, T** values);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* New BSR handles: bsrbsr with another block size or layout (it does not read `operation`), and
   convert_bsr_transpose of the transpose, conjugated for operation 12 and plain for 10 and 11 (it
   reads neither `block_size` nor `block_layout`). */
#define ZUL_DECLARE(t, T, w, Int)                                                               \
    ZUL_API Int zul_sparse_##t##_bsrbsr_##w(sparse_matrix* a, Int block_size, int block_layout, \
                                            int operation, sparse_matrix** out);                \
    ZUL_API int zul_sparse_##t##_convert_bsr_transpose_##w(                                     \
        sparse_matrix* a, Int block_size, int block_layout, int operation, sparse_matrix** out);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

/* Between plain arrays, in the direction that the first word of `job` or `options` names. */
#define ZUL_DECLARE(t, T, w, Int)                                                               \
    ZUL_API void zul_sparse_##t##_csrcoo_##w(                                                   \
        const Int* job, const Int* rows, T* csr_values, Int* csr_columns, Int* csr_row_ptr,     \
        Int* entry_count, T* coo_values, Int* coo_rows, Int* coo_columns, Int* result_code);    \
    ZUL_API int zul_sparse_##t##_csrbsr_##w(const Int* options, const Int* rows,                \
                                            const Int* block_size, const Int* block_stride,     \
                                            T* csr_values, Int* csr_col_indx, Int* csr_row_ptr, \
                                            T* bsr_values, Int* bsr_col_indx, Int* bsr_row_ptr);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE

#endif
