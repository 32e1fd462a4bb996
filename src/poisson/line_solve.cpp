// The solve stages: one tridiagonal system a line, open or cyclic, solved in place.
#include <array>

#include "poisson/rows.h"
#include "poisson/stage.h"

namespace zul::poisson {
namespace {

/// The position of the Helmholtz coefficient among the nonuniform solves' real parameters.
constexpr int real_param_helmholtz = 3;

/// Elimination from the low end, then back substitution. `steps` has room for n + 1 rows.
template <Pair Ends, Real T, class Rows>
bool solve_open(Line<T> line, Rows rows, int64_t e, Step<T>* steps) {
    using Running = typename Rows::Running;
    // The rows that follow the general recurrence, plus row 0 at a low Neumann end. For dd with n
    // = 8 they are 1 to 7 when e = 0, and 0 to 8 when e = 1.
    const int64_t first = neumann_low(Ends) ? 0 : 1 - e;
    const int64_t last = neumann_high(Ends) ? line.n - 1 : line.n - 1 + e;  // But a Neumann end.
    // A Neumann end needs a neighbour, if only a Dirichlet one.
    if (Ends != Pair::dd && line.n + (Ends == Pair::nn ? 0 : e) < 1) return false;

    Step<Running> step;
    int64_t k = first;
    if constexpr (neumann_low(Ends)) {
        // The Neumann row starts the recurrence in place of an interior row, so the loop below
        // goes on from row 1.
        step = rows.low_end(line[0]);
        steps[k++] = {T(step.a), T(step.b)};
    }
    // Turns row k into u(k) = a u(k + 1) + b. The next row receives the step in the rows' own
    // Running type; only the stored copy is converted to T.
    for (; k <= last; ++k) {
        step = rows.interior(k, step, line[k]);
        steps[k] = {T(step.a), T(step.b)};
    }

    // Beyond a high Dirichlet end the value is zero, so the last unknown is simply its b.
    Running u = 0;
    if constexpr (neumann_high(Ends)) {
        u = rows.high_end(step, line[line.n]);
        // The sign goes into the stored value only. u stays unsigned because the substitution
        // below continues from it.
        line[line.n] = rows.sign * u;
    }
    for (k = last; k >= first; --k) {
        u = steps[k].a * u + steps[k].b;
        line[k] = rows.sign * u;
    }
    // The rows note a failure during elimination, and the line has been overwritten even then.
    // Rows are passed by value, so the flag does not carry over to another line.
    return !rows.failed;
}

// Turns the run-time pair into a template argument. The last branch takes whatever is left, so
// cyclic lines must be sent elsewhere before this call.
template <Real T, class Rows>
bool solve_open(Pair pair, Line<T> line, const Rows& rows, int64_t e, Step<T>* steps) {
    return pair == Pair::dd   ? solve_open<Pair::dd>(line, rows, e, steps)
           : pair == Pair::dn ? solve_open<Pair::dn>(line, rows, e, steps)
           : pair == Pair::nd ? solve_open<Pair::nd>(line, rows, e, steps)
                              : solve_open<Pair::nn>(line, rows, e, steps);
}

// Both cyclic solves unpack this array into five names, so the number of slots must match.
template <Real T>
using CyclicScratch = std::array<T*, scratch_slots - first_cyclic_slot>;

/// Expresses every unknown by the last one, x, which the last row then determines.
template <Real T>
bool solve_cyclic(Line<T> line, UniformRows<T> rows, bool pinned, CyclicScratch<T> arrays) {
    const auto [a, b, p, v, w] = arrays;
    const int64_t last = line.n - 1;
    if (last < 0) return false;

    // u(r) = a(r) u(r + 1) + b(r) + p(r) x
    Step<T> step;
    // The unknown before row 0 is x itself, with factor 1, and each row multiplies that factor by
    // its own a: values of 0.5 and 0.4 give p = 0.5 and 0.2.
    T product = 1;
    for (int64_t r = 0; r <= last; ++r) {
        step = rows.interior(r, step, line[r]);
        a[r] = step.a;
        b[r] = step.b;
        p[r] = product *= step.a;
    }
    // u(r) = v(r) + w(r) x
    v[last] = 0;
    // States that the last unknown is x. Going backwards, each row then needs only the pair v, w
    // of the row after it.
    w[last] = 1;
    for (int64_t r = last - 1; r >= 0; --r) {
        v[r] = a[r] * v[r + 1] + b[r];
        w[r] = a[r] * w[r + 1] + p[r];
    }
    // In the last row the next unknown is u(0) = v(0) + w(0) x. Collecting x gives this factor:
    // p(last) = 0.1, a(last) = 0.5 and w(0) = 0.4 make 0.7.
    const double denominator = 1.0 - p[last] - a[last] * w[0];
    // A zero factor leaves x undetermined, so 0 is taken, and the solve counts as a success only
    // when pinned.
    const T x = denominator == 0 ? 0 : (a[last] * v[0] + b[last]) / denominator;

    for (int64_t r = 0; r < last; ++r) line[r] = w[r] * x + v[r];
    line[last] = x;
    // Repeats the first value at the periodic end. It must come after line[last], which is the
    // first value itself when n = 1.
    line[line.n] = line[0];
    return !rows.failed && (denominator != 0 || pinned);
}

/// Solves an open system for f (into p) and for the corner terms (into q), and combines the two by
/// the Sherman-Morrison formula.
template <Real T>
bool solve_cyclic(Line<T> line, NonuniformRows<T> rows, int64_t e, bool pinned,
                  CyclicScratch<T> arrays) {
    const auto [alpha, beta, gamma, p, q] = arrays;
    // The unknowns are 0 to last, and at least two are needed. With e = 1 the element at n is an
    // unknown of its own.
    const int64_t last = line.n + e - 1;
    if (last < 1) return false;
    // The coupling across the seam, between the last mesh entry and the first. corner is the
    // diagonal of row 0.
    const Coupling low(rows.mesh[last], rows.mesh[0]);
    const double corner = low.upper + rows.shift + low.lower;
    const double ratio = low.lower / corner;

    // u(i) + alpha(i) u(i + 1) = beta(i), or gamma(i) for the corner terms
    Step<double> step = rows.divide(-low.upper, line[0], 2 * corner);
    // The corner terms have -corner as their right side in row 0, where the pivot is doubled to 2
    // corner, hence -0.5.
    double g = corner == 0 ? 0 : -0.5;
    for (int64_t i = 0;;) {
        alpha[i] = step.a;
        beta[i] = step.b;
        gamma[i] = g;
        if (++i > last) break;
        const auto [lower, upper] = Coupling(rows.mesh[i - 1], rows.mesh[i]);
        // The split that doubles the first pivot also adds to the last one: upper = 2 and ratio =
        // 0.25 add 0.5.
        const double wrapped = i == last ? upper * ratio : 0;
        const double pivot = rows.shift + upper + wrapped + lower + step.a * lower;
        step = rows.divide(-upper, line[i] + step.b * lower, pivot);
        // The right side of the corner terms is zero between the first row and the last, where it
        // is -upper. A zero pivot gives 1 instead of a division.
        g = pivot == 0 ? 1 : (g * lower - (i == last ? upper : 0)) / pivot;
    }

    // The open system ends at last, so alpha(last) is not used.
    p[last] = beta[last];
    q[last] = gamma[last];
    for (int64_t i = last - 1; i >= 0; --i) {
        p[i] = beta[i] - double(alpha[i]) * p[i + 1];
        q[i] = gamma[i] - double(alpha[i]) * q[i + 1];
    }
    // Both sums weigh the last unknown by ratio and the first by 1. If the denominator is zero, z
    // = 0 leaves p uncorrected, which only a pinned line accepts.
    const double denominator = q[last] * ratio + 1 + q[0];
    const double z = denominator == 0 ? 0 : (p[0] + p[last] * ratio) / denominator;

    for (int64_t i = 0; i <= last; ++i) line[i] = rows.sign * (p[i] - q[i] * z);
    // With e = 0 the element at n is the periodic copy of the first; with e = 1 the loop has
    // already written it.
    if (e == 0) line[line.n] = line[0];
    return !rows.failed && (denominator != 0 || pinned);
}

/// Gives each line of a stage its rows.
template <Real T>
class LineSolve {
public:
    LineSolve(Stage stage, Pair pair, const pdepl_stage_params& params)
        : params_(params),
          stage_(stage),
          pair_(pair),
          e_(extension<T>(stage, params)),
          pins_(params.zero_mode_pin == 1),
          diag_line_(field<T>(params.diag_line_d, params.diag_line_s)),
          diag_x_(field<T>(params.diag_x_d, params.diag_x_s)),
          diag_y_(field<T>(params.diag_y_d, params.diag_y_s)),
          steps_(reinterpret_cast<Step<T>*>(scratch<T>(params, 0))) {
        // Hands out consecutive scratch slots, in the order in which the cyclic solves unpack
        // them.
        for (int i = 0; T * &array : cyclic_) array = scratch<T>(params, first_cyclic_slot + i++);
    }

