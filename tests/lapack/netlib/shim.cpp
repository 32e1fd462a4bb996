// Puts Zul behind LAPACK's Fortran names, for the Netlib testers. It widens the integers, prints
// "served <routine>" on a routine's first call, and takes the testers' block size and handler.
// The routines named in SHIM_LEAVE stay with the reference library.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/testing.h"
#include "platform/testing/lapack.h"
#include "support/forward.h"
#include "tests/support/processor.h"
#include "zul/orthogonal.h"
#include "zul/service.h"

// The tester's own.
extern "C" void xerbla_(const char* name, const int* position, std::size_t length);
extern "C" int ilaenv_(const int* query, const char* name, const char* options, const int*,
                       const int*, const int*, const int*, std::size_t, std::size_t);

namespace zul {
namespace {

std::optional<int64_t> tester_tuning(const testing::TuningQuery& query) {
    if (query.routine == "LATRD") return std::nullopt;  // Its crossover is an upper limit.
    if (query.what == core::Tuning::crossover) return 0;
    if (query.what != core::Tuning::block_size || query.option == 'B') return std::nullopt;
    const int one = 1;
    return std::max(ilaenv_(&one, "ANYONE", " ", &one, &one, &one, &one, 6, 1), 1);
}

[[gnu::constructor]] void connect() {
    // As in every test program, before any routine is served.
    const char* level = std::getenv("ZUL_TEST_PROCESSOR");
    if (const int code = test::processor_named(level, zul_serv_cpu_detect())) {
        testing::set_processor_code(code);
    }
    testing::set_topology(1, 3, 3);
    testing::override_tuning(tester_tuning);
    zul_serv_set_xerbla([](const char* name, const int64_t* position, int length) {
        const int narrow = static_cast<int>(*position);
        xerbla_(name, &narrow, length);
    });
}

/// Null when Zul serves the routine.
void* reference_routine(const char* symbol) {
    const std::string name(symbol, std::strlen(symbol) - 1);
    const char* leave = std::getenv("SHIM_LEAVE");
    if (leave && std::strstr(leave, name.c_str())) return dlsym(RTLD_NEXT, symbol);
    std::fprintf(stderr, "served %s\n", name.c_str());
    return nullptr;
}

/// An integer argument that is not a scalar.
struct IntegerArray {
    std::size_t position;
    int length;
    bool scratch = false;  ///< The caller's array is neither read nor written.
};

/// An argument as Zul takes it.
template <class P>
struct Widened {
    Widened(void* narrow, IntegerArray) : value(static_cast<P>(narrow)) {}
    P get() { return value; }
    P value;
};

template <class Integer>
requires std::same_as<const Integer, const int64_t>
struct Widened<Integer*> {
    Widened(void* argument, IntegerArray shape)
        : narrow(static_cast<int*>(argument)),
          copied(shape.scratch ? 0 : std::max(shape.length, 0)),
          wide(std::max(shape.length, 1)) {
        std::copy_n(narrow, copied, wide.begin());
    }
    ~Widened() {
        if (!std::is_const_v<Integer>) std::copy_n(wide.begin(), copied, narrow);
    }
    Integer* get() { return wide.data(); }

