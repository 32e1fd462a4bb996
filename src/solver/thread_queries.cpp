// What the solver's drivers ask about threads, and the position counter of their workers.
#include "platform/solver/drivers.h"
#include "zul/service.h"

namespace zul::solver {
namespace {

template <Index I>
I get_num_threads(I* count) {
    return *count = zul_serv_get_max_threads();
}

/// The solver's own parallel regions have one thread in this layer.
template <Index I>
void get_region_threads(I* count) {
    *count = 1;
}

template <Index I>
I get_dynamic() {
    return zul_serv_get_dynamic();
}

template <Index I>
I max_threads() {
    return 1;
}

template <Index I>
int64_t get_jpanel(I slot, int64_t* position, int64_t* counters) {
    *position = counters[slot - 1];
    return counters[slot - 1] = *position + 1;
}

}  // namespace

ZUL_KSV_EXPORT_BY_WIDTH(ksv_get_num_threads, get_num_threads<I>)
ZUL_KSV_EXPORT_BY_WIDTH(ksv_get_omp_num_threads, get_region_threads<I>)
ZUL_KSV_EXPORT_BY_WIDTH(get_dynamic_quarven, get_dynamic<I>)
ZUL_KSV_EXPORT_BY_WIDTH(quarven_max_threads, max_threads<I>)
ZUL_KSV_EXPORT_BY_BUILD(get_jpanel, get_jpanel<I>)

}  // namespace zul::solver
