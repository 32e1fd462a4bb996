/* Fourier transforms, and the threaders of vector math, statistics and data fitting. See
   docs/domains.md. */
#ifndef ZUL_DOMAINS_H
#define ZUL_DOMAINS_H

#include "zul/types.h"

/* ---- Fourier transforms ---------------------------------------------------------------------- */

enum zul_fourier_domain {
    ZUL_FOURIER_COMPLEX = 32,
    ZUL_FOURIER_REAL = 33,  /* Real rows to lengths[0] / 2 + 1 complex values. */
    ZUL_FOURIER_PACKED = 34 /* Rank 1: r(0) to r(n / 2), then the imaginary parts, falling. */
};

enum zul_fourier_placement { ZUL_FOURIER_IN_PLACE = 43, ZUL_FOURIER_OUT_OF_PLACE = 44 };

enum zul_fourier_status {
    ZUL_FOURIER_SUCCESS = 0,
    ZUL_FOURIER_NO_MEMORY = 1,
    ZUL_FOURIER_BAD_ARGUMENT = 3 /* Also: not committed, or the wrong placement. */
};

/* Dimension 0 varies fastest. A new descriptor works in place, with scales of 1. */
ZUL_API int FourierCreateDescriptor_d_1d(void** h, int domain, int64_t length);
ZUL_API int FourierCreateDescriptor_s_1d(void** h, int domain, int64_t length);
ZUL_API int FourierCreateDescriptor_d_md(void** h, int domain, int64_t rank,
                                         const int64_t* lengths);
ZUL_API int FourierCreateDescriptor_s_md(void** h, int domain, int64_t rank,
                                         const int64_t* lengths);
/* Must be followed by a commit. */
ZUL_API int FourierConfigure(void* h, int placement, double forward_scale, double backward_scale);
ZUL_API int FourierCommitDescriptor(void* h);
/* The forward sign is minus. Several threads may compute with one descriptor at once. */
ZUL_API int FourierComputeForward(void* h, void* data);
ZUL_API int FourierComputeBackward(void* h, void* data);
ZUL_API int FourierComputeForwardOut(void* h, const void* in, void* out);
ZUL_API int FourierComputeBackwardOut(void* h, const void* in, void* out);
ZUL_API int FourierFreeDescriptor(void** h);

/* ---- Vector math ----------------------------------------------------------------------------- */

typedef zul_complex_float _ZUL_Complex8;
typedef zul_complex_double _ZUL_Complex16;

/* The calling thread's settings. Each setter gives the previous value. */
ZUL_API void* zul_vml_kernel_GetErrorCallBack(void);
ZUL_API void* zul_vml_kernel_SetErrorCallBack(void* callback);
ZUL_API uint32_t zul_vml_kernel_GetMode(void);
ZUL_API uint32_t zul_vml_kernel_SetMode(uint32_t mode);
ZUL_API const void* zul_vml_kernel_SetInterfInputVectorPointer(const void* input);
ZUL_API int32_t zul_vml_kernel_GetErrStatus(void);
ZUL_API int32_t zul_vml_kernel_SetErrStatus(int32_t status);

/* The `handle` of the threaders: the library that holds the seven services above. */
ZUL_API void* zul_vml_library_handle(void);

/* Stores 1 and gives 1. */
ZUL_API int32_t zul_vml_serv_GetMinN(int32_t* n);

/* Looks the seven services up in `handle`, or ends the process. */
ZUL_API void zul_vml_serv_LoadFunctions(void* handle, void** get_error_callback,
                                        void** set_error_callback, void** get_mode, void** set_mode,
                                        void** set_input_pointer, void** get_err_status,
                                        void** set_err_status);

