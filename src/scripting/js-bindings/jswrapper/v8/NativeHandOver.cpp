/*
 * Counts natives as they pass to script objects and back. attachNativeAt takes the reference or
 * ownership record its hold calls for, and a class finalizer later undoes it through releaseNative
 * or releaseOwnedNative. A connection delegate carries two references, so it outlives whichever
 * ends first, its script object or its connection.
 */
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"

#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace se {

void attachNativeAt(Object* obj, void* address, orvel::Ref* ref, NativeHold hold) {
    if (hold == NativeHold::root) obj->root();
    obj->setPrivateData(address);  // the map takes over the object's creation reference
    if (hold == NativeHold::retain && ref) ref->retain();
    if (ref && (hold == NativeHold::adopt || hold == NativeHold::retain)) obj->setCountedNative(ref, 1);
    if (hold == NativeHold::own) NonRefNativePtrMap::emplace(address);
}

bool releaseOwnedNative(void* address) {
    auto found = NonRefNativePtrMap::find(address);
    if (found == NonRefNativePtrMap::end()) return false;
    // With the record gone, a second call for this address answers false, so the native is deleted
    // once.
    NonRefNativePtrMap::erase(found);
    return true;
}

void ConnectionDelegate::holdUntilClose(Object* obj) {
    retain();  // the script object's, given back by its class finalizer
    _object.reset(obj);
}

void ConnectionDelegate::endHold(NativeRelease when) {
    // Comes first, since the release below may delete this delegate and _object with it.
    _object.reset();
    releaseNative(this, when);
}

void releaseNative(orvel::Ref* ref, NativeRelease when) {
    switch (when) {
        case NativeRelease::now: ref->release(); return;
        case NativeRelease::afterFrame:
            if (ScriptEngine::getInstance()->isInCleanup()) {
                ref->release();
            } else {
                ref->autorelease();
            }
            return;
        case NativeRelease::lastAfterFrame:
            // With a count of 3, release leaves 2 at once; with 1, the native lives until the pool
            // is cleared.
            if (ref->getReferenceCount() == 1) {
                ref->autorelease();
            } else {
                ref->release();
            }
            return;
    }
}

}  // namespace se
