// The main thread is the one that ran static initialisation (the test's main), and the
// assertion of main-thread-only entry points stops any other thread with a log line.
#include "base/MainThread.h"

#include <gtest/gtest.h>

#include <thread>

TEST(MainThread, IsTheThreadOfMain) {
    EXPECT_TRUE(orvel::isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = orvel::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
    orvel::assertMainThread("MainThreadTest");  // returns on the main thread
}

TEST(MainThreadDeathTest, AssertionStopsAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { orvel::assertMainThread("DeviceGraphics::draw"); }).join(),
                 "E/base: DeviceGraphics::draw called off the main thread");
}
