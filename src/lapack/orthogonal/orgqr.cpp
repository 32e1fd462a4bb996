// Forming the Q of a QR factorization, from the last block of reflectors to the first.
#include "frame/threads.h"
#include "lapack/orthogonal/orthogonal.h"
#include "lapack/workspace.h"
#include "platform/lapack_orthogonal.h"
#include "platform/tkr.h"

namespace zul::lapack {
namespace {

// Overwrites the reflectors in A with the leading a.cols columns of Q. orgqr picks the path: the
// sequential kernel for one thread or too little work, unblocked for small cases or where blocks
// would not pay, and blocked otherwise. blocked forms the trailing columns first, then computes
// the blocks' triangular factors in parallel, and last applies the blocks from right to left, each
// one growing the finished corner of Q up and to the left.
constexpr int64_t largest_unblocked = 50;

template <Value T>
int64_t sequential(MatrixView<T> a, int64_t k, const T* tau, T* work, int64_t lwork) {
    int64_t info = 0;
    call<core::xorgqr<T>>(a.rows, a.cols, k, a.data, a.ld, tau, work, lwork, &info);
    return info;
}

/// Forms the columns from `first` on, reflector by reflector.
template <Value T>
void unblocked(MatrixView<T> a, int64_t first, int64_t k, const T* tau, T* work) {
    if (first == a.cols) return;
    int64_t info = 0;
    call<core::org2r<T>>(a.rows - first, a.cols - first, k - first, &a(first, first), a.ld,
                         tau + first, work, &info);
    // These columns of Q start as unit columns, so above row `first` they are zero until the
    // earlier blocks are applied.
    clear_block(a.block({0, first}, {first, a.cols}));
}

/// Moves column j's reflector into `copy`, and leaves the unit column in its place.
template <Value T>
void copy_reflector(MatrixView<T> a, int64_t j, int64_t first_row, T* copy) {
    // Rows keep their index in the copy, so &vectors(i, 0) later lines up with a(i, i).
    std::copy(&a(first_row, j), &a(0, j) + a.rows, copy + first_row);
    std::fill_n(&a(0, j), a.rows, T(0));
    a(j, j) = 1;
}

/// The blocks cover all reflectors but about the last `crossover`.
template <Value T>
void blocked(MatrixView<T> a, int64_t k, const T* tau, int64_t nb, int64_t crossover,
             T* workspace) {
    // The three areas take nb * k, nb * a.cols and nb * a.rows elements, which is why orgqr counts
    // a.rows + a.cols + k for each column of a block.
    const MatrixView<T> factors{workspace, nb, k, nb};
    const MatrixView<T> scratch{workspace + nb * k, a.cols, nb, a.cols};
    const MatrixView<T> vectors{workspace + nb * (k + a.cols), a.rows, nb, a.rows};

    // A last block with nothing to its right gains nothing from its triangular factor.
    int64_t blocks = ceil_div(k - crossover, nb);
    // For k = a.cols = 100, nb = 32 and no crossover, 4 blocks become 3, and columns 96 to 99 are
    // formed unblocked.
    if (block_of(k, nb, blocks - 1).end == a.cols) --blocks;
    unblocked(a, std::min(k, blocks * nb), k, tau, scratch.data);

    tkr::AffinityPartitioner affinity;
    // The factors can be made side by side, as each needs only its own block's reflectors, which
    // stay in A until that block's turn below.
    for_each_with_affinity(blocks, affinity, [&](int64_t b) {
        // The blocks already occupy the threads, so each call runs on one.
        const frame::ThreadOverride sequential(1);
        const int64_t i = b * nb;
        call<core::larft<T>>("Forward", "Columnwise", a.rows - i, std::min(nb, k - i), &a(i, i),
                             a.ld, tau + i, &factors(0, i), nb);
    });

    for (int64_t b = blocks - 1; b >= 0; --b) {
        const Slice block = block_of(k, nb, b);
        const int64_t i = block.begin;
        for_each_with_affinity(block.size(), affinity,
                               [&](int64_t j) { copy_reflector(a, i + j, i, &vectors(0, j)); });
        // A(i:, i:) = (I - V T V^H) A(i:, i:), which runs on all threads
        call<core::larfb<T>>("Left", "No transpose", "Forward", "Columnwise", a.rows - i,
                             a.cols - i, block.size(), &vectors(i, 0), vectors.ld, &factors(0, i),
                             nb, &a(i, i), a.ld, scratch.data, scratch.ld);
    }
}

}  // namespace

template <Value T>
int64_t orgqr(MatrixView<T> a, int64_t k, const T* tau, T* work, int64_t lwork) {
    if (frame::max_threads() == 1) return sequential(a, k, tau, work, lwork);
    if (a.cols == 0) {
        work[0] = 1;
        return 0;
    }
    if (a.rows <= largest_unblocked) {
        lwork == size_query ? store_real_size(work, a.cols) : unblocked(a, 0, k, tau, work);
        return 0;
    }

    const auto ask = [&](Tuning what, int64_t fourth = -1) {
        return tuning<T>(what, Real<T> ? "ORGQR" : "UNGQR", " ", a.rows, a.cols, k, fourth);
    };
    const int64_t per_column = a.rows + a.cols + k;
    int64_t nb = std::max<int64_t>(ask(Tuning::block_size, -2), 1);
    const int64_t best_size = per_column * nb;
    if (lwork != size_query) {
        const Workspace<T> workspace(work, lwork, best_size);
        if (!workspace && lwork < per_column) return sequential(a, k, tau, work, lwork);

        int64_t least_nb = 2;
        const bool several_blocks = 1 < nb && nb < k;
        const int64_t crossover = several_blocks ? std::max<int64_t>(0, ask(Tuning::crossover)) : 0;
        if (!workspace && several_blocks && crossover < k) {
            // Shrinks the block to fit the caller's work: 1000 rows, 100 columns and 100
            // reflectors make 1200 per column, so an lwork of 30000 gives 25.
            nb = lwork / per_column;
            least_nb = std::max<int64_t>(2, ask(Tuning::least_block_size));
        }
        T* const space = workspace ? workspace.data() : work;
        if (least_nb <= nb && nb < k && crossover < k) {
            blocked(a, k, tau, nb, crossover, space);
        } else {
            unblocked(a, 0, k, tau, space);
        }
    }
    // The best size is reported even when a smaller block was used.
    store_real_size(work, best_size);
    return 0;
}

#define ZUL_INSTANTIATE(t, T) template int64_t orgqr(MatrixView<T>, int64_t, const T*, T*, int64_t);
ZUL_FOR_EACH_VALUE(ZUL_INSTANTIATE)

}  // namespace zul::lapack
