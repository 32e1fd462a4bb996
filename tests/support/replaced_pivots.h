// Unsymmetric sparse systems whose iterative refinement diverges by construction, whatever order
// the elimination takes and however it rounds. A part W, dominant by rows, lies beside loose rows:
// loose row t holds a small diagonal value s_t (under the pivot threshold) and a few small entries
// in W's columns, and column t holds s_t alone. A pivot handler (replace_pivot) replaces s_t by
// p_t = 2 s_t or by -s_t, and refinement from that factor halves or doubles row t's residual at
// every step: its iteration matrix has the spectral radius 2.
//
// Why row t's pivot is s_t in any order. Column t has no entry off the diagonal, so no step of the
// elimination changes A(t, t) or makes an entry in column t. A step with the pivot (j, j) of W
// takes |A(i, j)| out of the margin |A(i, i)| - sum |A(i, k)| of W's row i and puts back at most
// |A(i, j)| times row j's ratio of the sum to the diagonal, below 1: the margin never shrinks, from
// 1/2 - sqrt(2)/8 on, and nor does any row's sum of moduli. So W's diagonal stays the largest entry
// of its row, also by |re| + |im|, and above 5/16, while a loose row's entries stay below 1/8.
// Whether the solver pivots on the diagonal or on the largest entry of a supernode's block, each
// step pivots on a diagonal of W while W's columns remain in the block, and then on s_t.
//
// What refinement does. The factor is F = A + D, D diagonal with p_t - s_t on the loose rows.
// x_{k+1} = x_k - F^-1 (A x_k - b) leaves r_{k+1} = D F^-1 r_k, and r_0 = -D F^-1 b. Solving
// F y = v gives y on W's rows from W alone, then y_t = (v_t - c_t^T y_W) / p_t, so D F^-1 v is 0 on
// W's rows and mu_t (v_t - c_t^T W^-1 v_W) on row t, with mu_t = 1 - s_t / p_t, 1/2 or 2. For the
// solution x of A x = b, b_t - c_t^T x_W = s_t x_t; so r_k = -mu_t^(k+1) s_t x_t on row t and 0
// elsewhere, and the eigenvalues of D F^-1 are the mu_t and 0.
//
// Overflowing rows. A loose row may also hold s_t alone, below 0.2 of the threshold, which the
// handler replaces by p_t = 2^-e s_t: mu_t = 1 - 2^e. By the above its residual after k corrections
// is -mu_t^(k+1) s_t x_t, and the error of x_k there is that over s_t. right_hand_sides makes this
// row's residual after the chosen best corrections 2^-10 of the other rows' (which moves the least
// residual by a factor below 1 + 10^-6), and the next correction multiplies it by |mu_t| > 2^(e-1).
// With the solution 2^m times larger, the others' residual after best <= 2 corrections exceeds
// 2^(m-11) (|s_t x_t| >= 2^(m-8) on each of six halved rows), so after best + 1 this row's residual
// exceeds 2^(m+e-22) and its error, s_t < 2^-9.6, exceeds 2^(m+e-13). In single precision
// (e, m) = (72, 80) puts that error above 2^139, past the largest float: the correction and x
// overflow, and with them the residual. In double (300, 300) puts the residual above 2^578, whose
// square overflows the sum in double that judges it. Before that step what the construction makes
// stays in the type's normal range: the solution lies below 2^(m+1), and the least values are p_t,
// above 2^(-e-10), and b_t = s_t x_t on this row, above 2^(m-21-e(best+1)), which for best <= 1 is
// 2^-85 in single precision and 2^-321 in double.
// Free of GoogleTest.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "tests/support/matrix.h"
#include "zul/service.h"

extern "C" {
void zgesv_(const int* n, const int* nrhs, std::complex<double>* a, const int* lda, int* pivots,
            std::complex<double>* b, const int* ldb, int* info);
void zgeev_(const char* jobvl, const char* jobvr, const int* n, std::complex<double>* a,
            const int* lda, std::complex<double>* w, std::complex<double>* vl, const int* ldvl,
            std::complex<double>* vr, const int* ldvr, std::complex<double>* work, const int* lwork,
            double* rwork, int* info, size_t, size_t);
}

