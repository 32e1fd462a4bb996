/* Graph matrices and vectors, and their products over semirings. See docs/graph.md. */
#ifndef ZUL_GRAPH_H
#define ZUL_GRAPH_H

#include "zul/types.h"

typedef struct zul_graph_matrix_record* zul_graph_matrix_t;
typedef struct zul_graph_vector_record* zul_graph_vector_t;
typedef struct zul_graph_descriptor_record* zul_graph_descriptor_t;

typedef int32_t zul_graph_status;
enum {
    ZUL_GRAPH_SUCCESS = 0,
    ZUL_GRAPH_NULL_POINTER = 1,
    ZUL_GRAPH_ALLOCATION_FAILED = 2,
    ZUL_GRAPH_INVALID_VALUE = 3,
    ZUL_GRAPH_INTERNAL_ERROR = 4,
    ZUL_GRAPH_NOT_SUPPORTED = 5
};

/* The element type of an array. A bool is one byte. Pointers and indices are int32 or int64. */
typedef int32_t zul_graph_type_tag;
enum {
    ZUL_GRAPH_BOOL = 0,
    ZUL_GRAPH_INT32 = 1,
    ZUL_GRAPH_INT64 = 2,
    ZUL_GRAPH_FP32 = 3,
    ZUL_GRAPH_FP64 = 4
};

/* Named by how products are combined, what a product is, and the type of the result. */
typedef int32_t zul_graph_semiring_t;
enum {
    ZUL_GRAPH_PLUS_TIMES_FP32 = 0,
    ZUL_GRAPH_PLUS_TIMES_INT32 = 2,
    ZUL_GRAPH_PLUS_TIMES_INT64 = 3,
    ZUL_GRAPH_PLUS_FIRST_FP32 = 4,
    ZUL_GRAPH_PLUS_SECOND_FP32 = 5,
    ZUL_GRAPH_MIN_PLUS_INT32 = 7,
    ZUL_GRAPH_ANY_FIRST_FP32 = 15,
    ZUL_GRAPH_ANY_FIRST_INT32 = 16,
    ZUL_GRAPH_ANY_SECOND_FP32 = 17,
    ZUL_GRAPH_ANY_SECOND_INT32 = 19,
    ZUL_GRAPH_ANY_PAIR_BOOL = 21,
    ZUL_GRAPH_PLUS_PAIR_INT32 = 22,
    ZUL_GRAPH_PLUS_PAIR_INT64 = 23,
    ZUL_GRAPH_MIN_SECOND_INT32 = 24,
    ZUL_GRAPH_MIN_FIRST_INT32 = 26
};

typedef int32_t zul_graph_accumulator_t;
enum {
    ZUL_GRAPH_ACCUMULATOR_NONE = 0,
    ZUL_GRAPH_ACCUMULATOR_PLUS = 1,
    ZUL_GRAPH_ACCUMULATOR_MIN = 3
};

/* The first three properties are written as an int64_t, the others as one byte, 1 or 0. */
enum {
    ZUL_GRAPH_PROPERTY_ROWS = 0,
    ZUL_GRAPH_PROPERTY_COLUMNS = 1,
    ZUL_GRAPH_PROPERTY_ENTRIES = 2,
    ZUL_GRAPH_PROPERTY_HAS_CSR = 3,
    ZUL_GRAPH_PROPERTY_HAS_CSC = 4,
    ZUL_GRAPH_PROPERTY_HAS_DENSE = 5,
    ZUL_GRAPH_PROPERTY_HAS_SPARSE = 6
};

/* The fields of a descriptor, and the modifiers that each takes. */
enum {
    ZUL_GRAPH_FIELD_OUTPUT = 0,       /* KEEP_MASK_STRUCTURE */
    ZUL_GRAPH_FIELD_FIRST_INPUT = 1,  /* TRANSPOSE, ONLY_STRUCTURE */
    ZUL_GRAPH_FIELD_SECOND_INPUT = 2, /* TRANSPOSE */
    ZUL_GRAPH_FIELD_MASK = 3          /* COMPLEMENT, ONLY_STRUCTURE */
};
enum {
    ZUL_GRAPH_COMPLEMENT = 1,
    ZUL_GRAPH_TRANSPOSE = 2,
    ZUL_GRAPH_ONLY_STRUCTURE = 4,
    ZUL_GRAPH_KEEP_MASK_STRUCTURE = 5
};

/* ---- Objects ---------------------------------------------------------------------------------
   A setter borrows the caller's arrays; a null array keeps the one held. A getter lends the
   object's arrays, and skips every null address. */

ZUL_API zul_graph_status zul_graph_matrix_create_internal(zul_graph_matrix_t* a);
ZUL_API zul_graph_status zul_graph_matrix_destroy_internal(zul_graph_matrix_t* a);
ZUL_API zul_graph_status zul_graph_matrix_set_csr_internal(
    zul_graph_matrix_t a, int64_t rows, int64_t columns, void* pointers,
    zul_graph_type_tag pointer_type, void* indices, zul_graph_type_tag index_type, void* values,
    zul_graph_type_tag value_type);
