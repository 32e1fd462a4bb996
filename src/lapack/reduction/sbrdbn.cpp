// Reducing a Hermitian band matrix to tridiagonal form. Sweep j annihilates column j and chases the
// bulge that this makes down the band, one reflector a step. A sweep keeps two steps behind the one
// before it, so many sweeps run at once.
#include <atomic>

#include "blas/sequential.h"
#include "frame/threads.h"
#include "lapack/reduction/reduction.h"
#include "lapack/workspace.h"
#include "support/spin_wait.h"

namespace zul::lapack {
namespace {

namespace seq = blas::seq;

constexpr int64_t no_memory = -100;
constexpr int64_t cache_line = 64;
constexpr int64_t page = 4096;

/// The band as a matrix: with one less for a leading dimension, its rectangles are plain blocks.
template <Value T>
MatrixView<T> as_matrix(const BulgingBand<T>& band) {
    const int64_t diagonal_row =
        band.uplo == Uplo::upper ? std::max<int64_t>(2 * band.kd - 1, 0) : 0;
    return {band.ab + diagonal_row, band.n, band.n, band.ldab - 1};
}

/// One step of one sweep, both counted from 0.
struct Update {
    int64_t sweep, block;
};

/// Hands out pieces of the caller's work array, and allocates those that do not fit.
class Carver {
public:
    Carver(void* space, std::size_t bytes) : space_(space), left_(bytes) {}

    template <class E>
    E* take(int64_t bytes, int alignment) {
        if (void* piece = std::align(alignment, bytes, space_, left_)) {
            space_ = static_cast<char*>(piece) + bytes;
            left_ -= bytes;
            return static_cast<E*>(piece);
        }
        own_[allocated_] = Buffer<char>(bytes, alignment);
        return reinterpret_cast<E*>(own_[allocated_++].data());
    }

private:
    void* space_;
    std::size_t left_;
    Buffer<char> own_[3];
    int allocated_ = 0;
};

template <Value T>
class BandReduction {
public:
    BandReduction(const BulgingBand<T>& band, real_t<T>* d, real_t<T>* e)
        : a_(as_matrix(band)),
          upper_(band.uplo == Uplo::upper),
          n_(band.n),
          kd_(band.kd),
          d_(d),
          e_(e) {}

    int64_t work_size() const {
        return (counters_bytes() + locks_bytes() + slots_ * workspace_stride() + page +
                2 * cache_line) /
                   int64_t{sizeof(T)} +
               1;
    }

    /// False, with nothing changed, when memory is refused.
    bool run(Carver space) {
        counters_ = space.take<std::uint8_t>(counters_bytes(), cache_line);
        locks_ = space.take<std::uint32_t>(locks_bytes(), cache_line);
        workspace_ = space.take<char>(slots_ * workspace_stride(), page);
        if (!counters_ || !locks_ || !workspace_) return false;
        std::fill_n(locks_, slots_, 0);
        set_counters();
        clear_bulge_space();

        if (sweeps_ > 0) {
            const tkr::ConcurrencyLimit limit(slots_);
            tkr::TaskGroup group;
            feed(group, {0, 0});
            group.wait();
        }
        copy_diagonals(sweeps_);
        return true;
    }

    /// Takes d and e from the band, from column `first` on.
    void copy_diagonals(int64_t first) const {
        for (int64_t j = first; j < n_; ++j) {
            d_[j] = std::real(a_(j, j));
            if (j == n_ - 1) break;
            const T beside = kd_ == 0 ? T(0) : upper_ ? a_(j, j + 1) : a_(j + 1, j);
            e_[j] = Real<T> ? std::real(beside) : std::abs(beside);
        }
    }

private:
    int64_t blocks(int64_t sweep) const { return (n_ - sweep - 2) / kd_ + 1; }
    int64_t counters_bytes() const { return round_up(sweeps_ * blocks(0), cache_line); }
    int64_t locks_bytes() const { return round_up(4 * slots_, cache_line); }
    int64_t workspace_stride() const { return round_up(kd_ * sizeof(T), page); }
    std::uint8_t& counter(Update u) const { return counters_[u.sweep * blocks(0) + u.block]; }

    /// A step waits for the one before it and for step block + 2 of the sweep before, if they
    /// exist.
    void set_counters() const {
        for (int64_t sweep = 0; sweep < sweeps_; ++sweep) {
            for (int64_t block = 0; block < blocks(sweep); ++block) {
                counter({sweep, block}) =
                    1 + (sweep > 0 && block > 0 && block + 2 < blocks(sweep - 1));
            }
        }
    }

    void clear_bulge_space() const {
        for (int64_t j = 0; j < n_; ++j) {
            const Slice rows = upper_ ? Slice{std::max<int64_t>(j - 2 * kd_ + 1, 0), j - kd_}
                                      : Slice{j + kd_ + 1, std::min(j + 2 * kd_, n_)};
            if (!rows.empty()) std::fill_n(&a_(rows.begin, j), rows.size(), T(0));
        }
    }

    bool release(Update u) const {
        return std::atomic_ref(counter(u)).fetch_sub(1, std::memory_order_acq_rel) == 1;
    }

