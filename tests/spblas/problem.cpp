// Random matrices in each storage format, and what they mean.
#include "tests/spblas/problem.h"

#include <sstream>

namespace zul::test {
namespace {

// Builds a random matrix twice over: as the arrays of a storage format, and as the dense matrix
// they mean. Builder draws each value through entry, which returns it for the arrays and adds it
// to the dense sum in stored; interpret then applies the descriptor to that sum. Problem joins the
// two and must have the arrays built before it reads stored. Product and Solve make the dense
// operands and expected results around such a matrix.
struct Block {
    int64_t i, j;
    Dense values;
};

/// The dense matrix that the stored entries, summed in `stored`, stand for.
Dense interpret(const Dense& stored, const std::string& descr, int64_t lb) {
    const char structure = descr[0];
    const bool lower = descr[1] == 'L', unit = descr[2] == 'U';
    Dense a = stored;
    if (structure == 'G') return a;
    a.for_each([&](int64_t i, int64_t j, Z& x) {
        if (structure == 'T' || structure == 'D') {
            // Triangles and diagonals go by blocks. With lb 3 a lower triangle keeps entry (1, 2),
            // which lies in a diagonal block, and drops (2, 3), which does not. A unit diagonal
            // turns the whole diagonal block into the identity.
            if (i / lb == j / lb) {
                if (unit) x = i == j;
            } else if (structure == 'D' || (j < i) != lower) {
                x = 0;
            }
        } else if (i == j) {
            x = structure == 'A' ? 0 : unit ? 1 : x;
        } else if ((j < i) != lower) {
            // Mirrors the triangle that the descriptor names, so the matrix must be square.
            x = structure == 'A' ? -stored(j, i) : conjugate_if(structure == 'H', stored(j, i));
        }
    });
    return a;
}

class Builder {
public:
    // The recipe is held by reference and must outlive the builder.
    Builder(Form form, Random& random, const Recipe& recipe)
        : form_(form), random_(random), r_(recipe), stored(r_.m * r_.lb, r_.k * r_.lb) {}

    // Meant for one call: another would draw new entries and add them to stored on top of the
    // first.
    Args arrays() {
        if (r_.format == "dia") return diagonals();
        if (r_.format == "sky") return skyline();
        return r_.format == "coo" ? coordinates() : compressed(r_.format == "csc");
    }

private:
    /// A new stored entry. The strong entries of a block lie off its diagonal, and its corner is
    /// zero, so that a solve must pivot.
    Z entry(int64_t i, int64_t j) {
        Z x = form_.random(random_);
        if (r_.solvable && i / r_.lb == j / r_.lb) {
            // With lb 3 the strong entries are (0, 1), (1, 2) and (2, 0); with lb 1 the rule picks
            // the diagonal itself.
            if ((i + 1) % r_.lb == j % r_.lb) x += 8;
            if (r_.lb > 1 && i % r_.lb == 0 && i == j) x = 0;
        } else if (r_.solvable) {
            x /= 4;
        }
        if (i == j && r_.descr[0] == 'H') x = x.real();
        stored(i, j) += x;
        return x;
    }

    std::vector<Block> blocks() {
        std::vector<Block> all;
        const auto add = [&](int64_t i, int64_t j) {
            if (!r_.solvable && i == 2) return;
            all.push_back({i, j, Dense(r_.lb, r_.lb)});
            all.back().values.for_each(
                [&](int64_t r, int64_t s, Z& x) { x = entry(i * r_.lb + r, j * r_.lb + s); });
        };
        for (int64_t i = 0; i < r_.m; ++i) {
            for (int count = 0; count < 4; ++count) add(i, random_.below(r_.k));
            // Even rows get one diagonal block and odd rows two, besides four random ones that may
            // repeat or fall on the diagonal too.
            for (int count = 0; i < r_.k && count <= i % 2; ++count) add(i, i);
        }
        random_.shuffle(all.data(), all.size());
        return all;
    }

    Args coordinates() {
        Values val;
        Ints rows, cols;
        std::vector<Block> all = blocks();
        // A solve has a path for each order.
        if (const int order = random_.below(3)) {
            std::stable_sort(all.begin(), all.end(), [&](const Block& a, const Block& b) {
                return order == 1 ? a.i < b.i : a.j < b.j;
            });
        }
        for (const Block& block : all) {
            val.push_back(block.values(0, 0));
            rows.push_back(block.i + r_.base);
            cols.push_back(block.j + r_.base);
        }
        return {val, rows, cols, std::ssize(val)};
    }

