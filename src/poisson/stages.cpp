// The stage entries and their bodies: which lines each works on, and how much scratch it needs.
#include "poisson/stage.h"
#include "support/export.h"

namespace zul::poisson {
namespace {

// Describes passes over a grid as constant stages and gives them exported entries for each
// precision and pair of end conditions. The plain entry copies the caller's block, sets the line
// count and scratch sizes in run_stage, and hands its own _with_mp twin to the parallel loop. The
// loop allocates scratch for each task and calls the twin with an inclusive range of lines, which
// run_body passes on to the transform or the solver.
constexpr Stage ft_2d{Work::forward, 2, axis_x}, inv_ft_2d{Work::inverse, 2, axis_x};
constexpr Stage ft_3d_x{Work::forward, 3, axis_x}, inv_ft_3d_x{Work::inverse, 3, axis_x};
constexpr Stage ft_3d_y{Work::forward, 3, axis_y}, inv_ft_3d_y{Work::inverse, 3, axis_y};
constexpr Stage ft_3d_z{Work::forward, 3, axis_z}, inv_ft_3d_z{Work::inverse, 3, axis_z};
constexpr Stage lu_2d{Work::uniform_solve, 2, axis_y};
constexpr Stage lu_3d{Work::uniform_solve, 3, axis_z};
constexpr Stage lu_sph_2d{Work::spherical_solve, 2, axis_y};
constexpr Stage lu_nonuniform_3d{Work::nonuniform_solve, 3, axis_x};

/// The room for each half of a periodic line. A period of n + 1 points needs more.
template <Real T>
int64_t half_line_values(Stage stage, int64_t n) {
    if (!extensible<T>(stage)) return n / 2 + 3;
    // With extended ends the period is n + 1, so indices up to (n + 1) / 2 are used. Both formulas
    // cover that: n = 7 needs 5 values and gets 7 either way, n = 8 needs 5 and gets 7 or 8.
    const bool rounds_up =
        stage.along == axis_z || (stage.along == axis_y && stage.work == Work::inverse);
    return rounds_up ? (n + 1) / 2 + 3 : n / 2 + 4;
}

template <Real T>
int64_t run_stage(Stage stage, Pair pair, pdepl_stage_fn body, pdepl_stage_params params) {
    // Sets only the size; the loop allocates each slot whose size is not zero, once per task.
    const auto reserve = [&](int slot, int64_t values) {
        params.scratch[slot].scratch_bytes = values * int64_t{sizeof(T)};
    };
    const int64_t n = intervals(params, stage.along);
    params.lines = intervals(params, stage.split()) + 1;
    if (pair != Pair::pp) {
        // A sine transform with extended ends reaches position n + 1 of the scratch, which n + 3
        // covers. A solve gets two values for each point 0..n.
        reserve(0, stage.transforms() ? n + 3 : 2 * (n + 1));
    } else if (stage.transforms()) {
        for (int slot : {0, 1}) reserve(slot, half_line_values<T>(stage, n));
    } else if (stage.work == Work::spherical_solve) {
        params.lines = params.nx;  // Column nx is solved with line 0.
        reserve(0, 4 * (n + 1));
    } else {
        for (int slot = first_cyclic_slot; slot < scratch_slots; ++slot) reserve(slot, n + 2);
    }
    return zul_pdepl_pl_parallel_for(body, params);
}

template <Real T>
int64_t run_body(Stage stage, Pair pair, int64_t first, int64_t last,
                 const pdepl_stage_params& params) {
    // With no lines at all the loop still runs one chunk, whose last is first - 1; that counts as
    // success.
    if (first > last) return 0;
    return stage.transforms() ? transform_lines<T>(stage, pair, first, last, params)
                              : solve_lines<T>(stage, pair, first, last, params);
}

using d_value = double;
using s_value = float;

}  // namespace

// zul_pdepl_{d,s}_<stage>_{dd,dn,nd,nn,pp}, the same with _with_mp, and s_inv_ft_2d_dd_with_mp
#define ZUL_STAGE(p, stage, pair)                                                                  \
    ZUL_EXPORT int64_t zul_pdepl_##p##_##stage##_##pair##_with_mp(int64_t first, int64_t last,     \
                                                                  pdepl_stage_params params) {     \
        return run_body<p##_value>(stage, Pair::pair, first, last, params);                        \
    }                                                                                              \
    ZUL_EXPORT int64_t zul_pdepl_##p##_##stage##_##pair(const pdepl_stage_params* params) {        \
        return run_stage<p##_value>(stage, Pair::pair, zul_pdepl_##p##_##stage##_##pair##_with_mp, \
                                    *params);                                                      \
    }
ZUL_PDEPL_FOR_EACH_STAGE(ZUL_STAGE)

}  // namespace zul::poisson
