// The variant codes of each family of sparse kernels. The kernels' names, their stubs and the
// exported range wrappers all come from these lists.
//
// A list is used as LIST(X, KIND, ...), where KIND is REAL or COMPLEX. It calls X(code, ...) for
// each code: base, operation, structure, triangle, diagonal and layout, as in 1ntlnf.
#pragma once

// clang-format off

// Pieces of the lists. `b` and `d` are the base digit and the dense layout letter.
#define ZUL_CODE(X, b, d, stem, ...) X(b##stem##d, __VA_ARGS__)
#define ZUL_TRIANGLES(X, b, d, head, ...)                                     \
    X(b##head##ln##d, __VA_ARGS__) X(b##head##lu##d, __VA_ARGS__)             \
    X(b##head##un##d, __VA_ARGS__) X(b##head##uu##d, __VA_ARGS__)
#define ZUL_STRICT_TRIANGLES(X, b, d, head, ...)                              \
    X(b##head##l_##d, __VA_ARGS__) X(b##head##u_##d, __VA_ARGS__)
#define ZUL_IF_COMPLEX_REAL(...)
#define ZUL_IF_COMPLEX_COMPLEX(...) __VA_ARGS__

// The pairings of base and layout in which a set of stems exists.
#define ZUL_ONE_BASED(STEMS, X, KIND, ...) STEMS(X, KIND, 1, f, __VA_ARGS__)
#define ZUL_PAIRED(STEMS, X, KIND, ...)                                       \
    STEMS(X, KIND, 0, c, __VA_ARGS__) STEMS(X, KIND, 1, f, __VA_ARGS__)
#define ZUL_CROSSED(STEMS, X, KIND, ...) ZUL_PAIRED(STEMS, X, KIND, __VA_ARGS__) \
    STEMS(X, KIND, 0, f, __VA_ARGS__) STEMS(X, KIND, 1, c, __VA_ARGS__)

// Products that every format has.
#define ZUL_PLAIN_PRODUCTS(X, KIND, b, d, ...)                                \
    ZUL_CODE(X, b, d, ng__, __VA_ARGS__)                                      \
    ZUL_TRIANGLES(X, b, d, ns, __VA_ARGS__)                                   \
    ZUL_TRIANGLES(X, b, d, nt, __VA_ARGS__)                                   \
    ZUL_STRICT_TRIANGLES(X, b, d, na, __VA_ARGS__)                            \
    ZUL_IF_COMPLEX_##KIND(ZUL_TRIANGLES(X, b, d, nh, __VA_ARGS__))
// Those that CSR and DIA add, apart from the transposed triangles.
#define ZUL_TRANSPOSED_PRODUCTS(X, KIND, b, d, ...)                           \
    ZUL_CODE(X, b, d, tg__, __VA_ARGS__)                                      \
    ZUL_IF_COMPLEX_##KIND(ZUL_CODE(X, b, d, cg__, __VA_ARGS__)                \
                          ZUL_TRIANGLES(X, b, d, th, __VA_ARGS__)             \
                          ZUL_TRIANGLES(X, b, d, cs, __VA_ARGS__)             \
                          ZUL_STRICT_TRIANGLES(X, b, d, ca, __VA_ARGS__))
#define ZUL_TRANSPOSED_TRIANGLES(X, KIND, b, d, ...)                          \
    ZUL_TRIANGLES(X, b, d, tt, __VA_ARGS__)                                   \
    ZUL_IF_COMPLEX_##KIND(ZUL_TRIANGLES(X, b, d, ct, __VA_ARGS__))
#define ZUL_STORED_DIAGONALS(X, KIND, b, d, ...)                              \
    ZUL_CODE(X, b, d, nd_n, __VA_ARGS__)                                      \
    ZUL_IF_COMPLEX_##KIND(ZUL_CODE(X, b, d, cd_n, __VA_ARGS__))
#define ZUL_GENERAL(X, KIND, b, d, ...) ZUL_CODE(X, b, d, ng__, __VA_ARGS__)

// CSR
#define ZUL_CSR_MV_STEMS(X, KIND, b, d, ...)                                  \
    ZUL_PLAIN_PRODUCTS(X, KIND, b, d, __VA_ARGS__)                            \
    ZUL_TRANSPOSED_PRODUCTS(X, KIND, b, d, __VA_ARGS__)                       \
    ZUL_IF_COMPLEX_##KIND(ZUL_CODE(X, b, d, sg__, __VA_ARGS__)                \
                          ZUL_TRIANGLES(X, b, d, st, __VA_ARGS__))
#define ZUL_CSR_DIAGONAL_STEMS(X, KIND, b, d, ...)                            \
    ZUL_STORED_DIAGONALS(X, KIND, b, d, __VA_ARGS__) ZUL_CODE(X, b, d, nd_u, __VA_ARGS__)
#define ZUL_CSR_SOLVE_STEMS(X, KIND, b, d, ...)                               \
    ZUL_TRIANGLES(X, b, d, nt, __VA_ARGS__)                                   \
    ZUL_TRANSPOSED_TRIANGLES(X, KIND, b, d, __VA_ARGS__)                      \
    ZUL_STORED_DIAGONALS(X, KIND, b, d, __VA_ARGS__)                          \
    ZUL_IF_COMPLEX_##KIND(ZUL_TRIANGLES(X, b, d, st, __VA_ARGS__))

#define ZUL_CSR_MV_CODES(...) ZUL_PAIRED(ZUL_CSR_MV_STEMS, __VA_ARGS__)
#define ZUL_CSR_MV_SEQ_CODES(...)                                             \
    ZUL_PAIRED(ZUL_TRANSPOSED_TRIANGLES, __VA_ARGS__) ZUL_PAIRED(ZUL_CSR_DIAGONAL_STEMS, __VA_ARGS__)
#define ZUL_CSR_MM_CODES(...)                                                 \
    ZUL_CROSSED(ZUL_CSR_MV_STEMS, __VA_ARGS__) ZUL_CROSSED(ZUL_TRANSPOSED_TRIANGLES, __VA_ARGS__)
#define ZUL_CSR_MM_SEQ_CODES(...) ZUL_CROSSED(ZUL_CSR_DIAGONAL_STEMS, __VA_ARGS__)
#define ZUL_CSR_SOLVE_CODES(...) ZUL_PAIRED(ZUL_CSR_SOLVE_STEMS, __VA_ARGS__)
/// Of the CSR and COO `gemvout` wrappers.
#define ZUL_GEMV_CODES(...) ZUL_ONE_BASED(ZUL_GENERAL, __VA_ARGS__)

// COO: transposing exchanges the index arrays, so there are only the operations n and s.
#define ZUL_COO_PRODUCT_STEMS(X, KIND, b, d, ...)                             \
    ZUL_PLAIN_PRODUCTS(X, KIND, b, d, __VA_ARGS__)                            \
    ZUL_IF_COMPLEX_##KIND(ZUL_CODE(X, b, d, sg__, __VA_ARGS__)                \
                          ZUL_TRIANGLES(X, b, d, ss, __VA_ARGS__)             \
                          ZUL_TRIANGLES(X, b, d, st, __VA_ARGS__)             \
                          ZUL_STRICT_TRIANGLES(X, b, d, sa, __VA_ARGS__))