namespace zul::test {

struct ReplacedPivots {
    int64_t order = 48;   ///< rows of W
    int64_t entries = 3;  ///< entries off the diagonal in each row
    int64_t halved = 6;   ///< loose rows whose residual each step halves
    int64_t doubled = 2;  ///< loose rows whose residual each step doubles
    /// Loose rows with no other entry, whose residual each step multiplies by 2^e - 1, so that it
    /// overflows at the step after the least residual (see above and OverflowingPivots); with them
    /// the solutions are 2^m times larger.
    int64_t overflowing = 0;
    /// The solver's small pivots lie below 10^-digits, for the largest magnitude of 1 (entry 9).
    int digits = 2;
    std::uint64_t seed = 1;

    int64_t size() const { return order + halved + doubled + overflowing; }
    int64_t loose() const { return halved + doubled + overflowing; }
    double threshold() const { return std::pow(10.0, -digits); }
};

/// The exponent e and the solution's size 2^m for overflowing rows in value type T, from the
/// proof above.
template <Value T>
struct OverflowingPivots {
    static constexpr int exponent = sizeof(real_t<T>) == 4 ? 72 : 300;
    static constexpr int magnitude = sizeof(real_t<T>) == 4 ? 80 : 300;
};

/// The exponent e of the overflowing rows' replaced pivots, which ReplacingPivots sets.
inline int overflow_exponent = 0;

/// The pivot handler for these systems: a small pivot s from 0.4 of the threshold on becomes 2 s
/// (mu = 1/2), one from 0.2 on -s (mu = 2), a smaller one 2^-e s (mu = 1 - 2^e). Of a complex
/// pivot it sees the modulus.
inline int replace_pivot(const void*, double* pivot, const double* threshold) {
    const double size = std::abs(*pivot);
    if (size > *threshold) return 0;
    *pivot = size >= 0.4 * *threshold   ? 2 * *pivot
             : size >= 0.2 * *threshold ? -*pivot
                                        : std::ldexp(*pivot, -overflow_exponent);
    return 1;
}

/// Installs replace_pivot, with the exponent e for overflowing rows, for its lifetime.
class ReplacingPivots {
public:
    explicit ReplacingPivots(int exponent = 0)
        : old_(zul_serv_set_quarven_pivot(replace_pivot)),
          old_exponent_(std::exchange(overflow_exponent, exponent)) {}
    ~ReplacingPivots() {
        zul_serv_set_quarven_pivot(old_);
        overflow_exponent = old_exponent_;
    }
    ReplacingPivots(const ReplacingPivots&) = delete;
    ReplacingPivots& operator=(const ReplacingPivots&) = delete;

private:
    zul_pivot_handler old_;
    int old_exponent_;
};

template <Value T>
struct ReplacedPivotSystem {
    std::vector<std::map<int64_t, T>> rows;  ///< from column to value, counted from 0
    std::vector<int64_t> loose;              ///< the loose rows
    std::vector<double> growth;              ///< |mu| of each: what each step does to its residual
    int magnitude = 0;  ///< log2 of the solutions' size that right_hand_sides builds

    int64_t size() const { return std::ssize(rows); }

    /// The norm of the residual after k corrections, for the solution x of the system.
    double residual_after(const complex_double* x, int k) const {
        double sum = 0;
        for (size_t l = 0; l < loose.size(); ++l) {
            const int64_t t = loose[l];
            sum += std::norm(std::pow(growth[l], k + 1) *
                             (complex_double(wide_t<T>(rows[t].at(t))) * x[t]));
        }
        return std::sqrt(sum);
    }

