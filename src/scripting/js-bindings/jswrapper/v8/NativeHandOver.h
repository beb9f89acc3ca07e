// The hand-over of a reference-counted native to its script object and back: the
// one place outside base where a binding's native is counted. Main thread only.
#pragma once

#include "base/Ref.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"

#include <memory>
#include <type_traits>

namespace se {

// How a new script object takes the native it is attached to.
enum class NativeHold {
    adopt,   // the native's creation reference (the caller made it with new)
    retain,  // a reference of its own (an autoreleased native, or one kept elsewhere)
    root,    // none: the object is rooted for good (the native's runtime decides its life)
    own,     // a native that is not counted, made by the binding with new: its finalizer deletes it
};

// When a class finalizer lets its native go.
enum class NativeRelease {
    now,             // released at once
    afterFrame,      // autoreleased (it lives to the end of the frame); at once in clean-up
    lastAfterFrame,  // a last reference autoreleased, any other released at once
};

void attachNativeAt(Object* obj, void* address, orvel::Ref* ref, NativeHold hold);
void releaseNative(orvel::Ref* ref, NativeRelease when);
// True once for a native attached with NativeHold::own, which the caller then deletes.
bool releaseOwnedNative(void* address);

// A connection's delegate (WebSocket, Socket.IO): it keeps the connection's script
// object alive from attachNative until the connection's close event, so an open
// connection is not collected and nothing roots the object past its end. It is counted
// once for the script object (its class finalizer gives that back with releaseNative)
// and once for the connection, its creation reference, given back by endHold.
class ConnectionDelegate : public orvel::Ref {
public:
    void holdUntilClose(Object* obj);

protected:
    // At the connection's close event: the object is no longer held and the connection's
    // reference goes back as when says (which may delete this delegate).
    void endHold(NativeRelease when);

private:
    ObjectHandle _object;
};

// Attaches native, stored at address (where the part of the object's class lies),
// to its new script object obj; the class finalizer gives back what hold took with
// releaseNative. A native that is not an orvel::Ref is never counted: NativeHold::own
// records it as the binding's to delete, any other hold leaves it to its owner.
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

// The same, and delegate keeps obj alive until the connection's close event.
template <typename T>
void attachNative(Object* obj, T* native, NativeHold hold, ConnectionDelegate* delegate) {
    attachNative(obj, native, hold);
    delegate->holdUntilClose(obj);
}

// In a class finalizer: whether the finalized object is its native's current script object.
// False for an object that was set aside for a newer one of the same native: whatever the
// finalizer does to the native's own state (clearing its callbacks, ending its connection)
// is left alone then, as that state is the newer object's; only the object's own hold goes
// back (releaseNative).
inline bool finalizesCurrentObject() { return Object::finalizesCurrentObject(); }

// The class finalizer of a native that is not counted: the native, to be deleted, when
// the binding made it (NativeHold::own); null for one attached otherwise (a singleton,
// a native its owner keeps), which stays.
template <typename T>
std::unique_ptr<T> releaseNative(T* native) {
    static_assert(!std::is_base_of<orvel::Ref, T>::value, "a counted native is released with a NativeRelease");
    return std::unique_ptr<T>(native && releaseOwnedNative(native) ? native : nullptr);
}

}  // namespace se
