/* The parallel stages of fast Poisson and Helmholtz solvers. See docs/poisson.md. */
#ifndef ZUL_POISSON_H
#define ZUL_POISSON_H

#include "zul/types.h"

typedef struct pdepl_scratch {
    void* scratch_ptr;
    int64_t scratch_bytes;
} pdepl_scratch;

/* One pass over a grid: 39 words. Start from all zeros. A stage reads the _d or the _s fields. */
typedef struct pdepl_stage_params {
    double* grid_d; /* Point (i, j, k) is element i + (nx + 1) (j + (ny + 1) k). */
    float* grid_s;
    const double*
        trig_real_d; /* Real parameters; the nonuniform solves find q and the mesh here. */
    const float* trig_real_s;
    const double* diag_line_d; /* 2-D solves: the diagonal of line i. */
    const float* diag_line_s;
    const double* diag_x_d; /* 3-D solves: the diagonal's part by i; nonuniform ones: by k. */
    const float* diag_x_s;
    const double* diag_y_d; /* 3-D solves: the diagonal's part by j. */
    const float* diag_y_s;
    const int64_t* int_params;  /* Indexed by pdepl_int_param. */
    const double* sph_weight_d; /* Spherical solves: the weights of rows 0 to ny. */
    const float* sph_weight_s;
    double sph_coef_d; /* Spherical solves: the Helmholtz coefficient. */
    float sph_coef_s;
    int64_t nx, ny, nz;       /* Interval counts. */
    int64_t zero_mode_pin;    /* 1: the free value of a singular first line is 0, not a failure. */
    int64_t status;           /* Negative: a stage runs nothing and returns it. */
    int64_t dirichlet_extend; /* 0 or 1; single-precision 3-D stages only. */
    void* trig_handle_2d;
    void* trig_handle_x; /* Also for the stages along z. */
    void* trig_handle_y;
    int64_t lines; /* A stage sets this and the scratch in its own copy of the block. */
    pdepl_scratch scratch[7];
} pdepl_stage_params;

/* The entries of int_params. */
enum pdepl_int_param {
    ZUL_PDEPL_NEGATE = 3,  /* Nonzero: the nonuniform solves store -u. */
    ZUL_PDEPL_REAL_X = 19, /* One-based positions in trig_real for the four sets: put 1. */
    ZUL_PDEPL_REAL_Y = 21,
    ZUL_PDEPL_REAL_X_EVEN = 25,
    ZUL_PDEPL_REAL_Y_EVEN = 27,
    ZUL_PDEPL_SET_X = 40, /* Sets of 20 words, which zul_pdett_?_create fills. */
    ZUL_PDEPL_SET_Y = 60,
    ZUL_PDEPL_SET_X_EVEN = 80,
    ZUL_PDEPL_SET_Y_EVEN = 100,
    ZUL_PDEPL_MESH = 120,      /* Zero-based position of the nonuniform mesh in trig_real_s. */
    ZUL_PDEPL_INT_PARAMS = 128 /* A length that holds them all. */
};

/* Prepares the transforms of lines of n intervals with end extension e. `pair` is "dd", "dn", "nd",
   "nn" or "pp"; even_set is needed for "pp" only. Gives 0, 2 (no memory) or 3 (bad argument). */
ZUL_API int zul_pdett_d_create(void** handle, const char* pair, int64_t n, int64_t e, int64_t* set,
                               int64_t* even_set);
ZUL_API int zul_pdett_s_create(void** handle, const char* pair, int64_t n, int64_t e, int64_t* set,
                               int64_t* even_set);
ZUL_API void zul_pdett_destroy(void** handle);

/* A stage's body: works on the lines first to last, and gives 0 or -1. */
typedef int64_t (*pdepl_stage_fn)(int64_t first, int64_t last, pdepl_stage_params params);

/* Runs a body on chunks of params.lines lines. Gives minus the number of chunks that failed. */
ZUL_API int64_t zul_pdepl_pl_parallel_for(pdepl_stage_fn body, pdepl_stage_params params);
/* Stores 1 and 0. */
ZUL_API void zul_pdepl_pl_get_max_thread(int64_t* first, int64_t* second);

/* All stages, as X(precision, stage, pair). */
/* clang-format off */
#define ZUL_PDEPL_PAIRS(X, p, stage) \
    X(p, stage, dd) X(p, stage, dn) X(p, stage, nd) X(p, stage, nn) X(p, stage, pp)
#define ZUL_PDEPL_TRANSFORMS(X, p, lines) \
    ZUL_PDEPL_PAIRS(X, p, ft_##lines) ZUL_PDEPL_PAIRS(X, p, inv_ft_##lines)
#define ZUL_PDEPL_COMMON_STAGES(X, p)                                 \
    ZUL_PDEPL_PAIRS(X, p, lu_2d) ZUL_PDEPL_PAIRS(X, p, lu_3d)         \
    X(p, lu_sph_2d, dd) X(p, lu_sph_2d, pp)                           \
    ZUL_PDEPL_TRANSFORMS(X, p, 2d)                                    \
    ZUL_PDEPL_TRANSFORMS(X, p, 3d_x) ZUL_PDEPL_TRANSFORMS(X, p, 3d_y)
#define ZUL_PDEPL_FOR_EACH_STAGE(X)                             \
    ZUL_PDEPL_COMMON_STAGES(X, d) ZUL_PDEPL_COMMON_STAGES(X, s) \
    ZUL_PDEPL_TRANSFORMS(X, s, 3d_z) ZUL_PDEPL_PAIRS(X, s, lu_nonuniform_3d)
/* clang-format on */

/* This one body is exported without the prefix. */
#define zul_pdepl_s_inv_ft_2d_dd_with_mp s_inv_ft_2d_dd_with_mp

/* zul_pdepl_<precision>_<stage>_<pair>, such as zul_pdepl_d_lu_2d_dd, and its body ..._with_mp. */
#define ZUL_DECLARE(p, stage, pair)                                                         \
    ZUL_API int64_t zul_pdepl_##p##_##stage##_##pair(const pdepl_stage_params* params);     \
    ZUL_API int64_t zul_pdepl_##p##_##stage##_##pair##_with_mp(int64_t first, int64_t last, \
                                                               pdepl_stage_params params);
ZUL_PDEPL_FOR_EACH_STAGE(ZUL_DECLARE)
#undef ZUL_DECLARE

#endif
