// Intrusive reference count shared by every engine object. Main thread only:
// the count is a plain integer.
#pragma once

#include <cstdint>

namespace orvel {

class Ref {
public:
    virtual ~Ref() = default;

    void retain() { ++_referenceCount; }
    // Deletes the object when the count was 1 before the call.
    void release();
    // Hands one reference to the current autorelease pool; the count is unchanged.
    Ref* autorelease();
    uint32_t getReferenceCount() const { return _referenceCount; }
    // How many of those references the object's own parts keep: a part it owns that
    // holds it back (a DragonBones display its armature keeps) keeps it only as long as it
    // keeps the part, so a question of who else keeps the object leaves them out. None
    // unless a class says otherwise; never more than the count.
    virtual uint32_t getReferencesOfOwnParts() const { return 0; }

protected:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

private:
    uint32_t _referenceCount = 1;
};

}  // namespace orvel
