// Conversions of the DragonBones runtime's types for the dragonBones bindings:
// records without a script class reach script as plain values (copies), interface
// pointers as the script object of the complete object. Main thread only.
#pragma once

#include "editor-support/dragonbones/AnimationConfig.h"
#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ConstraintData.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBones.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/IAnimatable.h"
#include "editor-support/dragonbones/IEventDispatcher.h"
#include "editor-support/dragonbones/UserData.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <cstdint>
#include <string>
#include <vector>

// A runtime object (or a member of one) as its rooted script object.
template <typename T>
bool db_rooted_to_seval(const T* v, se::Value* ret) {
    return native_ptr_to_rooted_seval<T>(v, ret);
}

// The runtime's enumerations as Numbers (any int32 is stored as it is).
template <typename E>
bool seval_to_db_enum(const se::Value& v, E* ret) {
    int32_t value = 0;
    if (!seval_to_int32(v, &value)) return false;
    *ret = static_cast<E>(value);
    return true;
}

// Script text handed to a runtime call that takes a NUL-terminated string; the
// text lives as long as the value.
struct DBText {
    std::string text;
    operator const char*() const { return text.c_str(); }
};
bool seval_to_DBText(const se::Value& v, DBText* ret);

// Plain values: a new object (or array) of the record's fields; null for null.
bool DBRectangle_to_seval(const dragonBones::Rectangle* v, se::Value* ret);
bool DBColorTransform_to_seval(const dragonBones::ColorTransform* v, se::Value* ret);
bool DBUserData_to_seval(const dragonBones::UserData* v, se::Value* ret);
bool DBTimelineData_to_seval(const dragonBones::TimelineData* v, se::Value* ret);
bool DBDisplayData_to_seval(const dragonBones::DisplayData* v, se::Value* ret);
bool DBConstraintData_to_seval(const dragonBones::ConstraintData* v, se::Value* ret);
bool DBBoundingBoxData_to_seval(const dragonBones::BoundingBoxData* v, se::Value* ret);
bool DBAnimationConfig_to_seval(const dragonBones::AnimationConfig* v, se::Value* ret);
bool DBIntList_to_seval(const std::vector<int>* v, se::Value* ret);
bool DBUintList_to_seval(const std::vector<unsigned>* v, se::Value* ret);
// The runtime instance has no script class: its version string stands for it.
bool DBDragonBones_to_seval(const dragonBones::DragonBones* v, se::Value* ret);

// Values the runtime makes for a caller that keeps them: converted, then freed
// here, since no script object could own them.
bool DBNewRectangle_to_seval(dragonBones::Rectangle* v, se::Value* ret);
bool DBNewColorTransform_to_seval(dragonBones::ColorTransform* v, se::Value* ret);

// Interfaces: the script object of the complete object. The proxy and the
// dispatcher of an armature are its display (retained as a display result is);
// an animatable is an armature or a world clock (unrooted when new).
bool DBArmatureProxy_to_seval(const dragonBones::IArmatureProxy* v, se::Value* ret);
bool DBEventDispatcher_to_seval(const dragonBones::IEventDispatcher* v, se::Value* ret);
bool DBAnimatable_to_seval(const dragonBones::IAnimatable* v, se::Value* ret);
// An Armature or WorldClock script object (undefined and null: null); any other fails.
bool seval_to_DBAnimatable(const se::Value& v, dragonBones::IAnimatable** ret);

// An armature's replaced texture (a middleware texture set from script).
bool DBReplacedTexture_to_seval(void* v, se::Value* ret);
