// EventObject: one event an armature raised (start, loops, fades, frame and sound
// events), delivered one advance later by the runtime instance. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"

#include <string>

namespace dragonBones {

class ActionData;
class AnimationState;
class Armature;
class Bone;
class Slot;
class UserData;

class EventObject : public BaseObject {
    DRAGONBONES_POOLED(EventObject)

public:
    static const char* const START;
    static const char* const LOOP_COMPLETE;
    static const char* const COMPLETE;
    static const char* const FADE_IN;
    static const char* const FADE_IN_COMPLETE;
    static const char* const FADE_OUT;
    static const char* const FADE_OUT_COMPLETE;
    static const char* const FRAME_EVENT;
    static const char* const SOUND_EVENT;

    // Fills an event from an action: its name, data, and the action's bone and slot
    // resolved in the armature. The type follows the action (frame or sound event).
    static void actionDataToInstance(const ActionData* data, EventObject* instance, Armature* armature);

    float time;  // key frame position, seconds
    std::string type;
    std::string name;
    Armature* armature;
    Bone* bone;
    Slot* slot;
    AnimationState* animationState;
    const ActionData* actionData;
    UserData* data;  // the action's user data (not owned)

    Armature* getArmature() const { return armature; }
    Bone* getBone() const { return bone; }
    Slot* getSlot() const { return slot; }
    AnimationState* getAnimationState() const { return animationState; }
    UserData* getData() const { return data; }

protected:
    EventObject() { onClear(); }
    void onClear() override;
};

}  // namespace dragonBones