/* The shapes, each contiguous and with increments, as X(name, (parameters), (their names)). */
/* clang-format off */
#define ZUL_VML_1I_1O(X, t, u_, A, R)                                                             \
    X(t##_1i_##u_##1o, (const A* a, R* r), (a, r))                                                \
    X(t##_1iI_##u_##1oI, (const A* a, int32_t inca, R* r, int32_t incr), (a, inca, r, incr))
#define ZUL_VML_SAME_TYPE(t, T, X)                                                                \
    ZUL_VML_1I_1O(X, t, , T, T)                                                                   \
    X(t##_1i_2o, (const T* a, T* r1, T* r2), (a, r1, r2))                                         \
    X(t##_1iI_2oI, (const T* a, int32_t inca, T* r1, int32_t incr1, T* r2, int32_t incr2),        \
      (a, inca, r1, incr1, r2, incr2))                                                            \
    X(t##_2i_1o, (const T* a, const T* b, T* r), (a, b, r))                                       \
    X(t##_2iI_1oI, (const T* a, int32_t inca, const T* b, int32_t incb, T* r, int32_t incr),      \
      (a, inca, b, incb, r, incr))                                                                \
    X(t##_c##t##_2i_##t##_1o, (const T* a, T scalar, T* r), (a, scalar, r))                       \
    X(t##_c##t##_2iI_##t##_1oI, (const T* a, int32_t inca, T scalar, T* r, int32_t incr),         \
      (a, inca, scalar, r, incr))
#define ZUL_VML_6I_1O(t, T, X)                                                                    \
    X(t##_6i_1o, (const T* a, const T* b, T scalar1, T scalar2, T scalar3, T scalar4, T* r),      \
      (a, b, scalar1, scalar2, scalar3, scalar4, r))                                              \
    X(t##_6iI_1oI, (const T* a, int32_t inca, const T* b, int32_t incb, T scalar1, T scalar2,     \
                    T scalar3, T scalar4, T* r, int32_t incr),                                    \
      (a, inca, b, incb, scalar1, scalar2, scalar3, scalar4, r, incr))
#define ZUL_VML_FOR_EACH_THREADER(X)                 \
    ZUL_FOR_EACH_VALUE_WITH(ZUL_VML_SAME_TYPE, X)    \
    ZUL_FOR_EACH_REAL_WITH(ZUL_VML_6I_1O, X)         \
    ZUL_VML_1I_1O(X, c, s_, _ZUL_Complex8, float)    \
    ZUL_VML_1I_1O(X, z, d_, _ZUL_Complex16, double)  \
    ZUL_VML_1I_1O(X, s, c_, float, _ZUL_Complex8)    \
    ZUL_VML_1I_1O(X, d, z_, double, _ZUL_Complex16)
/* clang-format on */
#define ZUL_VML_LIST(...) __VA_ARGS__

/* zul_vml_serv_threader_<name>: calls `kernel` on parts of the vectors, which hold at least about
   10000 / cost elements. For example
       zul_vml_serv_threader_d_1i_1o(kernel, n, a, r, handle, cost)
   with void kernel(int32_t n, const double* a, double* r). */
#define ZUL_DECLARE(name, parameters, names)                                                    \
    ZUL_API void zul_vml_serv_threader_##name(void (*kernel)(int32_t, ZUL_VML_LIST parameters), \
                                              int32_t n, ZUL_VML_LIST parameters, void* handle, \
                                              float cost);
ZUL_VML_FOR_EACH_THREADER(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Loops of statistics (vsl) and data fitting (df) ----------------------------------------- */

/* Within one loop, calls with the same thread number never overlap. */
typedef int64_t (*serv_threader_fn)(int64_t item, int64_t thread, int64_t threads, void* context);

/* zul_{vsl,df}_serv_threader_{for,for_ordered,sections,ordered,get_num_threads_limit} */
#define ZUL_DECLARE(domain)                                                                        \
    ZUL_API void zul_##domain##_serv_threader_for(int64_t n, int64_t limit, void* context,         \
                                                  serv_threader_fn callback);                      \
    ZUL_API void zul_##domain##_serv_threader_for_ordered(int64_t n, int64_t limit, void* context, \
                                                          serv_threader_fn callback);              \
    ZUL_API void zul_##domain##_serv_threader_sections(int64_t count, void* context,               \
                                                       serv_threader_fn callback);                 \
    ZUL_API int64_t zul_##domain##_serv_threader_ordered(                                          \
        int64_t item, int64_t thread, int64_t threads, void* context, serv_threader_fn callback);  \
    ZUL_API int64_t zul_##domain##_serv_threader_get_num_threads_limit(void);
