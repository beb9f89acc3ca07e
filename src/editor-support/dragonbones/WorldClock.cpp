// The world clock.
#include "editor-support/dragonbones/WorldClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace dragonBones {

namespace {

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WorldClock* WorldClock::getStaticClock() {
    static WorldClock* clock = new WorldClock();
    return clock;
}

WorldClock::WorldClock(float timeValue) : time(timeValue), _systemTime(wallSeconds()) {}

WorldClock::~WorldClock() {
    clear();
    if (_clock) _clock->remove(this);
}

void WorldClock::advanceTime(float passedTime) {
    if (!std::isfinite(passedTime)) passedTime = 0.0f;
    const double now = wallSeconds();
    if (passedTime < 0.0f) passedTime = static_cast<float>(now - _systemTime);
    // Stored even when the step ends up zero, so time spent at time scale 0 is not made up by a
    // later negative step.
    _systemTime = now;
    if (timeScale != 1.0f) passedTime *= timeScale;
    if (passedTime == 0.0f) return;
    // Adds the size of the step, so a negative time scale still moves time forward: a step of 0.2
    // at scale -0.5 adds 0.1.
    time += std::fabs(passedTime);

    // Entries removed during the walk are nulled; additions land at the end.
    const size_t count = _animatables.size();
    size_t removed = 0;
    // Closes gaps while walking: in [A, null, B, C], B moves to index 1 and C to 2, and a D
    // appended meanwhile moves from 4 to 3 before the resize to 4. D is first advanced by the next
    // step. The vector is indexed afresh each time because an addition may reallocate it.
    for (size_t i = 0; i < count; ++i) {
        IAnimatable* animatable = _animatables[i];
        if (animatable) {
            if (removed > 0) {
                _animatables[i - removed] = animatable;
                _animatables[i] = nullptr;
            }
            animatable->advanceTime(passedTime);
        } else {
            ++removed;
        }
    }
    if (removed > 0) {
        for (size_t i = count; i < _animatables.size(); ++i) {
            _animatables[i - removed] = _animatables[i];
            _animatables[i] = nullptr;
        }
        _animatables.resize(_animatables.size() - removed);
    }
}

bool WorldClock::contains(const IAnimatable* value) const {
    if (value == this || value == nullptr) return false;
    // Climbs the parent clocks, so entries of nested clocks count too.
    const IAnimatable* ancestor = value;
    while (ancestor != this && ancestor != nullptr) ancestor = ancestor->getClock();
    return ancestor == this;
}

void WorldClock::add(IAnimatable* value) {
    if (!value || value == this) return;
    if (std::find(_animatables.begin(), _animatables.end(), value) == _animatables.end()) {
        // Listed before setClock, because WorldClock::setClock calls add again and the search must
        // then find the entry to end the recursion.
        _animatables.push_back(value);
        value->setClock(this);
    }
}

// Nulls the slot instead of erasing it, so indices hold during a walk, and does so before
// setClock, which may call remove again.
void WorldClock::remove(IAnimatable* value) {
    auto it = std::find(_animatables.begin(), _animatables.end(), value);
    if (it != _animatables.end()) {
        *it = nullptr;
        value->setClock(nullptr);
    }
}

void WorldClock::clear() {
    for (IAnimatable*& animatable : _animatables) {
        if (!animatable) continue;
        IAnimatable* value = animatable;
        animatable = nullptr;
        value->setClock(nullptr);
    }
    _animatables.clear();
}

void WorldClock::render() {
    bool outOfOrder = false;
    bool first = true;
    unsigned previous = 0;
    for (size_t i = 0; i < _animatables.size(); ++i) {
        IAnimatable* animatable = _animatables[i];
        if (!animatable) continue;
        animatable->render();
        const unsigned order = animatable->getRenderOrder();
        // One drop between neighbours, as in 1, 3, 2, proves the list unsorted. The sort waits
        // until the walk is over, so the new order shows from the next render.
        if (!first && order < previous) outOfOrder = true;
        previous = order;
        first = false;
    }
    if (outOfOrder) {
        _animatables.erase(std::remove(_animatables.begin(), _animatables.end(), nullptr), _animatables.end());
        std::stable_sort(_animatables.begin(), _animatables.end(), [](const IAnimatable* a, const IAnimatable* b) {
            return a->getRenderOrder() < b->getRenderOrder();
        });
    }
}

void WorldClock::setClock(WorldClock* value) {
    if (_clock == value || value == this) return;
    // The old clock's remove calls back setClock(nullptr), which leaves _clock null. The new
    // parent is stored before add so that add's own callback returns at the equality test.
    if (_clock) _clock->remove(this);
    _clock = value;
    if (_clock) _clock->add(this);
}

}  // namespace dragonBones
