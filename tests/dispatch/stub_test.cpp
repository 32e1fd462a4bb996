// The stubs and the loader behind them.
#include "dispatch/stub.h"

#include "platform/kernels/blas.h"
#include "tests/support/machine.h"

namespace zul::test {
namespace {

using dispatch::StubBase;

// No kernel has this name, so its address stays null; the walk over all stubs has to skip it and
// its twin below.
const auto& missing = stub<Kernel<"zul_test_missing", int(int)>>;
const auto& missing_by_suffix = stub<Kernel<"zul_test_missing", int(int), Naming::suffix>>;

// A stub without a kernel would quietly compute nothing.
TEST(Stub, EveryStubOfTheLibraryResolvesAtEveryLevel) {
    for (Level level : all_levels) {
        const Processor processor(static_cast<int>(level));
        for (const StubBase* s = StubBase::first(); s; s = s->next()) {
            if (s == &missing || s == &missing_by_suffix) continue;
            EXPECT_NE(s->address(), nullptr) << s->name() << " at " << level_name(level);
        }
    }
}

TEST(Stub, NamesCarryTheLevelAfterTheFamily) {
    const Processor legacy(1);
    EXPECT_EQ(stub<kernel::xgemm<double>>.address(), zul_serv_load_fun("zul_blas_lv3_xdgemm"));
    EXPECT_NE(zul_serv_load_fun("zul_blas_avx2_xdgemm"), nullptr);
    // Near misses: no level, the level at the end, a name cut by one letter, an unknown level, a
    // bare prefix and nothing. None may match in part.
    for (const char* name : {"zul_blas_xdgemm", "zul_blas_xdgemm_avx2", "zul_blas_avx2_xdgem",
                             "zul_blas_avx3_xdgemm", "zul", ""}) {
        EXPECT_EQ(zul_serv_load_fun(name), nullptr) << name;
    }
}

TEST(Stub, WithoutAKernelGivesZero) { EXPECT_EQ(missing(7), 0); }

TEST(StubDeathTest, AnUnsupportedProcessorEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The processor is set inside the statement that EXPECT_EXIT runs, so only the child process
    // sees the code.
    const auto call_on = [](int code, const auto& kernel) {
        const Processor processor(code);
        kernel(0);
    };
    // The exit status tells the two endings apart: 1 for the processor code, 2 for the stub named
    // by suffix.
    EXPECT_EXIT(call_on(2, missing), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(call_on(1, missing_by_suffix), ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace zul::test