    int* narrow;
    int copied;
    std::vector<int64_t> wide;
};

template <class R, class... P, std::size_t N>
R forward(R (*entry)(P...), void* reference, const std::array<void*, N>& arguments,
          std::initializer_list<IntegerArray> arrays) {
    const auto shape = [&](std::size_t position) {
        for (const IntegerArray& array : arrays) {
            if (array.position == position) return array;
        }
        return IntegerArray{position, 1};
    };
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        if (!reference) return entry(Widened<P>(arguments[I], shape(I + 1)).get()...);
        // No routine here has more than three options.
        using Reference =
            R(std::conditional_t<true, void*, P>..., std::size_t, std::size_t, std::size_t);
        return reinterpret_cast<Reference*>(reference)(arguments[I]..., 1, 1, 1);
    }
    (std::index_sequence_for<P...>());
}

#define ARGUMENT(n) (*static_cast<const int*>(argument##n))
#define UNTYPED_PARAMETER(entry, n) void* argument##n

/// The Fortran routine `name` with `count` parameters calls `entry`. Its IntegerArrays follow.
#define SHIM_AS(t, T, name, entry, count, ...)                                            \
    ZUL_EXPORT SignatureOf<decltype(zul_lapack_##t##entry)>::Result t##name##_(           \
        ZUL_UP_TO_##count(UNTYPED_PARAMETER, )) {                                         \
        static void* const reference = reference_routine(__func__);                       \
        return forward(zul_lapack_##t##entry, reference,                                  \
                       std::array{ZUL_UP_TO_##count(ZUL_NTH_ARGUMENT, )}, {__VA_ARGS__}); \
    }
#define REAL(name, ...) ZUL_FOR_EACH_REAL_WITH(SHIM_AS, name, name, __VA_ARGS__)
#define COMPLEX(name, ...) ZUL_FOR_EACH_COMPLEX_WITH(SHIM_AS, name, name, __VA_ARGS__)
#define PAIR(real, complex, ...) REAL(real, __VA_ARGS__) COMPLEX(complex, __VA_ARGS__)
#define ALL(name, ...) PAIR(name, name, __VA_ARGS__)

int divide_and_conquer_integers(int n) { return 6 + 6 * n + 5 * n * 16; }

}  // namespace

ALL(getrf, 6, {5, std::min(ARGUMENT(1), ARGUMENT(2))})
ALL(geqrf, 8)
ALL(potrf, 5)
ALL(trtri, 6)
ALL(laswp, 7, {6, ARGUMENT(4) + (ARGUMENT(5) - ARGUMENT(4)) * std::abs(ARGUMENT(7))})
ALL(lacpy, 7)
ALL(laset, 7)
ALL(lange, 6)
ALL(lansy, 6)
COMPLEX(lanhe, 6)

ALL(gbtrf, 8, {7, std::min(ARGUMENT(1), ARGUMENT(2))})
ALL(gbtrs, 11, {8, ARGUMENT(2)})
ALL(gttrs, 11, {8, ARGUMENT(2)})
ALL(pbtrs, 9)
ALL(pptrf, 4)
ALL(pptrs, 7)
REAL(pttrs, 7)
COMPLEX(pttrs, 8)
ALL(sptrs, 8, {5, ARGUMENT(2)})
COMPLEX(hptrs, 8, {5, ARGUMENT(2)})
ALL(sytrs, 9, {6, ARGUMENT(2)})
COMPLEX(hetrs, 9, {6, ARGUMENT(2)})
ALL(lasyf, 10, {7, ARGUMENT(2)})
COMPLEX(lahef, 10, {7, ARGUMENT(2)})
ALL(tbtrs, 11)
ALL(tptrs, 9)

PAIR(ormqr, unmqr, 13)
PAIR(ormlq, unmlq, 13)
PAIR(ormrq, unmrq, 13)
PAIR(ormql, unmql, 13)
PAIR(orgqr, ungqr, 9)
ALL(gelqf, 8)
ALL(latrd, 9)
PAIR(orglq, unglq, 9)
PAIR(orgql, ungql, 9)
PAIR(orgrq, ungrq, 9)
ALL(labrd, 13)
PAIR(sytrd, hetrd, 10)
PAIR(sptrd, hptrd, 7)
ZUL_FOR_EACH_REAL_WITH(SHIM_AS, sytd2, sytd3, 8)
ZUL_FOR_EACH_COMPLEX_WITH(SHIM_AS, hetd2, hetd3, 8)
REAL(stein, 13, {6, ARGUMENT(4)}, {7, ARGUMENT(1)}, {11, ARGUMENT(1), true}, {12, ARGUMENT(4)})
REAL(laed0, 12, {11, divide_and_conquer_integers(ARGUMENT(3)), true})
COMPLEX(laed0, 11, {10, divide_and_conquer_integers(ARGUMENT(2)), true})
REAL(laed2, 17, {7, ARGUMENT(2)}, {13, ARGUMENT(2)}, {14, ARGUMENT(2)}, {15, ARGUMENT(2)},
     {16, std::max(ARGUMENT(2), 4)})
REAL(laed3, 14, {10, ARGUMENT(2)}, {11, 4})
COMPLEX(gghrd, 14)
COMPLEX(hgeqz, 20)

}  // namespace zul
