// se::ObjectWrap: the persistent script handle inside each se::Object. It is weak
// while its wrap count is 0; when the collector takes the script object, the
// wrap's finalize callback runs with the wrap's native pointer. Main thread only.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/V8Forward.h"

#include <cstddef>
#include <cstdint>

namespace se {

class Object;

class ObjectWrap {
public:
    ObjectWrap();
    ~ObjectWrap();
    ObjectWrap(const ObjectWrap&) = delete;
    ObjectWrap& operator=(const ObjectWrap&) = delete;

    // Takes the script object and makes the handle weak; owner is told of collection.
    void init(Object* owner, v8::Local<v8::Object> handle);
    // Empty once the handle has been released (collected or cleaned up).
    v8::Local<v8::Object> handle() const;
    bool isReleased() const;
    // Strong hold: the first one clears the weakness, the last one restores it.
    void ref();
    void unref();
    // Drops the handle for good (clears the weakness first).
    void release();

    void setFinalizeCallback(FinalizeFunction callback) { _finalizeCallback = callback; }
    FinalizeFunction finalizeCallback() const { return _finalizeCallback; }
    void setNativePtr(void* nativePtr) { _nativePtr = nativePtr; }
    void* nativePtr() const { return _nativePtr; }
    int32_t wrapCount() const { return _wrapCount; }

    // Collection runs in two passes: the first only drops the handle (all V8
    // allows there), the second runs the finalize callback. Between the passes
    // the owner is kept alive by one extra reference.
    static size_t pendingFinalizeCount();
    // Engine clean-up: pending second passes still drop their reference but
    // finalize nothing (clean-up has finalized every mapped object itself).
    static void cancelPendingFinalizers();
    // After the isolate is gone no second pass can run: drop what they held.
    static void releasePendingFinalizers();
    // While a finalize callback runs: the object whose script object was collected
    // (for a private-data holder, the holder), else null.
    static Object* collectedOwner();

    // Tests: second passes wait, as when the frame's pump has not run them yet, until
    // runHeldFinalizers (the window between a collection and its finalizers).
    static void holdFinalizersForTesting(bool hold);
    static void runHeldFinalizers();

private:
    void makeWeak();
    v8::Global<v8::Object>& persistent();
    const v8::Global<v8::Object>& persistent() const;
    static void firstPassCallback(const v8::WeakCallbackInfo<ObjectWrap>& data);
    static void secondPassCallback(const v8::WeakCallbackInfo<ObjectWrap>& data);
    void finalize();

    // Storage of a v8::Global<v8::Object> (one pointer), kept here so this
    // header stays free of V8; the .cpp checks the size.
    alignas(void*) unsigned char _handleStorage[sizeof(void*)];
    int32_t _wrapCount = 0;
    bool _finalizePending = false;
    bool _finalizeCancelled = false;
    Object* _owner = nullptr;
    void* _nativePtr = nullptr;
    FinalizeFunction _finalizeCallback = nullptr;
};

}  // namespace se
