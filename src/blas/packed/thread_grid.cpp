// The thread grid of the packed products: parts of k, then of m and n, then balanced blocks.
#include "blas/packed/thread_grid.h"

namespace zul::blas {
namespace {

constexpr int64_t primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29};
/// A part of this many rows or columns is comfortable; one of a granule is the least.
constexpr int64_t tile = 64;
constexpr int64_t n_granule = 32;

int64_t at_least_one(int64_t x) { return std::max<int64_t>(x, 1); }

/// k is split only when C is too small to keep the threads busy, and by a divisor of their number.
int64_t k_parts(BlockSizes sizes, int64_t threads, int64_t longest_k) {
    int64_t parts = 1;
    if (sizes.m / tile + sizes.n / tile >= threads || sizes.k <= longest_k) return parts;
    for (int64_t d = 2; d <= threads; ++d) {
        if (threads % d == 0) parts = d;
        if (sizes.k / d <= longest_k || parts >= 4) break;
    }
    return parts;
}

struct Parts {
    int64_t m = 1, n = 1;
    int64_t count() const { return m * n; }
};

/// Cuts an m by n result among threads.
struct ResultCut {
    int64_t m, n, m_granule;

    enum class Split { m, n, neither };

    /// Which way to cut next, when the cut would leave parts of mq rows or of nq columns.
    Split by_granules(int64_t mq, int64_t nq) const {
        if (mq < m_granule) return nq < n_granule ? Split::neither : Split::n;
        return nq < n_granule || nq / n_granule > mq / m_granule ? Split::m : Split::n;
    }
    Split by_tiles(int64_t mq, int64_t nq) const {
        if (mq < tile && nq < tile) return by_granules(mq, nq);
        return mq > nq ? Split::m : Split::n;
    }

    /// Gives each prime factor of the thread count to m or to n.
    Parts search(int64_t threads) const {
        const int64_t m_tiles = at_least_one(m / tile);
        const int64_t n_tiles = at_least_one(n / tile);
        if (m_tiles == 1 && n_tiles >= threads) return {1, threads};
        if (n_tiles == 1 && m_tiles >= threads) return {threads, 1};

        Parts parts;
        int64_t tiles = m_tiles * n_tiles;
        int64_t rest = threads;
        for (const int64_t p : primes) {
            for (; rest % p == 0; rest /= p) {
                const int64_t mq = m / parts.m / p;
                const int64_t nq = n / parts.n / p;
                Split split = Split::neither;
                if (tiles < threads) {
                    tiles *= p;
                    split = by_granules(mq, nq);
                }
                if (split == Split::neither) split = by_tiles(mq, nq);
                if (split == Split::neither) return parts;
                (split == Split::m ? parts.m : parts.n) *= p;
            }
        }
        return parts;
    }

    Parts among(int64_t threads) const {
        const int64_t m_granules = at_least_one(m / m_granule);
        const int64_t n_granules = at_least_one(n / n_granule);
        if (m_granules == 1) return {1, std::min(ceil_div(n, n_granule), threads)};
        if (n_granules == 1) return {std::min(ceil_div(m, m_granule), threads), 1};

        // A count that factors badly leaves threads idle; a somewhat smaller one may do better.
        Parts parts = search(threads);
        for (int64_t fewer = threads; parts.count() < 0.95 * threads &&
                                      parts.count() < m_granules * n_granules &&
                                      fewer > threads / 2;) {
            parts = search(--fewer);
        }
        return parts;
    }
};

/// One dimension, cut into parts of equal blocks.
struct Axis {
    int64_t size, unit, parts, block;
    int64_t span = 0;

    /// Shrinks the block until a whole number of them fills a part, and drops parts left empty.
    void balance() {
        const int64_t share = ceil_div(size, parts);
        const int64_t count = ceil_div(share, block);
        block = round_up(ceil_div(share, count), unit);
        span = count * block;
        parts = std::min(parts, ceil_div(size, span));
    }
};

}  // namespace

PackedGrid set_thread_opts_avx2(GridRequest request, const mapping_area& units) {
    const BlockSizes sizes{at_least_one(request.sizes.m), at_least_one(request.sizes.n),
                           at_least_one(request.sizes.k)};
    const int64_t threads = at_least_one(request.threads);
    const int64_t m_granule =
        Level(request.processor_code) == Level::avx512 ? 32 : at_least_one(units.m_granule);

    const int64_t depth_parts = k_parts(sizes, threads, request.narrow ? 3072 : 256);
    const Parts first = ResultCut{sizes.m, sizes.n, m_granule}.among(threads / depth_parts);

    const BlockSizes& preferred = request.preferred_blocks;
    Axis m{sizes.m, at_least_one(units.m_unit), first.m, preferred.m};
    Axis n{sizes.n, at_least_one(units.n_unit), first.n, preferred.n};
    Axis k{sizes.k, std::max<int64_t>(units.k_unroll, 4), depth_parts, preferred.k};
    for (Axis* axis : {&m, &n, &k}) axis->balance();

    const auto use_freed_threads = [&](Axis& axis, const Axis& other, int64_t other_at_first) {
        if (other.parts == other_at_first || (axis.parts + 1) * other.parts * k.parts > threads)
            return;
        ++axis.parts;
        axis.balance();
    };
    if (request.narrow) {
        use_freed_threads(m, n, first.n);
        use_freed_threads(n, m, first.m);
    }
    return {{m.parts, n.parts, k.parts}, {m.block, n.block, k.block}, {m.span, n.span, k.span}};
}

}  // namespace zul::blas
