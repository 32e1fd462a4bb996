/*
 * Builds gemm problems, asks the planner for a strategy, and checks a multiply routine against a
 * plain reference product. For a check, random A, B and C are copied into mappings that border on
 * an inaccessible page, the routine runs on the raw pointers, and then the values of C and the
 * padding around them are compared. The element type is chosen at run time from a table of
 * instances, one for each type. A generated kernel takes the same path, wrapped as an ordinary
 * routine.
 */
#include "tests/jit/support.h"

#include <sys/mman.h>

namespace zul::jit {
namespace {

/// Where a matrix's inaccessible page lies: right after its last element, or right before its
/// first, so that a read past either end faults.
enum class Guard { behind, in_front };

/// A matrix in a mapping of its own, next to an inaccessible page. Only the elements and a few rows
/// of padding are ever written, so a huge leading dimension is cheap.
template <Value T>
class GuardedMatrix {
public:
    GuardedMatrix(const test::Matrix<T>& values, int64_t ld, Guard guard)
        : padding_(std::min<int64_t>(ld - values.rows, 32)), guard_(guard) {
        // The last column ends with its rows, not with a full ld. With 3 rows, 4 columns and ld =
        // 5 that is 3 * 5 + 3 = 18 elements, not 20, so nothing lies between the last element and
        // the page behind it.
        const int64_t size = values.view().empty() ? 0 : (values.cols - 1) * ld + values.rows;
        // One extra page is the inaccessible one. The other leaves room in front of the data for
        // marked elements even if the data fills its pages exactly. 18 doubles are 144 bytes, so
        // 4096 + 8192 are mapped.
        bytes_ = (size * sizeof(T) + page - 1) / page * page + 2 * page;
        // Pages get memory only when first touched, and MAP_NORESERVE keeps swap from being
        // reserved for the others.
        mapping_ = static_cast<char*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        if (guard == Guard::behind) {
            mprotect(mapping_ + bytes_ - page, page, PROT_NONE);
            // Counts back from the inaccessible page, so the start is aligned only as size happens
            // to put it. In the other branch the data starts on a page boundary.
            view = {reinterpret_cast<T*>(mapping_ + bytes_ - page) - size, values.rows, values.cols,
                    ld};
        } else {
            mprotect(mapping_, page, PROT_NONE);
            view = {reinterpret_cast<T*>(mapping_ + page), values.rows, values.cols, ld};
        }
        for_each_padding([](T& x) { x = marker; });
        for (int64_t j = 0; j < view.cols; ++j) {
            for (int64_t i = 0; i < view.rows; ++i) view(i, j) = values(i, j);
        }
    }
    ~GuardedMatrix() { munmap(mapping_, bytes_); }

    // An exact comparison works for float too: both parts of the marker are integers below 2^24
    // and are stored without rounding.
    bool padding_intact() {
        bool intact = true;
        for_each_padding([&](T& x) { intact &= x == marker; });
        return intact;
    }

    MatrixView<T> view;

private:
    // mprotect needs an address on a page boundary, so the mapping's size is rounded to this.
    static constexpr size_t page = 4096;
    /// Spoils a result that reads it, and unlike NaN is changed by a stray update.
    static constexpr T marker = test::scalar<T>(-7e6, 3e6);

    /// Between the columns, and in front of the first unless the page there is inaccessible.
    void for_each_padding(auto visit) {
        for (int64_t i = 1; i <= 16 && guard_ == Guard::behind; ++i) visit(view.data[-i]);
        // The last column is left out, since the inaccessible page may follow it directly.
        for (int64_t j = 0; j + 1 < view.cols && view.rows > 0; ++j) {
            for (int64_t i = 0; i < padding_; ++i) visit(view.data[j * view.ld + view.rows + i]);
        }
    }

