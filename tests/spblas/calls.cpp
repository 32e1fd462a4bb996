// Calling the exported entries by name.
#include "tests/spblas/calls.h"

#include <dlfcn.h>

#include <array>

#include "zul/types.h"

namespace zul::test {
namespace {

// Turns typed test arguments into the plain addresses that an exported entry takes, and its
// results back. Form::call packs each argument into bytes of the form's type, works out the
// pointers, calls the symbol found by name and copies the arrays back into the arguments. The
// other functions make random operands, lay dense matrices out in memory and compare results
// within a tolerance.
template <class To, class From>
std::vector<char> pack(const std::vector<From>& from) {
    std::vector<char> bytes(from.size() * sizeof(To));
    To* to = reinterpret_cast<To*>(bytes.data());
    for (const From& x : from) {
        if constexpr (Real<To>) {
            *to++ = x.real();
        } else {
            *to++ = To(x);
        }
    }
    return bytes;
}

/// Calls visit(an element of the type that the entry expects, the argument's own elements).
void with_type(Form form, Arg& arg, auto visit) {
    // The first argument of visit is a zero that only carries the type. Text and `within` have no
    // such type, so callers deal with them beforehand.
    if (arg.kind == Arg::Kind::ints) {
        return form.lp64 ? visit(int32_t{}, arg.ints) : visit(int64_t{}, arg.ints);
    }
// The letter is the first character of the stringised name, which is compared with the form's own.
#define ZUL_CASE(t, T) \
    if (form.letter == *#t) visit(T{}, arg.values);
    ZUL_FOR_EACH_VALUE(ZUL_CASE)
}

}  // namespace

Args operator+(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Z Form::random(Random& generator) const {
    // Gives odd multiples of 1/32, such as 0.03125 for a draw of 16, so neither part drawn is
    // zero.
    const auto part = [&] { return (generator.below(32) - 15.5) / 16; };
    // Drawn on its own line because C++ leaves the order of evaluation of arguments open. The
    // imaginary part is drawn for real types too, which keeps the random sequence the same for all
    // forms.
    const double re = part();
    return scalar(re, part());
}

Dense Form::random(Random& generator, int64_t rows, int64_t cols) const {
    Dense a(rows, cols);
    a.for_each([&](int64_t, int64_t, Z& x) { x = random(generator); });
    return a;
}

Args Form::call(std::string name, Args args) const {
    std::replace(name.begin(), name.end(), '?', letter);
    name = (lp64 ? "zul_spblas_lp64_" : "zul_spblas_") + name;
    void* const entry = dlsym(RTLD_DEFAULT, name.c_str());
    if (!entry) {
        // The failure does not stop the test, which goes on with its arguments unchanged.
        ADD_FAILURE() << name << " is not exported";
        return args;
    }

    // At most 17 arguments fit. Pointers beyond those given stay null.
    std::array<std::vector<char>, 17> memory;
    std::array<char*, 17> pointers{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].kind == Arg::Kind::text) {
            memory[i].assign(args[i].text.begin(), args[i].text.end());
        } else if (args[i].kind != Arg::Kind::within) {
            with_type(*this, args[i], [&]<class E>(E, auto& own) { memory[i] = pack<E>(own); });
        }
    }
    // A second loop, because `within` may refer to a later argument, whose memory must exist
    // first. The offset is counted from the start of the shared array, even if its owner has an
    // offset too.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool within = args[i].kind == Arg::Kind::within;
        const std::size_t of = within ? args[i].of : i;
        pointers[i] = memory[of].data();
        if (args[of].kind == Arg::Kind::values) {
            with_type(*this, args[of], [&]<class E>(E, auto&) {
                // Offsets count elements, so 3 means 24 bytes for 'd' and 48 for 'z'.
                if (args[i].at != 0) pointers[i] += args[i].at * int64_t{sizeof(E)};
            });
        }
    }
    // The calling convention lets an entry ignore the surplus.
    std::apply([&](auto... p) { reinterpret_cast<void (*)(decltype(p)...)>(entry)(p...); },
               pointers);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A `within` argument has no elements of its own; what was written through it comes back
        // in the argument it points into.
        if (args[i].kind == Arg::Kind::text || args[i].kind == Arg::Kind::within) continue;
        with_type(*this, args[i], [&]<class E>(E, auto& own) {
            std::copy_n(reinterpret_cast<E*>(memory[i].data()), own.size(), own.begin());
        });
    }
    return args;
}

::testing::AssertionResult Form::near(const Values& actual, const Values& expected) const {
    if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "lengths differ";
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The tolerance is relative for large elements and absolute near zero.
        const double bound = (single() ? 1e-4 : 1e-12) * (1 + abs1(expected[i]));
        // Written as a negated <= so that an unexpected NaN, for which the comparison is false,
        // counts as a difference.
        if (is_nan(expected[i]) ? !is_nan(actual[i]) : !(abs1(actual[i] - expected[i]) <= bound)) {
            return ::testing::AssertionFailure()
                   << "element " << i << " is " << actual[i] << ", not " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

std::string form_name(const ::testing::TestParamInfo<Form>& info) {
    return info.param.letter + std::string(info.param.lp64 ? "32" : "64");
}

Laid lay_out(const Dense& a, bool row_major, int64_t padding) {
    // An 11 by 6 matrix stored by columns with padding 2 has ld 13 and 78 elements, 12 of which
    // stay NaN.
    const int64_t ld = (row_major ? a.cols : a.rows) + padding;
    Values values(ld * (row_major ? a.rows : a.cols), nan<Z>);
    for (int64_t j = 0; j < a.cols; ++j) {
        for (int64_t i = 0; i < a.rows; ++i) values[row_major ? i * ld + j : i + j * ld] = a(i, j);
    }
    return {values, ld};
}

}  // namespace zul::test
