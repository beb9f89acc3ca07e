// The DragonBones types' conversions. Main thread only.
#include "scripting/js-bindings/manual/jsb_conversions_dragonbones.h"

#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/WorldClock.h"
#include "editor-support/middleware/Texture2D.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"

#include <memory>

namespace {

// Fills a new plain object; null for a null record.
template <typename T, typename Fill>
bool plainObject(const T* v, se::Value* ret, Fill fill) {
    // A null record is a valid answer: script gets Null and the call succeeds. Undefined with
    // false is kept for a failure to create the object, so callers can tell the two apart.
    if (!v) {
        ret->setNull();
        return true;
    }
    // The holder keeps the new object while fill runs, and ret takes it over before the holder
    // leaves scope.
    se::RootedObjectHolder object(se::Object::createPlainObject());
    if (!object.get()) {
        ret->setUndefined();
        return false;
    }
    // fill runs only once both the record and the object are known to exist, so the callbacks
    // below use their arguments without null checks.
    fill(*v, object.get());
    ret->setObject(object.get());
    return true;
}

// Every numeric field goes through double. Integers of 32 bits arrive exactly, while a float is
// only widened: 0.1f reads as about 0.10000000149 in script.
void setNumber(se::Object* object, const char* name, double value) { object->setProperty(name, se::Value(value)); }

void setString(se::Object* object, const char* name, const std::string& value) {
    object->setProperty(name, se::Value(value));
}

// Kept apart from setNumber, whose double parameter would accept a bool silently and hand script 1
// or 0 instead of a Boolean.
void setBool(se::Object* object, const char* name, bool value) { object->setProperty(name, se::Value(value)); }

template <typename T>
bool numberList(const std::vector<T>* v, se::Value* ret) {
    // A null list becomes Null, while an empty one passes on and becomes an array of length 0.
    if (!v) {
        ret->setNull();
        return true;
    }
    // The loop below reads this copy, so its length and items stay fixed even if the runtime's own
    // list changes while the array is being filled.
    const std::vector<T> items = *v;
    se::RootedObjectHolder array(se::Object::createArrayObject(static_cast<uint32_t>(items.size())));
    bool ok = array.get() != nullptr;
    // ok starts false when the array could not be created, which skips the loop. The first element
    // that cannot be stored ends it, and finishArray then turns ret into Undefined, so script gets
    // no half-filled array.
    for (size_t i = 0; ok && i < items.size(); ++i) {
        ok = array->setArrayElement(static_cast<uint32_t>(i), se::Value(static_cast<double>(items[i])));
    }
    return jsb_detail::finishArray(array, ok, ret);
}

}  // namespace

bool seval_to_DBText(const se::Value& v, DBText* ret) { return seval_to_std_string(v, &ret->text); }

// The size keys are width and height, as Rect_to_seval writes them, not the w and h that
// seval_to_Rect reads.
bool DBRectangle_to_seval(const dragonBones::Rectangle* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::Rectangle& r, se::Object* o) {
        setNumber(o, "x", r.x);
        setNumber(o, "y", r.y);
        setNumber(o, "width", r.width);
        setNumber(o, "height", r.height);
    });
}

bool DBColorTransform_to_seval(const dragonBones::ColorTransform* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::ColorTransform& c, se::Object* o) {
        setNumber(o, "alphaMultiplier", c.alphaMultiplier);
        setNumber(o, "redMultiplier", c.redMultiplier);
        setNumber(o, "greenMultiplier", c.greenMultiplier);
        setNumber(o, "blueMultiplier", c.blueMultiplier);
        setNumber(o, "alphaOffset", c.alphaOffset);
        setNumber(o, "redOffset", c.redOffset);
        setNumber(o, "greenOffset", c.greenOffset);
        setNumber(o, "blueOffset", c.blueOffset);
    });
}

bool DBUserData_to_seval(const dragonBones::UserData* v, se::Value* ret) {
    // Checked here as well as in plainObject, because the lists are read through v before
    // plainObject is called.
    if (!v) {
        ret->setNull();
        return true;
    }
    se::Value ints, floats, strings;
    // The three lists are converted before the object is made, so a failure in one leaves ret
    // Undefined rather than an object lacking some of its lists.
    if (!std_vector_to_seval<int>(v->ints, &ints) || !std_vector_to_seval<float>(v->floats, &floats) ||
        !std_vector_string_to_seval(v->strings, &strings)) {
        ret->setUndefined();
        return false;
    }
    // The record argument goes unused: the callback stores the arrays captured by reference, which
    // is sound because plainObject calls it before returning.
    return plainObject(v, ret, [&](const dragonBones::UserData&, se::Object* o) {
        o->setProperty("ints", ints);
        o->setProperty("floats", floats);
        o->setProperty("strings", strings);
    });
}

bool DBTimelineData_to_seval(const dragonBones::TimelineData* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::TimelineData& t, se::Object* o) {
        // The enumerator's numeric value, the same form that seval_to_db_enum reads back.
        setNumber(o, "type", static_cast<int>(t.type));
        setNumber(o, "offset", t.offset);
        setNumber(o, "frameIndicesOffset", t.frameIndicesOffset);
    });
}

bool DBDisplayData_to_seval(const dragonBones::DisplayData* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::DisplayData& d, se::Object* o) {
        setNumber(o, "type", static_cast<int>(d.type));
        setString(o, "name", d.name);
        setString(o, "path", d.path);
    });
}

bool DBConstraintData_to_seval(const dragonBones::ConstraintData* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::ConstraintData& c, se::Object* o) {
        setNumber(o, "type", static_cast<int>(c.type));
        setString(o, "name", c.name);
        setNumber(o, "order", c.order);
    });
}

