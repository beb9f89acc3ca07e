// ParallelTask: workers wait on one condition variable for their run flag. A flag
// is written by one side and read by the other as an atomic, and every wait and
// notify happens under the mutex, so neither side can miss the other's change.
// A worker started after its run was requested still performs that run.
#include "renderer/scene/ParallelTask.h"

#include <utility>

namespace orvel {
namespace renderer {

ParallelTask::~ParallelTask() { stopAllTasks(); }

void ParallelTask::init(int32_t threadNum) {
    stopAllTasks();
    if (threadNum <= 0) return;
    _finished.store(false);
    _threadNum = threadNum;
    _tasks.assign(static_cast<size_t>(threadNum), {});
    _threads.resize(static_cast<size_t>(threadNum));
    _runFlags = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(threadNum));
    for (int32_t i = 0; i < threadNum; ++i) _runFlags[static_cast<size_t>(i)].store(kIdle);
    for (int32_t i = 0; i < threadNum; ++i) setThread(i);
}

void ParallelTask::pushTask(int32_t index, Task task) {
    if (index < 0 || static_cast<size_t>(index) >= _tasks.size()) return;
    _tasks[static_cast<size_t>(index)].push_back(std::move(task));
}

void ParallelTask::beginAllTasks() {
    if (!_runFlags) return;
    for (int32_t i = 0; i < _threadNum; ++i) _runFlags[static_cast<size_t>(i)].store(kRunRequested);
    std::lock_guard<std::mutex> lock(_mutex);
    _cv.notify_all();
}

void ParallelTask::waitAllTasks() {
    if (!_runFlags) return;
    std::unique_lock<std::mutex> lock(_mutex);
    _cv.wait(lock, [this] {
        for (int32_t i = 0; i < _threadNum; ++i) {
            if (_runFlags[static_cast<size_t>(i)].load() == kRunRequested) return false;
        }
        return true;
    });
}

void ParallelTask::stopAllTasks() {
    _finished.store(true);
    beginAllTasks();
    for (std::thread& thread : _threads) {
        if (thread.joinable()) thread.join();
    }
    _tasks.clear();
    _threads.clear();
    _runFlags.reset();
    _threadNum = 0;
}

void ParallelTask::setThread(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= _threads.size()) return;
    std::thread& slot = _threads[static_cast<size_t>(index)];
    // A running worker keeps its thread: replacing a joinable thread would end the process.
    if (slot.joinable()) return;
    slot = std::thread([this, index] { workerLoop(index); });
}

void ParallelTask::joinThread(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= _threads.size()) return;
    std::thread& thread = _threads[static_cast<size_t>(index)];
    if (thread.joinable()) thread.join();
}

void ParallelTask::clearAllFlags() {
    if (!_runFlags) return;
    for (int32_t i = 0; i < _threadNum; ++i) _runFlags[static_cast<size_t>(i)].store(kIdle);
}

void ParallelTask::workerLoop(int32_t index) {
    std::atomic<uint8_t>& flag = _runFlags[static_cast<size_t>(index)];
    const std::vector<Task>& tasks = _tasks[static_cast<size_t>(index)];
    while (!_finished.load()) {
        if (flag.load() == kRunRequested) {
            // The wake-up of a stop request runs nothing.
            if (_finished.load()) break;
            for (const Task& task : tasks) task(index);
            flag.store(kIdle);
            std::lock_guard<std::mutex> lock(_mutex);
            _cv.notify_all();
        } else {
            std::unique_lock<std::mutex> lock(_mutex);
            _cv.wait(lock, [&] { return flag.load() != kIdle || _finished.load(); });
        }
    }
}

}  // namespace renderer
}  // namespace orvel
