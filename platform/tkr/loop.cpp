// Parallel loops. The pieces are dealt out in consecutive runs, one *lane* a thread; a thread that
// has emptied its own lane steals from the others.
#include <algorithm>

#include "pool.h"
#include "region.h"
#include "support/split.h"

namespace tkr::detail {
namespace {

/// Enough for stealing to level an uneven load, and few enough to cost nothing.
constexpr int64_t auto_pieces_per_thread = 8;

/// The numbered pieces of a range.
class Pieces {
public:
    // Needs a range that is not empty and a grain of at least 1. count_ must stay declared before
    // even_, which is built from it.
    Pieces(const Range& range, Partitioner partitioner, int threads)
        : range_(range),
          block_(partitioner == Simple ? range.grain : 0),
          count_(count_for(range, partitioner, threads)),
          even_(range.size(), count_) {}

    int64_t count() const { return count_; }

    int64_t start(int64_t piece) const {
        // Fixed blocks can overshoot the range: 100 items in blocks of 8 make 13 pieces, and the
        // last ends at 100, not 104.
        if (piece == count_) return range_.end;
        return range_.begin + (block_ ? piece * block_ : even_.start(piece));
    }

private:
    static int64_t count_for(const Range& range, Partitioner partitioner, int threads) {
        const int64_t blocks = (range.size() - 1) / range.grain + 1;
        if (partitioner == Simple) return blocks;
        const bool stealable = partitioner == Auto && threads > 1;
        // With 1000 items, grain 8 and 4 threads there are 125 blocks, so Auto makes 32 pieces and
        // the other even partitioners 4.
        return std::min(blocks, threads * (stealable ? auto_pieces_per_thread : 1));
    }

    Range range_;
    int64_t block_;
    int64_t count_;
    zul::EvenCut even_;
};

class Loop final : public Region {
public:
    Loop(const Pieces& pieces, int threads, uint16_t* lane_slots, Callback<int64_t, int64_t> body)
        : Region(threads - 1),
          pieces_(pieces),
          body_(body),
          lane_slots_(lane_slots),
          threads_(threads),
          lane_count_(std::min(threads, max_lanes)) {
        // Each piece belongs to exactly one lane; 32 pieces on 4 lanes give 0 to 7, 8 to 15 and so
        // on.
        const zul::EvenCut deal(pieces.count(), lane_count_);
        for (int i = 0; i < lane_count_; ++i) lanes_[i] = {deal.start(i), deal.start(i + 1), 0};
    }

    void run() {
        int wanted = threads_ - 1;
        // Threads that started a lane in the previous run are asked first. An entry of 0 means
        // none, and becomes slot -1, which invite turns down.
        for (int i = 0; lane_slots_ && i < lane_count_ && wanted > 0; ++i) {
            if (pool::invite(*this, lane_slots_[i] - 1)) --wanted;
        }
        if (wanted > 0) recruit(wanted);
        join();
        // Read after join(), when the lanes are settled, and before rethrow(), so that the slots
        // are recorded even if a piece has thrown.
        for (int i = 0; lane_slots_ && i < lane_count_; ++i) lane_slots_[i] = lanes_[i].starter;
        rethrow();
    }

private:
    // Plain fields behind atomic_ref, so that the lanes not in use are never touched.
    struct alignas(64) Lane {
        mutable int64_t next;
        int64_t end;
        uint16_t starter;  // Slot + 1 of a thread whose first piece came from here.

        bool is_empty() const {
            return std::atomic_ref(next).load(std::memory_order_relaxed) >= end;
        }
        // Can hand out numbers past the end when threads race for the last piece, so the caller
        // must compare the result with end.
        int64_t take() { return std::atomic_ref(next).fetch_add(1, std::memory_order_relaxed); }
    };

    int home_lane(int slot) const {
        for (int i = 0; lane_slots_ && i < lane_count_; ++i) {
            if (lane_slots_[i] == slot + 1) return i;
        }
        // Counts lanes from the owner, who gets lane 0. The second remainder is for slots below
        // the owner's: slot 3 with owner 5 and 4 lanes gives -2, then 2.
        return ((slot - owner_slot()) % lane_count_ + lane_count_) % lane_count_;
    }

    void work(int) noexcept override {
        const int slot = context.slot;
        bool note_start = lane_slots_ != nullptr;
        int index = home_lane(slot);
        // One round is enough, because next only grows and an emptied lane never fills again.
        for (int visited = 0; visited < lane_count_; ++visited) {
            Lane& lane = lanes_[index];
            while (!lane.is_empty() && !cancelled()) {
                const int64_t piece = lane.take();
                if (piece >= lane.end) break;
                // Only the thread's first piece marks a lane, even if that piece was stolen from
                // another thread's lane.
                if (std::exchange(note_start, false)) {
                    std::atomic_ref(lane.starter).store(slot + 1, std::memory_order_relaxed);
                }
                // work is noexcept, so an exception that left it would end the program; the body
                // therefore runs inside guarded.
                guarded([&] { body_(pieces_.start(piece), pieces_.start(piece + 1)); });
            }
            if (++index == lane_count_) index = 0;
        }
    }

    bool has_work() const noexcept override {
        return !cancelled() && !std::all_of(lanes_, lanes_ + lane_count_,
                                            [](const Lane& lane) { return lane.is_empty(); });
    }

    alignas(64) const Pieces pieces_;
    const Callback<int64_t, int64_t> body_;
    uint16_t* const lane_slots_;
    const int threads_;
    const int lane_count_;
    Lane lanes_[max_lanes];
};

}  // namespace

void run_loop(const Range& range, Partitioner partitioner, uint16_t* lane_slots,
              Callback<int64_t, int64_t> body) {
    // An empty range must stop here: with grain 8, count_for would compute (0 - 1) / 8 + 1 and
    // report one piece.
    if (range.empty()) return;
    const int available = Region::available_threads();
    // The grain is raised to 1 because count_for divides by it.
    const Pieces pieces({range.begin, range.end, std::max<int64_t>(range.grain, 1)}, partitioner,
                        available);
    // A thread beyond the number of pieces would have nothing to take.
    Loop(pieces, int(std::min<int64_t>(available, pieces.count())), lane_slots, body).run();
}

}  // namespace tkr::detail
