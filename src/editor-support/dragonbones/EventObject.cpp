// Event objects and their construction from actions.
#include "editor-support/dragonbones/EventObject.h"

#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/UserData.h"

namespace dragonBones {

const char* const EventObject::START = "start";
const char* const EventObject::LOOP_COMPLETE = "loopComplete";
const char* const EventObject::COMPLETE = "complete";
const char* const EventObject::FADE_IN = "fadeIn";
const char* const EventObject::FADE_IN_COMPLETE = "fadeInComplete";
const char* const EventObject::FADE_OUT = "fadeOut";
const char* const EventObject::FADE_OUT_COMPLETE = "fadeOutComplete";
const char* const EventObject::FRAME_EVENT = "frameEvent";
const char* const EventObject::SOUND_EVENT = "soundEvent";

// Leaves time and animationState as they were, for the caller to set. A null action or instance
// changes nothing, while a null armature still gives an event with type, name and data but no bone
// or slot.
void EventObject::actionDataToInstance(const ActionData* data, EventObject* instance, Armature* armature) {
    if (!data || !instance) return;
    if (data->type == ActionType::Play) {
        instance->type = FRAME_EVENT;  // never dispatched: play actions run on the armature
    } else {
        instance->type = data->type == ActionType::Frame ? FRAME_EVENT : SOUND_EVENT;
    }
    instance->name = data->name;
    instance->armature = armature;
    instance->actionData = data;
    instance->data = data->data;
    // Reset before the lookup, so that a reused event keeps no bone or slot of an earlier action
    // when this one names none.
    instance->bone = nullptr;
    instance->slot = nullptr;
    if (armature) {
        // The action points at data records, but the event needs the bone and slot of this one
        // armature, so the name links the two.
        if (data->bone) instance->bone = armature->getBone(data->bone->name);
        if (data->slot) instance->slot = armature->getSlot(data->slot->name);
    }
}

void EventObject::onClear() {
    time = 0.0f;
    type.clear();
    name.clear();
    armature = nullptr;
    bone = nullptr;
    slot = nullptr;
    animationState = nullptr;
    actionData = nullptr;
    data = nullptr;
}

}  // namespace dragonBones
