// Process-wide map from a bound native pointer to the one se::Object that
// stands for it; an entry owns the object's creation reference. Created at
// engine init, destroyed at engine clean-up. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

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
    static void forgetAll();

    static Map* _map;
    static CacheEntry _cache[kCacheSlots];
};

}  // namespace se
