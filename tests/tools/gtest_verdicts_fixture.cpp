// Tests whose verdicts ctest must read right (tests/tools/test_gtest_verdicts.py): a
// suite whose set-up fails, a skip, a pass and a failure. Built
// with ORVEL_FAILING_ENVIRONMENT, a global set-up fails as well.
#include <gtest/gtest.h>

class SetUpFails : public testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the peers did not start"; }
};
TEST_F(SetUpFails, First) {}
TEST_F(SetUpFails, Second) {}

TEST(Verdicts, Skips) { GTEST_SKIP() << "no mount namespace here"; }
TEST(Verdicts, Passes) { SUCCEED(); }
TEST(Verdicts, Fails) { FAIL() << "a plain failure"; }

#ifdef ORVEL_FAILING_ENVIRONMENT
class FailingEnvironment : public testing::Environment {
public:
    void SetUp() override { FAIL() << "the global set-up failed"; }
};
const testing::Environment* const kFailing = testing::AddGlobalTestEnvironment(new FailingEnvironment);
#endif
