// Process-wide record of the native objects of non-reference-counted classes
// that script constructors created: only these are deleted by finalizers.
// Created at engine init, destroyed at engine clean-up. Main thread only.
#pragma once

#include <cstddef>
#include <unordered_map>

namespace se {

class NonRefNativePtrMap {
public:
    using Map = std::unordered_map<void*, bool>;

    static bool init();
    static void destroy();
    static Map* instance() { return _map; }
    static Map::iterator find(void* nativeObj) { return _map->find(nativeObj); }
    static Map::iterator begin() { return _map->begin(); }
    static Map::iterator end() { return _map->end(); }
    static void emplace(void* nativeObj) { _map->emplace(nativeObj, true); }
    static Map::iterator erase(Map::iterator it) { return _map->erase(it); }
    static size_t erase(void* nativeObj) { return _map->erase(nativeObj); }
    static void clear() { _map->clear(); }
    static size_t size() { return _map ? _map->size() : 0; }

private:
    static Map* _map;
};

}  // namespace se
