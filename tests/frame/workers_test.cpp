// The worker start of the BLAS drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zul/blas.h"

namespace {

TEST(Workers, EveryIndexRunsOnceWithOrWithoutAPartitioner) {
    void* const affinity = zul_blas_new_affinity_partitioner();
    for (void* partitioner : {static_cast<void*>(nullptr), affinity, affinity}) {
        for (int64_t count : {-2, 0, 1, 7, 300}) {
            std::vector<std::atomic<int64_t>> sums(300);
            const auto add_count = [](int64_t i, int64_t count, void* record) {
                static_cast<std::atomic<int64_t>*>(record)[i] += count;
            };
            zul_blas_invoke_thin_thread(count, add_count, sums.data(), partitioner);
            for (int64_t i = 0; i < 300; ++i) ASSERT_EQ(sums[i], i < count ? count : 0) << i;
        }
    }
    zul_blas_delete_affinity_partitioner(affinity);
    zul_blas_delete_affinity_partitioner(nullptr);
}

TEST(Workers, ATeamOfOneRunsOnTheCaller) {
    void* const affinity = zul_blas_new_affinity_partitioner();
    for (void* partitioner : {static_cast<void*>(nullptr), affinity}) {
        std::thread::id ran_on;
        const auto note_thread = [](int64_t i, int64_t count, void* record) {
            EXPECT_EQ(i, 0);
            EXPECT_EQ(count, 1);
            *static_cast<std::thread::id*>(record) = std::this_thread::get_id();
        };
        zul_blas_invoke_thin_thread(1, note_thread, &ran_on, partitioner);
        EXPECT_EQ(ran_on, std::this_thread::get_id());
    }
    zul_blas_delete_affinity_partitioner(affinity);
}

}  // namespace
