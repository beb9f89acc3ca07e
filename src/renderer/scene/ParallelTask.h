// ParallelTask: a fixed set of worker threads, each with its own list of tasks,
// started together (beginAllTasks) and awaited together (waitAllTasks). The run
// flags and the stop request are atomics, handed over under one mutex and one
// condition variable, so the hand-off has no data race. Control calls from one
// thread (the render flow's, the main thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel {
namespace renderer {

class ParallelTask {
public:
    using Task = std::function<void(int32_t workerIndex)>;

    ParallelTask() = default;
    virtual ~ParallelTask();
    ParallelTask(const ParallelTask&) = delete;
    ParallelTask& operator=(const ParallelTask&) = delete;

    void init(int32_t threadNum);
    // Appends to worker index's list; nothing for an index without a list.
    void pushTask(int32_t index, Task task);
    void beginAllTasks();
    void waitAllTasks();
    void stopAllTasks();
    void setThread(int32_t index);
    void joinThread(int32_t index);

    // Every flag back to idle; no caller in the engine.
    void clearAllFlags();
    int32_t getThreadNum() const { return _threadNum; }

private:
    static constexpr uint8_t kRunRequested = 0;
    static constexpr uint8_t kIdle = 1;

    void workerLoop(int32_t index);

    std::vector<std::vector<Task>> _tasks;
    std::vector<std::thread> _threads;
    std::unique_ptr<std::atomic<uint8_t>[]> _runFlags;
    std::atomic<bool> _finished{false};
    int32_t _threadNum = 0;
    std::mutex _mutex;
    std::condition_variable _cv;
};

}  // namespace renderer
}  // namespace orvel
