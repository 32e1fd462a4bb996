// The error, progress and pivot callbacks, and their defaults.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame/errors.h"
#include "zul/service.h"

namespace zul::frame {
namespace {

using ::testing::ElementsAre;

// Drives the replaceable error, progress and pivot callbacks through the service entry points,
// first with the defaults in place and then with handlers that the tests install. A handler stays
// in its slot until it is replaced, and passing null to a setter brings the default back, so tests
// that install one remove it before they end. Error reports collect in this shared vector, which
// the test that reads it clears first.
std::vector<std::string> reports;

// The name is taken by its length and not up to a terminator, so "DGETRF and more" with length 6
// and code 4 is recorded as "DGETRF 4".
void record_error(const char* name, const int64_t* info, int name_length) {
    reports.push_back(std::string(name, name_length) + ' ' + std::to_string(*info));
}

void ignore_error(const char*, const int64_t*, int) {}

template <typename Action>
std::string output_of(Action action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
}

TEST(Callbacks, TheDefaultReportChoosesItsMessageByTheCode) {
    // Codes 1000, 1001, 1089 and 1212 have messages of their own; other positive codes name an
    // argument, and zero or negative ones a condition by its absolute value. The name is cut at
    // the given length and at 20 characters, and is printed literally even when it looks like a
    // format. A negative length or a null name prints nothing. 1 << 32 would turn into 0 if the
    // code were narrowed to 32 bits.
    const struct {
        const char* name;
        int length;
        int64_t info;
        const char* output;
    } cases[] = {
        {"DGEMM", 5, 3, "\nZul error: argument 3 of DGEMM is invalid.\n"},
        {"DGEMM", 3, 1LL << 32, "\nZul error: argument 4294967296 of DGE is invalid.\n"},
        {"123456789012345678901234567890", 30, -2,
         "\nZul error: condition 2 was detected in 12345678901234567890.\n"},
        {"%s%n", 4, 0, "\nZul error: condition 0 was detected in %s%n.\n"},
        {"F", 1, 1000, "\nZul error: the options given to F are incompatible.\n"},
        {"F", 1, 1001, "\nZul error: the arguments of F are inconsistent.\n"},
        {"F", 1, 1089, "\nZul error: F could not allocate its workspace.\n"},
        {"F", 1, 1212, "\nZul error: F does not support this processor.\n"},
        {"F", -1, 3, ""},
        {nullptr, 5, 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output_of([&] { zul_serv_xerbla(c.name, &c.info, c.length); }), c.output);
    }
}

TEST(Callbacks, AnErrorHandlerTakesEveryReport) {
    reports.clear();
    // The setter returns the previous handler, here the default.
    EXPECT_EQ(zul_serv_set_xerbla(record_error), &zul_serv_default_xerbla);
    zul_serv_set_xerbla_interface(ignore_error);  // The slot is taken.
    const std::string output = output_of([] {
        report_argument(std::string_view("DGETRF and more").substr(0, 6), 4);
        zul_serv_xerbla("DGEMM", nullptr, 5);
        EXPECT_EQ(zul_serv_check_ptr(nullptr, "DGEMM"), 1);
        EXPECT_EQ(zul_serv_check_ptr(nullptr, nullptr), 1);
        EXPECT_EQ(zul_serv_check_ptr(&reports, "DGEMV"), 0);
        EXPECT_EQ(zul_serv_check_ptr_and_warn(nullptr, "DSYRK"), 1);
    });
    EXPECT_EQ(output, "");
    // Six calls leave two entries. A failed pointer check arrives as 1089, the workspace code,
    // while a null code, a null name, a valid pointer and the _and_warn form add nothing.
    EXPECT_THAT(reports, ElementsAre("DGETRF 4", "DGEMM 1089"));

    // Null empties the slot and hands back the recorder, so the interface setter that had no
    // effect above now installs its handler.
    EXPECT_EQ(zul_serv_set_xerbla(nullptr), &record_error);
    zul_serv_set_xerbla_interface(ignore_error);
    EXPECT_EQ(zul_serv_set_xerbla(nullptr), &ignore_error);
}

TEST(Callbacks, AProgressHandlersAnswerReachesTheSolver) {
    const int thread = 2;
    const int percent = 40;
    EXPECT_EQ(zul_serv_progress(&thread, &percent, "stage", 6), 0);
    zul_serv_set_progress_interface([](const int* t, const int* p, const char*, int length) {
        return *t * 1000 + *p + length;
    });
    // The handler's result comes back unchanged: 2 * 1000 + 40 + 6 = 2046. The length 6 includes
    // the terminator of "stage".
    EXPECT_EQ(zul_serv_progress(&thread, &percent, "stage", 6), 2046);
    zul_serv_set_progress(nullptr);
    EXPECT_EQ(zul_serv_set_progress(nullptr), &zul_serv_default_progress);
}

TEST(Callbacks, TheDefaultRuleReplacesSmallPivots) {
    constexpr double eps = 1e-8;
    // A pivot whose magnitude is at most eps becomes eps with the pivot's sign, and the answer is
    // 1. Zero and NaN are not greater than zero, so they become -eps; 2e-8 exceeds 1e-8 and stays.
    const struct {
        double pivot, after;
        int replaced;
    } cases[] = {
        {5e-9, eps, 1},  {-5e-9, -eps, 1}, {0, -eps, 1},    {eps, eps, 1},
        {-eps, -eps, 1}, {NAN, -eps, 1},   {2e-8, 2e-8, 0}, {-2e-8, -2e-8, 0},
    };
    for (const auto& c : cases) {
        double pivot = c.pivot;
        EXPECT_EQ(zul_serv_quarven_pivot(nullptr, &pivot, &eps), c.replaced) << c.pivot;
        EXPECT_EQ(pivot, c.after) << c.pivot;
    }
}

// Takes a factor and a result beyond the three parameters of the other pivot handlers here, so
// that both show in the outcome.
int scale_pivot(const void*, double* pivot, const double*, const double* factor, int result) {
    *pivot *= *factor;
    return result;
}

TEST(Callbacks, APivotHandlerReceivesFurtherArguments) {
    // The parameter lists differ, so the conversion goes through void (*)(), which GCC's warning
    // about function casts accepts.
    const auto handler =
        reinterpret_cast<zul_pivot_handler>(reinterpret_cast<void (*)()>(scale_pivot));
    EXPECT_EQ(zul_serv_set_quarven_pivot(handler), &zul_serv_default_quarven_pivot);
    double pivot = 3;
    const double eps = 1;
    const double factor = 2;
    // The arguments after eps reach the handler: the factor 2 turns 3 into 6, and 7 comes back as
    // the answer.
    EXPECT_EQ(zul_serv_quarven_pivot(nullptr, &pivot, &eps, &factor, 7), 7);
    EXPECT_EQ(pivot, 6);
    zul_serv_set_quarven_pivot(nullptr);
}

/// The interface form installs a handler only where none is set, and leaves a set one alone.
TEST(Callbacks, ThePivotInterfaceFillsAnEmptySlotOnly) {
    const auto halve = [](const void*, double* pivot, const double*) {
        *pivot /= 2;
        return 2;
    };
    const auto negate = [](const void*, double* pivot, const double*) {
        *pivot = -*pivot;
        return 3;
    };
    double pivot = 8;
    const double eps = 1;
    zul_serv_set_quarven_pivot_interface(halve);
    EXPECT_EQ(zul_serv_quarven_pivot(nullptr, &pivot, &eps), 2);
    zul_serv_set_quarven_pivot_interface(negate);
    EXPECT_EQ(zul_serv_quarven_pivot(nullptr, &pivot, &eps), 2);
    // Halving ran twice, 8 to 4 to 2. Had negate replaced it, the pivot would be -4 and the second
    // answer 3.
    EXPECT_EQ(pivot, 2);
    EXPECT_EQ(zul_serv_set_quarven_pivot(nullptr), zul_pivot_handler(halve));
    // The default rule is back: 2 exceeds the eps of 1, so the pivot stays and the answer is 0.
    EXPECT_EQ(zul_serv_quarven_pivot(nullptr, &pivot, &eps), 0);
    EXPECT_EQ(pivot, 2);
}

}  // namespace
}  // namespace zul::frame
