// Eigenvectors of a symmetric tridiagonal matrix by inverse iteration.
#include "blas/sequential.h"
#include "lapack/core.h"
#include "lapack/drivers.h"

namespace zul::lapack {
namespace {

/// The iteration within one diagonal block.
template <Real T>
class InverseIteration {
public:
    /// `z` holds the block's rows of the eigenvectors, and `work` five ranges of n.
    InverseIteration(const T* d, const T* e, MatrixView<T> z, int64_t n, T* work, int64_t* iwork,
                     int64_t* seed)
        : d_(d),
          e_(e),
          z_(z),
          size_(z.rows),
          x_{work, size_},
          upper_(work + n + 1),
          lower_(work + 2 * n),
          diagonal_(work + 3 * n),
          second_upper_(work + 4 * n),
          pivots_(iwork),
          seed_(seed) {
        // Takes for norm_ the largest column sum of absolute values in the block. A row with d = 2
        // and neighbours -1 and 1 gives 4. The cluster test and the scaling in iterate are both
        // relative to this number.
        for (int64_t r = 0; r < size_; ++r) {
            const T left = r > 0 ? std::abs(e[r - 1]) : 0;
            const T right = r + 1 < size_ ? std::abs(e[r]) : 0;
            norm_ = std::max(norm_, std::abs(d[r]) + left + right);
        }
    }

    /// Stores column j of z, and tells whether it converged. Eigenvalues come in rising order.
    bool compute(int64_t j, T eigenvalue) {
        // This must come first: factor reads the shift that it settles, and iterate reads
        // cluster_. The random start differs from column to column because larnv advances the
        // seed.
        choose_shift(j, eigenvalue);
        call<core::larnv<T>>(uniform_about_zero, seed_, size_, x_.data);
        factor();
        const bool converged = iterate(j);
        const T length = blas::seq::nrm2<T>(x_);
        // Scales to unit length and makes the entry of largest magnitude positive. This also
        // happens to a vector that did not converge, so the column always gets the last iterate.
        blas::seq::scal<T>((largest_element() < 0 ? -1 : 1) / length, x_);
        blas::seq::copy<T>(x_, z_.col(j));
        return converged;
    }

private:
    static constexpr int uniform_about_zero = 2;
    static constexpr int most_iterations = 5;
    static constexpr int hits_needed = 3;

    /// Keeps the shift apart from the one before, and starts a new cluster after a gap.
    void choose_shift(int64_t j, T shift) {
        // cluster_ is still -1 for the block's first eigenvalue, which has no earlier shift to
        // keep clear of.
        const bool first = cluster_ < 0;
        const T gap = 10 * std::abs(eps_ * shift);
        // Equal shifts would give equal factors and almost the same vector. Three eigenvalues of 1
        // get the shifts 1, 1 + 10 eps and about 1 + 20 eps, as each is compared with the shift
        // used before it.
        if (!first && shift - shift_ < gap) shift = shift_ + gap;
        // Only neighbours are compared, so a cluster can grow wider than the limit. With norm_ = 2
        // the limit is 0.002, and 0, 0.0015 and 0.003 form one cluster.
        if (first || std::abs(shift - shift_) > T(0.001) * norm_) cluster_ = j;
        shift_ = shift;
    }

    void factor() {
        // lagtf overwrites its input with the factors, so each shift starts again from fresh
        // copies of d and e.
        std::copy_n(d_, size_, diagonal_);
        std::copy_n(e_, size_ - 1, upper_);
        std::copy_n(e_, size_ - 1, lower_);
        int64_t info;
        call<core::lagtf<T>>(size_, diagonal_, shift_, upper_, lower_, T(0), second_upper_, pivots_,
                             &info);
    }

    bool iterate(int64_t j) {
        // The largest entry that a solution must reach to count as a hit, 0.1 for a block of 10
        // rows.
        const T enough_growth = std::sqrt(T(0.1) / T(size_));
        T tolerance = 0;  // Set by the first solve.
        for (int iteration = 0, hits = 0; iteration < most_iterations; ++iteration) {
            // Shrinks the right side along with the last pivot, so that the solution does not grow
            // out of range. With 10 rows, norm_ = 2 and a last pivot of 0.001, the largest entry
            // becomes 0.02.
            const T wanted = T(size_) * norm_ * std::max(eps_, std::abs(diagonal_[size_ - 1]));
            blas::seq::scal<T>(wanted / std::abs(largest_element()), x_);
            // x = (T - shift I)^-1 x, with small pivots perturbed
            int64_t info;
            call<core::lagts<T>>(-1, size_, diagonal_, upper_, lower_, second_upper_, pivots_,
                                 x_.data, &tolerance, &info);
            // Takes out the parts along the earlier vectors of the cluster, which have unit
            // length, so a dot product is the whole coefficient. Each solve can bring those parts
            // back, hence the repeat in every iteration.
            for (int64_t i = cluster_; i < j; ++i) {
                blas::seq::axpy<T>(-blas::seq::dotu<T>(x_, z_.col(i)), z_.col(i), x_);
            }
            // Hits need not be consecutive. Success comes at the third solve at the earliest, and
            // two misses are the most that five iterations can absorb.
            if (std::abs(largest_element()) >= enough_growth && ++hits == hits_needed) return true;
        }
        return false;
    }

