// Running a kernel on operands next to an inaccessible page, and checking it by plain loops.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "jit/generator.h"
#include "tests/support/machine.h"
#include "tests/support/matrix.h"

namespace zul::jit {

/// The place in all_elements.
inline int type_index(Element element) { return element.is_double + 2 * element.is_complex; }

inline std::ostream& operator<<(std::ostream& out, const Problem& p) {
    return out << "sdcz"[type_index(p.element)] << ' ' << p.transa << p.transb << " layout "
               << p.layout << " m " << p.m << " n " << p.n << " k " << p.k << " lda " << p.lda
               << " ldb " << p.ldb << " ldc " << p.ldc << " alpha " << p.alpha << " beta "
               << p.beta;
}

inline constexpr Element all_elements[] = {Element::of<float>(), Element::of<double>(),
                                           Element::of<complex_float>(),
                                           Element::of<complex_double>()};

/// With tight leading dimensions, plus `padding`.
Problem problem_of(Element element, const char* letters, int64_t m, int64_t n, int64_t k,
                   Scalar alpha = 1, Scalar beta = 1, int64_t padding = 0);

Problem random_problem(test::Random& random, Element element);

/// The planner's choice, before its sanity check.
Strategy planned(const Problem& problem, vecisa isa, bool tuned = true);

using Multiply = std::function<void(const void* a, const void* b, void* c)>;

/// Whether `multiply` gives the product and touches nothing else. The operands lie right after an
/// inaccessible page or right before one. With beta = 0, C starts as NaN; with alpha = 0, A and B
/// are null.
::testing::AssertionResult computes(const Problem& problem, const Multiply& multiply);
::testing::AssertionResult computes(const Problem& problem, Handle& handle);

/// Each level is a test of its own, skipped on a machine that lacks it.
class AtLevel : public ::testing::TestWithParam<vecisa> {
protected:
    void SetUp() override {
        constexpr int codes[] = {4, 5, 7};
        if (!test::runs_level(codes[static_cast<int>(GetParam())])) {
            GTEST_SKIP() << "this processor cannot execute the level's instructions";
        }
    }
};

}  // namespace zul::jit
