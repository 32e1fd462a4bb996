// The planner's choices, the strategy check and the register allocator. A wrong choice still gives
// the right product, so only these tests would notice one.
#include "jit/registers.h"
#include "tests/jit/support.h"

namespace zul::jit {
namespace {

using enum vecisa;

// The order is that of all_elements: float, double, complex float, complex double.
constexpr Element s = all_elements[0], d = all_elements[1], c = all_elements[2],
                  z = all_elements[3];

// Puts the fields that the planner decides into one line, so that a whole choice is compared as a
// string and a mismatch shows which part differs. The forms are ranked: a transposed C hides the
// dot form, and both hide the access to A. Switches that are off leave no word, so a plan with
// only loop_order and mask_m set ends in " n-first mask".
std::string describe(const Strategy& plan) {
    std::string text = plan.transpose_c                   ? "transposed"
                       : plan.dot_form                    ? "dot"
                       : plan.a_access == Access::gather  ? "gathered"
                       : plan.a_access == Access::shuffle ? "shuffled"
                                                          : "plain";
    text += " m" + std::to_string(plan.m_unroll) + " k" + std::to_string(plan.k_unroll);
    const std::pair<bool, const char*> switches[] = {{plan.loop_order == n_outermost, " n-first"},
                                                     {plan.mask_m, " mask"},
                                                     {plan.beta_ratio, " ratio"},
                                                     {plan.preload_a, " preload"},
                                                     {plan.a_double_buffer, " buffers"},
                                                     {plan.copy_a, " copy"},
                                                     {plan.separate_beta, " beta-pass"}};
    for (const auto& [set, name] : switches) text += set ? name : "";
    return text;
}

// Two neighbours in the table can differ in one input. The last two single-precision "NN" rows
// with m = 7 differ only in padding, which raises lda, ldb and ldc from 7, 8, 7 to 8, 9, 8 and
// takes "ratio" out of the plan.
TEST(Planner, ChoosesByItsThresholds) {
    const struct {
        Problem problem;
        vecisa isa;
        const char* expected;
        // The last case alone turns this off.
        bool tuned = true;
    } cases[] = {
        {problem_of(s, "TN", 1, 5, 40), avx512, "dot m0 k64"},
        {problem_of(d, "TN", 9, 20, 64), avx, "dot m2 k16 n-first"},
        {problem_of(s, "TN", 7, 20, 30), avx512, "shuffled m48 k2 mask ratio"},
        {problem_of(d, "TN", 32, 32, 32), avx512, "shuffled m24 k2 copy"},
        {problem_of(d, "TN", 16, 16, 7), avx512, "gathered m24 k2 preload buffers"},
        {problem_of(s, "TN", 16, 8, 3), avx2, "gathered m16 k0 copy"},
        {problem_of(s, "NN", 12, 8, 8), avx2, "plain m16 k0"},
        {problem_of(s, "NN", 7, 8, 8), avx2, "plain m16 k0 mask ratio"},
        {problem_of(s, "NN", 7, 8, 8, 1, 1, 1), avx2, "plain m16 k0 mask"},
        {problem_of(d, "NN", 8, 8, 8), avx512, "plain m0 k2 n-first buffers"},
        {problem_of(d, "NN", 32, 32, 32), avx512, "plain m24 k2 buffers"},
        {problem_of(d, "NT", 3, 16, 20), avx2, "transposed m0 k2 n-first buffers"},
        {problem_of(d, "TT", 32, 32, 32), avx512, "transposed m24 k2 preload buffers"},
        {problem_of(c, "TN", 16, 16, 2), avx2, "shuffled m4 k0 copy beta-pass", false},
    };
    for (const auto& [problem, isa, expected, tuned] : cases) {
        EXPECT_EQ(describe(planned(problem, isa, tuned)), expected) << problem;
    }
}

TEST(Planner, RecommendsSmallProblemsOnly) {
    // Calls the planner itself, since planned() drops the recommendation.
    const auto recommends = [](const Problem& problem, vecisa isa) {
        bool recommended = false;
        zul_blas_auto_gemm_strategy(problem, isa, true, recommended);
        return recommended;
    };
    // Pins the limit from both sides: with n = k = 512, m = 256 is still recommended and 257 is
    // not. The pair after it keeps the sizes and changes only the element type.
    EXPECT_TRUE(recommends(problem_of(s, "TT", 256, 512, 512), avx512));
    EXPECT_FALSE(recommends(problem_of(s, "TT", 257, 512, 512), avx512));
    EXPECT_TRUE(recommends(problem_of(d, "NN", 64, 64, 64), avx2));
    EXPECT_FALSE(recommends(problem_of(z, "NN", 64, 64, 64), avx2));
}

TEST(StrategyCheck, FitsTheVectorsToTheProblem) {
    const auto checked = [](const Problem& problem, vecisa isa) {
        Strategy plan = planned(problem, isa);
        plan.sanity_check(problem);
        return plan;
    };
    // The length counts elements, not bytes. An AVX-512 register holds 16 floats, but m = 3 needs
    // only 4; m = 20 gets the full 16, and one row of complex doubles gets 1.
    EXPECT_EQ(checked(problem_of(s, "NN", 3, 4, 4), avx512).vector_length, 4);
    EXPECT_EQ(checked(problem_of(s, "NN", 20, 4, 4), avx512).vector_length, 16);
    EXPECT_EQ(checked(problem_of(z, "NN", 1, 4, 4), avx512).vector_length, 1);
    EXPECT_EQ(checked(problem_of(d, "TN", 32, 32, 32), avx512).min_regs(32), 12 + 2 + 3);

    Problem far = problem_of(s, "TN", 16, 16, 3);
    // One below 2^25. At 2^25, sixteen strides of 4-byte floats make 2^31 bytes, the first value
    // past a signed 32-bit offset. From there the plan must use the wide gather, with 8 floats to
    // a vector.
    far.lda = (1 << 25) - 1;
    EXPECT_EQ(checked(far, avx512).a_access, Access::gather);
    ++far.lda;
    EXPECT_EQ(checked(far, avx512).a_access, Access::wide_gather);
    EXPECT_EQ(checked(far, avx512).vector_length, 8);
}

TEST(Registers, ThoseThatNeedSavingComeLast) {
    RegisterAllocator regs{.vec_free = 0xffff};
    // These are x86-64 register numbers. The first nine may be overwritten by a System V callee;
    // 3, 5 and 12 must be preserved, so they are handed out last. The stack pointer, 4, is not
    // among them.
    for (int expected : {0, 1, 2, 6, 7, 8, 9, 10, 11, 3, 5, 12}) {
        EXPECT_EQ(regs.alloc_gpr(), expected);
    }
    // One bit for each register number, 8 + 32 + 4096 here. Registers that were not handed out
    // stay out of the mask.
    EXPECT_EQ(regs.gprs_to_save(), 1u << 3 | 1u << 5 | 1u << 12);
    // Takes all sixteen free registers, from the top down. Using the last one is not yet
    // exhaustion; asking for one more is. That call still returns 0, which is also a real
    // register, so only the flag tells the two apart.
    EXPECT_EQ(regs.alloc_vecs(16)[0], 15);
    EXPECT_FALSE(regs.exhausted);
    EXPECT_EQ(regs.alloc_vec(), 0);
    EXPECT_TRUE(regs.exhausted);
}

TEST(Generator, FailsOnAnOverfullListOrBuffer) {
    const Problem problem = problem_of(d, "NN", 16, 4, 4);
    Strategy plan = planned(problem, avx512);
    plan.sanity_check(problem);
    // The same plan succeeds below with the default size, so the failure comes from the small
    // buffer and not from the plan.
    zul_blas_jit_gemm_t cramped(problem, 128);
    EXPECT_FALSE(cramped.generate(plan));
    EXPECT_NE(cramped.getErrorState(), 0);
    EXPECT_EQ(cramped.kernel, nullptr);
    EXPECT_TRUE(zul_blas_jit_gemm_t(problem).generate(plan));

    RegisterAllocator regs{.vec_free = 0xffff};
    // A list this long is refused by an exception, unlike the single register too many above,
    // which only sets the flag.
    EXPECT_THROW(regs.alloc_vecs(65), Rejected);
}

}  // namespace
}  // namespace zul::jit