    Args compressed(bool by_columns) {
        const std::vector<Block> all = blocks();
        Values val;
        Ints indices, starts, ends;
        const int64_t origin = r_.positions == Positions::from_first_start ? 5 : r_.base;
        for (int64_t line = 0; line < (by_columns ? r_.k : r_.m); ++line) {
            // A filler of NaN goes before each line, but not before the first when positions count
            // from the first start, as starts[0] must then mark the first entry. There a row 0 of
            // 5 blocks runs from 5 up to 10, the filler takes 10, and row 1 starts at 11.
            if (r_.positions == Positions::from_base ||
                (r_.positions == Positions::from_first_start && line > 0)) {
                indices.push_back(r_.base);
                val.resize(val.size() + r_.lb * r_.lb, nan<Z>);
            }
            starts.push_back(origin + indices.size());
            for (const Block& block : all) {
                if ((by_columns ? block.j : block.i) != line) continue;
                indices.push_back((by_columns ? block.i : block.j) + r_.base);
                for (Z x : lay_out(block.values, r_.base == 0, 0).values) val.push_back(x);
            }
            ends.push_back(origin + indices.size());
        }
        if (r_.positions != Positions::three_arrays) return {val, indices, starts, ends};
        // Without gaps each line ends where the next starts, so one more start stands in for the
        // ends.
        starts.push_back(ends.back());
        return {val, starts, indices};
    }

    Args diagonals() {
        // Unsorted, with 0 and 2 repeated. Offset k + 1 lies wholly outside the matrix, and 1 - m
        // touches only its last row.
        const Ints offsets{2, -1, 0, r_.k + 1, -r_.m + 1, 3, 0, -3, 2};
        const int64_t ld = r_.m + 2;
        Values val(ld * offsets.size(), nan<Z>);
        for (std::size_t d = 0; d < offsets.size(); ++d) {
            for (int64_t i = 0; i < r_.m; ++i) {
                const int64_t j = i + offsets[d];
                // Slots whose column falls outside stay NaN, as do the two spare ones that ld adds
                // to each diagonal.
                if (0 <= j && j < r_.k) val[i + d * ld] = entry(i, j);
            }
        }
        return {val, ld, offsets, std::ssize(offsets)};
    }

    Args skyline() {
        const bool lower = r_.descr[1] == 'L';
        Values val;
        Ints pointers{r_.base + 3};
        for (int64_t i = 0; i < (lower ? r_.m : r_.k); ++i) {
            // The start is at most i, so each profile holds at least the entry at i. Profiles
            // beyond the shorter side have no diagonal entry in the matrix and are filled with
            // NaN.
            for (int64_t j = random_.below(i + 1); j <= i; ++j) {
                const bool inside = i < std::min(r_.m, r_.k);
                val.push_back(!inside ? nan<Z> : lower ? entry(i, j) : entry(j, i));
            }
            pointers.push_back(pointers[0] + val.size());
        }
        return {val, pointers};
    }

    Form form_;
    Random& random_;
    const Recipe& r_;

public:
    Dense stored;
};

Dense full_of_nan(int64_t rows, int64_t cols) {
    Dense a(rows, cols);
    a.fill(nan<Z>);
    return a;
}

}  // namespace

Problem::Problem(Form form, Random& random, const Recipe& recipe) {
    Builder builder(form, random, recipe);
    arrays = builder.arrays();
    // A general skyline matrix acts as the identity, which "DLU" yields whatever was stored.
    const bool identity = recipe.format == "sky" && recipe.descr[0] == 'G';
    meaning = interpret(builder.stored, identity ? "DLU" : recipe.descr, recipe.lb);
}

Product::Product(Form form, Random& random, const Dense& a, int64_t n, bool row_major,
                 int64_t padding, Z alpha, Z beta)
    : alpha(alpha), beta(beta) {
    const Dense x = form.random(random, a.cols, n);
    const Dense y = beta == Z(0) ? full_of_nan(a.rows, n) : form.random(random, a.rows, n);
    b = lay_out(x, row_major, padding);
    c = lay_out(y, row_major, 2 * padding);
    const Dense result = reference_gemm(Op::none, Op::none, alpha, a, x, beta, y);
    expected = lay_out(result, row_major, 2 * padding).values;
}

Solve::Solve(Form form, Random& random, const Dense& a, int64_t n, bool row_major, int64_t padding,
             Z alpha)
    : alpha(alpha) {
    const Dense x = form.random(random, a.rows, n);
    // B = A X / alpha makes X the answer without a reference solver; alpha must not be 0.
    b = lay_out(reference_gemm(Op::none, Op::none, Z(1) / alpha, a, x, 0, x), row_major, padding);
    c = lay_out(full_of_nan(a.rows, n), row_major, 2 * padding);
    expected = lay_out(x, row_major, 2 * padding).values;
}

std::vector<std::string> expand(const std::string& patterns) {
    std::vector<std::string> all;
    std::istringstream words(patterns);
    for (std::string word; words >> word;) {
        const std::size_t open = word.find('['), close = word.find(']');
        if (open == word.npos) all.push_back(word);
        // Only the first bracket is spelt out here, and the recursion does the rest: "T[LU][NU]"
        // gives TLN, TLU, TUN and TUU. Without a bracket open + 1 wraps to 0, so the test of open
        // is what stops the loop.
        for (std::size_t i = open + 1; open != word.npos && i < close; ++i) {
            for (auto& one : expand(word.substr(0, open) + word[i] + word.substr(close + 1))) {
                all.push_back(one);
            }
        }
    }
    return all;
}

}  // namespace zul::test
