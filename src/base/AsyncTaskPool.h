// Three single-thread task queues; each task runs on its queue's thread and its
// completion callback runs afterwards on the main thread, through the scheduler.
// enqueue: any thread. getInstance / destroyInstance: main thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>

namespace orvel {

class AsyncTaskPool {
public:
    // Queue indexes; the hot-update manager unpacks on the third (TASK_OTHER).
    static constexpr int TASK_IO = 0;
    static constexpr int TASK_NETWORK = 1;
    static constexpr int TASK_OTHER = 2;
    static constexpr int kQueueCount = 3;

    using TaskCallBack = std::function<void(void*)>;

    struct AsyncTaskCallBack {
        TaskCallBack callback;
        void* callbackParam = nullptr;
    };

    static AsyncTaskPool* getInstance();
    static void destroyInstance();

    // Runs task on the queue of that type; then callback(callbackParam) on the main
    // thread at the next scheduler update. Dropped silently on a queue being destroyed.
    void enqueue(int type, const TaskCallBack& callback, void* callbackParam, const std::function<void()>& task);

    AsyncTaskPool(const AsyncTaskPool&) = delete;
    AsyncTaskPool& operator=(const AsyncTaskPool&) = delete;

private:
    class ThreadTasks {
    public:
        ThreadTasks();
        ~ThreadTasks();
        void enqueue(const TaskCallBack& callback, void* callbackParam, const std::function<void()>& task);

    private:
        void run();

        std::thread _thread;
        std::queue<std::function<void()>> _tasks;
        std::queue<AsyncTaskCallBack> _taskCallBacks;
        std::mutex _queueMutex;
        std::condition_variable _condition;
        bool _stop = false;
    };

    AsyncTaskPool() = default;
    ~AsyncTaskPool() = default;

    ThreadTasks _threadTasks[kQueueCount];
};

}  // namespace orvel
