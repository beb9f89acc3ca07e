// orvel::RefPtr: a member or local that owns one reference of an orvel::Ref
// object. Copying retains, destruction releases; adopt takes over a reference
// the caller already owns (a `new` object starts with one). Main thread only,
// like the count itself.
#pragma once

#include <cstddef>
#include <utility>

namespace orvel {

template <typename T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Retains the object (when not null).
    RefPtr(T* object) : _object(object) {
        if (_object) _object->retain();
    }
    RefPtr(const RefPtr& other) : RefPtr(other._object) {}
    RefPtr(RefPtr&& other) noexcept : _object(other._object) { other._object = nullptr; }
    ~RefPtr() {
        if (_object) _object->release();
    }

    RefPtr& operator=(const RefPtr& other) {
        reset(other._object);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            T* old = _object;
            _object = other._object;
            other._object = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    RefPtr& operator=(T* object) {
        reset(object);
        return *this;
    }

    // Takes over one reference that the caller owns; nothing is retained.
    static RefPtr adopt(T* object) {
        RefPtr p;
        p._object = object;
        return p;
    }

    // Holds object instead (retained) and releases the old one. The new one is
    // retained first, so resetting to the object already held keeps it alive.
    void reset(T* object = nullptr) {
        if (object) object->retain();
        T* old = _object;
        _object = object;
        if (old) old->release();
    }

    T* get() const { return _object; }
    T* operator->() const { return _object; }
    T& operator*() const { return *_object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    T* _object = nullptr;
};

template <typename T, typename U>
bool operator==(const RefPtr<T>& a, const U* b) {
    return a.get() == b;
}
template <typename T, typename U>
bool operator!=(const RefPtr<T>& a, const U* b) {
    return a.get() != b;
}
template <typename T>
bool operator==(const RefPtr<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}
template <typename T>
bool operator!=(const RefPtr<T>& a, std::nullptr_t) {
    return a.get() != nullptr;
}

}  // namespace orvel
