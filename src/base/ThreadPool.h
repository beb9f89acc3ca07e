// A fixed set of worker threads over one task queue; each task is told the index of the
// worker that runs it. pushTask: any thread. Creation, joinThread, stop and destruction:
// the owner's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel {

class ThreadPool {
public:
    using TaskCallback = std::function<void(int threadIndex)>;

    struct Task {
        int type = 0;
        std::unique_ptr<TaskCallback> callback;
    };

    // A pool of n workers, all started at once.
    static std::unique_ptr<ThreadPool> newFixedThreadPool(int n);

    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // any thread
    void pushTask(const TaskCallback& callback, int type = 0);

    void joinThread(int index);
    // Running tasks finish; queued ones are dropped unrun; the workers are joined.
    void stop();
    // Drops every queued task without running it.
    void clearAllTasks();

private:
    explicit ThreadPool(int n);
    void startWorker(int index);
    bool popTask(Task& task);

    std::vector<std::unique_ptr<std::thread>> _threads;
    std::vector<std::shared_ptr<std::atomic<bool>>> _abortFlags;
    std::vector<std::shared_ptr<std::atomic<bool>>> _idleFlags;
    std::vector<std::shared_ptr<std::atomic<bool>>> _startedFlags;

    std::deque<Task> _taskQueue;
    std::mutex _taskQueueMutex;

    std::atomic<bool> _stop{false};
    int _idleCount = 0;
    std::mutex _idleCountMutex;

    std::mutex _sleepMutex;
    std::condition_variable _wakeCondition;

    int _threadCount = 0;
    int _startedCount = 0;
};

}  // namespace orvel
