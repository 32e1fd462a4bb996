// Cutting rows into parts of about equal work, given the running sum of their sizes.
#include "sparse/sliced.h"

namespace zul::sparse {

// Places the cuts so that the parts get near equal shares of entries plus rows, counting the work
// before row b as prefix[b] + b. fill_parts asks for the inner cuts one by one and writes the
// table of cuts; getStartRow starts from an equal split of the rows and moves that guess towards k
// shares of the work.
template <Index I>
int64_t getStartRow(int64_t k, int64_t parts, const I* prefix, int64_t n, int64_t total) {
    constexpr double least_work_to_balance = 100;
    constexpr int64_t steps = 20;
    if (k == 0) return 0;
    const auto work = [=](int64_t b) { return prefix[b] + b; };
    const double per_part = double(total + n) / parts, per_row = double(total + n) / n;
    int64_t guess = double(k) / parts * n;
    // An empty matrix leaves here too, before per_row, which is then 0 / 0, is used.
    if (per_part < least_work_to_balance) return guess;

    // A guess that is far off: bracket the target, and interpolate.
    const int64_t target = k * per_part;
    if (std::abs(target - work(guess)) > steps * per_row) {
        const int64_t step =
            std::max<int64_t>((target > work(guess) ? n - guess : guess) / steps, 1);
        int64_t low = guess, high = guess;
        while (target > work(high)) low = std::exchange(high, std::min(high + step, n));
        while (target < work(low)) high = std::exchange(low, std::max<int64_t>(low - step, 0));
        // work grows by at least 1 with each row and low < high here, so the divisor is positive.
        guess = low + (target - work(low)) / (double(work(high) - work(low)) / (high - low));
    }

    if (work(guess) == target) return guess;
    if (work(guess) < target) {
        while (guess + 1 < n && work(guess + 1) <= target) ++guess;
    } else {
        while (guess > 0 && work(guess) >= target) --guess;
    }
    return guess;
}

template <Index I>
void fill_parts(const Buffer<I>& table, int64_t parts, const Buffer<I>& prefix) {
    const int64_t n = prefix.size() - 1;
    std::fill(table.begin(), table.end(), 0);
    for (int64_t k = 1; k < parts; ++k)
        table[k] = getStartRow(k, parts, prefix.data(), n, prefix[n]);
    table[parts] = n;
    // The number of parts goes in the last slot, so the table needs at least parts + 2 entries to
    // keep the end n.
    table[table.size() - 1] = parts;
}

#define ZUL_INSTANCES(w, I)                           \
    template decltype(getStartRow<I>) getStartRow<I>; \
    template decltype(fill_parts<I>) fill_parts<I>;
ZUL_SPARSE_FOR_EACH_WIDTH(ZUL_INSTANCES)

}  // namespace zul::sparse
