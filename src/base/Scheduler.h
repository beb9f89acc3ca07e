// The one timer service (keyed repeating callbacks per target, fired once per frame) and
// the hand-off queue from worker threads to the main thread. Timers: main thread only.
// performFunctionInMainThread and the shared scheduler slot: any thread.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvel {

class Scheduler;

class Timer : public Ref {
public:
    // The repeat value of a timer that runs until it is unscheduled.
    static constexpr uint32_t kRepeatForever = 0xFFFFFFFEu;

    void setupTimerWithInterval(float interval, uint32_t repeat, float delay);
    // Advances the timer by dt seconds, firing it as often as that covers.
    void update(float dt);

    virtual void trigger(float dt) = 0;
    virtual void cancel() = 0;

    float getInterval() const { return _interval; }
    void setInterval(float interval) { _interval = interval; }

protected:
    Timer() = default;

    Scheduler* _scheduler = nullptr;
    float _elapsed = -1.0f;
    bool _runForever = false;
    bool _useDelay = false;
    uint32_t _timesExecuted = 0;
    uint32_t _repeat = 0;
    float _delay = 0.0f;
    float _interval = 0.0f;
};

class TimerTargetCallback : public Timer {
public:
    using Callback = std::function<void(float)>;

    TimerTargetCallback() = default;
    bool initWithCallback(Scheduler* scheduler, const Callback& callback, void* target, const std::string& key,
                          float interval, uint32_t repeat, float delay);

    void trigger(float dt) override;
    void cancel() override;

    void* getTarget() const { return _target; }
    const std::string& getKey() const { return _key; }

private:
    void* _target = nullptr;  // the owner's identity only, never dereferenced
    Callback _callback;
    std::string _key;
};

struct TimerElement;

class Scheduler {
public:
    using Function = std::function<void()>;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // main thread only. Scheduling an existing key of the target only changes its interval.
    void schedule(const TimerTargetCallback::Callback& callback, void* target, float interval, uint32_t repeat,
                  float delay, bool paused, const std::string& key);
    void schedule(const TimerTargetCallback::Callback& callback, void* target, float interval, bool paused,
                  const std::string& key);
    void unschedule(const std::string& key, void* target);
    void unscheduleAllForTarget(void* target);
    void unscheduleAll();
    void pauseTarget(void* target);
    void resumeTarget(void* target);

    // main thread only: fires due timers, then runs the functions queued so far.
    void update(float dt);

    // any thread
    void performFunctionInMainThread(const Function& function);
    void removeAllFunctionsToBePerformedInMainThread();

private:
    friend class Timer;

    void removeElement(TimerElement* element);
    bool currentTimerSalvaged() const;

    TimerElement* _hashForTimers = nullptr;
    TimerElement* _currentTarget = nullptr;
    bool _currentTargetSalvaged = false;
    std::vector<Function> _functionsToPerform;
    std::mutex _performMutex;
};

// any thread: the process's one scheduler, installed by the application object and
// shared, so a worker holding it keeps it alive. Null until one is installed. Code
// below the platform layer reaches the main thread through this.
std::shared_ptr<Scheduler> getSharedScheduler();
void setSharedScheduler(std::shared_ptr<Scheduler> scheduler);

}  // namespace orvel
