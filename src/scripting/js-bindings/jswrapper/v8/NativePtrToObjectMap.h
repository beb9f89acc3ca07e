// Process-wide map from a bound native pointer to the one se::Object that
// stands for it; an entry owns the object's creation reference. Created at
// engine init, destroyed at engine clean-up. Main thread only.
#pragma once

#include <cstddef>
#include <unordered_map>

namespace se {

class Object;

class NativePtrToObjectMap {
public:
    using Map = std::unordered_map<void*, Object*>;

    static bool init();
    static void destroy();
    static Map* instance() { return _map; }
    static Map::iterator find(void* nativeObj) { return _map->find(nativeObj); }
    static Map::iterator begin() { return _map->begin(); }
    static Map::iterator end() { return _map->end(); }
    // An already mapped pointer keeps its first object.
    static void emplace(void* nativeObj, Object* seObj) { _map->emplace(nativeObj, seObj); }
    static Map::iterator erase(Map::iterator it) { return _map->erase(it); }
    static size_t erase(void* nativeObj) { return _map->erase(nativeObj); }
    static void clear() { _map->clear(); }
    static size_t size() { return _map ? _map->size() : 0; }

    // A native that its own runtime frees or recycles: its script object leaves the
    // map now and loses its native (at once, or after a collection in progress), so
    // script sees "Invalid Native Object" instead of a dangling pointer.
    static void detach(void* nativeObj);

private:
    static Map* _map;
};

}  // namespace se
