// The shift that ZUL_TEST_SEED adds to every seed of the tests' random data. Free of GoogleTest,
// like matrix.h, whose generator takes it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zul::test {

/// The integer that `text` spells, or a stop of the program with a message that names the
/// variable: a shift that silently became 0 would repeat the usual draw and pass for another.
inline std::uint64_t seed_shift_named(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long shift = text && *text ? std::strtoll(text, &end, 10) : 0;
    if (text && *text && (errno || *end)) {
        std::fprintf(stderr, "ZUL_TEST_SEED=%s: not an integer\n", text);
        std::exit(2);
    }
    // A negative shift wraps, as the generators' own arithmetic does.
    return static_cast<std::uint64_t>(shift);
}

/// ZUL_TEST_SEED, 0 when unset.
inline std::uint64_t seed_shift() {
    static const std::uint64_t shift = seed_shift_named(std::getenv("ZUL_TEST_SEED"));
    return shift;
}

/// What a generator of test data is seeded with: every seed goes through here, so that one
/// variable gives every test another draw, and equal seeds still give equal draws.
inline std::uint64_t shifted_seed(std::uint64_t seed) { return seed + seed_shift(); }

}  // namespace zul::test