ZUL_API zul_graph_status zul_graph_matrix_set_csc_internal(
    zul_graph_matrix_t a, int64_t rows, int64_t columns, void* pointers,
    zul_graph_type_tag pointer_type, void* indices, zul_graph_type_tag index_type, void* values,
    zul_graph_type_tag value_type);
/* These build the form from the other one when it is missing. */
ZUL_API zul_graph_status zul_graph_matrix_get_csr_internal(
    zul_graph_matrix_t a, int64_t* rows, int64_t* columns, void** pointers,
    zul_graph_type_tag* pointer_type, void** indices, zul_graph_type_tag* index_type, void** values,
    zul_graph_type_tag* value_type);
ZUL_API zul_graph_status zul_graph_matrix_get_csc_internal(
    zul_graph_matrix_t a, int64_t* rows, int64_t* columns, void** pointers,
    zul_graph_type_tag* pointer_type, void** indices, zul_graph_type_tag* index_type, void** values,
    zul_graph_type_tag* value_type);
ZUL_API zul_graph_status zul_graph_matrix_get_property_internal(zul_graph_matrix_t a,
                                                                int32_t property, void* answer);

ZUL_API zul_graph_status zul_graph_vector_create_internal(zul_graph_vector_t* v);
ZUL_API zul_graph_status zul_graph_vector_destroy_internal(zul_graph_vector_t* v);
ZUL_API zul_graph_status zul_graph_vector_set_dense_internal(zul_graph_vector_t v, int64_t length,
                                                             void* values,
                                                             zul_graph_type_tag value_type);
ZUL_API zul_graph_status zul_graph_vector_get_dense_internal(zul_graph_vector_t v, int64_t* length,
                                                             void** values,
                                                             zul_graph_type_tag* value_type);
ZUL_API zul_graph_status zul_graph_vector_set_sparse_internal(zul_graph_vector_t v, int64_t length,
                                                              int64_t entries, void* indices,
                                                              zul_graph_type_tag index_type,
                                                              void* values,
                                                              zul_graph_type_tag value_type);
ZUL_API zul_graph_status zul_graph_vector_get_sparse_internal(zul_graph_vector_t v, int64_t* length,
                                                              int64_t* entries, void** indices,
                                                              zul_graph_type_tag* index_type,
                                                              void** values,
                                                              zul_graph_type_tag* value_type);
ZUL_API zul_graph_status zul_graph_vector_get_property_internal(zul_graph_vector_t v,
                                                                int32_t property, void* answer);

ZUL_API zul_graph_status zul_graph_descriptor_create_internal(zul_graph_descriptor_t* descriptor);
ZUL_API zul_graph_status zul_graph_descriptor_destroy_internal(zul_graph_descriptor_t* descriptor);
ZUL_API zul_graph_status zul_graph_descriptor_set_field_internal(zul_graph_descriptor_t descriptor,
                                                                 int32_t field, int32_t modifier);

/* Bytes of an element; 0 for an unknown tag. */
ZUL_API int32_t zul_graph_sizeof_type(zul_graph_type_tag type);

/* ---- Operations ------------------------------------------------------------------------------
   The mask and the descriptor may be null. Pass 0 for the two reserved words: mxm gives 5
   otherwise, and mxv and vxm do not read them. */

/* C<mask> = op(A) op(B) */
ZUL_API zul_graph_status zul_graph_mxm_internal(zul_graph_matrix_t c, zul_graph_matrix_t mask,
                                                zul_graph_accumulator_t accumulator,
                                                zul_graph_semiring_t semiring, zul_graph_matrix_t a,
                                                zul_graph_matrix_t b,
                                                zul_graph_descriptor_t descriptor,
                                                int32_t reserved1, int32_t reserved2);
/* w<mask> = op(A) u */
ZUL_API zul_graph_status zul_graph_mxv_internal(zul_graph_vector_t w, zul_graph_vector_t mask,
                                                zul_graph_accumulator_t accumulator,
                                                zul_graph_semiring_t semiring, zul_graph_matrix_t a,
                                                zul_graph_vector_t u,
                                                zul_graph_descriptor_t descriptor,
                                                int32_t reserved1, int32_t reserved2);
/* w<mask> = u op(A) */
ZUL_API zul_graph_status zul_graph_vxm_internal(zul_graph_vector_t w, zul_graph_vector_t mask,
                                                zul_graph_accumulator_t accumulator,
                                                zul_graph_semiring_t semiring, zul_graph_vector_t u,
                                                zul_graph_matrix_t a,
                                                zul_graph_descriptor_t descriptor,
                                                int32_t reserved1, int32_t reserved2);
/* Transposes in place: c must be a, and there is no mask and no accumulator. */
ZUL_API zul_graph_status zul_graph_transpose_internal(zul_graph_matrix_t c, zul_graph_matrix_t mask,
                                                      zul_graph_accumulator_t accumulator,
                                                      zul_graph_matrix_t a,
                                                      zul_graph_descriptor_t descriptor);

/* Prepare a matrix for many products. */
ZUL_API zul_graph_status zul_graph_optimize_mxm_internal(zul_graph_matrix_t a);
ZUL_API zul_graph_status zul_graph_optimize_mxv_internal(zul_graph_matrix_t a);

#endif
