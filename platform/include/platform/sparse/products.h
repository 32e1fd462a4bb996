// The library's staged products of two sparse matrices, through which the core's sp2m entry forms
// a new handle. They take bare arrays; see docs/sparse.md for the stages.
#pragma once

#include "platform/sparse/forms.h"
#include "platform/sparse/handle.h"

namespace zul::sparse {

// The stages of a product with a sparse result (sparse_request).
inline constexpr int full_product = ZUL_SPARSE_STAGE_FULL_MULT;
inline constexpr int count_only = ZUL_SPARSE_STAGE_NNZ_COUNT;
inline constexpr int finalize = ZUL_SPARSE_STAGE_FINALIZE_MULT;
inline constexpr int full_pattern = ZUL_SPARSE_STAGE_FULL_MULT_NO_VAL;
inline constexpr int finalize_pattern = ZUL_SPARSE_STAGE_FINALIZE_MULT_NO_VAL;

constexpr bool valid_request(int request) {
    return request >= full_product && request <= finalize_pattern;
}

}  // namespace zul::sparse

// zul_sparse_?_{csr,bsr}__g_n_spmm_i#: C = A B. A's rows run from a_start[i] to a_end[i]; the row
// pointer of C has m + 1 entries. The three results are read and written as the request says.
// zul_sparse_?_spmultspeqsp_balance_i#: parts + 1 row bounds of about equal output work.
// zul_sparse_?_{csr,bsr}__g_n_syrk_i#: the upper triangle of A A^T (operation 10) or A^T A, from
// A and its transposed form, whose values carry any conjugation. 91 counts, 92 fills a counted row
// pointer with new arrays, and every other request is the whole product.
#define ZUL_DECLARE(t, T, w, I)                                                                    \
    ZUL_API int zul_sparse_##t##_csr__g_n_spmm_##w(                                                \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start, const I* a_end, \
        I b_base, const T* b_values, const I* b_index, const I* b_start, const I* b_end, I c_base, \
        T** c_values, I** c_index, I** c_start, int request);                                      \
    ZUL_API int zul_sparse_##t##_bsr__g_n_spmm_##w(                                                \
        I m, I n, I a_base, const T* a_values, const I* a_index, const I* a_start, const I* a_end, \
        I b_base, const T* b_values, const I* b_index, const I* b_start, const I* b_end, I c_base, \
        T** c_values, I** c_index, I** c_start, int request, I a_layout, I b_layout,               \
        I block_size);                                                                             \
    ZUL_API void zul_sparse_##t##_spmultspeqsp_balance_##w(I m, const I* row_pointer, I parts,     \
                                                           I* partition);                          \
    ZUL_API int zul_sparse_##t##_csr__g_n_syrk_##w(                                                \
        int request, int operation, I rows, I cols, int a_base, const T* a_values,                 \
        const I* a_index, const I* a_start, const I* a_end, int at_base, const T* at_values,       \
        const I* at_index, const I* at_start, const I* at_end, int c_base, T** c_values,           \
        I** c_index, I** c_start);                                                                 \
    ZUL_API int zul_sparse_##t##_bsr__g_n_syrk_##w(                                                \
        int request, int operation, I rows, I cols, int a_base, const T* a_values,                 \
        const I* a_index, const I* a_start, const I* a_end, int at_base, const T* at_values,       \
        const I* at_index, const I* at_start, const I* at_end, int c_base, T** c_values,           \
        I** c_index, I** c_start, I block_layout, I block_size);                                   \
    ZUL_API int zul_sparse_##t##_csr__g_n_sypr_##w(                                                \
        int request, int operation, I m, I n, int a_base, const T* a_values, const I* a_index,     \
        const I* a_start, const I* a_end, int at_base, const T* at_values, const I* at_index,      \
        const I* at_start, const I* at_end, sparse_descriptor descr_b, sparse_matrix* b,           \
        int c_base, T** c_values, I** c_index, I** c_start);                                       \
    ZUL_API int zul_sparse_##t##_bsr__g_n_sypr_##w(                                                \
        int request, int operation, I m, I n, int a_base, const T* a_values, const I* a_index,     \
        const I* a_start, const I* a_end, int at_base, const T* at_values, const I* at_index,      \
        const I* at_start, const I* at_end, sparse_descriptor descr_b, sparse_matrix* b,           \
        int c_base, T** c_values, I** c_index, I** c_start, I a_layout, I b_layout, I block_size);
ZUL_SPARSE_FOR_EACH_FORM(ZUL_DECLARE)
#undef ZUL_DECLARE
