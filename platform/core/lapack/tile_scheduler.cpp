// zul_lapack_dag1st_*: hands out the steps of a factorization by the tiles of a triangle. Every
// group is one tile.
#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/schedulers.h"
#include "support/export.h"

namespace zul::platform {
namespace {

/// Lies at the start of the caller's words, and is followed by the tiles and the heap of ready
/// steps, which holds at most one step a tile.
class TileScheduler {
public:
    struct Step {
        int32_t i, j, k;
    };

    static int64_t words(int64_t order) {
        return (sizeof(TileScheduler) + triangle(order) * (sizeof(Tile) + sizeof(Step))) / 8 + 1;
    }

    TileScheduler(int64_t order, int64_t threads) : order_(order), threads_(threads) {
        std::uninitialized_value_construct_n(tiles(), triangle(order));
        tile(1, 1).taken = true;
    }

    /// With `sparing`, no more steps are out than there are threads, so that the others stay here
    /// in their order of urgency. None is lost: whoever holds a step asks again after its commit.
    Step take(bool sparing) {
        const std::lock_guard guard(lock_);
        if (ready_ == 0) return {0, 0, 0};
        if (sparing && handed_out_ >= threads_) return {0, 0, -1};
        ++handed_out_;
        std::pop_heap(heap(), heap() + ready_, less_urgent);
        return heap()[--ready_];
    }

    void commit(int32_t i, int32_t j, int32_t next_k) {
        const std::lock_guard guard(lock_);
        --handed_out_;
        tile(i, j) = {next_k, false};
        if (!is_final(i, j)) return offer(i, j);
        // A final tile is read by the steps of row j, and of column j below it.
        for (int32_t row = i + 1; row < j; ++row) offer(row, j);
        for (int32_t column = j; column <= order_; ++column) offer(j, column);
    }

private:
    struct Tile {
        int32_t next_k = 1;
        bool taken = false;  ///< Its next step is in the heap or with a thread.
    };

    static int64_t triangle(int64_t order) { return order * (order + 1) / 2; }

    /// The longest path from a step to the end falls by about one with each of i, j and k.
    static bool less_urgent(const Step& a, const Step& b) {
        return a.i + a.j + a.k > b.i + b.j + b.k;
    }

    Tile* tiles() { return reinterpret_cast<Tile*>(this + 1); }
    Step* heap() { return reinterpret_cast<Step*>(tiles() + triangle(order_)); }
    Tile& tile(int32_t i, int32_t j) { return tiles()[triangle(j - 1) + i - 1]; }
    bool is_final(int32_t i, int32_t j) { return tile(i, j).next_k > i; }

    /// Queues the tile's next step if all that it reads is final.
    void offer(int32_t i, int32_t j) {
        if (tile(i, j).taken || is_final(i, j)) return;
        const int32_t k = tile(i, j).next_k;
        const bool ready = k < i ? is_final(k, i) && is_final(k, j) : i == j || is_final(i, i);
        if (!ready) return;
        tile(i, j).taken = true;
        heap()[ready_++] = {i, j, k};
        std::push_heap(heap(), heap() + ready_, less_urgent);
    }

    std::mutex lock_;
    const int64_t order_, threads_;
    int64_t ready_ = 0;
    int64_t handed_out_ = 1;
};

void take(bool sparing, int64_t* i, int64_t* j, int64_t* k, int64_t* count, int64_t* data) {
    const TileScheduler::Step step = reinterpret_cast<TileScheduler*>(data)->take(sparing);
    *i = step.i;
    *j = step.j;
    *k = step.k;
    *count = 1;
}

}  // namespace

ZUL_EXPORT int64_t zul_lapack_dag1st_dagdatasize(const int64_t* tiles) {
    return TileScheduler::words(*tiles);
}

ZUL_EXPORT void zul_lapack_dag1st_init(const int64_t* tiles, const int64_t* threads,
                                       int64_t* data) {
    new (data) TileScheduler(*tiles, *threads);
}

ZUL_EXPORT int64_t zul_lapack_dag1st_maxtiles(const int64_t*) { return 1; }
ZUL_EXPORT void zul_lapack_dag1st_maxtilesreduce(int64_t*) {}

ZUL_EXPORT void zul_lapack_dag1st_gettiles(int64_t* i, int64_t* j, int64_t* k, int64_t* count,
                                           int64_t* data) {
    take(false, i, j, k, count, data);
}

ZUL_EXPORT void zul_lapack_dag1st_gettiles_neighbour(int64_t* i, int64_t* j, int64_t* k,
                                                     int64_t* count, int64_t* data) {
    take(true, i, j, k, count, data);
}

ZUL_EXPORT void zul_lapack_dag1st_committiles(const int64_t* i, const int64_t* j,
                                              const int64_t* next_k, const int64_t*,
                                              int64_t* data) {
    reinterpret_cast<TileScheduler*>(data)->commit(*i, *j, *next_k);
}

}  // namespace zul::platform
