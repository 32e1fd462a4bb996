// Making, running and destroying FFTW's plans.
#include "fftw/plan.h"

#include <fftw3.h>

#include <mutex>

#include "support/buffer.h"
#include "support/split.h"

namespace zul::fftw {
namespace {

/// Only the execution of a plan is thread-safe.
constinit std::mutex planner_mutex;

/// FFTW's function of this name for the precision R.
#define ZUL_FFTW(name) for_type<R>(fftwf_##name, fftw_##name, nullptr, nullptr)

template <Real R>
using Handle = std::conditional_t<std::same_as<R, float>, fftwf_plan, fftw_plan>;

// Serves only the six in-place kinds that make_plan sends here, so the default stands for
// cosine_3. A new kind without its own case would silently be planned as that one too.
fftw_r2r_kind real_kind(Kind kind) {
    switch (kind) {
        case Kind::real_to_packed:
            return FFTW_R2HC;
        case Kind::packed_to_real:
            return FFTW_HC2R;
        case Kind::sine_1:
            return FFTW_RODFT00;
        case Kind::cosine_1:
            return FFTW_REDFT00;
        case Kind::cosine_2:
            return FFTW_REDFT10;
        default:
            return FFTW_REDFT01;
    }
}

/// Plans are estimated, not measured, so that every run gives the same digits.
template <Real R>
Handle<R> make_plan(Kind kind, int64_t length, R* input, R* output) {
    using Pair = R[2];
    Pair* const complex_input = reinterpret_cast<Pair*>(input);
    Pair* const complex_output = reinterpret_cast<Pair*>(output);
    // One dimension with stride 1 on both sides. The zero count of loop dimensions in the calls
    // below makes each plan a single transform.
    const fftw_iodim64 line{length, 1, 1};
    switch (kind) {
        case Kind::real_to_complex:
            return ZUL_FFTW(plan_guru64_dft_r2c)(1, &line, 0, nullptr, input, complex_output,
                                                 FFTW_ESTIMATE);
        case Kind::complex_to_real:
            return ZUL_FFTW(plan_guru64_dft_c2r)(1, &line, 0, nullptr, complex_input, output,
                                                 FFTW_ESTIMATE);
        case Kind::complex_forward:
        case Kind::complex_backward:
            return ZUL_FFTW(plan_guru64_dft)(
                1, &line, 0, nullptr, complex_input, complex_output,
                kind == Kind::complex_forward ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
        default:
            const fftw_r2r_kind r2r = real_kind(kind);
            // The input is passed twice to plan in place, and FFTW_UNALIGNED keeps the plan from
            // relying on the alignment of the planning array.
            return ZUL_FFTW(plan_guru64_r2r)(1, &line, 0, nullptr, input, input, &r2r,
                                             FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
}

}  // namespace

template <Real R>
bool Plan<R>::create(Kind kind, int64_t length) {
    // FFTW ends the process when its own memory runs out, so a hopeless length must fail here.
    if (length > PTRDIFF_MAX / 64) return false;
    // Each array has room for `length` complex values. Rounding to 16 elements keeps the second
    // array as aligned as the first: length 5 needs 10, takes 16, and the output starts at element
    // 16.
    const int64_t room = round_up(2 * length, 16);
    // Needed only while planning: execute() passes the caller's arrays, which must match these in
    // alignment for the out-of-place kinds.
    const Buffer<R> arrays(2 * room);
    if (!arrays) return false;
    const std::lock_guard lock(planner_mutex);
    kind_ = kind;
    plan_ = make_plan(kind, length, arrays.data(), arrays.data() + room);
    return plan_ != nullptr;
}

template <Real R>
Plan<R>::~Plan() {
    if (!plan_) return;
    const std::lock_guard lock(planner_mutex);
    ZUL_FFTW(destroy_plan)(static_cast<Handle<R>>(plan_));
}

template <Real R>
void Plan<R>::execute(const void* input, void* output) const {
    // The function's signature fixes In and Out, so the untyped arrays become real or complex
    // pointers. The const is cast away because FFTW takes a mutable input.
    const auto run = [&]<class In, class Out>(void (*function)(Handle<R>, In*, Out*)) {
        function(static_cast<Handle<R>>(plan_), static_cast<In*>(const_cast<void*>(input)),
                 static_cast<Out*>(output));
    };
    switch (kind_) {
        case Kind::real_to_complex:
            return run(ZUL_FFTW(execute_dft_r2c));
        case Kind::complex_to_real:
            return run(ZUL_FFTW(execute_dft_c2r));
        case Kind::complex_forward:
        case Kind::complex_backward:
            return run(ZUL_FFTW(execute_dft));
        default:
            // The plan was made in place, so input and output must be the same address here.
            return run(ZUL_FFTW(execute_r2r));
    }
}

// The members are defined in this source file, so other files can link only these two precisions.
template class Plan<float>;
template class Plan<double>;

}  // namespace zul::fftw