    // Keeps the sign, which compute needs; iterate takes the absolute value. iamax counts from 1.
    T largest_element() const { return x_[blas::seq::iamax<T>(x_) - 1]; }

    const T *const d_, *const e_;
    const MatrixView<T> z_;
    const int64_t size_;
    const VectorView<T> x_;
    T *const upper_, *const lower_, *const diagonal_, *const second_upper_;
    int64_t *const pivots_, *const seed_;
    const T eps_ = call<core::lamch<T>>("Precision");
    T norm_ = 0;
    T shift_ = 0;
    int64_t cluster_ = -1;  ///< The first eigenvalue of the current cluster.
};

template <Real T>
int64_t check_arguments(const TridiagonalSpectrum<T>& spectrum, MatrixView<T> z) {
    const int64_t n = z.rows, m = z.cols;
    int64_t info =
        report_invalid<T>("STEIN", {{1, n < 0}, {4, m < 0 || m > n}, {9, too_short(z.ld, n)}});
    // Blocks must not fall, and eigenvalues must not fall within a block; equal ones pass. The
    // loop in stein and choose_shift both rely on this order.
    for (int64_t j = 1; j < m && info == 0; ++j) {
        const int64_t block = spectrum.iblock[j], before = spectrum.iblock[j - 1];
        info = report_invalid<T>(
            "STEIN",
            {{6, block < before}, {5, block == before && spectrum.w[j] < spectrum.w[j - 1]}});
    }
    return info;
}

}  // namespace

template <Real T>
int64_t stein(const TridiagonalSpectrum<T>& spectrum, MatrixView<T> z, T* work, int64_t* iwork,
              int64_t* ifail) {
    const int64_t n = z.rows, m = z.cols;
    std::fill_n(ifail, m, 0);
    if (const int64_t info = check_arguments(spectrum, z); info || z.empty()) return info;
    if (n == 1) {
        z(0, 0) = 1;
        return 0;
    }
    // Each vector is written only in the rows of its own block, so the rest of its column has to
    // be zero beforehand.
    call<core::xlaset<T>>("F", n, m, T(0), T(0), z.data, z.ld);

    const OneBased<const int64_t> last_row = spectrum.isplit;
    // One seed serves all blocks, and starting from fixed values makes repeated calls give the
    // same vectors. larnv requires the last entry to be odd.
    int64_t seed[4] = {1, 1, 1, 1};
    int64_t failures = 0;
    for (int64_t j = 0; j < m && spectrum.iblock[j] >= 1;) {
        const int64_t block = spectrum.iblock[j];
        // isplit holds the last row of each block counted from 1, which is also the end of a range
        // counted from 0. With isplit = {3, 5}, block 2 has the rows from 3 up to but not
        // including 5.
        const Slice rows{block == 1 ? 0 : last_row[block - 1], last_row[block]};
        InverseIteration<T> iteration(spectrum.d + rows.begin, spectrum.e + rows.begin,
                                      z.row_block(rows), n, work, iwork, seed);
        for (; j < m && spectrum.iblock[j] == block; ++j) {
            // A block of one row has the eigenvector 1 and skips the iteration, which therefore
            // sees at least two rows.
            if (rows.size() == 1) {
                z(rows.begin, j) = 1;
            } else if (!iteration.compute(j, spectrum.w[j])) {
                // Failed columns are listed from the front of ifail, counted from 1, and the
                // return value is their number.
                ifail[failures++] = j + 1;
            }
        }
    }
    return failures;
}

#define ZUL_INSTANTIATE(t, T) \
    template int64_t stein(const TridiagonalSpectrum<T>&, MatrixView<T>, T*, int64_t*, int64_t*);
ZUL_FOR_EACH_REAL(ZUL_INSTANTIATE)

}  // namespace zul::lapack
