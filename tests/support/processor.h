// The processor level that ZUL_TEST_PROCESSOR names. Free of GoogleTest, for the shim that the
// Netlib testers preload as well as for the test programs' main.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/loader.h"

namespace zul::test {

/// The code that ZUL_TEST_PROCESSOR names, 0 when it is unset, for a machine whose own code is
/// `real`. A name that is not a level, or a level above `real`, stops the program with a message.
inline int processor_named(const char* text, int real) {
    if (!text || !*text) return 0;
    constexpr std::pair<const char*, Level> names[] = {{"baseline", Level::lv3},
                                                       {"avx", Level::avx},
                                                       {"avx2", Level::avx2},
                                                       {"avx512", Level::avx512}};
    for (const auto& [name, level] : names) {
        if (std::strcmp(text, name) != 0) continue;
        const int code = static_cast<int>(level);
        if (code <= real) return code;
        std::fprintf(stderr, "ZUL_TEST_PROCESSOR=%s: this processor cannot execute that level\n",
                     text);
        std::exit(2);
    }
    std::fprintf(stderr, "ZUL_TEST_PROCESSOR=%s: not a level (baseline, avx, avx2 or avx512)\n",
                 text);
    std::exit(2);
}

}  // namespace zul::test
