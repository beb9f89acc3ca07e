// Storage of the native-pointer-to-object map. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"

#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace se {

NativePtrToObjectMap::Map* NativePtrToObjectMap::_map = nullptr;
NativePtrToObjectMap::CacheEntry NativePtrToObjectMap::_cache[kCacheSlots];

bool NativePtrToObjectMap::init() {
    forgetAll();
    if (!_map) _map = new Map();
    return _map != nullptr;
}

void NativePtrToObjectMap::destroy() {
    forgetAll();
    delete _map;
    _map = nullptr;
}

void NativePtrToObjectMap::clear() {
    forgetAll();
    _map->clear();
}

void NativePtrToObjectMap::forgetAll() {
    for (CacheEntry& entry : _cache) entry = CacheEntry();
}

Object* NativePtrToObjectMap::lookupSlow(void* nativeObj) {
    if (!_map || !nativeObj) return nullptr;
    auto found = _map->find(nativeObj);
    if (found == _map->end()) return nullptr;
    _cache[cacheSlot(nativeObj)] = CacheEntry{nativeObj, found->second};
    return found->second;
}

void NativePtrToObjectMap::detach(void* nativeObj) {
    auto found = find(nativeObj);
    if (found == end()) return;
    Object* seObj = found->second;
    erase(found);
    auto release = [seObj] {
        ScriptEngine* engine = ScriptEngine::getInstance();
        if (!engine->isValid() || engine->isInCleanup()) {
            // The engine's clean-up lets go of the script side of every object (it
            // no longer finds this one in the map), but the map's reference is
            // still ours to give back: a finalizer's detach whose release was
            // queued until the clean-up, or a detach during it, would leak it.
            seObj->decRef();
            return;
        }
        HandleScope scope;
        engine->clearException();
        seObj->clearPrivateData(false);
        seObj->unroot();
        seObj->decRef();
    };
    if (ScriptEngine::getInstance()->isGarbageCollecting()) {
        CleanupTask::deferToAutoreleasePool(release);
    } else {
        release();
    }
}

}  // namespace se
