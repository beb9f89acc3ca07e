// Scheduler: keyed timers per target, salvage of timers removed while they fire, and the
// queue of functions handed to the main thread from other threads.
#include "base/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvel::Scheduler;

// One firing as a test sees it. The key comes from the lambda made by Recorder::callback, not from
// the scheduler, so it tells which callback ran even when two were scheduled under the same key.
struct Fire {
    std::string key;
    float dt;
};

// Steps the scheduler through dts and returns what fired, in order.
struct Recorder {
    std::vector<Fire> fires;
    // The lambda copies key but keeps a raw pointer to this recorder, so the recorder must stay in
    // place for as long as a timer holding the callback can fire.
    std::function<void(float)> callback(const std::string& key) {
        return [this, key](float dt) { fires.push_back({key, dt}); };
    }
};

}  // namespace

// Each row runs one timer on a fresh scheduler, compares the dt passed to every firing, then
// checks through a second timer whether the first one is still there.
TEST(Scheduler, TimerFiringTable) {
    struct Case {
        const char* name;
        float interval;
        // Counts the firings after the first one, so repeat 2 means three firings and repeat 0
        // means one.
        uint32_t repeat;
        // Takes the place of the first interval: with delay 2 and interval 1 the firings come at
        // 2, 3 and 4 seconds, and the first is passed dt 2.
        float delay;
        std::vector<float> dts;  // the first update only starts the clock
        std::vector<float> fired;
        // Whether the timer must be gone once dts are used up, which holds for the rows with a
        // finite repeat.
        bool removedAtEnd;
    };
    const uint32_t forever = orvel::Timer::kRepeatForever;
    // The steps run past the last expected firing where a cancel is tested: eight steps of 0.25
    // make 2 seconds, room for four firings at 0.5, so seeing three proves that repeat 2 stopped
    // the timer. In the long frame row 0.35 covers three whole intervals of 0.1, and the remaining
    // 0.05 fires nothing.
    const Case cases[] = {
        {"interval 0.5, repeat 2: three times, then cancelled",
         0.5f,
         2,
         0.0f,
         {0.0f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
         {0.5f, 0.5f, 0.5f},
         true},
        {"delay 2, interval 1: first at 2 with dt 2, then every second",
         1.0f,
         forever,
         2.0f,
         {0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
         {2.0f, 1.0f, 1.0f},
         false},
        {"interval 0 fires once per update with the elapsed time",
         0.0f,
         forever,
         0.0f,
         {0.0f, 0.1f, 0.3f, 0.2f},
         {0.1f, 0.3f, 0.2f},
         false},
        {"a long frame fires a fixed interval several times",
         0.1f,
         forever,
         0.0f,
         {0.0f, 0.35f},
         {0.1f, 0.1f, 0.1f},
         false},
        {"repeat 0 fires once", 0.1f, 0, 0.0f, {0.0f, 0.5f, 0.5f}, {0.1f}, true},
        {"delay with repeat 0 fires once at the delay", 1.0f, 0, 0.5f, {0.0f, 0.5f, 1.0f, 1.0f}, {0.5f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler;
        Recorder rec;
        // The address alone identifies the target; the value is never read.
        int target = 0;
        scheduler.schedule(rec.callback("t"), &target, c.interval, c.repeat, c.delay, false, "t");
        for (float dt : c.dts) scheduler.update(dt);
        // Must be an ASSERT, because the loop below indexes rec.fires by the expected count.
        ASSERT_EQ(rec.fires.size(), c.fired.size());
        for (size_t i = 0; i < c.fired.size(); ++i) EXPECT_NEAR(rec.fires[i].dt, c.fired[i], 1e-5f) << i;

        // A removed timer's target has no element left: a new schedule starts afresh.
        rec.fires.clear();
        // "u" gives the target an element again, whatever became of "t". The two updates add 2
        // seconds, more than the longest interval in the table, so a "t" that survived has to fire
        // in them.
        scheduler.schedule(rec.callback("u"), &target, 0.0f, false, "u");
        scheduler.update(1.0f);
        scheduler.update(1.0f);
        size_t stillT = 0;
        for (const Fire& f : rec.fires) stillT += f.key == "t";
        // Compares two conditions, so it fails both when a finished timer fires again and when an
        // endless one has been lost.
        EXPECT_EQ(stillT == 0, c.removedAtEnd);
    }
}

// The second call differs from the first in callback, interval, repeat and delay, so the firings
// show which of them took effect.
TEST(Scheduler, SchedulingAnExistingKeyOnlyChangesTheInterval) {
    Scheduler scheduler;
    Recorder rec;
    int target = 0;
    scheduler.schedule(rec.callback("first"), &target, 1.0f, 1, 0.0f, false, "k");
    scheduler.schedule(rec.callback("second"), &target, 0.5f, 7, 3.0f, false, "k");
    // 2 seconds after the clock starts. Repeat 7 would give four firings here, delay 3 would give
    // none, and the old interval of 1 would pass dt 1 instead of 0.5.
    for (float dt : {0.0f, 0.5f, 0.5f, 0.5f, 0.5f}) scheduler.update(dt);
    // Interval 0.5 now, but callback and repeat (1: two firings) kept, and no delay.
    ASSERT_EQ(rec.fires.size(), 2u);
    EXPECT_EQ(rec.fires[0].key, "first");
    EXPECT_EQ(rec.fires[1].key, "first");
    EXPECT_FLOAT_EQ(rec.fires[0].dt, 0.5f);
}

// Runs once with the removed timer alone on its target and once with a sibling, since removing the
// last timer also leaves the target empty while it is being updated.
TEST(Scheduler, TimerUnscheduledByItsOwnCallbackIsNotTouchedAgain) {
    for (bool withSibling : {false, true}) {
        SCOPED_TRACE(withSibling ? "target keeps another timer" : "last timer of the target");
        Scheduler scheduler;
        int target = 0;
        int selfFires = 0, siblingFires = 0;
        // The callback's state dies with the timer: touching it afterwards would be a use after free.
        auto alive = std::make_shared<int>(0);
        // Expires when the last copy of the callback is destroyed, which lets the test see the
        // release without keeping the state alive itself.
        std::weak_ptr<int> watch = alive;
        scheduler.schedule(
            [&, alive](float) {
                ++selfFires;
                scheduler.unschedule("self", &target);
            },
            &target, 0.25f, false, "self");
        // Drops the test's own reference; with it held, watch could not expire.
        alive.reset();
        if (withSibling) scheduler.schedule([&](float) { ++siblingFires; }, &target, 0.25f, false, "sibling");

        scheduler.update(0.0f);
        scheduler.update(1.0f);  // covers four intervals
        // The other three intervals in that step must not fire, because the timer was removed
        // during the first.
        EXPECT_EQ(selfFires, 1);
        EXPECT_TRUE(watch.expired());
        scheduler.update(1.0f);
        EXPECT_EQ(selfFires, 1);
        // Two updates of 1 second at interval 0.25 give 4 + 4 firings. 0.25 is exact in binary, so
        // no rounding can change the count.
        EXPECT_EQ(siblingFires, withSibling ? 8 : 0);
    }
}

// A callback removes its own timer and schedules another under the same key. The cancel that
// follows the last firing must apply to the old timer and not look up whatever now holds the key.
TEST(Scheduler, SelfRemovalDoesNotCancelTheTimerThatTookItsKey) {
    Scheduler scheduler;
    int target = 0;
    std::vector<std::string> fired;
    // repeat 0: the firing count would cancel "k" right after the callback.
    scheduler.schedule(
        [&](float) {
            fired.push_back("old");
            scheduler.unschedule("k", &target);
            scheduler.schedule([&](float) { fired.push_back("new"); }, &target, 0.0f, false, "k");
        },
        &target, 0.1f, 0, 0.0f, false, "k");
    scheduler.update(0.0f);
    scheduler.update(0.1f);  // "old" fires; "new" joins the array and starts its clock
    scheduler.update(0.1f);
    scheduler.update(0.1f);
    // A cancel by key would also have removed the replacement and left just "old".
    EXPECT_EQ(fired, (std::vector<std::string>{"old", "new", "new"}));
}

// Removes timers at three points of a running update: a later timer of the same target, the timers
// of a target not yet reached, and finally everything. The expected order relies on targets and
// their timers being visited in the order they were scheduled.
TEST(Scheduler, UnschedulingFromInsideUpdate) {
    Scheduler scheduler;
    int a = 0, b = 0, c = 0;
    std::vector<std::string> fired;
    // name is captured as a pointer, which stays valid because each call passes a string literal.
    auto note = [&](const char* name) { return [&, name](float) { fired.push_back(name); }; };

    // a1 removes b's timers and a2 of its own target; unscheduleAll comes from c.
    scheduler.schedule(
        [&](float) {
            fired.push_back("a1");
            scheduler.unscheduleAllForTarget(&b);
            scheduler.unschedule("a2", &a);
        },
        &a, 0.0f, false, "a1");
    scheduler.schedule(note("a2"), &a, 0.0f, false, "a2");
    scheduler.schedule(note("a3"), &a, 0.0f, false, "a3");
    scheduler.schedule(note("b1"), &b, 0.0f, false, "b1");
    scheduler.schedule(
        [&](float) {
            fired.push_back("c1");
            scheduler.unscheduleAll();
        },
        &c, 0.0f, false, "c1");
    scheduler.schedule(note("c2"), &c, 0.0f, false, "c2");

    scheduler.update(0.0f);
    scheduler.update(0.1f);
    // "a3" shows that taking "a2" out of the array did not make the loop skip its neighbour. "b1"
    // and "c2" were removed before their turn.
    EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a3", "c1"}));
    fired.clear();
    scheduler.update(0.1f);
    EXPECT_TRUE(fired.empty());

    // Targets emptied during the update were removed: scheduling again starts clean.
    scheduler.schedule(note("c3"), &c, 0.0f, false, "c3");
    // The first update starts the clock of "c3" and the second fires it, so one entry is expected.
    scheduler.update(0.1f);
    scheduler.update(0.1f);
    EXPECT_EQ(fired, (std::vector<std::string>{"c3"}));
}

// Time spent paused must not count: 0.6 before the pause and 0.4 after it make the full interval
// of 1, while the 5 seconds between are ignored.
TEST(Scheduler, PausedTargetKeepsItsElapsedTime) {
    Scheduler scheduler;
    Recorder rec;
    int target = 0, other = 0;
    scheduler.schedule(rec.callback("t"), &target, 1.0f, false, "t");
    scheduler.schedule(rec.callback("o"), &other, 1.0f, true, "o");  // created paused
    scheduler.update(0.0f);
    scheduler.update(0.6f);
    scheduler.pauseTarget(&target);
    // Long enough for both timers to fire several times if either were running.
    scheduler.update(5.0f);
    EXPECT_TRUE(rec.fires.empty());
    scheduler.resumeTarget(&target);
    scheduler.update(0.4f);
    ASSERT_EQ(rec.fires.size(), 1u);
    EXPECT_EQ(rec.fires[0].key, "t");

    // A new timer on an existing target keeps the target's paused flag.
    scheduler.pauseTarget(&target);
    // The call passes false for paused, yet the target was paused just before. With interval 0 the
    // timer would fire on the second update below if that argument won.
    scheduler.schedule(rec.callback("t2"), &target, 0.0f, false, "t2");
    scheduler.update(1.0f);
    scheduler.update(1.0f);
    EXPECT_EQ(rec.fires.size(), 1u);
    scheduler.pauseTarget(&target);  // pausing or resuming unknown targets does nothing
    int unknown = 0;
    scheduler.pauseTarget(&unknown);
    scheduler.resumeTarget(&unknown);
}

// Both refusals are reported on standard output, so the test captures it and looks for the reason
// in each message.
TEST(Scheduler, RefusesTimersThatCouldNeverBeRemoved) {
    Scheduler scheduler;
    int fires = 0, target = 0;
    testing::internal::CaptureStdout();
    scheduler.schedule([&](float) { ++fires; }, nullptr, 0.0f, false, "k");
    scheduler.schedule([&](float) { ++fires; }, &target, 0.0f, false, "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("the target is null"), std::string::npos) << out;
    EXPECT_NE(out.find("the key is empty"), std::string::npos) << out;
    // Two updates, because the first would just start the clocks; timers with interval 0 would
    // show up in the second.
    scheduler.update(0.0f);
    scheduler.update(1.0f);
    EXPECT_EQ(fires, 0);
    // Unknown keys and targets: nothing happens.
    scheduler.unschedule("k", &target);
    scheduler.unschedule("", &target);
    scheduler.unschedule("k", nullptr);
    scheduler.unscheduleAllForTarget(nullptr);
}

// The same state is captured by a timer on each of two targets and by a queued function that never
// runs, so one left unreleased by the destructor keeps watch alive.
TEST(Scheduler, DestructionReleasesEveryTimer) {
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> watch = state;
    {
        Scheduler scheduler;
        int a = 0, b = 0;
        scheduler.schedule([state](float) {}, &a, 0.0f, false, "x");
        scheduler.schedule([state](float) {}, &b, 1.0f, 3, 0.0f, false, "y");
        scheduler.performFunctionInMainThread([state] {});
        // From here on the scheduler's copies alone hold the state, which the next check confirms
        // before the scope ends.
        state.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

// Four threads queue 250 functions each. The functions record where and in which order they ran,
// and a timer records whether it came before them.
TEST(Scheduler, FunctionsFromWorkersRunOnTheMainThreadAtTheNextUpdate) {
    Scheduler scheduler;
    const std::thread::id mainThread = std::this_thread::get_id();
    constexpr int kWorkers = 4;
    constexpr int kPerWorker = 250;
    std::atomic<int> ran{0};
    std::atomic<int> offMain{0};
    // Not guarded by a lock: the vectors are written by the queued functions, which are expected
    // to run on the main thread alone.
    std::vector<int> order[kWorkers];
    int target = 0;
    bool timerFiredBeforeFunctions = false;
    // Interval 0 fires on each update after the first, so the flag describes the most recent
    // update and has to be read before the next one.
    scheduler.schedule([&](float) { timerFiredBeforeFunctions = ran == 0; }, &target, 0.0f, false, "t");
    scheduler.update(0.0f);

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value because the loop changes it while the thread is starting.
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPerWorker; ++i) {
                scheduler.performFunctionInMainThread([&, w, i] {
                    if (std::this_thread::get_id() != mainThread) ++offMain;
                    order[w].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // After the joins all 1000 functions are queued, so a single update can be expected to run
    // every one.
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(ran, 0);  // nothing runs before the update

    int ranDuringFirst = 0;
    scheduler.performFunctionInMainThread([&] {
        // Queued while the queue runs: waits for the next update.
        scheduler.performFunctionInMainThread([&] { ++ranDuringFirst; });
    });
    scheduler.update(0.1f);
    EXPECT_TRUE(timerFiredBeforeFunctions);
    EXPECT_EQ(ran, kWorkers * kPerWorker);
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(ranDuringFirst, 0);
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(order[w].size(), static_cast<size_t>(kPerWorker));
        for (int i = 0; i < kPerWorker; ++i) EXPECT_EQ(order[w][i], i);  // each thread's order kept
    }
    scheduler.update(0.1f);
    EXPECT_EQ(ranDuringFirst, 1);
}

// Three threads keep queueing while the main thread runs and clears the queue, so pushes, runs and
// removals overlap.
TEST(Scheduler, WorkersQueueWhileTheMainThreadUpdates) {
    Scheduler scheduler;
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    // A plain int is enough, since it is touched by this thread and by functions that update runs
    // on this thread.
    int ran = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            while (!stop) {
                scheduler.performFunctionInMainThread([&] { ++ran; });
                ++queued;
                std::this_thread::yield();
            }
        });
    }
    // The frame limit makes a scheduler that loses its functions fail the count below instead of
    // looping forever.
    for (int frame = 0; ran < 5000 && frame < 10000000; ++frame) {
        scheduler.update(0.016f);
        // Drops whatever is waiting on every 64th frame, which is why ran may end below queued.
        if (frame % 64 == 0) scheduler.removeAllFunctionsToBePerformedInMainThread();
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : workers) t.join();
    // With the workers joined, this runs what they queued last; queued is final too, so the two
    // counts can be compared.
    scheduler.update(0.016f);
    EXPECT_GE(ran, 5000);
    EXPECT_LE(ran, queued.load());
    // The marker -1 can come from this function alone, as the others just increment ran.
    scheduler.performFunctionInMainThread([&] { ran = -1; });
    scheduler.removeAllFunctionsToBePerformedInMainThread();
    scheduler.update(0.016f);
    EXPECT_NE(ran, -1);
}
