// The panel road's solve drivers, one column or a block, one a build, value type and storage.
#include "platform/cluster/level_solve.h"

namespace zul::solver {

#define ZUL_VBSR const int64_t*, const int64_t*, const int64_t*
// zul_ksv_[lp64_][sp_]slv_omp[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(slv_omp_real, slv_omp_cmplx, cluster::solve_one_column<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(slv_omp_vbsr_real, slv_omp_vbsr_cmplx,
                        cluster::solve_one_column<T, I, ZUL_VBSR>)
// zul_ksv_[lp64_][sp_]slv_omp_nrhs[_vbsr]_{real,cmplx}
ZUL_KSV_EXPORT_BY_VALUE(slv_omp_nrhs_real, slv_omp_nrhs_cmplx, cluster::solve_columns<T, I>)
ZUL_KSV_EXPORT_BY_VALUE(slv_omp_nrhs_vbsr_real, slv_omp_nrhs_vbsr_cmplx,
                        cluster::solve_columns<T, I, ZUL_VBSR>)
#undef ZUL_VBSR

}  // namespace zul::solver
