// Loops, reductions, concurrency limits and slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace tkr::test {
namespace {

// Runs loops and reductions whose bodies check from inside where, when and how often they are
// called. pieces_of collects the pieces that one partitioning makes, under a lock because bodies
// run concurrently, then sorts them and checks that they join end to end without gaps, overlaps or
// empty pieces. Elsewhere a Meeting holds bodies until enough of them run at once, which shows
// that separate threads took them. Limits and nested regions are set up on the calling thread, so
// their effect ends with the enclosing scope.
template <class Partitioning>
std::vector<Range> pieces_of(Range range, Partitioning&& partitioning) {
    std::mutex mutex;
    std::vector<Range> pieces;
    const auto record = [&](Range piece) {
        const std::lock_guard guard(mutex);
        pieces.push_back(piece);
    };
    parallel_for(range, record, partitioning);
    std::ranges::sort(pieces, {}, &Range::begin);

    int64_t next = range.begin;
    for (const Range& piece : pieces) {
        EXPECT_EQ(piece.begin, next);
        EXPECT_FALSE(piece.empty());
        next = piece.end;
    }
    // For the inverted range 5..2 no piece may come: next stays 5, which is also the larger of 5
    // and 2.
    EXPECT_EQ(next, std::max(range.begin, range.end));
    return pieces;
}

TEST(Loop, PiecesCoverTheRangeOnce) {
    // The last range has 5 * grain + 1 indices, so Simple needs at least six pieces, with bounds
    // close to where int64_t overflows.
    const Range ranges[] = {{0, 0},
                            {5, 2},
                            {0, 1},
                            {0, 7},
                            {-50, 1001, 7},
                            {3, 40, 0},
                            {0, 10, 100},
                            {0, 10, INT64_MAX},
                            {1, INT64_MAX, INT64_MAX / 5}};
    // Shared by all limits and ranges, so each loop meets the history that a differently shaped
    // one left behind.
    AffinityPartitioner affinity;
    for (int threads : {1, 2, 3, 64}) {
        const ConcurrencyLimit limit(threads);
        for (const Range& range : ranges) {
            SCOPED_TRACE(::testing::Message() << range.begin << ".." << range.end);
            for (const Range& piece : pieces_of(range, Simple)) {
                // A grain of 0 counts as 1, so 3..40 with grain 0 must fall into single indices.
                EXPECT_LE(piece.size(), std::max<int64_t>(range.grain, 1));
            }
            EXPECT_LE(std::ssize(pieces_of(range, Static)), threads);
            const size_t auto_pieces = pieces_of(range, Auto).size();
            EXPECT_EQ(pieces_of(range, affinity).size(), auto_pieces);
            // A range no larger than its grain stays whole: 0..10 with grain 100 gives one piece.
            EXPECT_TRUE(range.size() > range.grain || auto_pieces <= 1);
        }
    }
}

TEST(Loop, CoarseIndicesGetAThreadEachWhetherWorkersSpinOrSleep) {
    for (int round = 0; round < 60; ++round) {
        const int count = 1 + round % default_thread_count();
        Meeting all(count);
        // A body returns only once count bodies have arrived, so a thread given two indices would
        // keep the others waiting until attend() gives up and returns false.
        parallel_for_each_index(count, [&](int64_t) { EXPECT_TRUE(all.attend()); });
        // The pause grows from 0 to 590 microseconds, so the next loop finds workers in different
        // states of rest.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 10));
    }
}

TEST(Loop, AffinityOffersEachPartToTheThreadThatHadIt) {
    const int count = std::min(default_thread_count(), 8);
    AffinityPartitioner affinity;
    // The reverse of the mapping that a loop without a history would choose.
    for (int i = 0; i < count; ++i) affinity.lane_slots[i] = uint16_t(count - i);
    for (int round = 0; round < 2; ++round) {
        Meeting all(count);
        const auto check = [&](Range piece) {
            // With count 4, lane_slots starts as 4, 3, 2, 1 and index 0 is expected on slot 3: an
            // entry is one more than its slot. The second round relies on what the first one left
            // there.
            EXPECT_EQ(current_slot(), count - 1 - piece.begin);
            // Holds each thread in its part until all parts have begun, so that no early finisher
            // takes a part meant for another.
            all.attend();
        };
        parallel_for(Range{0, count}, check, affinity);
    }
}

TEST(Loop, CancellationAndExceptionsStopIt) {
    constexpr int64_t endless = int64_t{1} << 60;
    std::atomic<int64_t> calls = 0;
    parallel_for_each_index(endless, [&](int64_t) {
        // The increment is atomic, so exactly one call sees 100 and cancels, however many run at
        // once.
        if (++calls != 100) return;
        cancel_region();
        EXPECT_TRUE(region_cancelled());
        EXPECT_EQ(sum_below(100), 4950) << "a nested region runs to its end";
    });

    const auto throwing = [](int64_t) { throw std::runtime_error("body"); };
    // The exception has to cross two regions: it ends the inner loop, leaves the outer body and
    // then ends the outer loop.
    const auto nested = [&](int64_t) { parallel_for_each_index(endless, throwing); };
    EXPECT_THROW(parallel_for_each_index(endless, nested), std::runtime_error);
    EXPECT_FALSE(region_cancelled());
}

TEST(Loop, HelpersRoundAsTheCallerDoes) {
    const int count = default_thread_count();
    // Being volatile, the operands are read at run time, so the sum is rounded in the thread's
    // current mode and not folded by the compiler.
    volatile double one = 1, tiny = 1e-30;
    // Ending with FE_TONEAREST checks that helpers also switch back, and restores the usual mode
    // for later tests.
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TONEAREST}) {
        std::fesetround(mode);
        Meeting all(count);
        parallel_for_each_index(count, [&](int64_t) {
            EXPECT_EQ(one + tiny > one, mode == FE_UPWARD);
            all.attend();
        });
    }
}

