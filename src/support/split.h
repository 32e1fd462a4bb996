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

/// [0, n) in `parts` even parts; the first n mod parts are one longer. The divisions are done
/// once, for a loop that asks for many parts.
class EvenCut {
public:
    constexpr EvenCut(std::int64_t n, std::int64_t parts) : chunk_(n / parts), extra_(n % parts) {}

    constexpr std::int64_t start(std::int64_t part) const {
        return part * chunk_ + std::min(part, extra_);
    }
    constexpr Slice part(std::int64_t part) const {
        return {start(part), start(part) + chunk_ + (part < extra_)};
    }

private:
    std::int64_t chunk_;
    std::int64_t extra_;
};

/// Part `part` of [0, n) in `parts` even parts; the first n mod parts are one longer.
constexpr Slice even_split(std::int64_t n, std::int64_t parts, std::int64_t part) {
    return EvenCut(n, parts).part(part);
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
