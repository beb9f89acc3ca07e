// WorldClock: advances a list of animatables (armatures, nested clocks) by the
// time it is given, scaled by its own time scale. Main thread only.
#pragma once

#include "editor-support/dragonbones/IAnimatable.h"

#include <vector>

namespace dragonBones {

class WorldClock : public IAnimatable {
public:
    // The process-wide clock (never destroyed).
    static WorldClock* getStaticClock();

    float time = 0.0f;  // seconds advanced so far
    float timeScale = 1.0f;

    explicit WorldClock(float timeValue = 0.0f);
    ~WorldClock() override;

    // NaN counts as 0; a negative time means "the wall-clock time since the last
    // call"; a zero step does nothing at all.
    void advanceTime(float passedTime) override;
    bool contains(const IAnimatable* value) const;
    void add(IAnimatable* value);
    void remove(IAnimatable* value);
    void clear();
    // Renders every animatable, and keeps them sorted by render order.
    void render() override;
    WorldClock* getClock() const override { return _clock; }
    void setClock(WorldClock* value) override;
    const std::vector<IAnimatable*>& getAnimatables() const { return _animatables; }

private:
    double _systemTime = 0.0;
    std::vector<IAnimatable*> _animatables;
    WorldClock* _clock = nullptr;
};

}  // namespace dragonBones