#define ZUL_COO_DIAGONAL_STEMS(X, KIND, b, d, ...)                            \
    ZUL_CODE(X, b, d, nd_n, __VA_ARGS__) ZUL_CODE(X, b, d, nd_u, __VA_ARGS__) \
    ZUL_IF_COMPLEX_##KIND(ZUL_CODE(X, b, d, sd_n, __VA_ARGS__))
#define ZUL_COO_SOLVE_STEMS(X, KIND, b, d, ...)                               \
    ZUL_TRIANGLES(X, b, d, nt, __VA_ARGS__) ZUL_TRIANGLES(X, b, d, st, __VA_ARGS__) \
    ZUL_CODE(X, b, d, nd_n, __VA_ARGS__)                                      \
    ZUL_IF_COMPLEX_##KIND(ZUL_CODE(X, b, d, sd_n, __VA_ARGS__))

#define ZUL_COO_MV_CODES(...) ZUL_PAIRED(ZUL_COO_PRODUCT_STEMS, __VA_ARGS__)
#define ZUL_COO_MV_SEQ_CODES(...) ZUL_PAIRED(ZUL_COO_DIAGONAL_STEMS, __VA_ARGS__)
#define ZUL_COO_MM_CODES(...) ZUL_COO_MV_CODES(__VA_ARGS__) ZUL_COO_MV_SEQ_CODES(__VA_ARGS__)
#define ZUL_COO_SOLVE_CODES(...) ZUL_PAIRED(ZUL_COO_SOLVE_STEMS, __VA_ARGS__)

// DIA
#define ZUL_DIA_DIAGONAL_CODES(...) ZUL_ONE_BASED(ZUL_STORED_DIAGONALS, __VA_ARGS__)
#define ZUL_DIA_MV_CODES(...)                                                 \
    ZUL_ONE_BASED(ZUL_PLAIN_PRODUCTS, __VA_ARGS__)                            \
    ZUL_ONE_BASED(ZUL_TRANSPOSED_PRODUCTS, __VA_ARGS__)                       \
    ZUL_ONE_BASED(ZUL_TRANSPOSED_TRIANGLES, __VA_ARGS__) ZUL_DIA_DIAGONAL_CODES(__VA_ARGS__)
#define ZUL_DIA_MM_CODES(X, KIND, ...)                                        \
    ZUL_DIA_MV_CODES(X, KIND, __VA_ARGS__) ZUL_STRICT_TRIANGLES(X, 1, f, ta, __VA_ARGS__)
#define ZUL_DIA_SOLVE_CODES(X, KIND, ...)                                     \
    ZUL_TRIANGLES(X, 1, f, nt, __VA_ARGS__) ZUL_TRANSPOSED_TRIANGLES(X, KIND, 1, f, __VA_ARGS__)

// BSR: only the range kernels have codes.
#define ZUL_BSR_SYMMETRIC_STEMS(X, KIND, b, d, ...)                           \
    ZUL_CODE(X, b, d, nsln, __VA_ARGS__) ZUL_CODE(X, b, d, nsun, __VA_ARGS__)
#define ZUL_BSR_GEMV_CODES(...) ZUL_PAIRED(ZUL_GENERAL, __VA_ARGS__)
#define ZUL_BSR_MV_CODES(...) ZUL_PAIRED(ZUL_BSR_SYMMETRIC_STEMS, __VA_ARGS__)

// clang-format on
