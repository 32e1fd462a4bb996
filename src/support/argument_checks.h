// Checking the arguments of a LAPACK routine:
//
//     *info = report_invalid<T>("GETRF", {{1, m < 0}, {2, n < 0}, {4, too_short(lda, m)}});
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "support/options.h"
#include "support/value.h"
#include "zul/service.h"

namespace zul {

struct ArgumentCheck {
    int position;
    bool invalid;
};

/// Minus the position of the first invalid argument, or 0.
constexpr int64_t first_invalid(std::initializer_list<ArgumentCheck> checks) {
    for (const ArgumentCheck& check : checks) {
        if (check.invalid) return -check.position;
    }
    return 0;
}

/// A stem in capitals behind the capital of T: "DGETRF".
template <Value T>
struct RoutineName {
    explicit RoutineName(const char* stem) { std::strncpy(text + 1, stem, sizeof text - 2); }
    char text[16] = {for_type<T>('S', 'D', 'C', 'Z')};
};

/// first_invalid, with one report to the error handler.
template <Value T>
int64_t report_invalid(const char* stem, std::initializer_list<ArgumentCheck> checks) {
    const int64_t position = -first_invalid(checks);
    if (position) {
        const RoutineName<T> name(stem);
        zul_serv_xerbla(name.text, &position, static_cast<int>(std::strlen(name.text)));
    }
    return -position;
}

/// Whether a leading dimension or a work size is below max(1, needed).
constexpr bool too_short(int64_t given, int64_t needed) {
    return given < std::max<int64_t>(needed, 1);
}

/// Whether an option starts with none of the capitals in `letters`, in either case.
constexpr bool none_of(const char* option, const char* letters) {
    while (*letters && !is_letter(option, *letters)) ++letters;
    return !*letters;
}

/// The lwork that asks for the size of the work array.
inline constexpr int64_t size_query = -1;

}  // namespace zul
