// Putting B in C before a solve, where C may lie over B at any place.
#include "spblas/dense.h"

#include "tests/support/checks.h"

namespace zul::test {
namespace {

/// B's runs (its columns, or rows when row-major) and where C starts, in entries on from B.
struct Place {
    bool row_major;
    int64_t length, count, ldb, ldc, at;

    int64_t extent(int64_t ld) const { return (count - 1) * ld + length; }
};

/// Whether C = alpha B over one array leaves C as alpha times B as it was, and all else unchanged.
/// The values are distinct and whole, so that an entry read late or written twice shows.
template <Value T>
bool copies_whole(const Place& p, T alpha) {
    const int64_t front = 1 + std::max<int64_t>(0, -p.at);
    std::vector<T> memory(front + std::max(p.extent(p.ldb), p.at + p.extent(p.ldc)) + 1);
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = T(i + 1);
    std::vector<T> expected = memory;
    for (int64_t r = 0; r < p.count; ++r) {
        for (int64_t e = 0; e < p.length; ++e) {
            expected[front + p.at + r * p.ldc + e] = alpha * memory[front + r * p.ldb + e];
        }
    }
    const spblas::Shape shape = p.row_major ? spblas::Shape{p.count, p.length, true}
                                            : spblas::Shape{p.length, p.count, false};
    spblas::copy_scaled<T>(shape, alpha, memory.data() + front, p.ldb, memory.data() + front + p.at,
                           p.ldc);
    return memory == expected;
}

template <class T>
class CopyScaled : public ::testing::Test {};
TYPED_TEST_SUITE(CopyScaled, ValueTypes);

/// C at each entry from before B to past it, under leading dimensions no shorter than a run. A run
/// of C one entry above its run of B reaches the next run of B only where ldb is the run's length;
/// runs of 67 reach the unrolled loops of a BLAS copy.
TYPED_TEST(CopyScaled, ReadsAllOfBBeforeWritingOverIt) {
    using T = TypeParam;
    int64_t wrong = 0;
    for (const bool row_major : {false, true}) {
        for (const int64_t length : {1, 2, 3, 67}) {
            const int64_t lds[] = {length, length + 1, 2 * length + 1};
            for (const int64_t count : {1, 2, 3}) {
                for (const int64_t ldb : lds) {
                    for (const int64_t ldc : lds) {
                        Place p{row_major, length, count, ldb, ldc, 0};
                        for (p.at = -p.extent(ldc) - 1; p.at <= p.extent(ldb) + 1; ++p.at) {
                            for (const T alpha : {T(1), T(2)}) {
                                if (copies_whole(p, alpha) || wrong++ > 0) continue;
                                ADD_FAILURE()
                                    << (row_major ? "rows" : "columns") << " of " << length << ", "
                                    << count << " of them, C at " << p.at << " under ldb " << ldb
                                    << " and ldc " << ldc << ", alpha " << alpha;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zul::test
