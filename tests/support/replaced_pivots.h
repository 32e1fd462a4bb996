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
// elsewhere, and the eigenvalues of D F^-1 are the mu_t and 0. Free of GoogleTest.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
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
    /// The solver's small pivots lie below 10^-digits, for the largest magnitude of 1 (entry 9).
    int digits = 2;
    std::uint64_t seed = 1;

    int64_t size() const { return order + halved + doubled; }
    double threshold() const { return std::pow(10.0, -digits); }
};

/// The pivot handler for these systems: a small pivot s from 0.4 of the threshold on becomes 2 s
/// (mu = 1/2), one below it -s (mu = 2). Of a complex pivot it sees the modulus.
inline int replace_pivot(const void*, double* pivot, const double* threshold) {
    if (std::abs(*pivot) > *threshold) return 0;
    *pivot = std::abs(*pivot) >= 0.4 * *threshold ? 2 * *pivot : -*pivot;
    return 1;
}

/// Installs replace_pivot for its lifetime.
class ReplacingPivots {
public:
    ReplacingPivots() : old_(zul_serv_set_quarven_pivot(replace_pivot)) {}
    ~ReplacingPivots() { zul_serv_set_quarven_pivot(old_); }
    ReplacingPivots(const ReplacingPivots&) = delete;
    ReplacingPivots& operator=(const ReplacingPivots&) = delete;

private:
    zul_pivot_handler old_;
};

template <Value T>
struct ReplacedPivotSystem {
    std::vector<std::map<int64_t, T>> rows;  ///< from column to value, counted from 0
    std::vector<int64_t> loose;              ///< the loose rows
    std::vector<double> growth;              ///< mu of each: what each step does to its residual

    int64_t size() const { return std::ssize(rows); }

    /// The norm of the residual after k corrections, for the solution x of the system.
    double residual_after(const complex_double* x, int k) const {
        double sum = 0;
        for (size_t l = 0; l < loose.size(); ++l) {
            const int64_t t = loose[l];
            sum += std::pow(growth[l], 2.0 * (k + 1)) *
                   std::norm(complex_double(wide_t<T>(rows[t].at(t))) * x[t]);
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
    for (int64_t i = 0; i < w; ++i) {
        // The largest magnitude is 1, on the first diagonal; the others lie in [1/2, 1).
        s.rows[at[i]][at[i]] = i == 0 ? T(1) : unit() * real_t<T>(0.75 + 0.25 * random.value());
        for (int64_t e = 0; e < shape.entries; ++e) {
            const int64_t j = random.below(w - 1);
            s.rows[at[i]][at[j < i ? j : j + 1]] = random.value<T>() / T(8 * shape.entries);
        }
    }
    const double threshold = shape.threshold();
    for (int64_t l = 0; l < shape.halved + shape.doubled; ++l) {
        const int64_t t = at[w + l];
        const bool halved = l < shape.halved;
        for (int64_t e = 0; e < shape.entries; ++e) {
            s.rows[t][at[random.below(w)]] = random.value<T>() / T(16 * shape.entries);
        }
        s.rows[t][t] = unit() * real_t<T>(threshold / (halved ? 2 : 3));
        s.loose.push_back(t);
        s.growth.push_back(halved ? 0.5 : 2);
    }
    return s;
}

/// Right-hand sides, one column after another, whose refinement from the factor that
/// replace_pivot leaves has its least residual after best[j] corrections in column j. With S_h
/// and S_d the sums of |s_t x_t|^2 over the halved and the doubled rows, the residual's square
/// after k corrections is 4^-(k+1) S_h + 4^(k+1) S_d; S_h = 4^(2 best + 2) S_d puts its least at
/// k = best, where it is 17/8 times smaller than at either neighbour.
template <Value T>
std::vector<T> right_hand_sides(const ReplacedPivotSystem<T>& s, const std::vector<int>& best,
                                std::uint64_t seed) {
    Random random(seed);
    const int64_t n = s.size();
    std::vector<T> b;
    for (const int k : best) {
        std::vector<wide_t<T>> x(n);
        for (auto& value : x) value = random.value<wide_t<T>>();
        double halved = 0, doubled = 0;
        for (size_t l = 0; l < s.loose.size(); ++l) {
            const int64_t t = s.loose[l];
            // Away from 0, so that every loose row counts.
            x[t] = (1.5 + 0.5 * random.value()) * (random.below(2) ? 1 : -1);
            (s.growth[l] < 1 ? halved : doubled) += std::norm(wide_t<T>(s.rows[t].at(t)) * x[t]);
        }
        const double scale = std::sqrt(halved / (std::pow(4.0, 2 * k + 2) * doubled));
        for (size_t l = 0; l < s.loose.size(); ++l) {
            if (s.growth[l] > 1) x[s.loose[l]] *= scale;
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

}  // namespace zul::test
