// Timing Zul beside a peer. A benchmark program is a set of cases:
//
//     ZUL_BENCH(dgemm) {
//         const int64_t n = bench::size(4000, 64);
//         bench::compare({.name = "dgemm", .peer = "OpenBLAS", .aim = 0.95,
//                         .run_zul = ..., .run_peer = ..., .agree = ...});
//     }
//
// `bench_<area> [--tiny] [word]` runs the cases whose names contain the word.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zul::bench {

struct Comparison {
    std::string name;
    std::string peer;
    /// The ratio hoped for: the peer's time over Zul's. Falling short is reported, not failed.
    double aim = 0;
    std::function<void()> run_zul;
    std::function<void()> run_peer;
    /// Asked after the last runs. A disagreement fails the program.
    std::function<bool()> agree;
    /// Untimed, before each run of their side: for restoring an input that is overwritten.
    std::function<void()> reset_zul = {};
    std::function<void()> reset_peer = {};
    int rounds = 3;
};

/// Runs the two sides in turn, with a pause in which the other's threads fall asleep, and prints
/// the best time of each and their ratio.
void compare(const Comparison& comparison);

/// Prints a figure that is not a ratio of times, such as fill or memory.
void report(const std::string& name, double value, const std::string& remark);

/// Whether the program only checks that its cases still run.
bool tiny();
inline std::int64_t size(std::int64_t full, std::int64_t small) { return tiny() ? small : full; }

bool add_case(const char* name, void (*run)());

}  // namespace zul::bench

#define ZUL_BENCH(name)                                                           \
    static void bench_##name();                                                   \
    static const bool added_##name = ::zul::bench::add_case(#name, bench_##name); \
    static void bench_##name()
