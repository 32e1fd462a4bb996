// What the stages share: their descriptions, and the grid seen as lines.
#pragma once

#include "support/value.h"
#include "zul/poisson.h"

namespace zul::poisson {

static_assert(sizeof(pdepl_stage_params) == 39 * 8);

/// The conditions at a line's low and high end: Dirichlet, Neumann or periodic.
enum class Pair { dd, dn, nd, nn, pp };

constexpr bool neumann_low(Pair pair) { return pair == Pair::nd || pair == Pair::nn; }
constexpr bool neumann_high(Pair pair) { return pair == Pair::dn || pair == Pair::nn; }

enum class Work { forward, inverse, uniform_solve, spherical_solve, nonuniform_solve };
enum Axis { axis_x, axis_y, axis_z };

/// One pass over a grid.
struct Stage {
    Work work;
    int rank;
    Axis along;

    constexpr bool transforms() const { return work == Work::forward || work == Work::inverse; }

    /// The axis whose indices are shared among the tasks: the slowest one across the lines.
    constexpr Axis split() const {
        const int slowest = rank - 1;
        return Axis(along == slowest ? slowest - 1 : slowest);
    }
};

inline int64_t intervals(const pdepl_stage_params& params, Axis axis) {
    return axis == axis_x ? params.nx : axis == axis_y ? params.ny : params.nz;
}

/// Of two fields of the block, the one for T.
template <Real T>
constexpr auto field(auto of_double, auto of_single) {
    return for_type<T>(of_single, of_double, nullptr, nullptr);
}

/// Only the single-precision 3-D stages can move their Dirichlet ends.
template <Real T>
constexpr bool extensible(Stage stage) {
    return std::same_as<T, float> && stage.rank == 3;
}

template <Real T>
int64_t extension(Stage stage, const pdepl_stage_params& params) {
    return extensible<T>(stage) && params.dirichlet_extend != 0;
}

template <Real T>
T* scratch(const pdepl_stage_params& params, int slot) {
    return static_cast<T*>(params.scratch[slot].scratch_ptr);
}

/// The cyclic solves keep five arrays, from this scratch slot on.
inline constexpr int first_cyclic_slot = 2;
inline constexpr int scratch_slots = std::extent_v<decltype(pdepl_stage_params::scratch)>;

/// The points 0..n of a grid line.
template <Real T>
struct Line {
    T* start;
    int64_t stride;
    int64_t n;

    T& operator[](int64_t t) const { return start[t * stride]; }
    Line reversed() const { return {start + n * stride, -stride, n}; }
};

/// Calls `bool visit(line, outer, inner)` for every line whose index `outer` along the split axis
/// lies in first..last; `inner` is its index along the third axis. Gives -1 if any call fails.
template <Real T, class Visit>
int64_t for_each_line(Stage stage, int64_t first, int64_t last, const pdepl_stage_params& params,
                      Visit visit) {
    const int64_t strides[] = {1, params.nx + 1, (params.nx + 1) * (params.ny + 1)};
    const Axis split = stage.split();
    const Axis third = Axis(axis_x + axis_y + axis_z - stage.along - split);
    const int64_t last_inner = stage.rank == 3 ? intervals(params, third) : 0;
    const int64_t n = intervals(params, stage.along);
    T* const grid = field<T>(params.grid_d, params.grid_s);

    bool succeeded = true;
    for (int64_t outer = first; outer <= last; ++outer) {
        for (int64_t inner = 0; inner <= last_inner; ++inner) {
            T* const start = grid + outer * strides[split] + inner * strides[third];
            succeeded &= n >= 0 && visit(Line<T>{start, strides[stage.along], n}, outer, inner);
        }
    }
    return succeeded ? 0 : -1;
}

// The two kinds of body. Each gives 0, or -1 when a line failed.
template <Real T>
int64_t transform_lines(Stage stage, Pair pair, int64_t first, int64_t last,
                        const pdepl_stage_params& params);
template <Real T>
int64_t solve_lines(Stage stage, Pair pair, int64_t first, int64_t last,
                    const pdepl_stage_params& params);

}  // namespace zul::poisson
