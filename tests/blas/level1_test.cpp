// The vector drivers: their split paths, and the entries that the Netlib testers do not reach.
#include "blas/level1.h"

#include "tests/blas/fixtures.h"

namespace zul::test {
namespace {

/// A vector with NaN between its elements. Small whole values keep every sum exact.
template <Value T>
struct Vector {
    int64_t n, inc;
    // Spans 1 + (n - 1) * |inc| elements, so n = 77 with inc = -2 takes 153. n must be at least 1.
    std::vector<T> storage;

    Vector(Random& random, int64_t n, int64_t inc)
        : n(n), inc(inc), storage(1 + (n - 1) * std::abs(inc), nan<T>) {
        for (int64_t i = 0; i < n; ++i)
            (*this)[i] = scalar<T>(random.below(3) - 1, random.below(3) - 1);
    }
    // A negative increment puts element 0 at the far end, as BLAS does: for n = 77 and inc = -2 it
    // is storage[152], and element 76 is storage[0].
    T& operator[](int64_t i) { return storage[inc >= 0 ? i * inc : (n - 1 - i) * -inc]; }
    // Points at the start of storage for either sign of inc, and is valid only while this vector
    // keeps its storage.
    VectorView<T> view() { return {storage.data(), n, inc}; }

    bool operator==(const Vector& other) const {
        // Compares the gaps too, so a write between the elements fails the test. NaN is unequal to
        // itself and needs its own clause.
        return std::ranges::equal(storage, other.storage,
                                  [](T u, T v) { return u == v || (is_nan(u) && is_nan(v)); });
    }
};

template <class T>
class Level1 : public ::testing::Test {
protected:
    struct Case {
        // The worker count handed to the driver as its last argument.
        int granted;
        int64_t n, incx, incy;
    };
    // The number of elements in 32 KiB: 8192 for float, 4096 for double.
    static constexpr int64_t unit = (32 << 10) / sizeof(T);
    // The extra 1 and 5 elements keep those lengths from dividing evenly among 4 and 9 workers, so
    // a lost or doubled remainder shows.
    static constexpr Case cases[] = {
        {1, 77, -2, 3}, {4, 4 * unit + 1, 1, 1}, {4, 2 * unit, -1, 2}, {9, 9 * unit + 5, 2, -3}};
    Random random;
};
TYPED_TEST_SUITE(Level1, ValueTypes);

TYPED_TEST(Level1, ElementwiseRoutinesCoverEverySliceOnce) {
    using T = TypeParam;
    using R = real_t<T>;
    using View = VectorView<T>;
    // Static constants can be used in lambdas without a capture, which lets those lambdas convert
    // to the function pointers in Routine.
    static constexpr T a = some_alpha<T>, b = some_beta<T>;
    static constexpr R c = 0.5;
    struct Routine {
        const char* name;
        void (*driver)(View, View, int);
        // Maps the old pair of elements to the new pair. Returning both lets swap and rot work
        // from old values, and states that axpy and copy leave x alone.
        std::pair<T, T> (*rule)(T, T);
    };
    std::vector<Routine> routines = {
        {"axpy", [](View x, View y, int g) { blas::axpy(a, x, y, g); },
         [](T x, T y) { return std::pair(x, a * x + y); }},
        {"axpby", [](View x, View y, int g) { blas::axpby(a, x, b, y, g); },
         [](T x, T y) { return std::pair(x, a * x + b * y); }},
        {"copy", [](View x, View y, int g) { blas::copy(x, y, g); },
         [](T x, T) { return std::pair(x, x); }},
        {"swap", [](View x, View y, int g) { blas::swap(x, y, g); },
         [](T x, T y) { return std::pair(y, x); }},
        {"scal", [](View x, View y, int g) { blas::scal(a, x, g), blas::scal<T, R>(c, y, g); },
         [](T x, T y) { return std::pair(a * x, c * y); }},
        {"rot", [](View x, View y, int g) { blas::rot(x, y, c, a, g); },
         [](T x, T y) { return std::pair(c * x + a * y, c * y - conjugate(a) * x); }}};
    if constexpr (Real<T>) {
        // The flag -1 says that all four entries follow, column by column: h11 = 2, h21 = 3, h12 =
        // 4, h22 = 5. Hence x becomes 2x + 4y and y becomes 3x + 5y.
        static constexpr T full_matrix[] = {-1, 2, 3, 4, 5};
        routines.push_back({"rotm", [](View x, View y, int g) { blas::rotm(x, y, full_matrix, g); },
                            [](T x, T y) { return std::pair(2 * x + 4 * y, 3 * x + 5 * y); }});
    }
    for (const auto& [name, driver, rule] : routines) {
        for (const auto [granted, n, incx, incy] : this->cases) {
            Vector<T> x(this->random, n, incx), y(this->random, n, incy);
            Vector<T> new_x = x, new_y = y;
            // The rule reads x and y, which the driver has not changed yet, and writes only to the
            // copies.
            for (int64_t i = 0; i < n; ++i) std::tie(new_x[i], new_y[i]) = rule(x[i], y[i]);
            driver(x.view(), y.view(), granted);
            EXPECT_TRUE(x == new_x && y == new_y) << name << " n=" << n;
        }
    }
}

TYPED_TEST(Level1, ReductionsCountEveryElementOnce) {
    using T = TypeParam;
    for (const auto [granted, n, incx, incy] : this->cases) {
        Vector<T> x(this->random, n, incx), y(this->random, n, incy);
        // The elements are small whole numbers, so these sums are exact in any order and can be
        // compared with EXPECT_EQ. Only nrm2 takes a root and needs a tolerance.
        T dotu = 0, dotc = 0;
        real_t<T> asum = 0, squares = 0;
        for (int64_t i = 0; i < n; ++i) {
            dotu += x[i] * y[i];
            dotc += conjugate(x[i]) * y[i];
            asum += abs1(x[i]);
            squares += abs2(x[i]);
        }
        EXPECT_EQ(blas::dotu<T>(x.view(), y.view(), granted), dotu);
        EXPECT_EQ(blas::dotc<T>(x.view(), y.view(), granted), dotc);
        EXPECT_EQ(blas::asum<T>(x.view(), granted), asum);
        EXPECT_NEAR(blas::nrm2<T>(x.view(), granted) / std::sqrt(squares), 1, 4 * epsilon<T>);
        if constexpr (std::same_as<T, float>) {
            EXPECT_EQ(blas::dsdot(x.view(), y.view(), granted), dotu);
            EXPECT_EQ(blas::sdsdot(0.5, x.view(), y.view(), granted), dotu + 0.5f);
        }
    }
}

TYPED_TEST(Level1, PartialSumsAreAddedInAFixedOrder) {
    using T = TypeParam;
    // 16 KiB of elements, 2048 for double. A length of workers * slice gives each worker one
    // slice.
    constexpr int64_t slice = (16 << 10) / sizeof(T);
    const std::vector<T> ones(10 * slice, 1);
    for (int round = 0; round < 30; ++round) {
        // One nonzero a slice makes it that worker's partial sum.
        const std::vector<T> p = this->random.template vector<T>(10);
        std::vector<T> x(ones.size());
        for (int i = 0; i < 10; ++i) x[i * slice] = p[i];
        const auto dot = [&](int workers) {
            return blas::dotu<T>({x.data(), workers * slice}, {ones.data(), workers * slice},
                                 workers);
        };
        // C++ adds from left to right, so this is ((p0 + p1) + p2) + p3. Random values round
        // differently in another order, which is why exact equality pins the order down.
        const T ascending = p[0] + p[1] + p[2] + p[3];
        // The choices are for float, double and the two complex types in turn. Float and double
        // each combine the first nine partial sums in a tree of their own, while the complex types
        // add them in ascending order.
        const T nine =
            for_type<T>(((p[0] + p[1] + p[5]) + (p[3] + p[7])) + ((p[2] + p[6]) + (p[4] + p[8])),
                        ((p[0] + p[1] + p[3]) + (p[5] + p[7])) + ((p[2] + p[4]) + (p[6] + p[8])),
                        ascending + p[4] + p[5] + p[6] + p[7] + p[8],
                        ascending + p[4] + p[5] + p[6] + p[7] + p[8]);
        EXPECT_EQ(dot(4), ascending);
        EXPECT_EQ(dot(9), nine);
        // The tenth partial sum is added after the first nine have been combined.
        EXPECT_EQ(dot(10), nine + p[9]);
    }
}

TEST(Level1, SixHundredWorkersAllocateTheirSlotsOrDoWithout) {
    const std::vector<double> x(600 * 2048, 2);
    const VectorView<const double> all{x.data(), std::ssize(x)};
    // Each product is 2 * 2 = 4, so the sum is 4 * size exactly. At 600 workers the sweep must
    // return 1, and at 512 it must return 0.
    EXPECT_EQ(
        sweep_allocations([&] { EXPECT_EQ(blas::dotu<double>(all, all, 600), 4 * all.size); }), 1);
    EXPECT_EQ(
        sweep_allocations([&] { EXPECT_EQ(blas::dotu<double>(all, all, 512), 4 * all.size); }), 0);
}

TEST(Level1, ARepeatedOutputElementIsNeverSplit) {
    const std::vector<double> x(20'000, 1);
    double y = 0;
    // With an increment of 0, all 20,000 updates add 2 * 1 to the same y and make 40,000. Workers
    // sharing them would race on y and lose updates.
    blas::axpy<double>(2, {x.data(), 20'000}, {&y, 20'000, 0}, 9);
    EXPECT_EQ(y, 40'000);
}

TYPED_TEST(Level1, IndexFunctionsFollowOneRuleAtEveryLength) {
    using T = TypeParam;
    const auto amax = ZUL_ENTRY(T, zul_blas_i, amax);
    const auto amin = ZUL_ENTRY(T, zul_blas_i, amin);
    for_each_level([&](int) {
        for (int64_t n : {8, 20, 21, 64, 300}) {
            for (int64_t inc : {1, 3}) {
                Vector<T> x(this->random, n, inc);
                for (int64_t i = 0; i < n; ++i) x[i] = 5;
                // The ties are in |re| + |im|; by modulus the later element would win.
                x[n / 2] = Complex<T> ? scalar<T>(4, -4) : T(-8);
                x[n - 1] = 8;
                x[n / 4] = 1;
                x[n - 2] = Complex<T> ? scalar<T>(0.5, 0.5) : T(-1);
                const auto both = [&](int64_t size, int64_t step) {
                    return std::vector{amax(&size, x.storage.data(), &step),
                                       amin(&size, x.storage.data(), &step)};
                };
                EXPECT_EQ(both(n, inc), std::vector({n / 2 + 1, n / 4 + 1}));
                // The first NaN wins in both functions: position n - 3 counted from 0 is n - 2
                // counted from 1.
                x[n - 3] = x[n - 1] = nan<T>;
                EXPECT_EQ(both(n, inc), std::vector({n - 2, n - 2}));
                x[0] = nan<T>;
                EXPECT_EQ(both(n, inc), std::vector<int64_t>(2, 1));
                // An empty vector and an increment of zero or below all give index 0.
                for (auto none : {both(0, inc), both(n, 0), both(n, -inc)}) {
                    EXPECT_EQ(none, std::vector<int64_t>(2, 0));
                }
            }
        }
    });
}

TYPED_TEST(Level1, EntriesBeyondTheStandardTesters) {
    using T = TypeParam;
    using Pair = std::vector<T>;
    const int64_t two = 2, one = 1, back = -1;
    const T a = some_alpha<T>, b = some_beta<T>, zero = 0;
    Pair x{1, 2}, y{3, 4};

    // With x read backwards, y[0] gets 2a + 3 and y[1] gets a + 4.
    ZUL_ENTRY(T, zul_blas_, axpy_direct)(&two, &a, x.data(), &back, y.data(), &one);
    EXPECT_EQ(y, Pair({a + a + T(3), a + T(4)}));
    y = {3, 4};
    ZUL_ENTRY(T, zul_blas_, axpby)(&two, &a, x.data(), &one, &b, y.data(), &back);
    EXPECT_EQ(y, Pair({a + a + b * T(3), a + b * T(4)}));
    y = {nan<T>, nan<T>};
    // A zero beta must overwrite the NaN in y, and the axpy after it, with a zero alpha, must not
    // let the NaN in its x reach y.
    ZUL_ENTRY(T, zul_blas_, axpby)(&two, &a, x.data(), &one, &zero, y.data(), &one);
    ZUL_ENTRY(T, zul_blas_, axpy)(&two, &zero, Pair(2, nan<T>).data(), &one, y.data(), &one);
    EXPECT_EQ(y, Pair({a, a + a}));

    y = {3, 4};
    if constexpr (Real<T>) {
        // The zeros fill the places of the complex types, which this branch excludes. The reversed
        // x gives 2 * 3 + 1 * 4 = 10.
        const auto dot = for_type<T>(zul_blas_sdot_direct, zul_blas_ddot_direct, 0, 0);
        EXPECT_EQ(dot(&two, x.data(), &back, y.data(), &one), 10);
    } else {
        const real_t<T> c = 0.5, s = 2;
        const int32_t narrow_one = 1;
        // y runs backwards, so x[0] meets y[1]: x[0] = 0.5 * 1 + 2 * 4 = 8.5 and y[1] = 0.5 * 4 -
        // 2 * 1 = 0.
        for_type<T>(0, 0, zul_blas_csrot, zul_blas_zdrot)(&two, x.data(), &one, y.data(), &back, &c,
                                                          &s);
        EXPECT_EQ(x, Pair({8.5, 7}));
        EXPECT_EQ(y, Pair({-2.5, 0}));
        // The lp64 entry takes 32-bit integers. It rotates one pair, starting from the 8.5 and
        // -2.5 left by the call above, with a complex sine.
        ZUL_COMPLEX_ENTRY(T, zul_blas_lp64_, rot)
        (&narrow_one, x.data(), &narrow_one, y.data(), &narrow_one, &c, &a);
        EXPECT_EQ(x[0], T(4.25) - a * T(2.5));
        EXPECT_EQ(y[0], T(-1.25) - std::conj(a) * T(8.5));
    }
}

}  // namespace
}  // namespace zul::test
