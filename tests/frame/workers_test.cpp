// The worker start of the BLAS drivers.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
