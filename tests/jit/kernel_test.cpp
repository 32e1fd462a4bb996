// Generated code at each level, against plain loops.
#include <unistd.h>

#include <cstdio>
#include <map>

#include "tests/jit/support.h"

namespace zul::jit {
namespace {

constexpr int sweep_size = test::sanitized ? 1500 : 6000;

/// Counts the kernels that ran with each feature of a strategy.
class Coverage {
public:
    void note(const Problem& problem, const Strategy& s) {
        if (only_scales(problem)) return;
        const std::pair<const char*, bool> features[] = {
            {"plain", s.a_access == Access::contiguous && !s.transpose_c},
            {"transposed", s.transpose_c},
            {"dot", s.dot_form},
            {"gathered", is_gather(s.a_access)},
            {"shuffled", s.a_access == Access::shuffle},
            {"preloaded A", s.preload_a},
            {"preloaded B", s.preload_b},
            {"preloaded C", s.beta_ratio},
            {"folded alpha", s.fold_alpha},
            {"copied", s.copy_a},
            {"double buffer", s.a_double_buffer},
            {"masked", s.mask_m},
            {"scattered", is_gather(s.c_access)},
            {"separate beta", s.separate_beta}};
        for (const auto& [name, present] : features) counts_[name] += present;
    }

    void expect_reached(std::initializer_list<const char*> names) {
        for (const char* name : names) EXPECT_GT(counts_.at(name), 0) << name;
    }

private:
    std::map<std::string, int> counts_;
};

/// Any combination of switches, including those that the planner never sets.
Strategy random_strategy(test::Random& random, const Problem& problem, vecisa isa) {
    Strategy s = planned(problem, isa, random.below(4) > 0);
    for (bool* flag : {&s.transpose_c, &s.broadcast_b, &s.beta_ratio, &s.preload_a, &s.preload_b,
                       &s.keep_alpha, &s.keep_beta, &s.keep_mask, &s.a_double_buffer, &s.fold_alpha,
                       &s.bias_pointers, &s.stride_register, &s.mask_m, &s.align_loops,
                       &s.second_mask, &s.dot_form, &s.copy_a, &s.separate_beta}) {
        if (random.below(3) == 0) *flag = !*flag;
    }
    s.loop_order = random.below(2) ? m_outermost : n_outermost;
    s.a_access = static_cast<Access>(random.below(5));
    s.c_access = static_cast<Access>(random.below(5));
    s.m_unroll = random.below(3) * (s.dot_form ? 2 : s.vector_length);
    s.n_unroll = random.below(2) * random.below(6);
    s.k_unroll = problem.k < 20 ? random.below(5) : 1 + random.below(8);
    s.shuffle_width = 2 << random.below(2);
    s.shuffle_depth = 1 << random.below(5);
    s.accumulator_sets = random.below(2) * random.below(6);
    return s;
}

::testing::AssertionResult generates(const Problem& problem, Strategy strategy) {
    strategy.sanity_check(problem);
    zul_blas_jit_gemm_t generator(problem);
    if (!generator.generate(strategy))
        return ::testing::AssertionFailure() << problem << ": no code";
    return computes(problem, generator);
}

class Kernels : public AtLevel {};
class Gathers : public AtLevel {};

TEST_P(Kernels, PlannedOnesGiveTheProduct) {
    test::Random random(1);
    Coverage coverage;
    int generated = 0;
    for (int i = 0; i < sweep_size; ++i) {
        const Problem problem = random_problem(random, all_elements[i % 4]);
        zul_blas_jit_gemm_t generator(problem);
        if (!generator.plan_and_generate(GetParam())) continue;
        ++generated;
        ASSERT_TRUE(computes(problem, generator));
        Strategy strategy = planned(problem, GetParam());
        strategy.sanity_check(problem);
        coverage.note(problem, strategy);
    }
    EXPECT_GE(generated, 0.99 * sweep_size);
    coverage.expect_reached({"plain", "transposed", "dot", "shuffled", "preloaded A", "preloaded C",
                             "copied", "double buffer", "masked", "separate beta"});
    if (GetParam() != vecisa::avx) coverage.expect_reached({"gathered"});
}

TEST_P(Kernels, EveryStrategyGivesTheProduct) {
    test::Random random(2);
    Coverage coverage;
    int generated = 0;
    for (int i = 0; i < sweep_size; ++i) {
        const Problem problem = random_problem(random, all_elements[i % 4]);
        Strategy strategy = random_strategy(random, problem, GetParam());
        strategy.sanity_check(problem);
        zul_blas_jit_gemm_t generator(problem);
        if (!generator.generate(strategy)) continue;
        ++generated;
        ASSERT_TRUE(computes(problem, generator)) << "case " << i;
        coverage.note(problem, strategy);
    }
    EXPECT_GE(generated, 0.95 * sweep_size);
    coverage.expect_reached({"preloaded B", "folded alpha"});
    if (GetParam() == vecisa::avx512) coverage.expect_reached({"scattered"});
}

TEST_P(Gathers, OffsetsBeyondTwoGibibytesAreWide) {
    for (Element element : all_elements) {
        // The last lane lies between 2^31 and 2^32 bytes from the first.
        const int64_t lanes = std::min<int64_t>(register_bytes(GetParam()) / element.bytes(), 8);
        const int64_t ld = (int64_t{1} << 31) / (lanes - 1) / element.bytes() + 64;
        if (element.is_float() && GetParam() == vecisa::avx2) continue;  // Takes two vectors.

        Problem problem = problem_of(element, "TN", lanes, 3, 2, 0.5, 2);
        problem.lda = ld;
        Strategy strategy = planned(problem, GetParam());
        strategy.dot_form = false;
        strategy.a_access = Access::gather;
        EXPECT_TRUE(generates(problem, strategy));

        if (GetParam() != vecisa::avx512) continue;
        problem = problem_of(element, "NT", 3, lanes, 2, 0.5, 2);
        problem.ldc = ld;
        strategy = planned(problem, GetParam());
        strategy.transpose_c = true;
        strategy.c_access = Access::gather;
        EXPECT_TRUE(generates(problem, strategy));
    }
}

TEST_P(Kernels, HugeLeadingDimensionsAreRightOrRefused) {
    test::Random random(3);
    int generated = 0;
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        const Element element = all_elements[i % 4];
        const char letters[] = {"NT"[random.below(2)], "NT"[random.below(2)]};
        Problem problem = problem_of(element, letters, 1 + random.below(18), 1 + random.below(18),
                                     1 + random.below(18), 0.5, 2);
        int64_t* const lds[] = {&problem.lda, &problem.ldb, &problem.ldc};
        *lds[random.below(3)] = (300 << 20) / element.bytes();
        zul_blas_jit_gemm_t generator(problem);
        const bool has_code = generator.plan_and_generate(GetParam());
        ++(has_code ? generated : refused);
        if (has_code) {
            ASSERT_TRUE(computes(problem, generator));
        }
    }
    EXPECT_GT(generated, 40);
    EXPECT_GT(refused, 40);
}

TEST_P(Kernels, ALongPanelIsNotCopiedToTheStack) {
    // A copy would take 13 MB or more.
    const Problem problem = problem_of(Element::of<double>(), "TN", 8, 10, 200'001);
    Strategy strategy = planned(problem, GetParam());
    strategy.dot_form = strategy.preload_a = false;
    strategy.copy_a = true;
    strategy.a_access = Access::shuffle;
    strategy.loop_order = m_outermost;
    EXPECT_TRUE(generates(problem, strategy));
}

TEST_P(Kernels, AnExtremeRatioOfScalarsLosesNothing) {
    // (beta / alpha) C would overflow in the first case, and vanish in the second.
    for (const auto [alpha, beta, start] :
         {std::array{0x1p-100, 0x1p20, 0x1p20}, std::array{0x1p100, 0x1p-20, 0x1p-40}}) {
        const Problem problem = problem_of(Element::of<float>(), "NN", 1, 1, 1, alpha, beta);
        Strategy strategy = planned(problem, GetParam());
        strategy.beta_ratio = true;
        strategy.fold_alpha = false;
        strategy.sanity_check(problem);
        zul_blas_jit_gemm_t generator(problem);
        ASSERT_TRUE(generator.generate(strategy));
        const float zero = 0;
        float c = start;
        const float expected = c * beta;
        generator.kernel(&generator, &zero, &zero, &c);
        EXPECT_EQ(c, expected);
    }
}

TEST_P(Kernels, NothingToDoIsASingleReturn) {
    const Element element = Element::of<double>();
    for (const Problem& problem :
         {problem_of(element, "NN", 0, 4, 4), problem_of(element, "TT", 4, -3, 4),
          problem_of(element, "TN", -5, 4, 40), problem_of(element, "NN", 4, 4, 4, 0, 1),
          problem_of(element, "NN", 4, 4, -1, 2, 1)}) {
        zul_blas_jit_gemm_t generator(problem);
        ASSERT_TRUE(generator.plan_and_generate(GetParam())) << problem;
        EXPECT_EQ(generator.code().size(), 1u) << problem;
        generator.kernel(&generator, nullptr, nullptr, nullptr);
    }
}

std::string level_name(const ::testing::TestParamInfo<vecisa>& info) {
    return "isa" + std::to_string(static_cast<int>(info.param));
}

INSTANTIATE_TEST_SUITE_P(, Kernels, ::testing::Values(vecisa::avx, vecisa::avx2, vecisa::avx512),
                         level_name);
INSTANTIATE_TEST_SUITE_P(, Gathers, ::testing::Values(vecisa::avx2, vecisa::avx512), level_name);

// ---- What a narrower machine would refuse ------------------------------------------------------

/// How many lines of objdump's listing of sample kernels match each regular expression.
std::vector<int> count_instructions(vecisa isa, std::initializer_list<const char*> patterns) {
    std::string path = ::testing::TempDir() + "zul_kernels_XXXXXX";
    FILE* file = fdopen(mkstemp(path.data()), "w");
    test::Random random(4);
    for (int i = 0; i < 240; ++i) {
        const Problem problem = random_problem(random, all_elements[i % 4]);
        Strategy strategy = i % 3 ? random_strategy(random, problem, isa) : planned(problem, isa);
        strategy.sanity_check(problem);
        zul_blas_jit_gemm_t generator(problem);
        if (generator.generate(strategy)) {
            fwrite(generator.code().data(), 1, generator.code().size(), file);
        }
    }
    fclose(file);

    const std::string listing = path + ".txt";
    const std::string command =
        "objdump -D -b binary -m i386:x86-64 --insn-width=16 '" + path + "' > '" + listing + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<int> counts;
    for (const std::string pattern : patterns) {
        FILE* grep = popen(("grep -cE '" + pattern + "' '" + listing + "'").c_str(), "r");
        EXPECT_EQ(fscanf(grep, "%d", &counts.emplace_back()), 1);
        pclose(grep);
    }
    unlink(path.c_str());
    unlink(listing.c_str());
    return counts;
}

/// Gathers, broadcasts from a register, permutes across lanes and 256-bit integer arithmetic.
constexpr const char* avx2_only =
    "gather|vbroadcasts. +%|vperm(pd|ps|q|d|2i128) |vinserti128|vextracti128|vpblendd|"
    "vp(sll|srl|sra)v|vpmaskmov|vpbroadcast|"
    "vp(add|sub|and|or|xor|cmp|mul|sll|srl|sra|unpck|shuf|blend|max|min|abs|sign|alignr|avg|madd|"
    "pack)[a-z0-9]* [^#]*%ymm";

TEST(Disassembly, ALevelUsesOnlyItsOwnInstructions) {
    for (vecisa isa : {vecisa::avx, vecisa::avx2, vecisa::avx512}) {
        const std::vector<int> counts = count_instructions(
            isa, {"\\(bad\\)", "vfn?m(add|sub)", avx2_only, ":\t62 |%k[0-7]|zmm"});
        EXPECT_EQ(counts[0], 0) << "undecodable bytes";
        EXPECT_EQ(counts[1] > 0, isa >= vecisa::avx2) << "fused multiply-adds";
        EXPECT_EQ(counts[2] > 0, isa >= vecisa::avx2) << "AVX2";
        EXPECT_EQ(counts[3] > 0, isa == vecisa::avx512) << "AVX-512";
    }
}

}  // namespace
}  // namespace zul::jit