    // Picks the rows from the kind of stage. All lines share the scratch arrays, so one object can
    // solve only one line at a time.
    bool operator()(Line<T> line, int64_t outer, int64_t inner) const {
        if (stage_.work == Work::spherical_solve) return spherical(line, outer);
        if constexpr (std::same_as<T, float>) {
            // The indices change places here: inner selects from diag_y_ and outer from diag_x_,
            // the reverse of the uniform case below.
            if (stage_.work == Work::nonuniform_solve) return nonuniform(line, inner, outer);
        }
        if (stage_.rank == 2) return uniform(line, outer, diag_line_[outer]);
        return uniform(line, inner, diag_x_[inner] + diag_y_[outer]);
    }

private:
    bool uniform(Line<T> line, int64_t i, T d) const {
        using FreeEnd = typename UniformRows<T>::FreeEnd;
        const bool pinned = pins_ && i == 0;
        UniformRows<T> rows{d, FreeEnd::if_consistent};
        if (pair_ == Pair::pp) return solve_cyclic(line, rows, pinned, cyclic_);
        // Only an nn line in a stage of rank 2 departs from the default rule for the free end, and
        // whether the line is pinned decides which way.
        if (pair_ == Pair::nn && stage_.rank == 2) {
            rows.free_end = pinned ? FreeEnd::always : FreeEnd::never;
        }
        return solve_open(pair_, line, rows, e_, steps_);
    }

