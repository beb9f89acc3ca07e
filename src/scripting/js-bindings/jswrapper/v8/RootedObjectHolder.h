// Keeps a script object alive for a scope: takes over a reference the caller
// owns, roots the object, and unroots and releases it at its end. Main thread only.
#pragma once

namespace se {

class Object;

class RootedObjectHolder {
public:
    explicit RootedObjectHolder(Object* object);
    ~RootedObjectHolder();
    RootedObjectHolder(const RootedObjectHolder&) = delete;
    RootedObjectHolder& operator=(const RootedObjectHolder&) = delete;

    Object* get() const { return _object; }
    Object* operator->() const { return _object; }

private:
    Object* _object;
};

}  // namespace se