    void feed(tkr::TaskGroup& group, Update u) {
        group.run([this, &group, u] { work_from(group, u); });
    }

    /// Runs a step, and goes on with one of the steps that it releases.
    void work_from(tkr::TaskGroup& group, Update u) {
        for (;;) {
            update(u);
            const bool last = u.block + 1 == blocks(u.sweep);
            const Update behind{u.sweep + 1, std::max<int64_t>(u.block - 2, 0)};
            const Update ahead{u.sweep, u.block + 1};
            const bool behind_ready =
                behind.sweep < sweeps_ && (u.block >= 2 || last) && release(behind);
            const bool ahead_ready = !last && release(ahead);
            if (!behind_ready && !ahead_ready) return;
            if (behind_ready && ahead_ready) feed(group, behind);
            u = ahead_ready ? ahead : behind;
        }
    }

    /// Runs the step with the work vector of a free slot. No more threads run than there are slots.
    void update(Update u) const {
        int64_t slot = tkr::current_slot() % slots_;
        for (SpinWait wait; std::atomic_ref(locks_[slot]).exchange(1, std::memory_order_acquire);
             wait.pause()) {
            slot = (slot + 1) % slots_;
        }
        chase(u, reinterpret_cast<T*>(workspace_ + slot * workspace_stride()));
        std::atomic_ref(locks_[slot]).store(0, std::memory_order_release);
    }

    /// A = H^H A H, where H annihilates all but the first of the rows `own` in column `source`.
    void chase(Update u, T* w) const {
        const int64_t first = u.sweep + u.block * kd_ + 1;
        const Slice own{first, std::min(first + kd_, n_)};
        const int64_t source = u.block == 0 ? u.sweep : first - kd_;
        const Slice between{source + 1, first};
        const Slice next{own.end, std::min(own.end + kd_, n_)};

        const VectorView<T> v = (upper_ ? a_.row(source) : a_.col(source)).slice(own);
        for (int64_t i = 0; Complex<T> && upper_ && i < v.size; ++i) v[i] = conjugate(v[i]);
        T tau = 0;
        call<core::larfg<T>>(v.size, v.data, v.size > 1 ? &v[1] : v.data, v.inc, &tau);
        const real_t<T> beta = std::real(std::exchange(v[0], T(1)));

        // The upper triangle holds the adjoint of each block beside the diagonal.
        const auto reflect = [&](Slice other, bool from_left) {
            if (other.empty()) return;
            const VectorView<T> y{w, other.size()};
            if (from_left) {
                seq::gemv<T>(Op::conj_trans, 1, a_.block(own, other), v, 0, y);
                seq::gerc<T>(-conjugate(tau), v, y, a_.block(own, other));
            } else {
                seq::gemv<T>(Op::none, 1, a_.block(other, own), v, 0, y);
                seq::gerc<T>(-tau, y, v, a_.block(other, own));
            }
        };
        reflect(between, !upper_);
        reflect_diagonal(a_.block(own, own), v, tau, {w, v.size});
        reflect(next, upper_);

        if (u.block == 0) {
            d_[source] = std::real(a_(source, source));
            e_[source] = beta;
        } else {
            for (int64_t i = 0; i < v.size; ++i) v[i] = i == 0 ? beta : 0;
        }
    }

    void reflect_diagonal(MatrixView<T> block, VectorView<T> v, T tau, VectorView<T> y) const {
        const Uplo uplo = upper_ ? Uplo::upper : Uplo::lower;
        seq::hemv<T>(uplo, 1, block, v, 0, y);
        seq::axpy<T>(-conjugate(tau) * real_t<T>(0.5) * seq::dotc<T>(v, y), v, y);
        seq::her2<T>(uplo, -conjugate(tau), v, y, block);
    }

    const MatrixView<T> a_;
    const bool upper_;
    const int64_t n_, kd_;
    real_t<T>* const d_;
    real_t<T>* const e_;
    /// One more in the complex types, which makes the last off-diagonal element real.
    const int64_t sweeps_ = std::max<int64_t>(n_ - (Real<T> ? 2 : 1), 0);
    const int64_t slots_ = frame::max_threads();
    std::uint8_t* counters_ = nullptr;
    std::uint32_t* locks_ = nullptr;
    char* workspace_ = nullptr;
};

}  // namespace

template <Value T>
int64_t sbrdbn(const BulgingBand<T>& band, real_t<T>* d, real_t<T>* e, T* work, int64_t lwork) {
    BandReduction<T> reduction(band, d, e);
    work[0] = stored_size<T>(band.kd == 0 ? 1 : reduction.work_size());
    if (lwork == size_query || band.n == 0) return 0;
    if (band.kd > 1)
        return reduction.run(Carver(work + 1, (lwork - 1) * sizeof(T))) ? 0 : no_memory;
    reduction.copy_diagonals(0);
    return 0;
}

#define ZUL_INSTANTIATE(t, T) \
    template int64_t sbrdbn(const BulgingBand<T>&, real_t<T>*, real_t<T>*, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
