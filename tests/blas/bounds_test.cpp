// Kernels stay inside their operands. Sanitizers cannot see into OpenBLAS, so here each operand
// lies against a page that may not be touched.
#include <sys/mman.h>

#include "blas/sequential.h"
#include "tests/blas/fixtures.h"

namespace zul::test {
namespace {

// One mapping of fence, room and fence, of which only the room may be touched. It holds one
// operand at a time, since each place() overwrites the last.
template <Value T>
class Fenced {
public:
    // The whole mapping starts out inaccessible; its member initializer has run by now, and this
    // opens the middle.
    Fenced() { mprotect(mapping_ + fence, room, PROT_READ | PROT_WRITE); }
    // A copy would unmap the same pages twice.
    Fenced(const Fenced&) = delete;
    ~Fenced() { munmap(mapping_, room + 2 * fence); }

    /// `size` ones, against the upper fence or the lower.
    T* place(int64_t size, bool high) const {
        // `size` elements must fit in the room; the largest here, 70 * 70 complex doubles, takes
        // 78400 of 131072 bytes. Placed high, the operand ends exactly where the upper fence
        // begins.
        T* first = reinterpret_cast<T*>(mapping_ + fence + (high ? room - size * sizeof(T) : 0));
        std::fill_n(first, size, 1);
        return first;
    }

private:
    static constexpr size_t fence = 64 << 10, room = 128 << 10;
    char* mapping_ = static_cast<char*>(
        mmap(nullptr, room + 2 * fence, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
};

template <class T>
class Bounds : public ::testing::Test {};
TYPED_TEST_SUITE(Bounds, ValueTypes);

TYPED_TEST(Bounds, VectorAndMatrixVectorKernels) {
    using T = TypeParam;
    using namespace blas::seq;
    const Fenced<T> for_a, for_x, for_y;
    for (int64_t n : {1, 2, 3, 4, 5, 6, 7, 8, 16, 19, 70}) {
        for (auto [incx, incy] : {std::pair{1, 1}, {3, 2}, {-2, -3}, {1, 2}, {2, 1}}) {
            for (bool high : {false, true}) {
                // The exact span of a strided vector: n = 4 with increment -2 takes 7 elements, so
                // both its ends are real elements and no slack hides an overrun.
                const VectorView<T> x{for_x.place(1 + (n - 1) * std::abs(incx), high), n, incx};
                const VectorView<T> y{for_y.place(1 + (n - 1) * std::abs(incy), high), n, incy};
                const MatrixView<T> a{for_a.place(n * n, high), n, n, n};
                // Has to come first, while x and y still hold ones and each product is n. Later
                // calls change the operands, and their values go unchecked: only the addresses
                // touched matter.
                EXPECT_EQ(dotu<T>(x, y) + dotc<T>(x, y), T(2 * n));
                EXPECT_GT(nrm2<T>(x), 0);
                axpy(2, x, y);
                copy(x, y);
                swap(x, y);
                rot(x, y, 0, 1);
                geru(1, x, y, a);
                gerc(1, x, y, a);
                for (Op op : all_ops) gemv(op, 1, a, x, 2, y);
                for (Uplo uplo : both_triangles) {
                    hemv(uplo, 1, a, x, 2, y);
                    her(uplo, 1, x, a);
                    her2(uplo, 1, x, y, a);
                    for (Op op : all_ops) {
                        trmv(uplo, op, Diag::non_unit, a, x);
                        trsv(uplo, op, Diag::non_unit, a, x);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zul::test
