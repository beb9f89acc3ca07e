// The three async queues: one worker thread each, FIFO, completions handed to the main
// thread through the application's scheduler. enqueue: any thread.
#include "base/AsyncTaskPool.h"

#include "base/Log.h"
#include "base/Scheduler.h"

namespace orvel {

namespace {
AsyncTaskPool* s_instance = nullptr;
// Guards only the s_instance pointer. Work on the pool itself is guarded by each queue's own
// mutex.
std::mutex s_instanceMutex;
}  // namespace

AsyncTaskPool* AsyncTaskPool::getInstance() {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance) s_instance = new AsyncTaskPool();
    return s_instance;
}

void AsyncTaskPool::destroyInstance() {
    // The pointer is detached under the lock but deleted outside it, because the delete joins the
    // workers. A running task that called getInstance would otherwise wait for the mutex while
    // this thread waited for the task.
    AsyncTaskPool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        pool = s_instance;
        s_instance = nullptr;
    }
    delete pool;
}

void AsyncTaskPool::enqueue(int type, const TaskCallBack& callback, void* callbackParam,
                            const std::function<void()>& task) {
    // The type indexes _threadTasks directly, so -1 or 3 is refused here. Neither the task nor its
    // callback runs then.
    if (type < 0 || type >= kQueueCount) {
        log("AsyncTaskPool::enqueue: refused, no task queue %d", type);
        return;
    }
    _threadTasks[type].enqueue(callback, callbackParam, task);
}

// Started in the body: the queue, mutex and condition must exist before the thread runs.
AsyncTaskPool::ThreadTasks::ThreadTasks() {
    _thread = std::thread([this] { run(); });
}

// Tasks still waiting are dropped together with their callbacks. One already running is finished
// first, since join waits for it, so destruction can take as long as that task.
AsyncTaskPool::ThreadTasks::~ThreadTasks() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _stop = true;
        std::queue<std::function<void()>>().swap(_tasks);
        std::queue<AsyncTaskCallBack>().swap(_taskCallBacks);
    }
    _condition.notify_all();
    _thread.join();
}

void AsyncTaskPool::ThreadTasks::enqueue(const TaskCallBack& callback, void* callbackParam,
                                         const std::function<void()>& task) {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        if (_stop) return;
        // Both queues are pushed and popped under one lock, which keeps their fronts a matching
        // pair. An empty task is queued too, so its callback keeps its place.
        _tasks.push(task);
        _taskCallBacks.push(AsyncTaskCallBack{callback, callbackParam});
    }
    _condition.notify_all();
}

void AsyncTaskPool::ThreadTasks::run() {
    for (;;) {
        std::function<void()> task;
        AsyncTaskCallBack completion;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _condition.wait(lock, [this] { return _stop || !_tasks.empty(); });
            if (_stop && _tasks.empty()) return;
            task = std::move(_tasks.front());
            _tasks.pop();
            completion = std::move(_taskCallBacks.front());
            _taskCallBacks.pop();
        }
        // Runs without the lock, so other threads can enqueue during a long task.
        if (task) task();
        // The shared pointer keeps the scheduler alive while the completion is posted. With no
        // scheduler the completion is dropped.
        std::shared_ptr<Scheduler> scheduler = getSharedScheduler();
        if (scheduler && completion.callback) {
            scheduler->performFunctionInMainThread([completion] { completion.callback(completion.callbackParam); });
        }
    }
}

}  // namespace orvel