    int64_t padding_;
    Guard guard_;
    size_t bytes_;
    char* mapping_;
};

template <Value T>
::testing::AssertionResult computes_as(const Problem& p, const Multiply& multiply) {
    using Matrix = test::Matrix<T>;
    // Seeded by the sizes alone, so a problem that fails gets the same values again: m = 3, n = 5,
    // k = 2 gives 93 + 85 + 2 = 180.
    test::Random random(p.m * 31 + p.n * 17 + p.k);
    const auto opa = static_cast<Op>(p.transa);
    const auto opb = static_cast<Op>(p.transb);
    const T alpha = test::scalar<T>(p.alpha.real(), p.alpha.imag());
    const T beta = test::scalar<T>(p.beta.real(), p.beta.imag());
    const Matrix a = Matrix::operand(random, opa, p.m, p.k);
    const Matrix b = Matrix::operand(random, opb, p.k, p.n);
    Matrix c = Matrix::random(random, p.m, p.n);
    // Zero times NaN is NaN, so a kernel that scales C instead of overwriting it is caught.
    if (beta == T(0)) c.fill(test::nan<T>);

    const Guard guard = random.below(2) ? Guard::behind : Guard::in_front;
    GuardedMatrix<T> left(a, p.lda, guard), right(b, p.ldb, guard), result(c, p.ldc, guard);
    const T* first = alpha == T(0) ? nullptr : left.view.data;
    const T* second = alpha == T(0) ? nullptr : right.view.data;
    // In the other layout the caller's first operand is the problem's B. Only the pointers change
    // places; the sizes and the reference product stay as they are.
    if (p.layout != 'C') std::swap(first, second);
    multiply(first, second, result.view.data);

    const Matrix expected = test::reference_gemm(opa, opb, alpha, a, b, beta, c);
    const double error = test::distance<T>(result.view, expected.view());
    // Written as a negation so that a NaN error fails as well. The bound grows with the length of
    // the sums: k = 14 allows 128 epsilon.
    if (!(error <= 8 * (p.k + 2) * epsilon<T>)) {
        return ::testing::AssertionFailure() << p << ": off by " << error;
    }
    if (!result.padding_intact()) return ::testing::AssertionFailure() << p << ": wrote outside C";
    return ::testing::AssertionSuccess();
}

}  // namespace

Problem problem_of(Element element, const char* letters, int64_t m, int64_t n, int64_t k,
                   Scalar alpha, Scalar beta, int64_t padding) {
    // Takes the rows of the matrix as stored: m or k for A, depending on its letter. At least 1,
    // so that an empty matrix still has a valid leading dimension.
    const auto ld = [&](int64_t rows) { return std::max<int64_t>(rows, 1) + padding; };
    const auto typed = [&](Scalar x) { return element.is_complex ? x : x.real(); };
    return {element,
            m,
            n,
            k,
            typed(alpha),
            typed(beta),
            ld(letters[0] == 'N' ? m : k),
            ld(letters[1] == 'N' ? k : n),
            ld(m),
            letters[0],
            letters[1],
            'C'};
}

Problem random_problem(test::Random& random, Element element) {
    constexpr int64_t around_widths[] = {15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 63, 65};
    // The repeated entries make 1, -1 and 0.75 twice as likely as the others.
    constexpr Scalar scalars[] = {0, 1, -1, 1, -1, 0.75, -2.5, 0.75, {0.5, -1.25}, {-1, 2}, {0, 1}};
    std::array<int64_t, 3> sizes;
    for (int64_t& size : sizes) {
        // Three sizes in four are 1 to 14, and the rest lie around multiples of common vector
        // widths.
        size = random.below(4) > 0 ? 1 + random.below(14) : around_widths[random.below(14)];
    }
    if (random.below(8) == 0) sizes[random.below(3)] = 66 + random.below(200);
    // Comes after the large sizes, so that k = 0 is not overwritten.
    if (random.below(40) == 0) sizes[2] = 0;
    // N is drawn half the time. The array has no terminating zero; problem_of reads just these two
    // letters.
    const char letters[] = {"NTCN"[random.below(4)], "NTCN"[random.below(4)]};
    const Scalar alpha = scalars[random.below(11)];
    const Scalar beta = scalars[random.below(11)];
    const int64_t padding = random.below(2) ? 0 : 1 + random.below(16);
    Problem problem =
        problem_of(element, letters, sizes[0], sizes[1], sizes[2], alpha, beta, padding);
    if (random.below(8) == 0) problem.layout = 'R';
    return problem;
}

Strategy planned(const Problem& problem, vecisa isa, bool tuned) {
    bool recommended = false;
    return zul_blas_auto_gemm_strategy(problem, isa, tuned, recommended);
}

::testing::AssertionResult computes(const Problem& p, const Multiply& multiply) {
    // In the order of type_index: double adds 1 and complex adds 2, so complex double is entry 3.
    constexpr std::array check{computes_as<float>, computes_as<double>, computes_as<complex_float>,
                               computes_as<complex_double>};
    return check[type_index(p.element)](p, multiply);
}

::testing::AssertionResult computes(const Problem& problem, Handle& handle) {
    return computes(
        problem, [&](const void* a, const void* b, void* c) { handle.kernel(&handle, a, b, c); });
}

}  // namespace zul::jit
