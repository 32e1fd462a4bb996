// A grid with its stage block, and the stages by name.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "tests/support/checks.h"
#include "tests/support/machine.h"
#include "zul/poisson.h"

namespace zul::test {

using Point = std::array<int64_t, 3>;

inline const std::string all_pairs[] = {"dd", "dn", "nd", "nn", "pp"};

/// The entries by their names without "zul_pdepl_".
inline const auto& stage_entries() {
// The row (d, lu_2d, pp) becomes the key "d_lu_2d_pp" with the entry zul_pdepl_d_lu_2d_pp, the
// same spelling that run() puts together from the type letter and the stage.
#define ZUL_ROW(p, stage, pair) {#p "_" #stage "_" #pair, zul_pdepl_##p##_##stage##_##pair},
    static const std::map<std::string, int64_t (*)(const pdepl_stage_params*)> entries{
        ZUL_PDEPL_FOR_EACH_STAGE(ZUL_ROW)};
#undef ZUL_ROW
    return entries;
}

// Holds the points 0 to n of three axes; an extent of 0 leaves a single plane. n has to be
// declared before values, whose size is computed from it.
template <Real T>
struct Grid {
    Point n;
    std::vector<T> values = std::vector<T>((n[0] + 1) * (n[1] + 1) * (n[2] + 1));
    std::vector<T> reals = std::vector<T>(4), diag_line = {}, diag_x = {}, diag_y = {};
    std::vector<T> weights = {};
    T coefficient = 0;
    int64_t ints[ZUL_PDEPL_INT_PARAMS] = {};
    pdepl_stage_params params = {};

    ~Grid() {
        zul_pdett_destroy(&params.trig_handle_2d);
        zul_pdett_destroy(&params.trig_handle_x);
        zul_pdett_destroy(&params.trig_handle_y);
    }

    // x runs fastest: with n = {23, 4, 0}, point {2, 3, 0} is at 2 + 24 * 3 = 74.
    int64_t index(Point p) const { return p[0] + (n[0] + 1) * (p[1] + (n[1] + 1) * p[2]); }
    T& operator[](Point p) { return values[index(p)]; }

    void for_each_point(auto visit) const {
        for (int64_t k = 0; k <= n[2]; ++k) {
            for (int64_t j = 0; j <= n[1]; ++j) {
                for (int64_t i = 0; i <= n[0]; ++i) visit(Point{i, j, k});
            }
        }
    }

    /// Makes the transforms for the lines along an axis.
    int prepare(int rank, int axis, const std::string& pair) {
        // In 3-D, axes 0 and 2 share a handle, so a solve can transform only one of them.
        void*& handle = rank == 2   ? params.trig_handle_2d
                        : axis == 1 ? params.trig_handle_y
                                    : params.trig_handle_x;
        // Releases the handle of an earlier call, so that an axis can be prepared again.
        zul_pdett_destroy(&handle);
        const auto create = for_type<T>(zul_pdett_s_create, zul_pdett_d_create, 0, 0);
        return create(&handle, pair.c_str(), n[axis], params.dirichlet_extend,
                      ints + (axis == 1 ? ZUL_PDEPL_SET_Y : ZUL_PDEPL_SET_X),
                      ints + (axis == 1 ? ZUL_PDEPL_SET_Y_EVEN : ZUL_PDEPL_SET_X_EVEN));
    }

    // The pointers are set anew on each call, so the vectors may grow or be replaced between
    // stages.
    int64_t run(const std::string& stage) {
        for (int entry : {19, 21, 25, 27}) ints[entry] = 1;
        params.int_params = ints;
        // tuple_cat turns the array into a tuple, which std::tie can be assigned from.
        std::tie(params.nx, params.ny, params.nz) = std::tuple_cat(n);
#define ZUL_FIELD(name, value) *for_type<T>(&params.name##_s, &params.name##_d, 0, 0) = value
        ZUL_FIELD(grid, values.data());
        ZUL_FIELD(trig_real, reals.data());
        ZUL_FIELD(diag_line, diag_line.data());
        ZUL_FIELD(diag_x, diag_x.data());
        ZUL_FIELD(diag_y, diag_y.data());
        ZUL_FIELD(sph_weight, weights.data());
        ZUL_FIELD(sph_coef, coefficient);
#undef ZUL_FIELD
        // at() throws for a name that is not in the table.
        return stage_entries().at(type_letter<T> + ("_" + stage))(&params);
    }
};

}  // namespace zul::test
