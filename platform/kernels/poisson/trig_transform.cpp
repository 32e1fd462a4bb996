// The trigonometric transforms, zul_pdett_{s,d}_{forward,backward}_trig_transform, and their
// handles.
#include <string_view>

#include "core/kernel_list.h"
#include "fftw/plan.h"
#include "platform/kernels/poisson.h"
#include "support/buffer.h"
#include "support/export.h"
#include "zul/poisson.h"

namespace zul::platform {
namespace {

// Sums sine and cosine series in place on a line of values, or recovers their coefficients, with
// FFTW plans kept behind an opaque handle. create turns a two-letter pair and a size into a series
// of N divisions, builds its plans, and only then fills the caller's parameter sets and hands out
// the handle. Later calls bring back the handle with one of those sets, which picks the transform
// to run. forward undoes backward, so the two in turn give the line back up to rounding.
enum Status : int { success = 0, no_memory = 2, bad_argument = 3 };

/// What the backward transform sums for s[j].
enum class Series : int64_t {
    none,
    sine,       ///< c[k] sin(pi j k / N), for j and k in 1..N-1
    cosine,     ///< c[k] cos(pi j k / N), in 0..N
    staggered,  ///< c[k] cos(pi j (2k + 1) / (2N)), in 0..N-1
};

/// The words of a parameter set, which names one of its handle's series.
enum SetWord { set_series, set_divisions, set_value_bytes, set_words = 20 };

template <Real T>
class Transform {
public:
    // Divisions must be at least 1, since forward divides by them. A sine series of one division
    // has no inner points: it gets no plan, and run returns before it would use one.
    [[nodiscard]] bool create(Series series, int64_t divisions) {
        using enum fftw::Kind;
        series_ = series;
        divisions_ = divisions;
        // These two kinds undo each other, not themselves, so this series alone needs both plans.
        // For the others forward_ stays empty and forward runs backward_ again.
        if (series == Series::staggered) {
            return backward_.create(cosine_2, count()) && forward_.create(cosine_3, count());
        }
        // The other two are their own inverses, up to scale.
        return count() == 0 ||
               backward_.create(series == Series::sine ? sine_1 : cosine_1, count());
    }

    void describe(int64_t* set) const {
        std::fill_n(set, set_words, 0);
        set[set_series] = static_cast<int64_t>(series_);
        set[set_divisions] = divisions_;
        set[set_value_bytes] = sizeof(T);
    }

    // The test for none keeps a transform that was never created from matching a set of zeros,
    // whose series and divisions would equal its defaults.
    bool matches(const int64_t* set) const {
        return series_ != Series::none && set[set_series] == static_cast<int64_t>(series_) &&
               set[set_divisions] == divisions_;
    }

    // FFTW counts each term twice, except the two end terms of the cosine series.
    void backward(T* line) const {
        // With N = 1 and c = {a, b}, the ends become {2a, 2b}, FFTW gives {2a + 2b, 2a - 2b}, and
        // the half in run leaves {a + b, a - b}.
        if (series_ == Series::cosine) scale_ends(line, 2);
        run(backward_, line, T(0.5));
    }

    // An FFTW transform followed by its inverse multiplies by 2N. backward has already halved, so
    // 1/N is what remains, and the ends are halved last to undo their doubling there.
    void forward(T* line) const {
        run(series_ == Series::staggered ? forward_ : backward_, line, T(1) / T(divisions_));
        if (series_ == Series::cosine) scale_ends(line, T(0.5));
    }

private:
    // The points FFTW sees: N + 1 for cosine, N - 1 for sine, N for staggered. With N = 4 that is
    // 5, 3 and 4.
    int64_t count() const {
        return divisions_ + (series_ == Series::cosine) - (series_ == Series::sine);
    }

    void scale_ends(T* line, T factor) const {
        line[0] *= factor;
        line[divisions_] *= factor;
    }

    void run(const fftw::Plan<T>& plan, T* line, T factor) const {
        const int64_t n = count();
        if (n == 0) return;
        // The sine series has no terms at 0 and N, so line[0] and line[N] are neither read nor
        // written.
        T* const values = series_ == Series::sine ? line + 1 : line;
        plan.execute(values, values);
        for (int64_t k = 0; k < n; ++k) values[k] *= factor;
    }

