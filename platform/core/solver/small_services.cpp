// The small services of the solver's core: an allocation, a sort, a copy and the progress lines.
#include "platform/solver/core_routines.h"

namespace zul::solver {
namespace {

template <Index I>
int f_alloc_data(Record<I>* record, int32_t request) {
    if (request != ksv::adjacency_request) return ksv_bad_input;
    const bool allocated =
        record->allocate(record->adjacency_index, record->offdiagonal_count) &&
        record->allocate(record->adjacency_pointer_copy, record->graph_order + 1) &&
        record->allocate(record->full_pattern_pointer, record->graph_order + 1);
    return allocated ? ksv_success : ksv_no_memory;
}

/// Shell's sort: in place, and a plain insertion sort on the short rows that are the rule.
template <Index I>
void sort_with_companions(const I* length, I* keys, I* companions, int64_t*, I*) {
    int64_t gap = 1;
    while (gap < *length / 9) gap = 3 * gap + 1;
    for (; gap > 0; gap /= 3) {
        for (int64_t i = gap; i < *length; ++i) {
            const I key = keys[i], companion = companions[i];
            int64_t j = i;
            for (; j >= gap && keys[j - gap] > key; j -= gap) {
                keys[j] = keys[j - gap];
                companions[j] = companions[j - gap];
            }
            keys[j] = key;
            companions[j] = companion;
        }
    }
}

template <Real R, Index I>
void copy_vector(const I* count, const R* from, R* to) {
    if (from != to) std::copy_n(from, std::max<I>(*count, 0), to);
}

void print_progress(const int32_t* mode, const int32_t* percent) {
    if (*mode == ksv::progress_start) {
        zul_serv_printf_s("Progress of the factorization:\n");
    } else {
        zul_serv_printf_s("%3d %%\n", *percent);
    }
}

}  // namespace

ZUL_KSV_EXPORT_BY_BUILD(ksv_f_alloc_data, f_alloc_data<I>)
ZUL_KSV_EXPORT_BY_WIDTH(kgiqsort_quarven, sort_with_companions<I>)
ZUL_KSV_EXPORT_BY_BUILD(pvmovxy, copy_vector<T, I>)
ZUL_KSV_EXPORT_BY_BUILD(prints_per_cent, print_progress)

}  // namespace zul::solver
