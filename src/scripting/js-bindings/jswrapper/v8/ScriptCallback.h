// se::ScriptCallback: how native code stores a script function to call later
// (a finish callback, a listener, a handler). The function is kept alive by a
// keep-alive link from its owner, the script object whose native object holds
// the callback, never by a root of its own: a rooted function that closes over
// its owner would keep the owner alive for ever. The owner is `this` of every
// call. A call never happens while the engine collects garbage, cleans up or is
// down; an exception it throws is logged with its stack and cleared, so the
// caller goes on (other callbacks still run). Replacing or clearing removes
// the old link. The engine's clean-up empties every callback. Move-only; main
// thread only.
//
// A listener (setListener) is for a native that a runtime drives and other natives
// may hold (a DragonBones display its armature's clock plays, a texture page an atlas
// holds): while holders other than its owner keep the owner's native, the owner is kept
// alive too, and with it its listeners, so a native that plays on still calls script.
// The native's own parts that hold it back (orvel::Ref::getReferencesOfOwnParts) are no
// such holders. Once the owner's references and the parts' are the native's only ones,
// the owner is collectable again. This is decided before every collection; nothing is
// rooted for good.
#pragma once

#include "scripting/js-bindings/jswrapper/v8/LiveList.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

namespace se {

class Object;

class ScriptCallback : public LiveList<ScriptCallback>::Links {
public:
    ScriptCallback() = default;
    ~ScriptCallback() { clear(); }
    ScriptCallback(ScriptCallback&& other) noexcept;
    ScriptCallback& operator=(ScriptCallback&& other) noexcept;
    ScriptCallback(const ScriptCallback&) = delete;
    ScriptCallback& operator=(const ScriptCallback&) = delete;

    // Keeps function for owner, replacing (and unlinking) any earlier one; true
    // when set. A value that is not a function clears the callback and gives
    // false. A null owner is for a one-shot call that no script object owns
    // (jsb.loadImage): the function is then rooted until it is cleared.
    bool set(Object* owner, const Value& function);
    bool set(Object* owner, Object* function);
    // The same for a listener of a native that may outlive its owner (above); owner must
    // not be null.
    bool setListener(Object* owner, const Value& function);
    void clear();

    bool isSet() const { return _function != nullptr; }
    Object* owner() const { return _owner; }
    Object* function() const { return _function; }

    // Calls the function with the owner as `this` (undefined without owner).
    // False without a call when nothing is set or the engine cannot run script
    // now; false when the function threw.
    bool call(const ValueArray& args, Value* rval = nullptr) const;

    // Engine clean-up: every callback lets go of its objects and becomes empty.
    static void releaseAll();
    // How many callbacks hold a function now.
    static int liveCount();
    // Before a collection: roots each listener owner whose native is held elsewhere and
    // unroots those whose native is not any more.
    static void holdListenerOwners();

private:
    bool set(Object* owner, Object* function, bool listener);
    // Drops the objects; unlinks them in script only when unlink is set.
    void drop(bool unlink);

    Object* _owner = nullptr;
    Object* _function = nullptr;
    bool _listener = false;
};

}  // namespace se
