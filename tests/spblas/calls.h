// Calling the exported entries by name. They take nothing but addresses, so one untemplated test
// can serve all value types and both widths: arguments are converted on the way in and out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/matrix.h"

namespace zul::test {

using Z = complex_double;
using Ints = std::vector<int64_t>;
using Values = std::vector<Z>;
using Dense = Matrix<Z>;

struct Arg {
    enum class Kind { ints, values, text, within } kind;
    Ints ints{};
    Values values{};
    std::string text{};
    /// The entry is given a pointer `at` elements into the argument's values; for `within`, into
    /// those of argument `of`, so that two arguments can share one array.
    int64_t at = 0;
    std::size_t of = 0;

    Arg(Ints x) : kind(Kind::ints), ints(std::move(x)) {}
    Arg(Values x) : kind(Kind::values), values(std::move(x)) {}
    Arg(std::string x) : kind(Kind::text), text(std::move(x)) {}
    Arg(int64_t x) : Arg(Ints{x}) {}
    Arg(int x) : Arg(Ints{x}) {}
    Arg(Z x) : Arg(Values{x}) {}
    Arg(char x) : Arg(std::string(1, x)) {}
    static Arg inside(Values x, int64_t at) {
        Arg arg(std::move(x));
        arg.at = at;
        return arg;
    }
    static Arg within(std::size_t of, int64_t at) {
        Arg arg(Ints{});
        arg.kind = Kind::within;
        arg.of = of;
        arg.at = at;
        return arg;
    }
};
using Args = std::vector<Arg>;
Args operator+(Args head, const Args& tail);

/// A value type and an integer width.
struct Form {
    char letter;
    bool lp64;

    bool complex() const { return letter == 'c' || letter == 'z'; }
    bool single() const { return letter == 's' || letter == 'c'; }
    Z scalar(double re, double im) const { return {re, complex() ? im : 0}; }
    /// Exact in every type.
    Z random(Random& generator) const;
    Dense random(Random& generator, int64_t rows, int64_t cols) const;

    /// Calls zul_spblas_[lp64_]NAME, with the type's letter for `?`, on arrays of exactly the given
    /// lengths. Returns the arguments as the call has left them.
    Args call(std::string name, Args args) const;

    /// A NaN is expected wherever `expected` has one.
    ::testing::AssertionResult near(const Values& actual, const Values& expected) const;
};

inline constexpr Form all_forms[] = {{'s', false}, {'d', false}, {'c', false}, {'z', false},
                                     {'s', true},  {'d', true},  {'c', true},  {'z', true}};

class FormTest : public ::testing::TestWithParam<Form> {
protected:
    const Form form = GetParam();
    Random random{};
};
std::string form_name(const ::testing::TestParamInfo<Form>& info);
#define ZUL_FOR_ALL_FORMS(Suite) \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::ValuesIn(all_forms), form_name)

/// A dense operand in memory, with NaN between its rows or columns.
struct Laid {
    Values values;
    int64_t ld;
};
Laid lay_out(const Dense& a, bool row_major, int64_t padding);

}  // namespace zul::test
