// IAnimatable: what a world clock advances (armatures and nested clocks).
// Main thread only.
#pragma once

namespace dragonBones {

class WorldClock;

class IAnimatable {
public:
    virtual ~IAnimatable() = default;
    virtual void advanceTime(float passedTime) = 0;
    virtual void render() = 0;
    virtual WorldClock* getClock() const = 0;
    virtual void setClock(WorldClock* value) = 0;
    // The draw order among the clock's animatables (lower first).
    virtual unsigned getRenderOrder() const { return 0; }
};

}  // namespace dragonBones
