// Intrusive reference count of the script-engine handles (se::Object).
// Main thread only: the count is a plain integer.
#pragma once

#include <cstdint>

namespace se {

class RefCounter {
public:
    void incRef() { ++_refCount; }
    // Deletes the object through its virtual destructor when the count reaches 0.
    void decRef() {
        if (--_refCount == 0) delete this;
    }
    int32_t getRefCount() const { return _refCount; }

protected:
    RefCounter() = default;
    virtual ~RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

private:
    int32_t _refCount = 1;
};

}  // namespace se