    bool spherical(Line<T> line, int64_t i) const {
        const T* const weights = field<T>(params_.sph_weight_d, params_.sph_weight_s);
        const T q = field<T>(params_.sph_coef_d, params_.sph_coef_s);
        if (pair_ == Pair::dd || i != 0) {
            return solve_open<Pair::dd>(line, SphericalRows<T>{weights, q, diag_line_[i]}, 0,
                                        steps_);
        }
        // The zero mode lies in column 0, and again in column nx.
        if (line.n < 1) return false;
        const PolarRows<T> rows{{weights, q, 0}};
        const bool regular = solve_open<Pair::nn>(line, rows, 0, steps_);
        // The second column is solved like the first and reuses the same steps. With nx = 0 both
        // are one column, and a second solve would take the first one's result as its right side.
        line.start += params_.nx;
        if (params_.nx > 0) solve_open<Pair::nn>(line, rows, 0, steps_);
        return regular || pins_;
    }

    bool nonuniform(Line<T> line, int64_t j, int64_t k) const {
        const T* const reals = params_.trig_real_s;
        // With e = 1 these pairs have their first unknown in row 0, so the mesh pointer moves on
        // by e, which leaves an entry in front of that row.
        const bool starts_early = pair_ == Pair::dd || pair_ == Pair::dn;
        const NonuniformRows<T> rows{
            .mesh = reals + params_.int_params[ZUL_PDEPL_MESH] + (starts_early ? e_ : 0),
            .n = line.n,
            .shift = double(diag_y_[j] + diag_x_[k]) + reals[real_param_helmholtz],
            .sign = params_.int_params[ZUL_PDEPL_NEGATE] != 0 ? -1.0 : 1.0,
            .keeps_singular_end = pair_ == Pair::dn};
        if (pair_ != Pair::pp) return solve_open(pair_, line, rows, e_, steps_);
        // Both indices must be 0 for a line to be pinned; any other line with a zero denominator
        // reports failure.
        return solve_cyclic(line, rows, e_, pins_ && j == 0 && k == 0, cyclic_);
    }

    const pdepl_stage_params& params_;
    Stage stage_;
    Pair pair_;
    int64_t e_;
    bool pins_;
    const T *diag_line_, *diag_x_, *diag_y_;
    Step<T>* steps_;
    CyclicScratch<T> cyclic_;
};

}  // namespace

// Builds one LineSolve for the whole range of lines. It refers to params and writes to the scratch
// found there, so calls that run at the same time need separate scratch.
template <Real T>
int64_t solve_lines(Stage stage, Pair pair, int64_t first, int64_t last,
                    const pdepl_stage_params& params) {
    return for_each_line<T>(stage, first, last, params, LineSolve<T>(stage, pair, params));
}

#define ZUL_INSTANTIATE(t, T) \
    template int64_t solve_lines<T>(Stage, Pair, int64_t, int64_t, const pdepl_stage_params&);
ZUL_FOR_EACH_REAL(ZUL_INSTANTIATE)

}  // namespace zul::poisson
