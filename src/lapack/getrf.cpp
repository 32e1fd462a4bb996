// LU with partial pivoting: the choice of a road.
#include "frame/threads.h"
#include "lapack/drivers.h"
#include "lapack/lu.h"

namespace zul::lapack {

template <Value T>
int64_t getrf(MatrixView<T> a, int64_t* ipiv) {
    constexpr int64_t grid_order = 5000;
    if (a.empty()) return 0;
    const int64_t threads = frame::max_threads();
    if (lu_is_sequential(a, threads)) return core_local_lu<core::xgetrf_local<T>>(a, ipiv, 0, 0);
    // The smaller dimension decides: a 20000 by 4000 matrix still goes to the workers, while a
    // 5000 by 5000 one already takes the grid, since the limit itself is excluded here.
    if (std::min(a.rows, a.cols) < grid_order) return lu_by_workers(a, ipiv, threads);
    return lu_by_grid(a, ipiv, threads);
}

#define ZUL_INSTANTIATE(t, T) template int64_t getrf(MatrixView<T>, int64_t*);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