ZUL_DECLARE(vsl)
ZUL_DECLARE(df)
#undef ZUL_DECLARE

/* ---- The Jacobian by central differences ----------------------------------------------------- */

enum zul_trs_status {
    ZUL_TRS_SUCCESS = 1501,
    ZUL_TRS_INVALID_ARGUMENT = 1502,
    ZUL_TRS_OUT_OF_MEMORY = 1503
};

/* zul_trs_{s,d}jacobi and zul_trs_{s,d}jacobix: fjac is m by n, and fcn stores F(x) in f. */
#define ZUL_DECLARE(t, T)                                                                       \
    typedef void (*zul_trs_##t##fcn)(const int64_t* m, const int64_t* n, T* x, T* f);           \
    typedef void (*zul_trs_##t##fcnx)(const int64_t* m, const int64_t* n, T* x, T* f,           \
                                      void* user_data);                                         \
    ZUL_API int zul_trs_##t##jacobi(zul_trs_##t##fcn fcn, const int64_t* n, const int64_t* m,   \
                                    T* fjac, T* x, const T* eps);                               \
    ZUL_API int zul_trs_##t##jacobix(zul_trs_##t##fcnx fcn, const int64_t* n, const int64_t* m, \
                                     T* fjac, T* x, const T* eps, void* user_data);
ZUL_FOR_EACH_REAL(ZUL_DECLARE)
#undef ZUL_DECLARE

/* ---- Hooks that run on the calling thread, or decline ---------------------------------------- */

/* zul_trans_zul_{s,d,c,z}omatcopy2_par: B = alpha op(A), where A is rows by cols. `ordering` is C
   or R; `trans` is N, T, C or R (conjugate only). Gives 0, or 3 for a bad letter.
   zul_trans_zul_{s,d,c,z}imatcopy_square_t_par: declines with 0 and touches nothing. */
#define ZUL_DECLARE(t, T)                                                                        \
    ZUL_API int zul_trans_zul_##t##omatcopy2_par(                                                \
        char ordering, char trans, int64_t rows, int64_t cols, T alpha, const T* a, int64_t lda, \
        int64_t stride_a, T* b, int64_t ldb, int64_t stride_b);                                  \
    ZUL_API int zul_trans_zul_##t##imatcopy_square_t_par(int64_t n, T alpha, T* a, int64_t lda);
ZUL_FOR_EACH_VALUE(ZUL_DECLARE)
#undef ZUL_DECLARE

/* One member of a team. 0 is success. */
typedef int64_t (*ttl_team_body)(int64_t index, int64_t size, void* argument);

/* Each gives task(0, 1, context). */
ZUL_API int64_t zul_conv_do_parallel(ttl_team_body task, void* context);
ZUL_API int64_t zul_cfft_do_parallel(ttl_team_body task, void* context);

/* A descriptor's first word points to a table of these; the two hooks call the fifth. */
typedef int (*zul_cfft_fn)(void* descriptor, void* a, void* b, void* c);
ZUL_API int zul_cfft_compute_1d_c2c_9step_single(void* descriptor, void* a, void* b, void* c);
ZUL_API int zul_cfft_compute_1d_c2c_9step_double(void* descriptor, void* a, void* b, void* c);

/* Stores 0 and n: the caller takes the whole band. */
ZUL_API void zul_cfft_get_thread_band_info(int64_t n, int64_t* first, int64_t* count);

enum { ZUL_CFFT_NOT_PROVIDED = 1001 };
ZUL_API int zul_cfft_dsoi_compute_par(void);
ZUL_API int zul_cfft_dsoi_create_par(void);
ZUL_API void zul_cfft_dsoi_free_par(void);

#endif
