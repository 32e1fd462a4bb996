// The kernels of a four-step transform. Element (n2, n1) of the input, read as a k by m matrix, is
// transformed along n1 into j, multiplied by the root to the power n2 j, and transformed along n2
// into c, which gives element j + m c of the result.
#include "core/kernel_list.h"
#include "kernels/domains/sweep.h"
#include "platform/kernels/dft.h"

namespace zul::dft {
namespace {

/// line[j] *= root^(step j), where each factor is that of its run times that of its place in it.
template <Complex T>
void twiddle(const Roots& roots, bool conjugated, int64_t step, int64_t n, T* line) {
    constexpr int64_t run = 32;
    const auto factor = [&](int64_t j) { return T(conjugate_if(conjugated, roots(step * j))); };
    T within[run];
    for (int64_t j = 0; j < std::min(run, n); ++j) within[j] = factor(j);
    for (int64_t first = 0; first < n; first += run) {
        const T base = factor(first);
        const int64_t size = std::min(run, n - first);
        for (int64_t j = 0; j < size; ++j) line[first + j] *= base * within[j];
    }
}

template <Complex T>
int steps_1_2(const dft_descriptor_node*, int64_t m, int64_t k, T* x, T* target,
              ComputeFunction compute, int64_t count, void* work,
              const dft_four_step_record* record, int64_t first, int direction) {
    const Strided<T> from = target ? Strided<T>{x, k, 1} : Strided<T>{x, 1, m};
    const Strided<T> to = record->mode == FourStepMode::work_matrix
                              ? Strided<T>{target, record->ld, 1}
                              : Strided<T>{target ? target : x, 1, m};
    const Roots& roots = static_cast<const FourStep*>(record)->roots;
    const Sweep<T> sweep{.node = *record->first_stage,
                         .compute = compute,
                         .from = from.from(0, first),
                         .to = to.from(0, first),
                         .count = count,
                         .work = work};
    return sweep.run(
        [&](T* line, int64_t n2) { twiddle(roots, direction == backward, first + n2, m, line); });
}

template <Complex T>
int step_3(T* array, int64_t m, int64_t, int64_t, ComputeFunction compute, int64_t count,
           const dft_descriptor_node* stage, void* work, real_t<T> scale) {
    const Strided<T> rows{array, m, 1};
    return Sweep<T>{*stage, compute, rows, rows, count, 1, work}.run_scaled(scale);
}

template <Complex T>
void scal(const int64_t* n, const real_t<T>* scale, T* x, const int64_t* incx) {
    for (int64_t i = 0; i < *n; ++i) x[i * *incx] *= *scale;
}

template <Complex T>
void scatter(int64_t length, int64_t rows, const T* from, int64_t ld, T* to, int64_t column_stride,
             int64_t row_stride) {
    platform::strided_copy<T>(rows, length, {from, ld, 1}, {to, row_stride, column_stride});
}

using platform::provide;
#define ZUL_ROWS(t, T)                                                                           \
    provide<kernel::four_step_1_2<T>>(steps_1_2<T>), provide<kernel::four_step_3<T>>(step_3<T>), \
        provide<kernel::dft_scal<T>>(scal<T>), provide<kernel::dft_scatter<T>>(scatter<T>),
const platform::KernelList kernels{ZUL_FOR_EACH_COMPLEX(ZUL_ROWS)};

}  // namespace
}  // namespace zul::dft
