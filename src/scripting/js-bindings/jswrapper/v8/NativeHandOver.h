// The hand-over of a reference-counted native to its script object and back: the
// one place outside base where a binding's native is counted. Main thread only.
#pragma once

#include "base/Ref.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <type_traits>

namespace se {

// How a new script object takes the native it is attached to.
enum class NativeHold {
    adopt,   // the native's creation reference (the caller made it with new)
    retain,  // a reference of its own (an autoreleased native, or one kept elsewhere)
    root,    // none: the object is rooted for good (the native's runtime decides its life)
};

// When a class finalizer lets its native go.
enum class NativeRelease {
    now,             // released at once
    afterFrame,      // autoreleased (it lives to the end of the frame); at once in clean-up
    lastAfterFrame,  // a last reference autoreleased, any other released at once
};

void attachNativeAt(Object* obj, void* address, orvel::Ref* ref, NativeHold hold);
void releaseNative(orvel::Ref* ref, NativeRelease when);

// Attaches native, stored at address (where the part of the object's class lies),
// to its new script object obj; the class finalizer gives back what hold took with
// releaseNative. A native that is not an orvel::Ref is never counted.
template <typename T>
void attachNative(Object* obj, T* native, void* address, NativeHold hold) {
    orvel::Ref* ref = nullptr;
    if constexpr (std::is_base_of<orvel::Ref, std::remove_cv_t<T>>::value) {
        // Through the Ref base wherever it lies in T.
        ref = const_cast<orvel::Ref*>(static_cast<const orvel::Ref*>(native));
    }
    attachNativeAt(obj, address, ref, hold);
}

template <typename T>
void attachNative(Object* obj, T* native, NativeHold hold) {
    attachNative(obj, native, const_cast<void*>(static_cast<const void*>(native)), hold);
}

}  // namespace se