bool DBBoundingBoxData_to_seval(const dragonBones::BoundingBoxData* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::BoundingBoxData& b, se::Object* o) {
        setNumber(o, "type", static_cast<int>(b.type));
        setNumber(o, "color", b.color);
        setNumber(o, "width", b.width);
        setNumber(o, "height", b.height);
    });
}

// The result is a snapshot: script may change its fields, but nothing is written back to the
// runtime's configuration.
bool DBAnimationConfig_to_seval(const dragonBones::AnimationConfig* v, se::Value* ret) {
    return plainObject(v, ret, [](const dragonBones::AnimationConfig& c, se::Object* o) {
        setString(o, "name", c.name);
        setString(o, "animation", c.animation);
        setString(o, "group", c.group);
        setNumber(o, "layer", c.layer);
        setNumber(o, "playTimes", c.playTimes);
        setNumber(o, "position", c.position);
        setNumber(o, "duration", c.duration);
        setNumber(o, "timeScale", c.timeScale);
        setNumber(o, "weight", c.weight);
        setNumber(o, "fadeInTime", c.fadeInTime);
        setNumber(o, "fadeOutTime", c.fadeOutTime);
        setNumber(o, "autoFadeOutTime", c.autoFadeOutTime);
        setNumber(o, "fadeOutMode", static_cast<int>(c.fadeOutMode));
        setBool(o, "additiveBlending", c.additiveBlending);
        setBool(o, "displayControl", c.displayControl);
        setBool(o, "resetToPose", c.resetToPose);
    });
}

bool DBIntList_to_seval(const std::vector<int>* v, se::Value* ret) { return numberList(v, ret); }

// Going through double keeps large unsigned values positive: 4294967295 stays 4294967295 and does
// not turn into -1.
bool DBUintList_to_seval(const std::vector<unsigned>* v, se::Value* ret) { return numberList(v, ret); }

bool DBDragonBones_to_seval(const dragonBones::DragonBones* v, se::Value* ret) {
    // The instance is tested for null only; the version comes from the class's static member.
    return plainObject(v, ret, [](const dragonBones::DragonBones&, se::Object* o) {
        setString(o, "version", dragonBones::DragonBones::VERSION);
    });
}

bool DBNewRectangle_to_seval(dragonBones::Rectangle* v, se::Value* ret) {
    // Ownership is taken before the conversion, so the rectangle is deleted on success and on
    // failure alike. The script object holds copies of the numbers, and the caller must not use v
    // afterwards.
    std::unique_ptr<dragonBones::Rectangle> owned(v);
    return DBRectangle_to_seval(owned.get(), ret);
}

bool DBNewColorTransform_to_seval(dragonBones::ColorTransform* v, se::Value* ret) {
    // The same hand-over as for a new rectangle: v is freed when this returns, whatever the
    // result.
    std::unique_ptr<dragonBones::ColorTransform> owned(v);
    return DBColorTransform_to_seval(owned.get(), ret);
}

bool DBArmatureProxy_to_seval(const dragonBones::IArmatureProxy* v, se::Value* ret) {
    // The engine's only proxy is its display; another proxy has no script form.
    const auto* display = dynamic_cast<const dragonBones::OVArmatureDisplay*>(v);
    // A proxy of another class gives Null and success. A null v skips this branch and gets the
    // same result from native_ptr_to_seval.
    if (v && !display) {
        ret->setNull();
        return true;
    }
    return native_ptr_to_seval<dragonBones::OVArmatureDisplay>(display, ret);
}

bool DBEventDispatcher_to_seval(const dragonBones::IEventDispatcher* v, se::Value* ret) {
    // A cross-cast between two interfaces of the same complete object. A dispatcher that is not
    // also an armature proxy casts to null and so reaches script as Null.
    return DBArmatureProxy_to_seval(dynamic_cast<const dragonBones::IArmatureProxy*>(v), ret);
}

bool DBAnimatable_to_seval(const dragonBones::IAnimatable* v, se::Value* ret) {
    // The cast recovers the concrete type, which native_ptr_to_seval needs to find the script
    // class and the object already mapped to this address.
    if (const auto* armature = dynamic_cast<const dragonBones::Armature*>(v)) {
        return native_ptr_to_seval<dragonBones::Armature>(armature, ret);
    }
    if (const auto* clock = dynamic_cast<const dragonBones::WorldClock*>(v)) {
        return native_ptr_to_seval<dragonBones::WorldClock>(clock, ret);
    }
    // Null input fails both casts and ends here with success; an animatable of any other class
    // also yields Null, but with false.
    ret->setNull();
    return v == nullptr;
}

bool seval_to_DBAnimatable(const se::Value& v, dragonBones::IAnimatable** ret) {
    *ret = nullptr;
    void* p = nullptr;
    // Undefined and null already succeed in this first read, leaving the result null. The void
    // pointer must be cast to the class it was read as before it becomes an IAnimatable, since
    // that base may lie at a different address.
    if (se::bind::toNativePtr(v, JSBClassType::classOf<dragonBones::Armature>(), &p)) {
        *ret = static_cast<dragonBones::Armature*>(p);
        return true;
    }
    // Reached only when the value is not an Armature.
    if (se::bind::toNativePtr(v, JSBClassType::classOf<dragonBones::WorldClock>(), &p)) {
        *ret = static_cast<dragonBones::WorldClock*>(p);
        return true;
    }
    return false;
}

bool DBReplacedTexture_to_seval(void* v, se::Value* ret) {
    // The cast from void* checks nothing, so v must have been stored as a Texture2D pointer; null
    // gives Null.
    return native_ptr_to_seval<orvel::middleware::Texture2D>(static_cast<orvel::middleware::Texture2D*>(v), ret);
}
