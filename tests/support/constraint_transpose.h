// The transposes of linear-programming constraint matrices: one row for each variable, holding
// the few constraints in which it appears, and a column for each constraint. A few constraints
// (budgets, balances) take a share of all variables, which makes dense columns.
#pragma once

#include "tests/support/sparse.h"

namespace zul::test {

/// A variables x constraints matrix (variables >= constraints). Each row holds `fewest` to `most`
/// distinct constraints, most of them near the variable's own block of constraints as in a
/// staircase or multi-period model, and `dense` columns hold about a `share` of the rows each.
/// Each constraint also gets a slack row of its own, so that the columns are independent.
template <Value T, Index I = int32_t>
Csr<T, I> constraint_transpose(Random& random, int64_t variables, int64_t constraints,
                               int64_t fewest, int64_t most, int64_t dense = 2,
                               double share = 0.3) {
    Csr<T, I> a(constraints);
    std::vector<int64_t> columns;
    const int64_t block = std::max<int64_t>(constraints / 30, 1);
    for (int64_t i = 0; i < variables - constraints; ++i) {
        columns.resize(fewest + random.below(most - fewest + 1));
        const int64_t home = random.below(constraints);
        for (int64_t& j : columns) {
            // Mostly within its own and the next period's constraints, sometimes anywhere.
            j = random.below(16) == 0 ? random.below(constraints)
                                      : (home + random.below(2 * block)) % constraints;
        }
        for (int64_t d = 0; d < dense; ++d) {
            if (random.below(1000) < share * 1000) columns.push_back(d * (constraints / dense));
        }
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        for (int64_t j : columns) a.push(j, T(int(random.below(9)) - 4) + random.value<T>());
        a.end_row();
    }
    for (int64_t j = 0; j < constraints; ++j) {
        a.push(j, T(1));
        a.end_row();
    }
    return a;
}

}  // namespace zul::test
