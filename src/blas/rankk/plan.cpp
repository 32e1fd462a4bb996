// The measured rules by which the rank-k drivers choose their paths. In the scores x is n and y
// is k.
#include "blas/rankk/plan.h"

namespace zul::blas::rankk {
namespace {

// The score functions are piecewise: lines in the (x, y) plane select a constant or a further
// linear fit. Values may fall outside 0 to 1, since prefers_k_split only compares them with 0.5.
// Here any x + y from 7414 on gives 1. Below that, n = 100 and k = 1000 give -0.073 + 0.4479 +
// 0.14 = 0.5149, so k is cut.
double ssyrk_score(double x, double y) {
    return -0.5 * x - 0.5 * y <= -3707 ? 1 : -0.00073 * x + 0.4479 + 0.00014 * y;
}

double dsyrk_score(double x, double y) {
    if (2 * x - 0.5 * y <= -386) return x <= 346 ? 1 : 0;
    if (y <= 1096) return x <= 34 ? 0.02795 * x - 0.80329 + 0.00091 * y : 0;
    return -0.00323 * x + 1.11849 + 0.00007 * y;
}

double csyrk_score(double x, double y) {
    if (2 * x - 0.5 * y <= -386) return x <= 346 ? 1 : 0;
    return 2.5 * x - 0.5 * y <= -205 ? 0.00305 * x + 0.14172 - 0.00005 * y : 0;
}

// The first test rejects k < 3n + 482, which is k < 782 for n = 100. Beyond it, every n from 16 to
// 244 scores above 0.65, so k is cut.
double zsyrk_score(double x, double y) {
    if (1.5 * x - 0.5 * y > -241) return 0;
    if (x <= 244) return -1.5 * x - 2 * y <= -1724 ? 1 : 0.01962 * x + 0.34116;
    return y <= 6961 ? 0 : -0.00007 * x - 2.72947 + 0.00035 * y;
}

double cherk_score(double x, double y) {
    if (2 * x - 0.5 * y > -388) {
        return 2.5 * x - 0.5 * y <= -205 ? 0.00011 * x - 0.23719 + 0.00066 * y : 0;
    }
    if (2.5 * x - 2 * y <= -2292) return -0.00223 * x + 1.2601;
    return x <= 45 ? 0.02958 * x + 0.6168 - 0.00065 * y : 0.10896 * x - 11.28921 + 0.00368 * y;
}

double zherk_score(double x, double y) {
    if (2 * x - 0.5 * y > -191) return 0;
    if (x <= 244) return 1;
    return y <= 8475 ? 0 : 0.00008 * x - 8.48098 + 0.00097 * y;
}

double s_rank_2k_score(double x, double y) {
    if (0.98189 * x - 0.18944 * y > -75.74316) return 0;
    if (-2 * x - 1.5 * y <= -1856 || x <= 45) return 1;
    return x <= 103 ? 0.01233 * x + 2.80089 - 0.00346 * y : 0.22301 * x + 0.00021 - 0.02159 * y;
}

double d_rank_2k_score(double x, double y) {
    if (2 * x - 0.5 * y <= -529) return x <= 319 ? 1 : -0.00777 * x + 3.19208;
    if (-0.5 * x - 0.5 * y <= -786) return -0.00317 * x + 0.99217 + 0.00013 * y;
    return x <= 45 ? 0.01567 * x - 0.66186 + 0.00083 * y : 0;
}

double c_rank_2k_score(double x, double y) {
    if (2 * x - 0.5 * y > -504) return x <= 45 ? 0.00955 * x - 0.53425 + 0.00097 * y : 0;
    return y <= 1332 ? -0.01334 * x + 2.60787 - 0.00103 * y : -0.00221 * x + 1.2642;
}

double z_rank_2k_score(double x, double y) {
    if (-1.5 * x - y <= -2001) return x <= 244 || y > 9209 ? 1 : 0;
    if (-2.5 * x - 0.5 * y <= -491) return -0.00138 * x + 0.2295 + 0.00038 * y;
    return -0.00031 * x - 0.15678 + 0.0009 * y;
}

}  // namespace

template <Value T>
double k_split_score(RoutineKind kind, int64_t n, int64_t k) {
    // The test for two terms comes first, so her2k shares the fits of syr2k. In the Hermitian row
    // the real entries repeat the syrk fits, because a real Hermitian update is a symmetric one.
    const auto score =
        has_two_terms(kind)
            ? for_type<T>(s_rank_2k_score, d_rank_2k_score, c_rank_2k_score, z_rank_2k_score)
        : is_hermitian(kind) ? for_type<T>(ssyrk_score, dsyrk_score, cherk_score, zherk_score)
                             : for_type<T>(ssyrk_score, dsyrk_score, csyrk_score, zsyrk_score);
    return score(static_cast<double>(n), static_cast<double>(k));
}

template <Value T>
bool prefers_paired_blocks(int processor, Uplo uplo, Op trans, int64_t n, int64_t k) {
    // Levels are compared for equality, so a processor at any other level than these two keeps one
    // block per worker.
    if (processor == static_cast<int>(Level::avx)) {
        const bool any_order = Real<T> && uplo == Uplo::lower && trans == Op::none;
        return (any_order || n >= for_type<T>(3000, 2000, 4000, 2000)) &&
               k <= for_type<T>(400, 512, 512, 512);
    }
    return processor == static_cast<int>(Level::avx2) && k <= 512 &&
           for_type<T>(n >= 2000, 4000 <= n && n <= 14000, false, false);
}

std::array<Slice, 2> paired_blocks(Uplo uplo, int64_t n, int64_t workers, int64_t worker) {
    // Twice as many parts as workers, in multiples of four columns. The later parts take four
    // more, and the last takes the rest.
    constexpr int64_t unit = 4;
    const int64_t parts = 2 * workers;
    const int64_t width = n / parts / unit * unit;
    // The remainder is below four columns per part, so at least one part stays narrow. With n =
    // 110 and three workers, width is 16 and 14 columns remain, so three parts stay narrow and the
    // widths are 16, 16, 16, 20, 20, 22. A small n makes width 0 and leaves some parts empty,
    // which update_columns skips.
    const int64_t narrow_parts = parts - (n - width * parts) / unit;
    const auto start = [&](int64_t j) {
        return j == parts ? n : j * width + unit * std::max<int64_t>(j - narrow_parts, 0);
    };
    // Parts are paired from both ends, so that long and short columns balance: worker 0 of the
    // three gets [0, 16) and [88, 110).
    const Slice early{start(worker), start(worker + 1)};
    const Slice late{start(parts - 1 - worker), start(parts - worker)};
    // In an upper triangle the long columns are on the right, so the blocks are mirrored and
    // swapped to stay in left-to-right order: [0, 22) and [94, 110).
    if (uplo != Uplo::upper) return {early, late};
    return {Slice{n - late.end, n - late.begin}, Slice{n - early.end, n - early.begin}};
}

#define ZUL_INSTANTIATE(t, T)                             \
    template decltype(k_split_score<T>) k_split_score<T>; \
    template decltype(prefers_paired_blocks<T>) prefers_paired_blocks<T>;
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::blas::rankk
