// Teams, with the spin barrier that they exist for.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/testing/tkr.h"
#include "support.h"
#include "support/spin_wait.h"

namespace tkr::test {
namespace {

/// Each round, every member writes its cell and then reads its neighbour's.
void pass_values_round(int64_t size, int rounds) {
    zul::zul_barrier_t barrier;
    std::vector<int> cells(size);
    EXPECT_TRUE(team(size, [&](int64_t i) {
        for (int round = 1; round <= rounds; ++round) {
            cells[i] = round;
            // The first wait lets nobody read before all have written. The second keeps a
            // neighbour from writing round 2 while this member still expects 1.
            barrier.wait(size);
            EXPECT_EQ(cells[(i + 1) % size], round);
            barrier.wait(size);
        }
    }));
}

TEST(Team, MembersRunTogetherWhateverTheCoresLimitsAndNesting) {
    for (int size : {0, 1, 2, 32}) pass_values_round(size, 10);
    parallel_for_each_index(6, [](int64_t) { pass_values_round(5, 3); });
    // A team ignores the limit: with fewer than all members running, the barrier would never open.
    const ConcurrencyLimit alone(1);
    EXPECT_TRUE(team(3, [](int64_t) { pass_values_round(4, 3); }));
}

TEST(Team, MembersHaveDistinctSlotsAndTheirThreadsAreReused) {
    // Well above the default, so the first team needs threads that loops do not.
    const int size = default_thread_count() + 40;
    PerSlot<int> visits;
    const auto visit = [&](int64_t) {
        EXPECT_LT(current_slot(), max_slots());
        ++visits.local();
    };
    ASSERT_TRUE(team(size, visit));
    int slots = 0;
    // A slot shared by two members would count 2 and be left out, so the sum would fall short of
    // size.
    visits.for_each([&](int count) { slots += count == 1; });
    EXPECT_EQ(slots, size);

    const int threads = max_slots();
    for (int round = 0; round < 10; ++round) ASSERT_TRUE(team(size, visit));
    // An unchanged bound after ten more teams shows that no round added threads.
    EXPECT_EQ(max_slots(), threads);
}

TEST(Team, RunsNothingWhenThreadsAreShort) {
    pass_values_round(4, 1);
    testing::refuse_new_threads(true);
    // One member more than there are slots cannot be had without new threads, so the team must
    // refuse before any member runs.
    EXPECT_FALSE(team(max_slots() + 1, [](int64_t) { ADD_FAILURE(); }));
    pass_values_round(4, 1);  // The threads it had reserved are free again.
    testing::refuse_new_threads(false);
    EXPECT_FALSE(team(INT64_MAX, [](int64_t) { ADD_FAILURE(); }));
}

TEST(Team, AnExceptionReachesTheCallerAfterEveryMemberHasRun) {
    std::atomic<int> finished = 0;
    const auto body = [&](int64_t i) {
        if (i == 3) throw std::runtime_error("member");
        // Adds 1 for each member that sees the cancellation caused by the exception. All five
        // others must run and finish before team() throws, hence the 5 below.
        finished += eventually(region_cancelled);
    };
    EXPECT_THROW((void)team(6, body), std::runtime_error);
    EXPECT_EQ(finished, 5);
}

}  // namespace
}  // namespace tkr::test
