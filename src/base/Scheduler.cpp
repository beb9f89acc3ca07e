// Timers per target in a uthash table (insertion order), each target's timers in a
// retaining RefArray; plus the mutex-guarded queue of functions for the main thread.
// Timers: main thread only. The function queue: any thread appends.
#include "base/Scheduler.h"

#include "base/Log.h"
#include "base/RefArray.h"

#include <uthash.h>

#include <cstdlib>

namespace orvel {

namespace {
constexpr int32_t kTimersCapacity = 10;
constexpr size_t kFunctionQueueReserve = 30;
}  // namespace

// One table entry per target, holding its timers and the state of an update running over them. It
// is made with calloc and ended with free, so no constructor or destructor runs for its members.
struct TimerElement {
    RefArray* timers;
    void* target;
    // The position of the loop in Scheduler::update; unschedule lowers it when a removal shifts
    // the timers.
    int timerIndex;
    Timer* currentTimer;
    // Set when the running timer leaves the array during its own update. It stands for one extra
    // reference, which Scheduler::update gives back.
    bool currentTimerSalvaged;
    bool paused;
    UT_hash_handle hh;
};

// --- Timer ---

void Timer::setupTimerWithInterval(float interval, uint32_t repeat, float delay) {
    // A marker for a clock not yet started, which update compares for exactly.
    _elapsed = -1.0f;
    _interval = interval;
    _delay = delay;
    _useDelay = _delay > 0.0f;
    _repeat = repeat;
    _runForever = _repeat == kRepeatForever;
}

// Adds dt and fires once for each full interval, carrying the rest over: interval 0.5 and elapsed
// 1.2 fire twice and leave about 0.2, if the repeat count allows.
void Timer::update(float dt) {
    if (_elapsed == -1.0f) {
        // The first update after scheduling only starts the clock.
        _elapsed = 0.0f;
        _timesExecuted = 0;
        return;
    }
    _elapsed += dt;

    // A timer unscheduled by its own callback is never fired or cancelled again: its
    // callback may already have torn down what it works on, and a second cancel could
    // remove a new timer that took over its key.
    auto unscheduledMeanwhile = [this] { return _scheduler && _scheduler->currentTimerSalvaged(); };

    if (_useDelay) {
        if (_elapsed < _delay) return;
        trigger(_delay);
        _elapsed -= _delay;
        ++_timesExecuted;
        _useDelay = false;
        if (unscheduledMeanwhile()) return;
        // The repeat count excludes the first firing: with repeat 2 the timer is cancelled after
        // the third, when 3 > 2.
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            return;
        }
    }

    // An interval of zero fires once per update with the whole elapsed time as its step.
    float step = _interval > 0.0f ? _interval : _elapsed;
    while (_elapsed >= step) {
        trigger(step);
        _elapsed -= step;
        ++_timesExecuted;
        if (unscheduledMeanwhile()) break;
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            break;
        }
        if (_elapsed <= 0.0f) break;
    }
}

// --- TimerTargetCallback ---

bool TimerTargetCallback::initWithCallback(Scheduler* scheduler, const Callback& callback, void* target,
                                           const std::string& key, float interval, uint32_t repeat, float delay) {
    _scheduler = scheduler;
    _callback = callback;
    _target = target;
    _key = key;
    setupTimerWithInterval(interval, repeat, delay);
    return true;
}

void TimerTargetCallback::trigger(float dt) {
    if (_callback) _callback(dt);
}

// Works by key and target, so it removes whichever timer holds that key at the time.
void TimerTargetCallback::cancel() {
    if (_scheduler) _scheduler->unschedule(_key, _target);
}

// --- Scheduler ---

Scheduler::Scheduler() { _functionsToPerform.reserve(kFunctionQueueReserve); }

Scheduler::~Scheduler() { unscheduleAll(); }

void Scheduler::schedule(const TimerTargetCallback::Callback& callback, void* target, float interval, bool paused,
                         const std::string& key) {
    schedule(callback, target, interval, Timer::kRepeatForever, 0.0f, paused, key);
}

