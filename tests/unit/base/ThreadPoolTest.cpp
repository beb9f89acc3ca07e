// Worker pools: the fixed thread pool and the three async task queues whose completions
// come back to the main thread through the scheduler.
#include "SchedulerPump.h"
#include "base/AsyncTaskPool.h"
#include "base/Scheduler.h"
#include "base/ThreadPool.h"
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A one-shot gate: wait() blocks until open().
class Gate {
public:
    // The flag is set under the mutex, so a waiter cannot test it, miss the change and then sleep
    // through the notification.
    void open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        // Notifying while the lock is held keeps a waiter from returning until notify_all is done
        // with _cv. Tests rely on this when they let a gate go out of scope straight after waiting
        // on it.
        _cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate makes open() before wait() work, since no later notification would come,
        // and it ignores spurious wakeups.
        _cv.wait(lock, [this] { return _open; });
    }
    // Returns false if the gate is still closed when the time is up, so a lost task fails a test
    // instead of hanging it.
    bool waitFor(std::chrono::milliseconds timeout) {  // scaled
        std::unique_lock<std::mutex> lock(_mutex);
        return _cv.wait_for(lock, testsupport::scaled(timeout), [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = false;
};

}  // namespace

TEST(ThreadPool, RunsEveryTaskAtMostNAtATimeWithWorkerIndexes) {
    auto pool = orvel::ThreadPool::newFixedThreadPool(3);
    std::mutex mutex;
    std::set<int> indexes;
    std::atomic<int> running{0}, maxRunning{0}, done{0};
    Gate allDone;
    for (int i = 0; i < 10; ++i) {
        pool->pushTask([&](int index) {
            int now = ++running;
            int seen = maxRunning;
            // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and
            // seen 1, if another task has just stored 2, the exchange fails, seen becomes 2 and
            // the loop tries again; had it stored 3, the loop would end.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {}
            // The pause makes tasks overlap, so a pool running more than three at once would show
            // up in maxRunning.
            std::this_thread::sleep_for(5ms);
            {
                std::lock_guard<std::mutex> lock(mutex);
                indexes.insert(index);
            }
            --running;
            // The increment is atomic, so exactly one task sees 10 and opens the gate, after all
            // ten have recorded their index.
            if (++done == 10) allDone.open();
        });
    }
    ASSERT_TRUE(allDone.waitFor(10s));
    EXPECT_LE(maxRunning, 3);
    std::lock_guard<std::mutex> lock(mutex);
    // Only the range is checked. Which workers take the tasks depends on timing, so the test does
    // not demand that all three indexes appear.
    for (int index : indexes) EXPECT_TRUE(index >= 0 && index < 3) << index;
}

TEST(ThreadPool, DestroyingLetsRunningTasksFinishAndDropsQueuedOnes) {
    auto pool = orvel::ThreadPool::newFixedThreadPool(2);
    Gate started[2], release;
    std::atomic<int> finished{0}, ranQueued{0};
    auto queuedState = std::make_shared<int>(0);
    // The weak pointer shows when the last copy of the state held by a queued lambda is gone,
    // without keeping the state alive itself.
    std::weak_ptr<int> watch = queuedState;
    for (int i = 0; i < 2; ++i) {
        pool->pushTask([&, i](int) {
            started[i].open();
            release.wait();
            ++finished;
        });
    }
    // Both workers must be inside their tasks before more are pushed; a free worker would run some
    // of the twenty and ranQueued would not stay 0.
    started[0].wait();
    started[1].wait();
    for (int i = 0; i < 20; ++i) pool->pushTask([&, queuedState](int) { ++ranQueued; });
    // From here only the queued lambdas own the state, so watch expires exactly when the last of
    // them is destroyed.
    queuedState.reset();

    // The main thread is about to block in pool.reset(), so another thread has to open the gate.
    // The delay gives the reset time to begin while both workers are still busy; opened earlier,
    // the gate would free them to take queued tasks.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.open();
    });
    pool.reset();  // blocks until both running tasks end
    releaser.join();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(ranQueued, 0);
    EXPECT_TRUE(watch.expired());  // dropped tasks were freed
}

TEST(ThreadPool, IdleWorkersWakeForNewTasksAndStopJoinsThem) {
    auto pool = orvel::ThreadPool::newFixedThreadPool(4);
    std::this_thread::sleep_for(20ms);  // let the workers go to sleep
    for (int round = 0; round < 50; ++round) {
        Gate done;
        pool->pushTask([&](int) { done.open(); });
        ASSERT_TRUE(done.waitFor(10s)) << round;
    }
    pool->stop();
    pool->stop();  // a second stop does nothing
    std::atomic<int> ran{0};
    pool->pushTask([&](int) { ++ran; });  // after stop: never runs
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran, 0);
}

TEST(ThreadPool, ClearAllTasksAndJoinThread) {
    auto pool = orvel::ThreadPool::newFixedThreadPool(3);
    Gate hold[3], started[3];
    for (int i = 0; i < 3; ++i) {
        pool->pushTask([&, i](int) {
            started[i].open();
            hold[i].wait();
        });
    }
    // With all three workers parked on their hold gates, the five tasks pushed next can only sit
    // in the queue until clearAllTasks() removes them.
    for (Gate& g : started) g.wait();
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) pool->pushTask([&](int) { ++ran; });
    pool->clearAllTasks();

    testing::internal::CaptureStdout();
    // With three workers the ids run from 0 to 2, so 3 and -1 lie just outside at either end. Both
    // calls must return at once, as the workers are still held.
    pool->joinThread(3);
    pool->joinThread(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid thread id 3\nInvalid thread id -1\n");

    for (Gate& g : hold) g.open();
    // The gates and ran were declared after pool and would be destroyed before it, so the pool is
    // ended here while the tasks' captured references are still valid.
    pool.reset();
    EXPECT_EQ(ran, 0);
}

