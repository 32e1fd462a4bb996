/* Zul's services: thread counts, the processor topology, the verbose line, callbacks and
 * clean-up. Any thread may call any of them. See docs/service.md. */
#ifndef ZUL_SERVICE_H
#define ZUL_SERVICE_H

#include "zul/types.h"

/* ---- Thread counts ---------------------------------------------------------------------------*/

/* The workers a call from this thread may use: its override when that is above 0, else packages
 * times cores per package. Always at least 1. */
ZUL_API int zul_serv_get_max_threads(void);

/* Sets the calling thread's override and returns the previous one, 0 at first. A count of 0 or
 * less is kept but overrides nothing. */
ZUL_API int zul_serv_set_num_threads_local(int count);

/* Controls that are constants in this layer. The setters change nothing. */

enum zul_domain {
    ZUL_DOMAIN_ALL = 0,
    ZUL_DOMAIN_BLAS = 1,
    ZUL_DOMAIN_FFT = 2,
    ZUL_DOMAIN_VML = 3,
    ZUL_DOMAIN_QUARVEN = 4
};

ZUL_API void zul_serv_set_num_threads(int count);
ZUL_API void zul_serv_set_dynamic(int dynamic);
ZUL_API void zul_serv_set_num_stripes(int count);
ZUL_API void zul_serv_mpi_safe(void);
ZUL_API int zul_serv_domain_set_num_threads(int count, int domain); /* 1 */
ZUL_API int zul_serv_domain_get_max_threads(int domain);            /* 1 */
ZUL_API int zul_serv_get_dynamic(void);                             /* 1 */
ZUL_API int zul_serv_get_num_stripes(void);                         /* 1 */
ZUL_API int zul_serv_omp_in_parallel(void);                         /* 0 */
ZUL_API int zul_serv_get_thread_layer(void);                        /* 4 */

/* ---- Topology: read once; each count is at least 1 -------------------------------------------*/

ZUL_API int zul_serv_get_ncpus(void);         /* Processor packages. */
ZUL_API int zul_serv_get_ncorespercpu(void);  /* Physical cores in each. */
ZUL_API int zul_serv_get_nlogicalcores(void); /* Logical processors in all. */
ZUL_API int zul_serv_get_ht(void);            /* 1 when logical and physical counts differ. */

/* The MPI processes on this node as the launcher's environment states them, or -1. */
ZUL_API int zul_serv_mpi_get_ppn(void);

/* ---- The verbose line ------------------------------------------------------------------------*/

enum zul_interface {
    ZUL_INTERFACE_STDCALL = -2,
    ZUL_INTERFACE_CDECL = -1,
    ZUL_INTERFACE_NONE = 0,
    ZUL_INTERFACE_LP64 = 1,
    ZUL_INTERFACE_ILP64 = 2
};

/* Prints one line with `call`, its time and the settings in force. The first line of a process
 * follows a banner, which names the zul_interface. */
ZUL_API void zul_serv_print_verbose_info(int interface_code, const char* call, double seconds);

/* ---- Callbacks -------------------------------------------------------------------------------
 *
 * Each callback has four functions:
 *   zul_serv_X                 calls the installed handler, or else the default;
 *   zul_serv_default_X         is that default;
 *   zul_serv_set_X             installs a handler (null: none) and returns the one it replaces,
 *                              or the default when there was none;
 *   zul_serv_set_X_interface   installs a handler only when none is installed.
 */

/* Errors. `*info` is the one-based position of a bad argument or a zul_error_code. `name` holds
 * `name_length` characters and need not be terminated. The default prints a message. */
typedef void (*zul_xerbla_handler)(const char* name, const int64_t* info, int name_length);

enum zul_error_code {
    ZUL_ERROR_INCOMPATIBLE_OPTIONS = 1000,
    ZUL_ERROR_INCONSISTENT_ARGUMENTS = 1001,
    ZUL_ERROR_OUT_OF_MEMORY = 1089,
    ZUL_ERROR_UNSUPPORTED_PROCESSOR = 1212
};

ZUL_API void zul_serv_xerbla(const char* name, const int64_t* info, int name_length);
ZUL_API void zul_serv_default_xerbla(const char* name, const int64_t* info, int name_length);
ZUL_API zul_xerbla_handler zul_serv_set_xerbla(zul_xerbla_handler handler);
ZUL_API void zul_serv_set_xerbla_interface(zul_xerbla_handler handler);

/* Both return 1 for a null pointer and 0 for any other. Only the first reports it, as
 * ZUL_ERROR_OUT_OF_MEMORY in the routine `name`. */
ZUL_API int zul_serv_check_ptr(const void* pointer, const char* name);
ZUL_API int zul_serv_check_ptr_and_warn(const void* pointer, const char* name);

/* Progress of the direct solvers. A nonzero result asks them to stop; the default returns 0. */
typedef int (*zul_progress_handler)(const int* thread, const int* percent, const char* stage,
                                    int stage_length);

ZUL_API int zul_serv_progress(const int* thread, const int* percent, const char* stage,
                              int stage_length);
ZUL_API int zul_serv_default_progress(const int* thread, const int* percent, const char* stage,
                                      int stage_length);
ZUL_API zul_progress_handler zul_serv_set_progress(zul_progress_handler handler);
ZUL_API void zul_serv_set_progress_interface(zul_progress_handler handler);

/* Small pivots. The result is 1 when `*pivot` was replaced, else 0. The default ignores `context`,
 * keeps a pivot outside [-eps, eps], and replaces a positive one by eps and any other by -eps.
 * Up to three further pointer or integer arguments reach a handler that declares them. */
typedef int (*zul_pivot_handler)(const void* context, double* pivot, const double* eps);

ZUL_API int zul_serv_quarven_pivot(const void* context, double* pivot, const double* eps, ...);
ZUL_API int zul_serv_default_quarven_pivot(const void* context, double* pivot, const double* eps);
ZUL_API zul_pivot_handler zul_serv_set_quarven_pivot(zul_pivot_handler handler);
ZUL_API void zul_serv_set_quarven_pivot_interface(zul_pivot_handler handler);

/* ---- Clean-up --------------------------------------------------------------------------------*/

typedef void (*zul_cleanup_function)(void* argument);

/* Has function(argument) run at clean-up, and returns 0. There is room for eight, of which the
 * thread-count override takes one; a ninth ends the process with code 3. */
ZUL_API int zul_serv_thr_register_cleanup(zul_cleanup_function function, void* argument);

/* Runs and removes the registered functions, last first. Every thread's override is dropped. */
ZUL_API void zul_serv_thr_cleanup(void);

/* The same, called by the loader when the library is unloaded. */
ZUL_API void zul_thr_fini(void);

#endif /* ZUL_SERVICE_H */