void Scheduler::schedule(const TimerTargetCallback::Callback& callback, void* target, float interval, uint32_t repeat,
                         float delay, bool paused, const std::string& key) {
    // Without a target or a key the timer could never be unscheduled or cancel itself.
    if (!target) {
        log("Scheduler::schedule: refused, the target is null (key \"%s\")", key.c_str());
        return;
    }
    if (key.empty()) {
        log("Scheduler::schedule: refused, the key is empty");
        return;
    }

    TimerElement* element = nullptr;
    HASH_FIND_PTR(_hashForTimers, &target, element);
    if (!element) {
        element = static_cast<TimerElement*>(calloc(1, sizeof(TimerElement)));
        if (!element) {
            log("Scheduler::schedule: out of memory (key \"%s\")", key.c_str());
            return;
        }
        element->target = target;
        // The table hashes the pointer value in target, so it must be set before this and stay
        // unchanged while the entry is in the table.
        HASH_ADD_PTR(_hashForTimers, target, element);
        // Only a new entry takes the paused argument; later timers of the same target share the
        // entry's present state.
        element->paused = paused;
    }

    if (element->timers) {
        for (int32_t i = 0; i < element->timers->count; ++i) {
            auto* timer = dynamic_cast<TimerTargetCallback*>(element->timers->items[i]);
            if (timer && timer->getKey() == key) {
                // A key already in use keeps its timer: the callback, repeat count, delay and
                // paused values passed in this call are ignored.
                timer->setInterval(interval);
                return;
            }
        }
        refarray_ensure_extra_capacity(element->timers, 1);
    } else {
        element->timers = refarray_new(kTimersCapacity);
    }

    auto* timer = new TimerTargetCallback();
    timer->initWithCallback(this, callback, target, key, interval, repeat, delay);
    refarray_append(element->timers, timer);
    // The array retained the timer, so this gives up the reference from new and leaves the array
    // as its owner.
    timer->release();
}

void Scheduler::unschedule(const std::string& key, void* target) {
    if (!target || key.empty()) return;
    TimerElement* element = nullptr;
    HASH_FIND_PTR(_hashForTimers, &target, element);
    if (!element || !element->timers) return;

    for (int32_t i = 0; i < element->timers->count; ++i) {
        auto* timer = dynamic_cast<TimerTargetCallback*>(element->timers->items[i]);
        if (!timer || timer->getKey() != key) continue;

        if (timer == element->currentTimer && !element->currentTimerSalvaged) {
            // The update in progress still holds it; keep it alive until that is done.
            timer->retain();
            element->currentTimerSalvaged = true;
        }
        refarray_remove_at(element->timers, i, true);
        // Keeps the running loop from skipping a timer: if the one at index 1 of three removes
        // itself, the index falls to 0 and the loop's increment brings it to the timer that moved
        // into slot 1.
        if (element->timerIndex >= i) --element->timerIndex;

        if (element->timers->count == 0) {
            // The update in progress still reads this entry, so it is only marked here and removed
            // once its timers have been walked.
            if (_currentTarget == element) _currentTargetSalvaged = true;
            else removeElement(element);
        }
        return;
    }
}

void Scheduler::unscheduleAllForTarget(void* target) {
    if (!target) return;
    TimerElement* element = nullptr;
    HASH_FIND_PTR(_hashForTimers, &target, element);
    if (!element) return;

    if (element->timers) {
        // A timer already salvaged has its extra reference; a second retain would not be matched
        // by the single release in update.
        if (element->currentTimer && !element->currentTimerSalvaged &&
            refarray_contains(element->timers, element->currentTimer)) {
            element->currentTimer->retain();
            element->currentTimerSalvaged = true;
        }
        refarray_remove_all(element->timers);
    }
    if (_currentTarget == element) _currentTargetSalvaged = true;
    else removeElement(element);
}

