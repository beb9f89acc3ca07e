// Storage of the native-pointer-to-object map. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"

#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace se {

NativePtrToObjectMap::Map* NativePtrToObjectMap::_map = nullptr;
std::unordered_multimap<void*, Object*>* NativePtrToObjectMap::_setAside = nullptr;
NativePtrToObjectMap::CacheEntry NativePtrToObjectMap::_cache[kCacheSlots];

bool NativePtrToObjectMap::init() {
    forgetAll();
    if (!_map) _map = new Map();
    if (!_setAside) _setAside = new std::unordered_multimap<void*, Object*>();
    return _map != nullptr;
}

void NativePtrToObjectMap::destroy() {
    forgetAll();
    delete _map;
    _map = nullptr;
    delete _setAside;
    _setAside = nullptr;
}

void NativePtrToObjectMap::clear() {
    forgetAll();
    _map->clear();
    if (_setAside) _setAside->clear();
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

Object* NativePtrToObjectMap::findLive(void* nativeObj) {
    if (!_map || !nativeObj) return nullptr;
    auto found = _map->find(nativeObj);
    if (found == _map->end()) return nullptr;
    Object* seObj = found->second;
    if (!seObj->isScriptObjectGone()) return seObj;
    erase(found);
    if (_setAside) _setAside->emplace(nativeObj, seObj);
    return nullptr;
}

Object* NativePtrToObjectMap::takeSetAside(void* nativeObj, const Object* collected) {
    if (!_setAside || !collected) return nullptr;
    auto range = _setAside->equal_range(nativeObj);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->isCollectedAs(collected)) {
            Object* seObj = it->second;
            _setAside->erase(it);
            return seObj;
        }
    }
    return nullptr;
}

std::vector<std::pair<void*, Object*>> NativePtrToObjectMap::takeAllSetAside() {
    std::vector<std::pair<void*, Object*>> all;
    if (!_setAside) return all;
    all.assign(_setAside->begin(), _setAside->end());
    _setAside->clear();
    return all;
}

void NativePtrToObjectMap::detach(void* nativeObj) {
    if (!_map) return;
    // Objects set aside for this native finalize nothing once it is gone: their
    // references go back here.
    std::vector<Object*> objects;
    if (_setAside) {
        auto range = _setAside->equal_range(nativeObj);
        for (auto it = range.first; it != range.second; ++it) objects.push_back(it->second);
        _setAside->erase(nativeObj);
    }
    auto found = find(nativeObj);
    if (found != end()) {
        objects.push_back(found->second);
        erase(found);
    }
    for (Object* seObj : objects) {
        // The native may be gone before a release deferred past a collection runs.
        seObj->setCountedNative(nullptr, 0);
        giveBack(seObj);
    }
}

void NativePtrToObjectMap::giveBack(Object* seObj) {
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
