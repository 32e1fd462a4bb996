// The test programs' main, which reads the variables that change every test before any runs.
#include <gtest/gtest.h>

#include "tests/support/machine.h"

int main(int argc, char** argv) {
    zul::test::take_environment();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
