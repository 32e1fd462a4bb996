// The transform stages: each line is gathered into scratch, transformed there and scattered back.
#include "dispatch/stub.h"
#include "platform/kernels/poisson.h"
#include "poisson/stage.h"
#include "support/views.h"

namespace zul::poisson {
namespace {

/// Where the kernel's parameters lie in the block's two arrays.
struct ParameterSet {
    pdepl_int_param integers;
    pdepl_int_param real_position;
};

constexpr ParameterSet set_x{ZUL_PDEPL_SET_X, ZUL_PDEPL_REAL_X};
constexpr ParameterSet set_y{ZUL_PDEPL_SET_Y, ZUL_PDEPL_REAL_Y};
constexpr ParameterSet set_x_even{ZUL_PDEPL_SET_X_EVEN, ZUL_PDEPL_REAL_X_EVEN};
constexpr ParameterSet set_y_even{ZUL_PDEPL_SET_Y_EVEN, ZUL_PDEPL_REAL_Y_EVEN};

template <Real T>
class LineTransform {
public:
    LineTransform(Stage stage, Pair pair, const pdepl_stage_params& params)
        : params_(params),
          pair_(pair),
          forward_(stage.work == Work::forward),
          extensible_(extensible<T>(stage)),
          e_(extension<T>(stage, params)),
          // Lines along z borrow the handle and the sets of x.
          handle_(stage.rank == 2         ? &params.trig_handle_2d
                  : stage.along == axis_y ? &params.trig_handle_y
                                          : &params.trig_handle_x),
          main_set_(stage.along == axis_y ? set_y : set_x),
          even_set_(stage.along == axis_y ? set_y_even : set_x_even) {}

    /// A line is written back even when its kernel fails.
    bool operator()(Line<T> line, int64_t, int64_t) const {
        if (pair_ != Pair::pp) return open(line);
        return forward_ ? periodic_forward(line) : periodic_inverse(line);
    }

private:
    bool run_kernel(T* values, ParameterSet set) const {
        const auto& kernel = forward_ ? stub<kernel::forward_trig_transform<T>>
                                      : stub<kernel::backward_trig_transform<T>>;
        const OneBased<const T> reals = field<T>(params_.trig_real_d, params_.trig_real_s);
        int64_t status = 0;
        kernel(values, handle_, params_.int_params + set.integers,
               reals.data() ? reals.at(params_.int_params[set.real_position]) : nullptr, &status);
        return status == 0;
    }

    bool open(Line<T> line) const {
        // The unknowns: `count` points from `first` on. The sine series starts at position 1.
        const bool sine = pair_ == Pair::dd;
        const int64_t first = sine ? 1 - e_ : 0;
        const int64_t count = line.n + (sine ? 2 * e_ - 1 : pair_ == Pair::nn ? 1 : e_);
        T* const s = scratch<T>(params_, 0);
        T* const values = sine ? s + 1 : s;
        // A single Neumann end comes first in the scratch; coefficients are stored in order.
        const Line<T> points = pair_ == Pair::dn ? line.reversed() : line;
        const Line<T> from = forward_ ? points : line;
        const Line<T> to = forward_ ? line : points;

        for (int64_t k = 0; k < count; ++k) values[k] = from[first + k];
        if (forward_ && !sine && count > 0) s[0] *= 2;
        if (forward_ && pair_ == Pair::nn) s[line.n] *= 2;
        const bool succeeded = run_kernel(s, main_set_);
        for (int64_t k = 0; k < count; ++k) to[first + k] = values[k];
        if (!forward_ && pair_ == Pair::dn && !extensible_) line[0] = 0;
        return succeeded;
    }

    bool run_on_halves(T* even, T* odd) const {
        const bool even_succeeded = run_kernel(even, even_set_);
        return run_kernel(odd, main_set_) && even_succeeded;
    }

    /// Leaves the cosine coefficient k at point k, and the sine coefficient k at point period - k.
    bool periodic_forward(Line<T> line) const {
        const int64_t period = line.n + e_;
        const int64_t half = period / 2;
        T* const even = scratch<T>(params_, 0);
        T* const odd = scratch<T>(params_, 1);

        even[0] = line[0] + line[extensible_ ? 0 : line.n];
        odd[0] = 0;
        for (int64_t k = 1; k <= half; ++k) {
            even[k] = line[k] + line[period - k];
            odd[k] = line[k] - line[period - k];
        }
        if (!extensible_ || period % 2 == 0) odd[half] = 0;

        const bool succeeded = run_on_halves(even, odd);
        for (int64_t k = 0; k <= half; ++k) line[k] = even[k] / 2;
        for (int64_t k = 1; k < half; ++k) line[period - k] = odd[k] / 2;
        if (!extensible_) line[line.n] = line[0];
        return succeeded;
    }

    bool periodic_inverse(Line<T> line) const {
        const int64_t period = line.n + e_;
        const int64_t half = period / 2;
        T* const even = scratch<T>(params_, 0);
        T* const odd = scratch<T>(params_, 1);

        for (int64_t k = 0; k <= half; ++k) even[k] = line[k];
        for (int64_t k = 1; k < half; ++k) odd[k] = line[period - k];
        odd[0] = odd[half] = 0;

        const bool succeeded = run_on_halves(even, odd);
        for (int64_t k = e_; k <= half; ++k) {
            line[k] = even[k] + odd[k];
            line[period - k] = even[k] - odd[k];
        }
        if (e_ == 1) line[0] = even[0];
        return succeeded;
    }

    const pdepl_stage_params& params_;
    Pair pair_;
    bool forward_;
    /// Such stages also neither read nor restore the end points that are not unknowns.
    bool extensible_;
    int64_t e_;
    void* const* handle_;
    ParameterSet main_set_, even_set_;
};

}  // namespace

template <Real T>
int64_t transform_lines(Stage stage, Pair pair, int64_t first, int64_t last,
                        const pdepl_stage_params& params) {
    return for_each_line<T>(stage, first, last, params, LineTransform<T>(stage, pair, params));
}

#define ZUL_INSTANTIATE(t, T) \
    template int64_t transform_lines<T>(Stage, Pair, int64_t, int64_t, const pdepl_stage_params&);
ZUL_FOR_EACH_REAL(ZUL_INSTANTIATE)

}  // namespace zul::poisson
