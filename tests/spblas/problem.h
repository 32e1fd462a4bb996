// A random matrix in one of the storage formats, beside the dense matrix that its descriptor means.
#pragma once

#include "tests/spblas/calls.h"

namespace zul::test {

/// How the compressed formats count their positions. Only three arrays leave no gaps between rows.
enum class Positions { from_base, from_first_start, three_arrays };

struct Recipe {
    std::string format;
    /// Structure, triangle and diagonal, in capitals.
    std::string descr;
    int base = 1;
    /// In blocks.
    int64_t m = 7, k = 7;
    Positions positions = Positions::from_first_start;
    /// With a strong diagonal. Otherwise one row is empty.
    bool solvable = false;
    int64_t lb = format == "bsr" ? 3 : 1;
};

/// Its entries are unsorted, repeat, and also lie where the descriptor says to ignore them.
struct Problem {
    Problem(Form form, Random& random, const Recipe& recipe);

    /// The arguments that hold the matrix.
    Args arrays;
    Dense meaning;
};

/// The dense operands of C = alpha A B + beta C, with the result expected in C's layout.
struct Product {
    Product(Form form, Random& random, const Dense& a, int64_t n, bool row_major, int64_t padding,
            Z alpha, Z beta);

    Z alpha, beta;
    Laid b, c;
    Values expected;
};

/// The same for C = alpha A^-1 B. B is made from a known solution.
struct Solve {
    Solve(Form form, Random& random, const Dense& a, int64_t n, bool row_major, int64_t padding,
          Z alpha);

    Z alpha;
    Laid b, c;
    Values expected;
};

/// Every string that a pattern such as "nt[lu][nu] ng__" stands for.
std::vector<std::string> expand(const std::string& patterns);

}  // namespace zul::test