    Series series_ = Series::none;
    int64_t divisions_ = 0;
    fftw::Plan<T> backward_, forward_;
};

struct Handle {
    template <Real T>
    struct Transforms {
        // even is created only for the pair "pp". Otherwise its series stays none and it matches
        // no set.
        Transform<T> main, even;
    };

    /// Only the handle's own precision is ever prepared.
    template <Real T>
    Transforms<T>& of() {
        return std::get<Transforms<T>>(precisions);
    }

    std::tuple<Transforms<float>, Transforms<double>> precisions;
};

template <Real T>
Status create(void** handle, const char* pair_text, int64_t n, int64_t e, int64_t* set,
              int64_t* even_set) {
    if (!handle) return bad_argument;
    *handle = nullptr;
    // The upper limit on n keeps n + 2 * e, and the extra point of a cosine series, from
    // overflowing.
    if (!pair_text || !set || n < 1 || n > INT64_MAX - 3 || e < 0 || e > 1) return bad_argument;

    const std::string_view pair = pair_text;
    // A periodic line is split into a sine and a cosine half, so n + e must be even. With n = 8
    // and e = 0, N is 4: 3 sine and 5 cosine values, 8 together.
    const bool periodic = pair == "pp" && even_set && (n + e) % 2 == 0;
    const auto [series, divisions] = pair == "dd"   ? std::pair(Series::sine, n + 2 * e)
                                     : pair == "nn" ? std::pair(Series::cosine, n)
                                     : pair == "dn" || pair == "nd"
                                         ? std::pair(Series::staggered, n + e)
                                     : periodic ? std::pair(Series::sine, (n + e) / 2)
                                                : std::pair(Series::none, n);
    if (series == Series::none) return bad_argument;

    // Until release, each early return frees the handle with the plans made so far, and the caller
    // keeps a null handle and untouched sets.
    Owned<Handle> made = make_owned<Handle>();
    if (!made) return no_memory;
    auto& [main, even] = made->of<T>();
    if (!main.create(series, divisions)) return no_memory;
    if (periodic) {
        if (!even.create(Series::cosine, divisions)) return no_memory;
        even.describe(even_set);
    }
    main.describe(set);
    *handle = made.release();
    return success;
}

template <Real T, void (Transform<T>::*Direction)(T*) const>
void transform(T* line, void* const* handle, const int64_t* set, const T*, int64_t* status) {
    *status = bad_argument;
    // The set records the precision it was made for, so a set from the other precision's create is
    // refused before the handle is read.
    if (!*handle || set[set_value_bytes] != sizeof(T)) return;
    const auto& [main, even] = static_cast<Handle*>(*handle)->of<T>();
    const Transform<T>& named = even.matches(set) ? even : main;
    if (!named.matches(set)) return;
    (named.*Direction)(line);
    *status = success;
}

#define ZUL_ROWS(t, T)                                                                \
    provide<kernel::forward_trig_transform<T>>(transform<T, &Transform<T>::forward>), \
        provide<kernel::backward_trig_transform<T>>(transform<T, &Transform<T>::backward>),
const KernelList kernels{ZUL_FOR_EACH_REAL(ZUL_ROWS)};

}  // namespace

// zul_pdett_{s,d}_create
#define ZUL_CREATE(t, T)                                                                         \
    ZUL_EXPORT int zul_pdett_##t##_create(void** handle, const char* pair, int64_t n, int64_t e, \
                                          int64_t* set, int64_t* even_set) {                     \
        return create<T>(handle, pair, n, e, set, even_set);                                     \
    }
ZUL_FOR_EACH_REAL(ZUL_CREATE)

ZUL_EXPORT void zul_pdett_destroy(void** handle) {
    // The caller's pointer is cleared as it is taken, so destroying the same handle variable twice
    // frees it once.
    if (handle) Owned<Handle>(static_cast<Handle*>(std::exchange(*handle, nullptr))).reset();
}

}  // namespace zul::platform
