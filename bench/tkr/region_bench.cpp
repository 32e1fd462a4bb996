// What starting and ending a region costs, against an OpenMP parallel region.
#include <algorithm>
#include <array>
#include <string>

#include "bench/support/compare.h"
#include "platform/tkr.h"

namespace zul {
namespace {

constexpr int indices = 8;

/// The least a body can do and still show that it ran.
class Visits {
public:
    void operator()(int64_t index) { ++cells_[index].count; }
    bool all_are(int64_t count) const {
        return std::ranges::all_of(cells_, [&](const Cell& cell) { return cell.count == count; });
    }

private:
    struct alignas(128) Cell {
        int64_t count = 0;
    };
    std::array<Cell, indices> cells_;
};

template <class Region>
void compare_with_openmp(const std::string& kind, Region region) {
    const int64_t regions = bench::size(1000, 3);
    Visits ours, theirs;
    const auto run_zul = [&] {
        ours = {};
        for (int64_t r = 0; r < regions; ++r) region(ours);
    };
    const auto run_peer = [&] {
        theirs = {};
        for (int64_t r = 0; r < regions; ++r) {
#pragma omp parallel for num_threads(indices)
            for (int i = 0; i < indices; ++i) theirs(i);
        }
    };
    bench::compare({.name = std::to_string(regions) + " empty " + kind + " of 8 indices",
                    .peer = "OpenMP",
                    .aim = 1 / 1.5,
                    .run_zul = run_zul,
                    .run_peer = run_peer,
                    .agree = [&] { return ours.all_are(regions) && theirs.all_are(regions); }});
}

ZUL_BENCH(empty_loop) {
    compare_with_openmp("loops", [](Visits& body) { tkr::parallel_for_each_index(indices, body); });
}

ZUL_BENCH(empty_team) {
    // A refused team shows as missing visits.
    compare_with_openmp("teams", [](Visits& body) { (void)tkr::team(indices, body); });
}

}  // namespace
}  // namespace zul
