// The benchmark programs' timing loop and their main function.
#include "bench/support/compare.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

namespace zul::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The name is only a view, so it must refer to storage that lasts, as the literal made by
// ZUL_BENCH does.
struct Case {
    std::string_view name;
    void (*run)();
};

// A local static is constructed on first use, so cases can register during static initialization
// whatever the order of the source files.
std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

bool tiny_run = false;
bool all_agreed = true;

/// The best time in seconds of one turn. A short run is repeated, which also wakes its threads.
double time_turn(const std::function<void()>& reset, const std::function<void()>& run) {
    // Longer than any peer's workers spin before they sleep.
    if (!tiny_run) std::this_thread::sleep_for(200ms);
    // In a tiny run the deadline has passed at once, and the do loop makes exactly one run.
    const auto deadline = Clock::now() + (tiny_run ? 0ms : 150ms);
    double best = INFINITY;
    do {
        // Outside the timed span, though its time does count towards the deadline.
        if (reset) reset();
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    } while (Clock::now() < deadline);
    return best;
}

}  // namespace

bool tiny() { return tiny_run; }

// The result only gives ZUL_BENCH a value to initialize a static with, which makes the call happen
// before main.
bool add_case(const char* name, void (*run)()) {
    cases().push_back({name, run});
    return true;
}

void compare(const Comparison& c) {
    double ours = INFINITY;
    double theirs = INFINITY;
    // Alternating the sides spreads a passing disturbance over both, and the minimum then drops
    // the slower turns.
    for (int round = 0; round < (tiny_run ? 1 : c.rounds); ++round) {
        ours = std::min(ours, time_turn(c.reset_zul, c.run_zul));
        theirs = std::min(theirs, time_turn(c.reset_peer, c.run_peer));
    }
    const bool agreed = c.agree();
    all_agreed &= agreed;
    // Above 1 means Zul is faster: 10 ms against 8 ms gives 1.25.
    const double ratio = theirs / ours;
    std::printf("%-46s %10.4g ms  %-22s %10.4g ms  ratio %6.2f  aim %5.2f%s\n", c.name.c_str(),
                1e3 * ours, c.peer.c_str(), 1e3 * theirs, ratio, c.aim,
                !agreed                      ? "  RESULTS DIFFER"
                : ratio < c.aim && !tiny_run ? "  short"
                                             : "");
    std::fflush(stdout);
}

void report(const std::string& name, double value, const std::string& remark) {
    std::printf("%-46s %10.4g     %s\n", name.c_str(), value, remark.c_str());
    std::fflush(stdout);
}

}  // namespace zul::bench

int main(int argc, char** argv) {
    using namespace zul::bench;
    // Stays empty when no word is given, and an empty word is found in every name, so all cases
    // run.
    std::string_view word;
    for (std::string_view argument : std::vector(argv + 1, argv + argc)) {
        if (argument == "--tiny") {
            tiny_run = true;
        } else {
            word = argument;
        }
    }
    for (const Case& c : cases()) {
        if (c.name.find(word) != c.name.npos) c.run();
    }
    return all_agreed ? 0 : 1;
}