TEST(Reduce, JoinsInOrderAndCutsAlikeOnAnyNumberOfThreads) {
    const auto spell = [](Range range, std::string text) {
        for (int64_t i = range.begin; i < range.end; ++i) text += std::to_string(i) + ' ';
        return text;
    };
    // The bar records each join, so equal texts mean equal cuts as well as equal order.
    const auto mark_cut = [](const std::string& a, const std::string& b) { return a + '|' + b; };
    for (Range range : {Range{4, 4}, Range{0, 1}, Range{-3, 62, 0}, Range{7, 1000, 3}}) {
        std::string text = parallel_reduce(range, std::string(), spell, mark_cut);
        const ConcurrencyLimit alone(1);
        EXPECT_EQ(text, parallel_reduce(range, std::string(), spell, mark_cut));
        std::erase(text, '|');
        EXPECT_EQ(text, spell(range, ""));
    }
}

TEST(ConcurrencyLimit, BoundsNestedRegionsTogetherAndEndsWithItsScope) {
    for (int threads : {1, 2, 3}) {
        const ConcurrencyLimit limit(threads);
        std::atomic<int> running = 0;
        const auto leaf = [&] {
            EXPECT_LE(++running, threads);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            --running;
        };
        parallel_for_each_index(6, [&](int64_t) {
            // A wider limit inside a narrower one must not raise it: leaf still allows only the
            // outer number of threads.
            const ConcurrencyLimit wider(100);
            TaskGroup group;
            // The group's four tasks and the loop's eight calls compete for the same allowance, in
            // each of six outer bodies.
            for (int i = 0; i < 4; ++i) group.run(leaf);
            parallel_for_each_index(8, [&](int64_t) { leaf(); });
            group.wait();
        });

        const int count = std::min(threads, default_thread_count());
        Meeting all(count);
        parallel_for_each_index(count, [&](int64_t) { EXPECT_TRUE(all.attend()); });
    }
}

TEST(Nesting, AWaitingThreadNeverEntersItsScratchTwice) {
    PerSlot<bool> in_use(false);
    for (int round = 0; round < 30; ++round) {
        parallel_for_each_index(2 + round, [&](int64_t) {
            EXPECT_LT(current_slot(), max_slots());
            // The flag is still set while this thread waits for the inner loop. If it picked up
            // another outer index meanwhile, the exchange would return true.
            EXPECT_FALSE(std::exchange(in_use.local(), true));
            parallel_for_each_index(8, [](int64_t) { std::this_thread::yield(); });
            in_use.local() = false;
        });
    }
}

TEST(Nesting, AWaitingThreadHelpsTheRegionsNestedInItsOwn) {
    const int count = default_thread_count();
    Meeting outer(count), inner(count);
    parallel_for_each_index(count, [&](int64_t i) {
        // Gives every index its own thread; then all but the last one run out of work in the outer
        // region.
        outer.attend();
        if (i != count - 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // The others fall asleep.
        parallel_for_each_index(count, [&](int64_t) { EXPECT_TRUE(inner.attend()); });
    });
}

}  // namespace
}  // namespace tkr::test
