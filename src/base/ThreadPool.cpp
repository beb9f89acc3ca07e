// Fixed worker pool: workers pop tasks from one queue and sleep on a condition when it
// is empty. Lock order: the sleep mutex before the idle or queue mutex; pushTask
// releases the queue mutex before it takes the sleep mutex.
#include "base/ThreadPool.h"

#include "base/Log.h"

namespace orvel {

std::unique_ptr<ThreadPool> ThreadPool::newFixedThreadPool(int n) {
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ThreadPool>(new ThreadPool(n));
}

// A negative n gives a pool without workers, where pushed tasks stay queued until they are
// cleared.
ThreadPool::ThreadPool(int n) : _threadCount(n < 0 ? 0 : n) {
    _threads.resize(static_cast<size_t>(_threadCount));
    _abortFlags.resize(static_cast<size_t>(_threadCount));
    _idleFlags.resize(static_cast<size_t>(_threadCount));
    _startedFlags.resize(static_cast<size_t>(_threadCount));
    for (int i = 0; i < _threadCount; ++i) {
        _idleFlags[i] = std::make_shared<std::atomic<bool>>(false);
        _abortFlags[i] = std::make_shared<std::atomic<bool>>(false);
        _startedFlags[i] = std::make_shared<std::atomic<bool>>(false);
        startWorker(i);
        _startedFlags[i]->store(true);
        ++_startedCount;
    }
}

ThreadPool::~ThreadPool() { stop(); }

bool ThreadPool::popTask(Task& task) {
    std::lock_guard<std::mutex> lock(_taskQueueMutex);
    if (_taskQueue.empty()) return false;
    task = std::move(_taskQueue.front());
    _taskQueue.pop_front();
    return true;
}

void ThreadPool::startWorker(int index) {
    // The thread holds its own references to its flags, so it never reads the flag vectors, which
    // the constructor may still be filling for later workers.
    std::shared_ptr<std::atomic<bool>> abort = _abortFlags[index];
    std::shared_ptr<std::atomic<bool>> idle = _idleFlags[index];
    _threads[index].reset(new std::thread([this, index, abort, idle] {
        Task task;
        bool popped = popTask(task);
        for (;;) {
            if (popped) {
                (*task.callback)(index);
                task.callback.reset();
                // A stopping pool drops what is still queued instead of draining it.
                if (*abort || _stop) return;
                popped = popTask(task);
                continue;
            }
            // Held from before the last look at the queue until wait releases it. A task pushed in
            // between is either found by popTask below or followed by a notify that reaches the
            // waiting worker, so no wake-up is lost.
            std::unique_lock<std::mutex> sleepLock(_sleepMutex);
            {
                std::lock_guard<std::mutex> lock(_idleCountMutex);
                ++_idleCount;
            }
            *idle = true;
            // One push wakes all sleepers but only one gets the task; the others find the queue
            // empty and wait again. The loop also absorbs spurious wake-ups.
            while (!(popped = popTask(task))) {
                if (_stop || *abort) break;
                _wakeCondition.wait(sleepLock);
            }
            *idle = false;
            {
                std::lock_guard<std::mutex> lock(_idleCountMutex);
                --_idleCount;
            }
            // Released before the task runs at the top of the loop; otherwise a long task would
            // block pushTask and the other idle workers.
            sleepLock.unlock();
            if (!popped) return;
        }
    }));
}

void ThreadPool::pushTask(const TaskCallback& callback, int type) {
    Task task;
    task.type = type;
    task.callback.reset(new TaskCallback(callback));
    {
        std::lock_guard<std::mutex> lock(_taskQueueMutex);
        _taskQueue.push_back(std::move(task));
    }
    // Taking this mutex after the push closes the gap between a worker's empty look at the queue
    // and its wait.
    std::lock_guard<std::mutex> lock(_sleepMutex);
    _wakeCondition.notify_all();
}

void ThreadPool::joinThread(int index) {
    if (index < 0 || index >= _threadCount) {
        log("Invalid thread id %d", index);
        return;
    }
    // Waits until the worker returns, which it does only once _stop or its abort flag is set.
    // Clearing the started flag afterwards makes a second call for the same index do nothing.
    if (*_startedFlags[index] && _threads[index] && _threads[index]->joinable()) {
        _threads[index]->join();
        *_startedFlags[index] = false;
        --_startedCount;
    }
}

void ThreadPool::stop() {
    // Lets the destructor run after an explicit stop without joining again.
    if (_stop) return;
    // Set before the notify, so that a woken worker sees it and leaves.
    _stop = true;
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _wakeCondition.notify_all();
    }
    // Joining comes before _threads.clear(), because destroying a std::thread that is still
    // joinable terminates the process.
    for (int i = 0; i < _threadCount; ++i) joinThread(i);
    clearAllTasks();
    _threads.clear();
    _abortFlags.clear();
}

void ThreadPool::clearAllTasks() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(_taskQueueMutex);
        dropped.swap(_taskQueue);
    }
    // Destroyed outside the lock: a task's captures may take locks of their own.
}

}  // namespace orvel