void Scheduler::unscheduleAll() {
    TimerElement* element = nullptr;
    TimerElement* next = nullptr;
    // HASH_ITER fetches the next entry before the body runs, so the body may free the present one.
    HASH_ITER(hh, _hashForTimers, element, next) { unscheduleAllForTarget(element->target); }
}

void Scheduler::pauseTarget(void* target) {
    TimerElement* element = nullptr;
    HASH_FIND_PTR(_hashForTimers, &target, element);
    // Read once before the target's timers are walked, so a pause made by one of their callbacks
    // takes effect in the next update.
    if (element) element->paused = true;
}

void Scheduler::resumeTarget(void* target) {
    TimerElement* element = nullptr;
    HASH_FIND_PTR(_hashForTimers, &target, element);
    if (element) element->paused = false;
}

// The entry must leave the table before it is freed, since the unlinking uses the handle inside
// it. It must not be the entry that update is walking.
void Scheduler::removeElement(TimerElement* element) {
    refarray_free(element->timers);
    HASH_DEL(_hashForTimers, element);
    free(element);
}

// Asked by a timer right after its callback: true when either that timer or its whole target was
// unscheduled meanwhile.
bool Scheduler::currentTimerSalvaged() const {
    return _currentTargetSalvaged || (_currentTarget && _currentTarget->currentTimerSalvaged);
}

// Runs the timers of each unpaused target first, then the queued functions. The current-target
// members tell unscheduling calls made from callbacks which entry must not be freed yet.
void Scheduler::update(float dt) {
    for (TimerElement* element = _hashForTimers; element != nullptr;) {
        _currentTarget = element;
        _currentTargetSalvaged = false;

        if (!element->paused && element->timers) {
            // The count is read afresh each turn, so a timer added to this target by a callback is
            // reached in the same pass, where its first update only starts its clock.
            for (element->timerIndex = 0; element->timerIndex < element->timers->count; ++element->timerIndex) {
                element->currentTimer = static_cast<Timer*>(element->timers->items[element->timerIndex]);
                element->currentTimerSalvaged = false;
                element->currentTimer->update(dt);
                if (element->currentTimerSalvaged) element->currentTimer->release();
                element->currentTimer = nullptr;
                element->currentTimerSalvaged = false;
            }
        }

        // Read only now: the callbacks above may have removed other elements.
        TimerElement* next = static_cast<TimerElement*>(element->hh.next);
        // The count is checked again because a callback may unschedule everything and then
        // schedule anew for this target; the entry must then stay.
        if (_currentTargetSalvaged && (!element->timers || element->timers->count == 0)) removeElement(element);
        element = next;
    }
    _currentTarget = nullptr;
    _currentTargetSalvaged = false;

    std::vector<Function> functions;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        if (_functionsToPerform.empty()) return;
        // Takes the whole batch at once, so the lock is held only for the swap and not while the
        // functions run.
        functions.swap(_functionsToPerform);
        _functionsToPerform.reserve(kFunctionQueueReserve);
    }
    // Unlocked: a function may queue more, which waits for the next update.
    for (const Function& function : functions) {
        if (function) function();
    }
}

void Scheduler::performFunctionInMainThread(const Function& function) {
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.push_back(function);
}

// Drops only what is still queued; a batch that update has already taken out runs to its end.
void Scheduler::removeAllFunctionsToBePerformedInMainThread() {
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.clear();
}

namespace {
// Lives until process exit; read and replaced with atomic_load / atomic_store so worker
// threads can take a copy at any time.
std::shared_ptr<Scheduler> s_sharedScheduler;
}  // namespace

// The returned copy shares ownership, so the scheduler outlives a replacement for as long as the
// caller holds it.
std::shared_ptr<Scheduler> getSharedScheduler() { return std::atomic_load(&s_sharedScheduler); }

void setSharedScheduler(std::shared_ptr<Scheduler> scheduler) {
    std::atomic_store(&s_sharedScheduler, std::move(scheduler));
}

}  // namespace orvel