class AsyncTaskPool : public ::testing::Test {
protected:
    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
    }
    void TearDown() override {
        // Destroys the pool while the scheduler is still installed. Some tests have already
        // destroyed it themselves, so this call must also work when no instance is left.
        orvel::AsyncTaskPool::destroyInstance();
        orvel::testing::setSharedScheduler(nullptr);
    }
    std::shared_ptr<orvel::Scheduler> _scheduler;
};

TEST_F(AsyncTaskPool, CompletionRunsOnTheMainThreadInAFrameAfterTheTask) {
    auto* pool = orvel::AsyncTaskPool::getInstance();
    ASSERT_EQ(pool, orvel::AsyncTaskPool::getInstance());
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> taskDone{false};
    std::thread::id taskThread, completionThread;
    bool taskDoneAtCompletion = false;
    int param = 42;
    void* seenParam = nullptr;

    pool->enqueue(
        orvel::AsyncTaskPool::TASK_NETWORK,
        [&](void* p) {
            completionThread = std::this_thread::get_id();
            taskDoneAtCompletion = taskDone;
            // Set last, because the pump loop below stops as soon as seenParam is not null.
            seenParam = p;
        },
        &param,
        [&] {
            taskThread = std::this_thread::get_id();
            taskDone = true;
        });
    ASSERT_TRUE(testsupport::pumpUntil(
        *_scheduler, [&] { return seenParam != nullptr; }, 10.0));
    EXPECT_EQ(seenParam, &param);
    EXPECT_TRUE(taskDoneAtCompletion);
    EXPECT_EQ(completionThread, mainThread);
    EXPECT_NE(taskThread, mainThread);
}

TEST_F(AsyncTaskPool, EachQueueRunsInOrderAndQueuesRunInParallel) {
    auto* pool = orvel::AsyncTaskPool::getInstance();
    constexpr int kPerQueue = 50;
    // Needs no lock: completions run on the main thread, inside pumpUntil. The started vectors are
    // filled by the workers and so are guarded by the mutex.
    std::vector<int> completed[3];
    std::mutex mutex;
    std::vector<int> started[3];
    // Queue 0 is held until queues 1 and 2 have finished: they do not wait behind it.
    Gate others;
    std::atomic<int> othersDone{0};
    pool->enqueue(0, nullptr, nullptr, [&] { ASSERT_TRUE(others.waitFor(10s)); });
    for (int q = 0; q < 3; ++q) {
        for (int i = 0; i < kPerQueue; ++i) {
            pool->enqueue(
                q, [&, q, i](void*) { completed[q].push_back(i); }, nullptr,
                [&, q, i] {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        started[q].push_back(i);
                    }
                    // Only the last task of queues 1 and 2 counts, and the second of these opens
                    // the gate. If the queues shared one worker, the gate would never open and the
                    // wait in queue 0 would time out.
                    if (q != 0 && i == kPerQueue - 1 && ++othersDone == 2) others.open();
                });
        }
    }
    ASSERT_TRUE(testsupport::pumpUntil(
        *_scheduler, [&] { return completed[0].size() + completed[1].size() + completed[2].size() == 3 * kPerQueue; },
        10.0));
    for (int q = 0; q < 3; ++q) {
        for (int i = 0; i < kPerQueue; ++i) {
            EXPECT_EQ(completed[q][i], i);
            EXPECT_EQ(started[q][i], i);
        }
    }
}

TEST_F(AsyncTaskPool, DestroyingDropsQueuedTasksAndLateEnqueues) {
    auto* pool = orvel::AsyncTaskPool::getInstance();
    Gate running, release;
    std::atomic<int> ran{0};
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> watch = state;
    // The last queue is destroyed first; its running task enqueues onto it meanwhile.
    pool->enqueue(orvel::AsyncTaskPool::TASK_OTHER, nullptr, nullptr, [&, pool] {
        running.open();
        release.wait();
        // Gives the main thread time to get into destroyInstance(), so that the enqueue below
        // arrives during the destruction.
        std::this_thread::sleep_for(20ms);
        pool->enqueue(orvel::AsyncTaskPool::TASK_OTHER, nullptr, nullptr, [&] { ++ran; });
    });
    // Once the first task is known to be running, the ten below must queue up behind it.
    running.wait();
    for (int i = 0; i < 10; ++i)
        pool->enqueue(
            orvel::AsyncTaskPool::TASK_OTHER, [state](void*) {}, nullptr, [&] { ++ran; });
    state.reset();
    release.open();
    orvel::AsyncTaskPool::destroyInstance();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(watch.expired());
    _scheduler->update(0.016f);  // no completion of a dropped task arrives
    EXPECT_EQ(ran, 0);
}

TEST_F(AsyncTaskPool, UnknownQueueIsRefused) {
    auto* pool = orvel::AsyncTaskPool::getInstance();
    std::atomic<int> ran{0};
    testing::internal::CaptureStdout();
    pool->enqueue(3, nullptr, nullptr, [&] { ++ran; });
    pool->enqueue(-1, nullptr, nullptr, [&] { ++ran; });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no task queue 3"), std::string::npos) << out;
    EXPECT_NE(out.find("no task queue -1"), std::string::npos) << out;
    orvel::AsyncTaskPool::destroyInstance();
    EXPECT_EQ(ran, 0);
}
