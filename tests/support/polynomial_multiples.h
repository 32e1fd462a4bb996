// The matrices of solving systems of polynomial equations: the multiples of a few sparse
// polynomials by every monomial of low degree, a column each, over the monomials as rows. They are
// tall, their columns are shifted copies of a few patterns, and their rows are uneven.
#pragma once

#include <map>

#include "tests/support/sparse.h"

namespace zul::test {

/// Polynomials in `variables` unknowns of `terms` random terms of degree up to `degree`, each times
/// every monomial of degree up to top - degree, over the monomials of degree up to `top`. With top
/// below twice the degree no two multiples share a product, and random values make the columns
/// independent.
template <Value T, Index I = int32_t>
Csr<T, I> polynomial_multiples(Random& random, int variables, int degree, int top, int polynomials,
                               int terms) {
    using Monomial = std::vector<int>;
    // The monomials of degree up to `most`, by total degree.
    const auto monomials = [&](int most) {
        std::vector<Monomial> all{Monomial(variables, 0)};
        for (std::size_t k = 0; k < all.size(); ++k) {
            const int total = std::accumulate(all[k].begin(), all[k].end(), 0);
            // Raise only the last unknown that is raised already, or a later one, so that each
            // monomial comes once.
            int last = variables - 1;
            while (last > 0 && all[k][last] == 0) --last;
            for (int x = total == 0 ? 0 : last; total < most && x < variables; ++x) {
                all.push_back(all[k]);
                ++all.back()[x];
            }
        }
        return all;
    };
    const std::vector<Monomial> rows = monomials(top), shifts = monomials(top - degree),
                                low = monomials(degree);
    std::map<Monomial, int64_t> row_of;
    for (const Monomial& m : rows) row_of.emplace(m, row_of.size());

    std::vector<std::vector<std::pair<int64_t, T>>> by_row(rows.size());
    int64_t column = 0;
    for (int p = 0; p < polynomials; ++p) {
        std::map<Monomial, T> polynomial;
        while (std::ssize(polynomial) < std::min<int64_t>(terms, low.size()))
            polynomial.emplace(low[random.below(low.size())], random.value<T>());
        for (const Monomial& s : shifts) {
            for (const auto& [m, value] : polynomial) {
                Monomial product = s;
                for (int x = 0; x < variables; ++x) product[x] += m[x];
                by_row[row_of.at(product)].emplace_back(column, value);
            }
            ++column;
        }
    }
    Csr<T, I> a(column);
    for (const auto& row : by_row) {
        for (const auto& [j, value] : row) a.push(j, value);
        a.end_row();
    }
    return a;
}

}  // namespace zul::test
