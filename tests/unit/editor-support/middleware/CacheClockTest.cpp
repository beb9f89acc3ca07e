// The cache modes' clock: the frame of a time summed from float steps over the whole
// 120 s a recording may last, times that are no times, and the time carried into a
// loop's next pass.
#include "editor-support/middleware/CacheClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using orvel::middleware::cacheFrameAt;
using orvel::middleware::cacheFrameShown;
using orvel::middleware::cacheTimeIntoNextPass;

namespace {
constexpr float kFrameTime = 1.0f / 60.0f;
}

TEST(CacheClock, StepsSummedInFloatReachTheFrameOfTheirOwnCount) {
    // After k steps of 1/60 s the frame recorded after k steps shows (frame k - 1), though
    // the float sum lands now above, now below k/60 (by 0.05 to 0.7 of a step after 60 to 120 s).
    float time = 0.0f;
    for (int k = 1; k <= 7200; ++k) {
        time += kFrameTime;
        ASSERT_EQ(cacheFrameAt(time, kFrameTime), k - 1) << "step " << k << ", time " << time;
    }
    // Steps of other lengths: the frame of the last whole step passed.
    EXPECT_EQ(cacheFrameAt(0.05f, kFrameTime), 2);
    EXPECT_EQ(cacheFrameAt(0.5f, kFrameTime), 29);
    EXPECT_EQ(cacheFrameAt(0.99f * kFrameTime, kFrameTime), 0) << "within a tenth of a step of the first";
    EXPECT_EQ(cacheFrameAt(0.8f * kFrameTime, kFrameTime), -1);
}

TEST(CacheClock, TimesThatAreNoTimesNameNoFrameOrABoundedOne) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(cacheFrameAt(0.0f, kFrameTime), -1);
    EXPECT_EQ(cacheFrameAt(-3.0f, kFrameTime), -1);
    EXPECT_EQ(cacheFrameAt(std::nanf(""), kFrameTime), -1);
    EXPECT_EQ(cacheFrameAt(-inf, kFrameTime), -1);
    EXPECT_EQ(cacheFrameAt(inf, kFrameTime), (1 << 24) - 1);
    EXPECT_EQ(cacheFrameAt(1e30f, kFrameTime), (1 << 24) - 1);

    // Before the first step's frame: the first frame, or the last one in a later pass of a loop.
    EXPECT_EQ(cacheFrameShown(-1, false, 59), 0);
    EXPECT_EQ(cacheFrameShown(-1, true, 59), 59);
    EXPECT_EQ(cacheFrameShown(12, true, 59), 12);
    EXPECT_EQ(cacheFrameShown(-1, true, -1), 0);
}

TEST(CacheClock, ALoopsNextPassKeepsTheTimePastTheEnd) {
    float steps60 = 0.0f;
    for (int k = 0; k < 60; ++k) steps60 += kFrameTime;
    const float steps61 = steps60 + kFrameTime;
    ASSERT_LT(steps60, 1.0f) << "summed, 60 steps fall short of a second";
    const struct {
        float time, duration, expected;
    } cases[] = {
        {steps61, 1.0f, steps61 - 1.0f},  // a step past a one-second pass
        {steps60, 1.0f, 0.0f},            // a runtime ended the pass a hair early
        {2.75f, 1.0f, 0.75f},             // two passes in one step: whole passes dropped
        {0.6f, 0.0f, 0.0f},               // no known duration
        {0.6f, -1.0f, 0.0f},
        {std::nanf(""), 1.0f, 0.0f},
        {1e30f, 1.0f, 0.0f},  // as large a float is whole passes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cacheTimeIntoNextPass(c.time, c.duration), c.expected) << c.time << " of " << c.duration;
    }
    EXPECT_NEAR(steps61 - 1.0f, kFrameTime, 1e-6f);
}
