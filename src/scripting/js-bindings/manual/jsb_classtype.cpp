// Storage and lookups of the class-type registry. Lookups reuse one key
// buffer, so finding a class allocates nothing. Main thread only.
#include "scripting/js-bindings/manual/jsb_classtype.h"

#include "base/Log.h"

namespace {

constexpr const char* kLogNoRegistry =
    "E/jswrapper: JSBClassType::registerClass: no class registry exists (engine not initialised), %s is not recorded\n";

// The string is built at the first lookup and keeps its capacity between calls, which is what
// spares later lookups an allocation.
std::string& lookupKey() {
    static std::string key;
    return key;
}

}  // namespace

JSBClassType::Map* JSBClassType::_map = nullptr;
uint64_t JSBClassType::_generation = 1;

bool JSBClassType::init() {
    if (!_map) {
        _map = new Map();
        // A fresh registry is empty, so the bump makes the per-type caches in classOf look their
        // class up again.
        ++_generation;
    }
    return _map != nullptr;
}

void JSBClassType::destroy() {
    if (!_map) return;
    delete _map;
    _map = nullptr;
    // Without this bump classOf would go on returning class pointers cached from the deleted map.
    ++_generation;
}

void JSBClassType::registerByName(const char* typeName, se::Class* cls) {
    if (!_map) {
        orvel::printErrorLog(kLogNoRegistry, typeName);
        return;
    }
    // A name already taken changes nothing, so the generation stays and the caches remain valid.
    if (_map->emplace(typeName, cls).second) ++_generation;
}

se::Class* JSBClassType::findByName(const char* typeName) {
    if (!_map) return nullptr;
    std::string& key = lookupKey();
    key.assign(typeName);
    auto it = _map->find(key);
    return it == _map->end() ? nullptr : it->second;
}
