// The native tests' main. ctest runs one test per process and reads its verdict from the
// exit code alone: 0 passed, 77 skipped (GTEST_SKIP, with its reason printed), anything
// else failed. GoogleTest also prints "[  SKIPPED ]" for every test of a suite whose
// SetUpTestSuite failed and exits 1; that output must not read as a skip (see
// tests/cmake/OrvelGTest.cmake).
#include <gtest/gtest.h>

#include "peers/Programs.h"

namespace {
constexpr int kSkippedExitCode = 77;
}

int main(int argc, char** argv) {
    // Before any thread starts: every tool the tests run by name is found off any PATH.
    orvel_test::addProgramFolders();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) return kSkippedExitCode;
    return result;
}