    /// The moduli of the iteration matrix's eigenvalues by construction, largest first: mu for
    /// each loose row, 0 for the others.
    std::vector<double> moduli() const {
        std::vector<double> m(growth);
        m.resize(rows.size(), 0.0);
        std::ranges::sort(m, std::greater<>());
        return m;
    }
};

template <Value T>
ReplacedPivotSystem<T> replaced_pivot_system(const ReplacedPivots& shape) {
    const int64_t n = shape.size(), w = shape.order;
    Random random(shape.seed);
    // Where each row of W, and then each loose row, lies.
    std::vector<int64_t> at(n);
    std::iota(at.begin(), at.end(), 0);
    random.shuffle(at.data(), n);
    const auto unit = [&] {
        if constexpr (Complex<T>) {
            const double angle = 3.141592653589793 * random.value();
            return T(std::cos(angle), std::sin(angle));
        } else {
            return T(random.below(2) ? 1 : -1);
        }
    };
    ReplacedPivotSystem<T> s;
    s.rows.resize(n);
    if (shape.overflowing > 0) s.magnitude = OverflowingPivots<T>::magnitude;
    for (int64_t i = 0; i < w; ++i) {
        // The largest magnitude is 1, on the first diagonal; the others lie in [1/2, 1).
        s.rows[at[i]][at[i]] = i == 0 ? T(1) : unit() * real_t<T>(0.75 + 0.25 * random.value());
        for (int64_t e = 0; e < shape.entries; ++e) {
            const int64_t j = random.below(w - 1);
            s.rows[at[i]][at[j < i ? j : j + 1]] = random.value<T>() / T(8 * shape.entries);
        }
    }
    const double threshold = shape.threshold();
    for (int64_t l = 0; l < shape.loose(); ++l) {
        const int64_t t = at[w + l];
        const bool halved = l < shape.halved, overflowing = l >= shape.halved + shape.doubled;
        // An overflowing row's s_t x_t lies far below its neighbours in b, so nothing stands by it.
        for (int64_t e = 0; e < (overflowing ? 0 : shape.entries); ++e) {
            s.rows[t][at[random.below(w)]] = random.value<T>() / T(16 * shape.entries);
        }
        s.rows[t][t] = unit() * real_t<T>(threshold / (halved ? 2 : overflowing ? 8 : 3));
        s.loose.push_back(t);
        s.growth.push_back(halved        ? 0.5
                           : overflowing ? std::ldexp(1.0, OverflowingPivots<T>::exponent) - 1
                                         : 2);
    }
    return s;
}

/// Right-hand sides, one column after another, whose refinement from the factor that
/// replace_pivot leaves has its least residual after best[j] corrections in column j. With S_h
/// and S_d the sums of |s_t x_t|^2 over the halved and the doubled rows, the residual's square
/// after k corrections is 4^-(k+1) S_h + 4^(k+1) S_d; S_h = 4^(2 best + 2) S_d puts its least at
/// k = best, where it is 17/8 times smaller than at either neighbour. The solution's entries are
/// 2^magnitude times their draws, and the overflowing rows' residual after best corrections is
/// 2^-10 of the others'.
template <Value T>
std::vector<T> right_hand_sides(const ReplacedPivotSystem<T>& s, const std::vector<int>& best,
                                std::uint64_t seed) {
    Random random(seed);
    const int64_t n = s.size();
    std::vector<T> b;
    for (const int k : best) {
        std::vector<wide_t<T>> x(n);
        const double size = std::ldexp(1.0, s.magnitude);
        for (auto& value : x) value = size * random.value<wide_t<T>>();
        double halved = 0, doubled = 0, overflowing = 0;
        for (size_t l = 0; l < s.loose.size(); ++l) {
            const int64_t t = s.loose[l];
            // Away from 0, so that every loose row counts.
            x[t] = size * (1.5 + 0.5 * random.value()) * (random.below(2) ? 1 : -1);
            const double square = std::norm(wide_t<T>(s.rows[t].at(t)) * x[t]);
            (s.growth[l] < 1 ? halved : s.growth[l] == 2 ? doubled : overflowing) += square;
        }
        const double scale = std::sqrt(halved / (std::pow(4.0, 2 * k + 2) * doubled));
        // The others' squared residual after k corrections, which is then twice 4^-(k+1) S_h.
        const double others = 2 * halved / std::pow(4.0, k + 1);
        for (size_t l = 0; l < s.loose.size(); ++l) {
            const double g = s.growth[l];
            if (g == 2) x[s.loose[l]] *= scale;
            if (g > 2) {
                x[s.loose[l]] *=
                    std::ldexp(std::sqrt(others / overflowing), -10) / std::pow(g, k + 1);
            }
        }
        for (int64_t i = 0; i < n; ++i) {
            wide_t<T> sum = 0;
            for (const auto& [j, value] : s.rows[i]) sum += wide_t<T>(value) * x[j];
            b.push_back(T(sum));
        }
    }
    return b;
}

/// A^-1 B by the reference LAPACK, for as many columns as b holds.
template <Value T>
std::vector<complex_double> reference_solution(const ReplacedPivotSystem<T>& s,
                                               const std::vector<T>& b) {
    const int n = int(s.size()), columns = int(b.size()) / n;
    std::vector<complex_double> a(size_t(n) * n), x(b.begin(), b.end());
    for (int i = 0; i < n; ++i) {
        for (const auto& [j, value] : s.rows[i]) a[size_t(j) * n + i] = value;
    }
    std::vector<int> pivots(n);
    int info = 0;
    zgesv_(&n, &columns, a.data(), &n, pivots.data(), x.data(), &n, &info);
    return info == 0 ? x : std::vector<complex_double>();
}

/// The moduli of the eigenvalues of I - F^-1 A, largest first, where F is A with each loose row's
/// pivot replaced as replace_pivot does for `threshold`, by the reference LAPACK.
template <Value T>
std::vector<double> iteration_moduli(const ReplacedPivotSystem<T>& s, double threshold) {
    const int n = int(s.size());
    std::vector<complex_double> a(size_t(n) * n), f;
    for (int i = 0; i < n; ++i) {
        for (const auto& [j, value] : s.rows[i]) a[size_t(j) * n + i] = value;
    }
    f = a;
    for (const int64_t t : s.loose) {
        double pivot = std::abs(f[t * n + t]);
        replace_pivot(nullptr, &pivot, &threshold);
        f[t * n + t] *= pivot / std::abs(f[t * n + t]);
    }
    // a := F^-1 A, then I - F^-1 A.
    std::vector<int> pivots(n);
    int info = 0;
    zgesv_(&n, &n, f.data(), &n, pivots.data(), a.data(), &n, &info);
    if (info != 0) return {};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) a[size_t(j) * n + i] = double(i == j) - a[size_t(j) * n + i];
    }
    std::vector<complex_double> values(n), work(4 * n);
    std::vector<double> real_work(2 * n);
    const int one = 1, room = int(work.size());
    zgeev_("N", "N", &n, a.data(), &n, values.data(), nullptr, &one, nullptr, &one, work.data(),
           &room, real_work.data(), &info, 1, 1);
    if (info != 0) return {};
    std::vector<double> moduli;
    for (const complex_double& v : values) moduli.push_back(std::abs(v));
    std::ranges::sort(moduli, std::greater<>());
    return moduli;
}

/// The residual of column j of b after `steps` corrections, relative to that column's norm, as the
/// construction gives it from the exact solution (column-major, as b).
template <Value T>
double predicted_residual(const ReplacedPivotSystem<T>& s, const std::vector<complex_double>& exact,
                          const std::vector<T>& b, int64_t j, int steps) {
    const int64_t n = s.size();
    double size = 0;
    for (int64_t i = j * n; i < (j + 1) * n; ++i) size += abs2(wide_t<T>(b[i]));
    return s.residual_after(exact.data() + j * n, steps) / std::sqrt(size);
}

}  // namespace zul::test
