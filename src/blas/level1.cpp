// The vector drivers: one rule for splitting, one worker body, and for each routine its kernel.
#include "blas/level1.h"

#include "blas/sequential.h"
#include "blas/sum_order.h"
#include "frame/workers.h"
#include "support/buffer.h"
#include "support/extreme_scan.h"

namespace zul::blas {
namespace {

/// The bytes of x from which a routine splits. Each worker then gets about half of that, at least.
constexpr int64_t two_vector_threshold = 32 << 10;
constexpr int64_t one_vector_threshold = 64 << 10;

// Reductions with up to this many workers need no allocation, and so cannot fail for lack of
// memory.
constexpr int64_t slots_on_stack = 512;
constexpr int slot_alignment = 128;
// A scan of 20 elements stays inline, one of 21 goes to the kernel.
constexpr int64_t longest_inline_scan = 20;

/// How one call is cut.
struct Plan {
    int64_t n;
    int64_t workers = 1;

    // The chunk is half the threshold, so a call that splits has at least two workers. With a
    // threshold of 8192, n = 8192 gives 2 and n = 20000 gives ceil(20000 / 4096) = 5, or `granted`
    // if that is less.
    Plan(int64_t size, int64_t threshold, bool increments_allow, int granted) : n(size) {
        if (n >= threshold && increments_allow && granted > 1) {
            workers = std::min<int64_t>(ceil_div(n, threshold / 2), granted);
        }
    }
};

// For float the threshold is 65536 / 4 = 16384 elements. With a zero increment every slice is the
// same element, which several workers would then update at once.
template <class T>
Plan plan(VectorView<T> x, int granted) {
    return {x.size, one_vector_threshold / int64_t{sizeof(T)}, x.inc != 0, granted};
}

// The length and the element size are those of y. The caller decides which increments matter.
template <class T>
Plan plan(bool increments_allow, VectorView<T> y, int granted) {
    return {y.size, two_vector_threshold / int64_t{sizeof(T)}, increments_allow, granted};
}

// For routines where a zero increment in either vector rules out splitting.
template <class X, class Y>
Plan plan(VectorView<X> x, VectorView<Y> y, int granted) {
    return plan(x.inc != 0 && y.inc != 0, y, granted);
}

template <class Body>
struct SplitCall {
    int64_t n;
    Body body;
};

// Slices are cut by the worker count received here, and the worker's number goes along so that a
// reduction can find its slot.
template <class Body>
void level1_internal_thread(int64_t worker, int64_t workers, const SplitCall<Body>& call) {
    call.body(worker, even_split(call.n, workers, worker));
}

/// Calls body(worker, slice) on each worker.
template <class Body>
void run_split(Plan plan, Body body) {
    // The body may refer to locals of the callers, and reduce_slices reads its slots right after
    // this, so run_workers has to return only when every worker is done.
    const SplitCall<Body> call{plan.n, body};
    frame::run_workers<level1_internal_thread<Body>>(plan.workers, call);
}

/// Calls kernel(slice) for every slice.
void for_slices(Plan plan, auto kernel) {
    if (plan.n <= 0) return;
    // The kernel gets the whole range directly, without starting a team.
    if (plan.workers == 1) return kernel(Slice{0, plan.n});
    run_split(plan, [&](int64_t, Slice s) { kernel(s); });
}

/// combine(the results of kernel(slice), held as Slot). Without memory for them nothing is split.
template <class Slot, class Kernel>
auto reduce_slices(Plan plan, const char* name, Kernel kernel, auto combine) {
    using Result = std::invoke_result_t<Kernel, Slice>;
    // The return type is deduced, so `combine` must return the same type as the kernel. Slot may
    // differ from it, as in nrm2.
    if (plan.n <= 0) return Result(0);
    if (plan.workers == 1) return kernel(Slice{0, plan.n});

    Slot on_stack[slots_on_stack];
    Buffer<Slot> allocated;
    if (plan.workers > slots_on_stack) {
        allocated = Buffer<Slot>(plan.workers, slot_alignment);
        // The failure costs only speed: the kernel takes the whole range on this thread. It has to
        // be checked before `slots` is chosen, which would otherwise fall back to the smaller
        // stack array.
        if (zul_serv_check_ptr_and_warn(allocated.data(), name)) return kernel(Slice{0, plan.n});
    }
    Slot* const slots = allocated ? allocated.data() : on_stack;
    // Each worker writes only its own slot, so no lock is needed, and the results are combined in
    // slice order whichever worker finishes first.
    run_split(plan, [&](int64_t worker, Slice s) { slots[worker] = kernel(s); });
    return combine(VectorView<const Slot>{slots, plan.workers});
}

template <Value T, bool Conjugated>
T dot(VectorIn<T> x, VectorIn<T> y, int granted) {
    // The name is used only to report a failed allocation.
    const char* const name =
        Conjugated
            ? for_type<T>("zul_blas_sdot", "zul_blas_ddot", "zul_blas_cdotc", "zul_blas_zdotc")
            : for_type<T>("zul_blas_sdot", "zul_blas_ddot", "zul_blas_cdotu", "zul_blas_zdotu");
    const auto kernel = [&](Slice s) {
        return (Conjugated ? seq::dotc<T> : seq::dotu<T>)(x.slice(s), y.slice(s));
    };
    // Real partial sums are added by lane_sum and complex ones by ascending_sum. The order of
    // addition affects rounding, so changing either can change the last bits of results.
    return reduce_slices<T>(plan(x, y, granted), name, kernel,
                            Real<T> ? lane_sum<T> : ascending_sum<T>);
}

// The tests go from cheap to general: a single element is the answer without being read. The
// inline scan counts from zero, hence the + 1: an extreme at index 2 is returned as 3.
template <Value T, Extreme Wanted, class Kernel>
int64_t index_of_extreme(VectorIn<T> x) {
    if (x.size < 1 || x.inc < 1) return 0;
    if (x.size == 1) return 1;
    if (x.size > longest_inline_scan) return stub<Kernel>(&x.size, x.data, &x.inc);
    return scan_for_extreme<Wanted>(x) + 1;
}

}  // namespace

template <Value T>
void axpy(same<T> alpha, VectorIn<T> x, VectorView<T> y, int granted) {
    // x is not read here, so a NaN in it does not reach y when alpha is 0.
    if (alpha == T(0)) return;
    for_slices(plan(x, y, granted), [&](Slice s) { seq::axpy(alpha, x.slice(s), y.slice(s)); });
}

template <Value T>
void axpby(same<T> alpha, VectorIn<T> x, same<T> beta, VectorView<T> y, int granted) {
    // Only this pair of scalars leaves y as it is; alpha = 0 with another beta still has to scale
    // y.
    if (alpha == T(0) && beta == T(1)) return;
    for_slices(plan(x, y, granted),
               [&](Slice s) { seq::axpby(alpha, x.slice(s), beta, y.slice(s)); });
}

template <Value T>
void copy(VectorIn<T> x, VectorView<T> y, int granted) {
    // Only y's increment matters: x is just read, so with a zero increment its one element can be
    // copied to all of y by several workers.
    for_slices(plan(y.inc != 0, y, granted), [&](Slice s) { seq::copy(x.slice(s), y.slice(s)); });
}

template <Value T>
void swap(VectorView<T> x, VectorView<T> y, int granted) {
    for_slices(plan(x, y, granted), [&](Slice s) { seq::swap(x.slice(s), y.slice(s)); });
}

template <Value T, Value S>
void scal(same<S> alpha, VectorView<T> x, int granted) {
    // There is no shortcut for alpha = 0 or 1; the kernel sees every value.
    for_slices(plan(x, granted), [&](Slice s) {
        const VectorView<T> xs = x.slice(s);
        stub<kernel::xscal<T, S>>(&xs.size, &alpha, xs.data, &xs.inc);
    });
}

template <Value T, Value S>
void rot(VectorView<T> x, VectorView<T> y, real_t<T> c, same<S> s, int granted) {
    // Both vectors are cut by the same slice, so each pair of elements is read and written by one
    // worker.
    for_slices(plan(x, y, granted), [&](Slice part) {
        const VectorView<T> xs = x.slice(part), ys = y.slice(part);
        stub<kernel::xrot<T, S>>(&xs.size, xs.data, &xs.inc, ys.data, &ys.inc, &c, &s);
    });
}

template <Real T>
void rotm(VectorView<T> x, VectorView<T> y, const T* param, int granted) {
    constexpr T identity_flag = -2;
    // The size is tested first, so `param` is not read for an empty x.
    if (x.size <= 0 || param[0] == identity_flag) return;
    for_slices(plan(x, y, granted), [&](Slice s) {
        const VectorView<T> xs = x.slice(s), ys = y.slice(s);
        stub<kernel::xrotm<T>>(&xs.size, xs.data, &xs.inc, ys.data, &ys.inc, param);
    });
}

template <Value T>
T dotu(VectorIn<T> x, VectorIn<T> y, int granted) {
    return dot<T, false>(x, y, granted);
}

template <Value T>
T dotc(VectorIn<T> x, VectorIn<T> y, int granted) {
    // For real T this is the same call as dotu, since there is nothing to conjugate.
    return dot<T, Complex<T>>(x, y, granted);
}

double dsdot(VectorIn<float> x, VectorIn<float> y, int granted) {
    const auto kernel = [&](Slice s) {
        const auto xs = x.slice(s), ys = y.slice(s);
        return stub<kernel::xdsdot>(&xs.size, xs.data, &xs.inc, ys.data, &ys.inc);
    };
    // The slots are double, so the slices' sums are added without first being rounded to float.
    return reduce_slices<double>(plan(x, y, granted), "zul_blas_dsdot", kernel, lane_sum<double>);
}

float sdsdot(float bias, VectorIn<float> x, VectorIn<float> y, int granted) {
    // reduce_slices returns 0 for an empty x, which would lose the bias.
    if (x.size <= 0) return bias;
    const auto kernel = [&](Slice s) {
        const auto xs = x.slice(s), ys = y.slice(s);
        // Only the slice that starts at 0 carries the bias; given to all of 4 workers, it would be
        // counted 4 times.
        const float own_bias = s.begin == 0 ? bias : 0;
        return stub<kernel::xsdsdot>(&xs.size, &own_bias, xs.data, &xs.inc, ys.data, &ys.inc);
    };
    return reduce_slices<float>(plan(x, y, granted), "zul_blas_sdsdot", kernel, lane_sum<float>);
}

template <Value T>
real_t<T> asum(VectorIn<T> x, int granted) {
    return reduce_slices<real_t<T>>(
        plan(x, granted),
        for_type<T>("zul_blas_sasum", "zul_blas_dasum", "zul_blas_scasum", "zul_blas_dzasum"),
        [&](Slice s) { return seq::asum<T>(x.slice(s)); }, lane_sum<real_t<T>>);
}

/// The norm of the slices' norms, so that the kernel's guard against overflow covers both steps.
template <Value T>
real_t<T> nrm2(VectorIn<T> x, int granted) {
    // The slots are T although the kernel returns a real, because the combining step is nrm2 over
    // T again. Slice norms of 3 and 4 give 5.
    return reduce_slices<T>(
        plan(x, granted),
        for_type<T>("zul_blas_snrm2", "zul_blas_dnrm2", "zul_blas_scnrm2", "zul_blas_dznrm2"),
        [&](Slice s) { return seq::nrm2<T>(x.slice(s)); }, seq::nrm2<T>);
}

template <Value T>
int64_t iamax(VectorIn<T> x) {
    return index_of_extreme<T, Extreme::largest, kernel::xiamax<T>>(x);
}

template <Value T>
int64_t iamin(VectorIn<T> x) {
    return index_of_extreme<T, Extreme::smallest, kernel::xiamin<T>>(x);
}

#define ZUL_INSTANTIATE(t, T, name) template decltype(name<T>) name<T>;
// Covers complex vectors with a real scalar. The plain macro gives S its default, T, so scal and
// rot need both.
#define ZUL_INSTANTIATE_MIXED(t, T, name) template decltype(name<T, real_t<T>>) name<T, real_t<T>>;
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, axpy)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, axpby)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, copy)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, swap)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, scal)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_INSTANTIATE_MIXED, scal)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, rot)
ZUL_FOR_EACH_COMPLEX_WITH(ZUL_INSTANTIATE_MIXED, rot)
ZUL_FOR_EACH_REAL_WITH(ZUL_INSTANTIATE, rotm)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, dotu)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, dotc)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, asum)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, nrm2)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, iamax)
ZUL_FOR_EACH_VALUE_WITH(ZUL_INSTANTIATE, iamin)

}  // namespace zul::blas
