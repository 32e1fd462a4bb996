// The panel widths of the threaded QR, by the shape of the matrix.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace zul::lapack {

/// Whether a matrix is much longer than it is broad.
constexpr bool is_skinny(int64_t length, int64_t breadth) { return breadth < length / 6; }

struct QrWidths {
    int64_t outer;
    int64_t nested;  ///< When the matrix is itself a panel.
};

inline QrWidths qr_widths(int64_t m, int64_t n, bool single_precision) {
    struct Row {
        int64_t below, outer, nested = 8;
    };
    static constexpr Row by_rows[] = {{2000, 24, 16},   {4000, 32, 16},   {7000, 48},
                                      {9000, 72},       {11000, 88},      {13000, 96},
                                      {15000, 120, 24}, {20000, 144, 24}, {INT64_MAX, 152, 24}};
    static constexpr Row wide_double[] = {{820, 28},    {1200, 56},   {5400, 36},      {10400, 48},
                                          {11400, 56},  {14400, 72},  {17400, 88},     {18400, 128},
                                          {19400, 144}, {20400, 152}, {INT64_MAX, 168}};
    static constexpr Row wide_single[] = {{420, 20},   {620, 32},   {5200, 40},
                                          {9200, 48},  {12200, 56}, {15200, 72},
                                          {16200, 80}, {17200, 88}, {INT64_MAX, 96}};

    const auto look_up = [](std::span<const Row> table, int64_t size) {
        const Row& row = *std::ranges::find_if(table, [&](const Row& r) { return size < r.below; });
        return QrWidths{row.outer, row.nested};
    };
    if (!is_skinny(n, m)) return look_up(by_rows, m);
    return single_precision ? look_up(wide_single, n) : look_up(wide_double, n);
}

}  // namespace zul::lapack
