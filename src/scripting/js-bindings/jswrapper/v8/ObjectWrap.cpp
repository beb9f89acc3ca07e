// Weak handles over V8's two-pass phantom callbacks. The second pass runs
// either at once after a forced collection or as a platform task, which the
// engine pumps once per frame. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/ObjectWrap.h"

#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <v8.h>

#include <new>
#include <unordered_set>
#include <vector>

namespace se {

namespace {

using Handle = v8::Global<v8::Object>;
// The header reserves just one pointer's worth of bytes for the handle, so a Global of another
// size stops the build here rather than overrunning that array.
static_assert(sizeof(Handle) == sizeof(void*), "v8::Global is expected to be one pointer");
static_assert(alignof(Handle) <= alignof(void*), "v8::Global alignment");

// Wraps whose second pass has not run yet.
std::unordered_set<ObjectWrap*>& pendingWraps() {
    static std::unordered_set<ObjectWrap*> pending;
    return pending;
}

Object* gCollectedOwner = nullptr;
bool gHoldFinalizers = false;

std::vector<ObjectWrap*>& heldWraps() {
    static std::vector<ObjectWrap*> held;
    return held;
}

}  // namespace

ObjectWrap::ObjectWrap() { new (_handleStorage) Handle(); }

ObjectWrap::~ObjectWrap() {
    release();
    persistent().~Handle();
}

Handle& ObjectWrap::persistent() { return *std::launder(reinterpret_cast<Handle*>(_handleStorage)); }

const Handle& ObjectWrap::persistent() const { return *std::launder(reinterpret_cast<const Handle*>(_handleStorage)); }

void ObjectWrap::init(Object* owner, v8::Local<v8::Object> handle) {
    // The owner is set before the handle turns weak, because the first pass dereferences it
    // without a check.
    _owner = owner;
    persistent().Reset(handle->GetIsolate(), handle);
    makeWeak();
}

v8::Local<v8::Object> ObjectWrap::handle() const {
    const Handle& h = persistent();
    if (h.IsEmpty()) return v8::Local<v8::Object>();
    return h.Get(v8::Isolate::GetCurrent());
}

bool ObjectWrap::isReleased() const { return persistent().IsEmpty(); }

void ObjectWrap::makeWeak() {
    if (!persistent().IsEmpty()) persistent().SetWeak(this, firstPassCallback, v8::WeakCallbackType::kParameter);
}

void ObjectWrap::ref() {
    // The count goes up even on an empty handle, so ref and unref stay paired after a release;
    // only the step from 0 to 1 touches V8.
    if (_wrapCount == 0 && !persistent().IsEmpty()) persistent().ClearWeak();
    ++_wrapCount;
}

void ObjectWrap::unref() {
    if (_wrapCount == 0) return;
    if (--_wrapCount == 0) makeWeak();
}

void ObjectWrap::release() {
    Handle& h = persistent();
    // A collected wrap is already empty and returns here, which leaves its pending second pass in
    // force.
    if (h.IsEmpty()) return;
    h.ClearWeak();
    h.Reset();
}

void ObjectWrap::firstPassCallback(const v8::WeakCallbackInfo<ObjectWrap>& data) {
    ObjectWrap* wrap = data.GetParameter();
    wrap->persistent().Reset();
    wrap->_finalizePending = true;
    // The wrap lives inside its owner, so this reference also keeps the pointer given to the
    // second pass valid. finalize or releasePendingFinalizers gives it back.
    wrap->_owner->incRef();
    pendingWraps().insert(wrap);
    data.SetSecondPassCallback(secondPassCallback);
}

void ObjectWrap::secondPassCallback(const v8::WeakCallbackInfo<ObjectWrap>& data) {
    ObjectWrap* wrap = data.GetParameter();
    if (!wrap->_finalizePending) return;  // already released after an engine clean-up
    if (gHoldFinalizers) {
        heldWraps().push_back(wrap);
        return;
    }
    wrap->finalize();
}

void ObjectWrap::finalize() {
    // Leaving the set before the callback runs means a releasePendingFinalizers call from inside
    // it cannot drop the same reference twice.
    pendingWraps().erase(this);
    _finalizePending = false;
    if (!_finalizeCancelled && _finalizeCallback) {
        // Finalizers can nest: if A's callback leads to B's, the value goes null, A, B, then back
        // to A and null.
        Object* outer = gCollectedOwner;
        gCollectedOwner = _owner;
        _finalizeCallback(_nativePtr);
        gCollectedOwner = outer;
    }
    // Must stay last: this can delete the owner, and this wrap with it.
    _owner->decRef();
}

Object* ObjectWrap::collectedOwner() { return gCollectedOwner; }

void ObjectWrap::holdFinalizersForTesting(bool hold) { gHoldFinalizers = hold; }

void ObjectWrap::runHeldFinalizers() {
    std::vector<ObjectWrap*> held;
    // Swapped out first, so a callback that causes further second passes to be held adds to the
    // fresh list, not the one being walked.
    held.swap(heldWraps());
    // A wrap released meanwhile (engine clean-up) has nothing left to run.
    for (ObjectWrap* wrap : held) {
        if (wrap->_finalizePending) wrap->finalize();
    }
}

size_t ObjectWrap::pendingFinalizeCount() { return pendingWraps().size(); }

void ObjectWrap::cancelPendingFinalizers() {
    for (ObjectWrap* wrap : pendingWraps()) wrap->_finalizeCancelled = true;
}

void ObjectWrap::releasePendingFinalizers() {
    std::unordered_set<ObjectWrap*> pending;
    pending.swap(pendingWraps());
    // Emptied before the references go, since its raw pointers would dangle once an owner is
    // deleted.
    heldWraps().clear();
    for (ObjectWrap* wrap : pending) {
        wrap->_finalizePending = false;
        wrap->_owner->decRef();
    }
}

}  // namespace se
