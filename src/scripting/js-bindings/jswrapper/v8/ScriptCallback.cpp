// Stored script functions: links, calls and their clean-up. Live callbacks form
// one intrusive list, so the engine's clean-up can empty them all. Main thread only.
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"

#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <v8.h>

#include <unordered_map>
#include <utility>

namespace se {

namespace {

LiveList<ScriptCallback> gCallbacks;

enum class ScriptState { Runs, Collecting, Down };

ScriptState scriptState() {
    ScriptEngine* engine = ScriptEngine::getInstance();
    if (!engine->isValid() || engine->isInCleanup() || !engine->getIsolate()) return ScriptState::Down;
    return engine->isGarbageCollecting() ? ScriptState::Collecting : ScriptState::Runs;
}

// The owners of listeners, with how many they own and whether the hold roots them now.
struct ListenerOwner {
    int listeners = 0;
    bool rooted = false;
};
std::unordered_map<Object*, ListenerOwner> gListenerOwners;

void addListener(Object* owner) { ++gListenerOwners[owner].listeners; }

// The owner's last listener going takes the hold's root with it.
void removeListener(Object* owner) {
    auto found = gListenerOwners.find(owner);
    if (found == gListenerOwners.end() || --found->second.listeners > 0) return;
    const bool rooted = found->second.rooted;
    gListenerOwners.erase(found);
    if (!rooted) return;
    if (scriptState() == ScriptState::Collecting) {
        // From a finalizer: the handle changes when the pool is next drained.
        owner->incRef();
        CleanupTask::deferToAutoreleasePool([owner] {
            owner->unroot();
            owner->decRef();
        });
        return;
    }
    owner->unroot();
}

void unlinkNow(Object* owner, Object* function) {
    // A collected owner or function took its links along.
    if (owner->_getWrap().isReleased() || function->_getWrap().isReleased()) return;
    owner->removeKeepAliveLink(function);
    owner->detachNativeRef(function);
}

}  // namespace

ScriptCallback::ScriptCallback(ScriptCallback&& other) noexcept { *this = std::move(other); }

ScriptCallback& ScriptCallback::operator=(ScriptCallback&& other) noexcept {
    if (this == &other) return *this;
    clear();
    if (other._function) {
        Object* owner = other._owner;
        Object* function = other._function;
        gCallbacks.unlink(&other);
        other._owner = other._function = nullptr;
        _owner = owner;
        _function = function;
        _listener = other._listener;
        other._listener = false;
        gCallbacks.link(this);
    }
    return *this;
}

bool ScriptCallback::set(Object* owner, const Value& function) { return set(owner, function.toObject(), false); }

bool ScriptCallback::set(Object* owner, Object* function) { return set(owner, function, false); }

bool ScriptCallback::setListener(Object* owner, const Value& function) {
    return set(owner, function.toObject(), owner != nullptr);
}

bool ScriptCallback::set(Object* owner, Object* function, bool listener) {
    if (!function || scriptState() != ScriptState::Runs || !function->isFunction()) {
        clear();
        return false;
    }
    // The new link first: setting the function that is already held keeps it alive.
    function->incRef();
    if (owner) {
        owner->incRef();
        owner->addKeepAliveLink(function);
        owner->attachNativeRef(function);
    } else {
        function->root();
    }
    if (listener) addListener(owner);
    drop(true);
    _owner = owner;
    _function = function;
    _listener = listener;
    gCallbacks.link(this);
    return true;
}

void ScriptCallback::clear() { drop(true); }

void ScriptCallback::drop(bool unlink) {
    if (!_function) return;
    Object* owner = _owner;
    Object* function = _function;
    gCallbacks.unlink(this);
    _owner = _function = nullptr;
    if (_listener) removeListener(owner);
    _listener = false;
    if (!owner) {
        function->unroot();
        function->decRef();
        return;
    }
    ScriptState state = scriptState();
    if (unlink && state == ScriptState::Runs) {
        unlinkNow(owner, function);
    } else if (unlink && state == ScriptState::Collecting) {
        // A finalizer must not run script: the link goes when the pool is next drained.
        CleanupTask::deferToAutoreleasePool([owner, function] {
            if (scriptState() == ScriptState::Runs) unlinkNow(owner, function);
            function->decRef();
            owner->decRef();
        });
        return;
    }
    // Engine down or in clean-up: the links go with the script objects.
    function->decRef();
    owner->decRef();
}

bool ScriptCallback::call(const ValueArray& args, Value* rval) const {
    if (!_function || scriptState() != ScriptState::Runs) return false;
    v8::Isolate* isolate = ScriptEngine::getInstance()->getIsolate();
    v8::HandleScope scope(isolate);
    // Verbose: the engine's message handler logs the exception with its stack
    // (and tells __errorHandler), then it ends here instead of reaching a caller.
    v8::TryCatch tryCatch(isolate);
    tryCatch.SetVerbose(true);
    // The call may clear or replace this callback: hold what it uses.
    Object* function = _function;
    Object* owner = _owner;
    function->incRef();
    if (owner) owner->incRef();
    bool ok = function->call(args, owner, rval);
    if (owner) owner->decRef();
    function->decRef();
    return ok && !tryCatch.HasCaught();
}

void ScriptCallback::releaseAll() {
    while (ScriptCallback* first = gCallbacks.first()) first->drop(false);
}

int ScriptCallback::liveCount() { return gCallbacks.size(); }

void ScriptCallback::holdListenerOwners() {
    for (auto& [owner, hold] : gListenerOwners) {
        const bool held = owner->isNativeHeldElsewhere();
        if (held == hold.rooted) continue;
        if (held) {
            owner->root();
        } else {
            owner->unroot();
        }
        hold.rooted = held;
    }
}

}  // namespace se
