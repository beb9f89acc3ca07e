// JSBClassType: the process-wide registry from a native class's run-time type
// name to the script class that binds it, so a native object always reaches
// script as an object of its own class. Lives from engine init to clean-up.
// Main thread only; not locked.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

namespace se {
class Class;
}  // namespace se

class JSBClassType {
public:
    using Map = std::unordered_map<std::string, se::Class*>;

    // Creates the empty registry (before-init hook); true when one exists.
    static bool init();
    // Destroys the registry (after-cleanup hook); the classes themselves belong to se::Class.
    static void destroy();

    // Records the script class of T; an earlier entry under the same name stays.
    template <typename T>
    static void registerClass(se::Class* cls) {
        registerByName(typeid(T).name(), cls);
    }

    // The script class for an object declared as T: that of its dynamic type
    // when registered, else that of T; null when neither is.
    template <typename T>
    static se::Class* findClass(const T* nativeObj) {
        void* address = nullptr;
        return findClassAndAddress(nativeObj, &address);
    }

    // As findClass, and the address under which a script object of the found
    // class carries the native object: the address as the class's own native
    // type (the most-derived address when the dynamic type's class was found).
    template <typename T>
    static se::Class* findClassAndAddress(const T* nativeObj, void** address);

    // The class registered under T's own name; cached per type until the
    // registry changes.
    template <typename T>
    static se::Class* classOf();

    // Lookup by run-time type name; null when absent or when no registry exists.
    static se::Class* findByName(const char* typeName);
    static bool exists() { return _map != nullptr; }
    // Every registered entry (null when no registry exists): for tests that walk all classes.
    static const Map* entries() { return _map; }
    static size_t size() { return _map ? _map->size() : 0; }

private:
    static void registerByName(const char* typeName, se::Class* cls);

    static Map* _map;
    // Bumped whenever the registry is created, destroyed or grows; the
    // per-type caches of classOf compare against it.
    static uint64_t _generation;
};

template <typename T>
se::Class* JSBClassType::classOf() {
    static se::Class* cached = nullptr;
    static uint64_t cachedGeneration = 0;  // the registry's generation starts at 1
    if (cachedGeneration != _generation) {
        cached = findByName(typeid(T).name());
        cachedGeneration = _generation;
    }
    return cached;
}

template <typename T>
se::Class* JSBClassType::findClassAndAddress(const T* nativeObj, void** address) {
    *address = const_cast<void*>(static_cast<const void*>(nativeObj));
    if (!nativeObj) return classOf<T>();
    if constexpr (std::is_polymorphic<T>::value) {
        const std::type_info& dynamicType = typeid(*nativeObj);
        // The same type as T needs no second name lookup (and T is then the
        // most-derived type, so the address is already right).
        if (dynamicType != typeid(T)) {
            if (se::Class* cls = findByName(dynamicType.name())) {
                *address = const_cast<void*>(dynamic_cast<const void*>(nativeObj));
                return cls;
            }
        }
    }
    return classOf<T>();
}
