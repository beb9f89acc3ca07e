// Process-wide map from a bound native pointer to the one se::Object that
// stands for it; an entry owns the object's creation reference. Created at
// engine init, destroyed at engine clean-up. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace se {

class Object;

class NativePtrToObjectMap {
public:
    using Map = std::unordered_map<void*, Object*>;

    static bool init();
    static void destroy();
    // For reading only: every change goes through the functions below, which keep the
    // cache of recent look-ups true.
    static Map* instance() { return _map; }
    static Map::iterator find(void* nativeObj) { return _map->find(nativeObj); }
    static Map::iterator begin() { return _map->begin(); }
    static Map::iterator end() { return _map->end(); }
    // The object mapped under nativeObj, or null (also when there is no map). Bound
    // calls check every receiver this way, so recent answers are kept in a small cache.
    static Object* lookup(void* nativeObj) {
        CacheEntry& entry = _cache[cacheSlot(nativeObj)];
        if (entry.native == nativeObj && nativeObj) return entry.object;
        return lookupSlow(nativeObj);
    }
    // An already mapped pointer keeps its first object.
    static void emplace(void* nativeObj, Object* seObj) { _map->emplace(nativeObj, seObj); }
    static Map::iterator erase(Map::iterator it) {
        forget(it->first);
        return _map->erase(it);
    }
    static size_t erase(void* nativeObj) {
        forget(nativeObj);
        return _map->erase(nativeObj);
    }
    static void clear();
    static size_t size() { return _map ? _map->size() : 0; }

    // The object to hand script for nativeObj: the mapped one while its script object
    // lives, else null. A mapped object whose script object was collected but not yet
    // finalized (its finalizer waits for the collector's second pass) is set aside with
    // the map's reference, so a new object can be mapped; its finalizer still runs
    // (takeSetAside) and leaves the new mapping alone.
    static Object* findLive(void* nativeObj);
    // The set-aside object of nativeObj whose script object was collected (for a
    // private-data holder, the object it carried the pointer of), taken out with the
    // map's reference; null when there is none.
    static Object* takeSetAside(void* nativeObj, const Object* collected);
    // Every set-aside object with its native, taken out (engine clean-up).
    static std::vector<std::pair<void*, Object*>> takeAllSetAside();

    // A native that its own runtime frees or recycles: its script object leaves the
    // map now and loses its native (at once, or after a collection in progress), so
    // script sees "Invalid Native Object" instead of a dangling pointer.
    static void detach(void* nativeObj);

private:
    // Direct-mapped: an entry holds a key that is in the map with its object; a key
    // leaving the map clears its entry, so a hit answers what find would.
    static constexpr size_t kCacheSlots = 256;
    static constexpr unsigned kAlignmentBits = 4;  // natives are at least 16-byte aligned
    struct CacheEntry {
        void* native = nullptr;
        Object* object = nullptr;
    };
    static size_t cacheSlot(const void* nativeObj) {
        const auto bits = reinterpret_cast<uintptr_t>(nativeObj) >> kAlignmentBits;
        return static_cast<size_t>(bits ^ (bits >> 8)) & (kCacheSlots - 1);
    }
    static void forget(void* nativeObj) {
        CacheEntry& entry = _cache[cacheSlot(nativeObj)];
        if (entry.native == nativeObj) entry = CacheEntry();
    }
    static Object* lookupSlow(void* nativeObj);
    // Gives back the map's reference of an object that left it through detach.
    static void giveBack(Object* seObj);
    static void forgetAll();

    static Map* _map;
    static std::unordered_multimap<void*, Object*>* _setAside;
    static CacheEntry _cache[kCacheSlots];
};

}  // namespace se
