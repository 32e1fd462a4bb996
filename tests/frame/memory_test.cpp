// The core's allocator, and the seams that the other areas' failure tests rest on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/services.h"
#include "platform/testing.h"

namespace zul::testing {
namespace {

// Exercises the aligned allocator: alignment, zeroing, oversized requests, reallocation, injected
// refusals and the counters of live blocks and bytes. Counters and refusals are state that
// outlasts a test, so the tests compare with values read at their start and lift a general refusal
// before they end.
bool is_aligned(const void* block, int alignment) {
    return reinterpret_cast<uintptr_t>(block) % static_cast<uintptr_t>(alignment) == 0;
}

TEST(Memory, BlocksAreAlignedAndCallocZeroesThem) {
    for (const int alignment : {1, 16, 64, 128, 2048, 4096}) {
        // A request for zero bytes still has to give an aligned block and not null.
        for (const size_t bytes : {0, 1, 1000, 5 << 20}) {
            SCOPED_TRACE(::testing::Message() << bytes << " bytes at " << alignment);
            void* dirty = zul_serv_malloc(bytes, alignment);
            ASSERT_TRUE(dirty && is_aligned(dirty, alignment));
            // Filling the block before its release gives calloc the chance to get used memory
            // back, where zeros can only come from clearing it.
            std::memset(dirty, 0xff, bytes);
            zul_serv_deallocate(dirty);

            auto* zeros = static_cast<char*>(zul_serv_calloc(bytes, 1, alignment));
            ASSERT_TRUE(zeros && is_aligned(zeros, alignment));
            EXPECT_TRUE(std::all_of(zeros, zeros + bytes, [](char c) { return c == 0; }));
            zul_serv_free(zeros);
        }
    }
    zul_serv_free(nullptr);
}

TEST(Memory, NegativeAndOverflowingSizesGiveNull) {
    // Converted to size_t, the negative sizes become huge: -1 turns into 2^64 - 1. INT64_MAX keeps
    // its value and is refused as well.
    for (const int64_t size : {int64_t{-1}, int64_t{-64}, INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(zul_serv_malloc(static_cast<size_t>(size), 64), nullptr) << size;
        EXPECT_EQ(zul_serv_calloc(static_cast<size_t>(size), 8, 64), nullptr) << size;
    }
    // The product is 2^64, which wraps to 0 in size_t; unchecked, it would pass for a request of
    // zero bytes.
    EXPECT_EQ(zul_serv_calloc(size_t{1} << 32, size_t{1} << 32, 64), nullptr);
}

TEST(Memory, ReallocKeepsContentsAndAlignment) {
    const int64_t bytes_before = live_bytes();
    std::vector<void*> obstacles;  // They make the region move, to ever different offsets.
    // The alignment is stated only here. Realloc takes none, so it has to carry 2048 over from the
    // block itself.
    auto* values = static_cast<int*>(zul_serv_malloc(0, 2048));
    size_t count = 0;
    for (const size_t next : {3, 100, 700, 5000, 2'000'000, 3'000'000, 900, 2, 0}) {
        obstacles.push_back(zul_serv_malloc(next % 1000, 16));
        values = static_cast<int*>(zul_serv_realloc(values, next * sizeof(int)));
        ASSERT_TRUE(values && is_aligned(values, 2048));
        // Only the smaller of the old and new counts survives a resize: from 3,000,000 to 900
        // values, 900 are compared.
        for (size_t i = 0; i < std::min(count, next); ++i) ASSERT_EQ(values[i], int(i)) << next;
        // Refilling gives the part added by growth known contents for the next round.
        std::iota(values, values + next, 0);
        count = next;
    }
    zul_serv_free(values);
    std::ranges::for_each(obstacles, zul_serv_free);
    EXPECT_EQ(live_bytes(), bytes_before);
}

TEST(Memory, OnlyTheNthRequestIsRefusedAndItsBlockSurvives) {
    const int64_t refused_before = refused_allocations();
    // The first realloc below is request 1 and succeeds, the second is refused, and the third
    // succeeds because the refusal is spent.
    refuse_allocation(2);
    auto* block = static_cast<char*>(zul_serv_realloc(nullptr, 8));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    // A refused realloc leaves the old block valid, so its null result must not be stored in
    // block, which would lose the pointer.
    EXPECT_EQ(zul_serv_realloc(block, 100), nullptr);
    block = static_cast<char*>(zul_serv_realloc(block, 100));
    EXPECT_STREQ(block, "kept");
    zul_serv_free(block);

    refuse_all_allocations(true);
    EXPECT_EQ(zul_serv_allocate(1, 64), nullptr);
    EXPECT_EQ(zul_serv_calloc(1, 1, 64), nullptr);
    refuse_all_allocations(false);
    // One refused realloc, one allocate and one calloc make 3.
    EXPECT_EQ(refused_allocations() - refused_before, 3);
}

TEST(Memory, CountsBalanceWhenAnotherThreadReleases) {
    const int64_t blocks_before = live_allocations();
    const int64_t bytes_before = live_bytes();
    reset_peak_bytes();
    std::vector<void*> blocks(8);
    {
        // The threads join at the end of this scope, so the slots are filled before they are read
        // below.
        std::vector<std::jthread> threads;
        for (void*& block : blocks) threads.emplace_back([&] { block = zul_serv_malloc(100, 64); });
    }
    EXPECT_EQ(live_allocations() - blocks_before, 8);
    zul_serv_free(zul_serv_malloc(1000, 64));
    std::ranges::for_each(blocks, zul_serv_free);

    EXPECT_EQ(live_allocations(), blocks_before);
    EXPECT_EQ(live_bytes(), bytes_before);
    // The peak comes while the eight blocks are still held: 8 * 100 + 1000 = 1800. It counts
    // requested bytes, without padding for alignment.
    EXPECT_EQ(peak_bytes() - bytes_before, 1800);
}

#ifdef __SANITIZE_ADDRESS__
TEST(MemoryDeathTest, TheSanitizerSeesOneByteOutsideABlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // After shrinking to 13 bytes, index 13 is out of bounds although the first block had 100.
    void* block = zul_serv_realloc(zul_serv_malloc(100, 128), 13);
    // Volatile keeps the compiler from dropping stores whose values are not read.
    volatile char* bytes = static_cast<char*>(block);
    EXPECT_DEATH(bytes[13] = 0, "AddressSanitizer");
    EXPECT_DEATH(bytes[-1] = 0, "AddressSanitizer");
    zul_serv_free(block);
}
#endif

}  // namespace
}  // namespace zul::testing
