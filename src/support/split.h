// Cutting a range of work into parts. Pure functions, free of threads and arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zul {

/// The indices [begin, end).
struct Slice {
    std::int64_t begin = 0;
    std::int64_t end = 0;

    constexpr std::int64_t size() const { return end - begin; }
    constexpr bool empty() const { return end <= begin; }
    friend constexpr bool operator==(Slice, Slice) = default;
};

constexpr std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }
constexpr std::int64_t round_up(std::int64_t a, std::int64_t unit) {
    return ceil_div(a, unit) * unit;
}

/// Part `part` of [0, n) in `parts` even parts; the first n mod parts are one longer.
constexpr Slice even_split(std::int64_t n, std::int64_t parts, std::int64_t part) {
    const std::int64_t chunk = n / parts;
    const std::int64_t extra = n % parts;
    const std::int64_t begin = part * chunk + std::min(part, extra);
    return {begin, begin + chunk + (part < extra)};
}

/// Part `part` of [0, n) in `parts` parts that start at part * n / parts, so that the longer
/// parts are spread through the range rather than gathered at its start.
constexpr Slice spread_split(std::int64_t n, std::int64_t parts, std::int64_t part) {
    return {part * n / parts, (part + 1) * n / parts};
}

/// Part `part` of [0, n) in parts of `chunk` indices; the last of the `parts` takes all the rest.
constexpr Slice chunk_split(std::int64_t n, std::int64_t chunk, std::int64_t parts,
                            std::int64_t part) {
    const std::int64_t begin = std::min(part * chunk, n);
    return {begin, part == parts - 1 ? n : std::min(begin + chunk, n)};
}

}  // namespace zul
