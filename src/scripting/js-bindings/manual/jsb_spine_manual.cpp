// Hand-written Spine members (rows marked `hook manual` in jsb_orvel_spine_auto.bind:
// listeners, results set directly, the functions that load and share skeleton data
// by uuid) and the runtime's object-dispose hook, which detaches the script object
// of every runtime object the runtime frees. Main thread only.
#include "scripting/js-bindings/manual/jsb_spine_manual.h"

#include "base/Data.h"
#include "base/Log.h"
#include "base/Map.h"
#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine-tessel-support/SkeletonAnimation.h"
#include "editor-support/spine-tessel-support/SkeletonCache.h"
#include "editor-support/spine-tessel-support/SkeletonCacheAnimation.h"
#include "editor-support/spine-tessel-support/SkeletonDataMgr.h"
#include "editor-support/spine-tessel-support/SkeletonRenderer.h"
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"
#include "editor-support/spine/spine.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/CleanupTask.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/NativePtrToObjectMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_spine.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spine {
// The loader every atlas built from script text goes through.
OrvelTextureLoader bindingTextureLoader;
}  // namespace spine

namespace {

// Goes with one of the numbers below into each failed check as the place to report. Those numbers
// are fixed labels, not positions in the source, so moving code does not change what a log line
// says.
constexpr const char kManualPath[] = "scripting/js-bindings/manual/jsb_spine_manual";

// Fixed lines of the bodies below, beside each other.
constexpr int kDebugDataNative = 50;
constexpr int kDebugDataCount = 51;
constexpr int kInitSkeletonNative = 60;
constexpr int kInitSkeletonArgs = 61;
constexpr int kInitSkeletonCount = 62;
// Shared by the start, interrupt, end, dispose, complete and event setters. The invalid-receiver
// report also carries the function's name, which tells them apart; the argument-count report
// carries only the path and this group's number.
constexpr int kListenerNative = 70;
constexpr int kListenerCount = 71;
constexpr int kTrackListenerNative = 80;
constexpr int kTrackListenerArgs = 81;
constexpr int kTrackListenerCount = 82;
constexpr int kCreateCount = 90;
constexpr int kCreateResult = 92;
constexpr int kCacheListenerNative = 100;
constexpr int kCacheListenerCount = 101;
constexpr int kDestroyCallbackNative = 110;
constexpr int kDestroyCallbackCount = 111;
constexpr int kDestroyInstanceCount = 115;
constexpr int kInitDataCount = 120;
constexpr int kInitDataTextures = 121;
constexpr int kInitDataScale = 122;
constexpr int kInitDataResult = 123;
constexpr int kInitDataSkeleton = 124;
constexpr int kInitRendererCount = 130;
constexpr int kInitRendererArgs = 131;
constexpr int kRetainCount = 140;
constexpr int kRetainResult = 141;
constexpr int kDisposeCount = 150;

// uuid, skeleton (file path or JSON text), atlas text, textures by name, scale.
constexpr size_t kInitDataArgs = 5;
constexpr size_t kInitRendererArgCount = 2;
// The skeleton plus three optional flags. The flags array in initWithSkeleton has exactly three
// slots, so raising this number means enlarging that array too.
constexpr size_t kInitWithSkeletonMaxArgs = 4;

// A skeleton initSkeletonData cannot read: the file or the start of the JSON text, the uuid, the reason.
constexpr char kLogSkeletonFile[] = "Spine: cannot read skeleton file %s for uuid %s: %s";
constexpr char kLogSkeletonText[] = "Spine: cannot read skeleton JSON text \"%s%s\" for uuid %s: %s";
constexpr char kNoSuchFile[] = "no such file";
constexpr char kEmptyFile[] = "the file is empty or cannot be read";
constexpr char kEmptyText[] = "the text is empty";
// A limit in bytes, not characters; excerpt may stop up to a few bytes earlier so as not to split
// a character.
constexpr size_t kTextExcerptBytes = 40;

const char* const kInvalidTextures = "js_register_spine_initSkeletonData: Invalid textures!";
const char* const kInvalidScale = "js_register_spine_initSkeletonData: Invalid scale!";
const char* const kConvertRendererFailed = "js_register_spine_initSkeletonRenderer: Converting SpineRenderer failed!";

// For failures that have a text of their own: the reason travels with the line number, and the
// result of checkFailed becomes the body's return value.
bool failWith(int line, const char* function, const char* reason) {
    return se::bind::checkFailed(kManualPath, se::bind::Line{line, reason}, function);
}

// The cast checks nothing: T must be the class (or a base the pointer can stand for) under which
// the calling body is registered. The result is null when the script object has no native any
// more, so each caller tests it before use.
template <typename T>
T* receiver(se::State& s) {
    return static_cast<T*>(s.nativeThisObject());
}

// A skeleton argument must be a bound object: null and undefined are refused.
template <typename T>
bool objectArg(const se::Value& v, T** out) {
    // The order matters: the conversion runs only on an object, and the pointer is read only after
    // the conversion has succeeded. A successful conversion alone is not taken as proof of a
    // pointer that is not null.
    return v.isObject() && seval_to_native_ptr(v, out) && *out != nullptr;
}

// The script function of a listener, called with `this` = owner; empty for a
// value that is not a function (which clears the listener). A native that another
// holder keeps keeps calling it after script let go of the owner.
std::shared_ptr<se::ScriptCallback> holdFunction(se::Object* owner, const se::Value& function) {
    // isObject has to come first, because toObject is meant only for a value that holds an object.
    // A plain object that cannot be called ends here as well, and so clears the listener like null
    // does.
    if (!function.isObject() || !function.toObject()->isFunction()) return nullptr;
    // Shared, because the adaptors capture it in a std::function, and every copy of that function
    // must refer to the same ScriptCallback. The callback goes when the last copy is destroyed or
    // replaced.
    auto holder = std::make_shared<se::ScriptCallback>();
    if (!holder->setListener(owner, function)) return nullptr;
    return holder;
}

// Runs a listener from native code. An exception still pending in the engine from earlier script
// is cleared first, so that the listener does not start with it. The caller must have a handle
// scope open, since the arguments are script values.
void callWith(const se::ScriptCallback& holder, se::ValueArray& args) {
    se::ScriptEngine::getInstance()->clearException();
    holder.call(args);
}

// Turns a script function into the native listener type. For anything but a function the nullptr
// becomes an empty std::function, and handing that to a setter is how script removes a listener.
std::function<void(spine::TrackEntry*)> entryAdaptor(se::Object* owner, const se::Value& function) {
    auto holder = holdFunction(owner, function);
    if (!holder) return nullptr;
    return [holder](spine::TrackEntry* entry) {
        // The runtime may call this when no script is on the stack, so the scope is opened before
        // the first script value is made and closes after the call.
        se::HandleScope scope;
        // Sized before it is filled, so &args[0] points at an existing element. The conversion's
        // result is not looked at: the listener is called either way.
        se::ValueArray args(1);
        native_ptr_to_rooted_seval<spine::TrackEntry>(entry, &args[0]);
        callWith(*holder, args);
    };
}

// The same scheme as entryAdaptor for listeners with two arguments: the track entry comes first,
// the event second. Both are wrapped anew on each call, inside the call's own handle scope.
std::function<void(spine::TrackEntry*, spine::Event*)> eventAdaptor(se::Object* owner, const se::Value& function) {
    auto holder = holdFunction(owner, function);
    if (!holder) return nullptr;
    return [holder](spine::TrackEntry* entry, spine::Event* event) {
        se::HandleScope scope;
        se::ValueArray args(2);
        native_ptr_to_rooted_seval<spine::TrackEntry>(entry, &args[0]);
        native_ptr_to_rooted_seval<spine::Event>(event, &args[1]);
        callWith(*holder, args);
    };
}

using EntrySetter = void (spine::SkeletonAnimation::*)(const std::function<void(spine::TrackEntry*)>&);
using TrackSetter = void (spine::SkeletonAnimation::*)(spine::TrackEntry*,
                                                       const std::function<void(spine::TrackEntry*)>&);

// Common body of the animation-wide listeners that take only a track entry; the member pointer
// selects which one is set. The receiver is checked before the argument count, so a call on a dead
// object reports the object even if its arguments are wrong too. A value that is not a function is
// no error: it installs an empty listener and the call succeeds.
bool setEntryListener(se::State& s, const char* function, EntrySetter setter) {
    auto* cobj = receiver<spine::SkeletonAnimation>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kListenerNative, function);
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kListenerCount, s.args().size(), 1);
    (cobj->*setter)(entryAdaptor(s.thisObject(), s.args()[0]));
    return true;
}

// The entry must be a track entry (not null); the listener then lives in the entry's record.
bool trackEntryArgs(se::State& s, const char* function, spine::SkeletonAnimation** cobj, spine::TrackEntry** entry) {
    *cobj = receiver<spine::SkeletonAnimation>(s);
    // The two out pointers may be used only after a true result; on every false path the error has
    // already been reported and the caller just passes the false on.
    if (!*cobj) return se::bind::invalidNative(kManualPath, kTrackListenerNative, function);
    if (s.args().size() != 2) return se::bind::wrongArgCount(kManualPath, kTrackListenerCount, s.args().size(), 2);
    // Stricter than the second argument: a listener that is not a function clears, but without an
    // entry there is no record to set or clear it on, so that is an argument error.
    if (!seval_to_native_ptr(s.args()[0], entry) || !*entry) {
        return se::bind::argumentError(kManualPath, kTrackListenerArgs, function);
    }
    return true;
}

// Per-track counterpart of setEntryListener. The `this` of the listener is still the animation's
// script object, not the entry, because the callback is bound to s.thisObject().
bool setTrackListener(se::State& s, const char* function, TrackSetter setter) {
    spine::SkeletonAnimation* cobj = nullptr;
    spine::TrackEntry* entry = nullptr;
    if (!trackEntryArgs(s, function, &cobj, &entry)) return false;
    (cobj->*setter)(entry, entryAdaptor(s.thisObject(), s.args()[1]));
    return true;
}

using CacheSetter = void (spine::SkeletonCacheAnimation::*)(const spine::SkeletonCacheAnimation::CacheFrameEvent&);

// Cached animations have no track entries to hand out, so their listeners get a string instead and
// cannot use entryAdaptor. Checks and clearing work as in setEntryListener.
bool setCacheListener(se::State& s, const char* function, CacheSetter setter) {
    auto* cobj = receiver<spine::SkeletonCacheAnimation>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kCacheListenerNative, function);
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kCacheListenerCount, s.args().size(), 1);
    auto holder = holdFunction(s.thisObject(), s.args()[0]);
    // Stays empty when holdFunction refuses the value; the setter below is called in both cases,
    // so an earlier listener is replaced or removed.
    spine::SkeletonCacheAnimation::CacheFrameEvent listener;
    if (holder) {
        listener = [holder](const std::string& name) {
            se::HandleScope scope;
            se::ValueArray args(1);
            args[0].setString(name);
            callWith(*holder, args);
        };
    }
    (cobj->*setter)(listener);
    return true;
}

// A new skeleton animation object for script: the script object owns the one reference.
bool wrapAnimation(se::State& s, spine::SkeletonAnimation* animation, const char* function) {
    // Without a registered class no object can be made, and both cases end in the same error.
    // Nothing has to be released on that path: the animation is autoreleased and no reference has
    // been taken yet.
    se::Class* cls = JSBClassType::classOf<spine::SkeletonAnimation>();
    se::Object* object = cls ? se::Object::createObjectWithClass(cls) : nullptr;
    if (!object) return se::bind::argumentError(kManualPath, kCreateResult, function);
    s.rval().setObject(object, true);
    // The created animation is autoreleased; the class finalizer releases this reference.
    se::attachNative(object, animation, se::NativeHold::retain);
    return true;
}

// The textures of the atlas being built from script text; null at all other times.
orvel::Map<std::string, orvel::middleware::Texture2D*>* g_currentTextures = nullptr;

// The runtime's loader hook is a plain function pointer with no room for context, so the map
// reaches it through g_currentTextures. The null test on path is needed because the key is a
// std::string, which cannot be built from a null pointer.
orvel::middleware::Texture2D* lookupTexture(const char* path) {
    if (!g_currentTextures || !path) return nullptr;
    return g_currentTextures->at(path);
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix. For "a.skel" and ".skel" it compares 5 bytes from position 6 - 5 = 1. Case
// counts: "A.SKEL" does not match.
bool endsWith(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps a null pointer out of the "%s" of the log calls. The result points into the error string,
// so it must be used while the reader that owns that string is alive, as both callers do.
const char* reasonOf(const spine::String& error) { return error.buffer() ? error.buffer() : ""; }

// The start of a JSON text for a log line: whole characters, control bytes as spaces.
std::string excerpt(const std::string& text) {
    // The loop below steps back while the first byte left out is a UTF-8 continuation byte
    // (10xxxxxx). Example: a three-byte character at bytes 39 to 41 makes byte 40 a continuation,
    // so end goes to 39, where the lead byte stands, and the whole character is left out. A text
    // of 40 bytes or fewer has end equal to its size and is kept whole.
    size_t end = std::min(text.size(), kTextExcerptBytes);
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out = text.substr(0, end);
    for (char& c : out) {
        // The cast is needed where char is signed: the bytes of characters outside ASCII would be
        // negative, count as less than 0x20 and turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return out;
}

// The skeleton data of a binary file or of JSON text; null, after a line naming the
// file (or the text) and the uuid, when it cannot be read.
spine::SkeletonData* readSkeleton(const std::string& uuid, const std::string& skeleton, spine::AttachmentLoader* loader,
                                  float scale) {
    // The ending alone decides how the string is read. Anything without one of these two endings,
    // an unknown file extension included, goes to the JSON reader as text.
    if (endsWith(skeleton, ".skel") || endsWith(skeleton, ".bin")) {
        orvel::FileUtils* files = orvel::FileUtils::getInstance();
        // Tested apart from the read so that the log tells a missing file from one that is there
        // but gives no bytes.
        if (!files->isFileExist(skeleton)) {
            orvel::log(kLogSkeletonFile, skeleton.c_str(), uuid.c_str(), kNoSuchFile);
            return nullptr;
        }
        orvel::Data bytes = files->getDataFromFile(files->fullPathForFilename(skeleton));
        if (bytes.getSize() <= 0) {
            orvel::log(kLogSkeletonFile, skeleton.c_str(), uuid.c_str(), kEmptyFile);
            return nullptr;
        }
        // The reader lives only for this call, while the data it returns goes to the caller. The
        // loader is borrowed: it stays the caller's on success and on failure. The scale has to be
        // set before the read, which applies it while building the data.
        spine::SkeletonBinary reader(loader);
        reader.setScale(scale);
        spine::SkeletonData* data = reader.readSkeletonData(bytes.getBytes(), bytes.getSize());
        if (!data) orvel::log(kLogSkeletonFile, skeleton.c_str(), uuid.c_str(), reasonOf(reader.getError()));
        return data;
    }
    // Marks a shortened text in the log: 40 bytes get no dots, 41 do.
    const char* more = skeleton.size() > kTextExcerptBytes ? "..." : "";
    if (skeleton.empty()) {
        orvel::log(kLogSkeletonText, "", more, uuid.c_str(), kEmptyText);
        return nullptr;
    }
    spine::SkeletonJson reader(loader);
    reader.setScale(scale);
    spine::SkeletonData* data = reader.readSkeletonData(skeleton.c_str(), skeleton.size());
    if (!data) orvel::log(kLogSkeletonText, excerpt(skeleton).c_str(), more, uuid.c_str(), reasonOf(reader.getError()));
    return data;
}

// Writes the wrapped data straight into the call's return value. The line tells the callers apart
// in the report when wrapping fails.
bool skeletonDataResult(spine::SkeletonData* data, se::State& s, int line, const char* function) {
    if (!native_ptr_to_rooted_seval<spine::SkeletonData>(data, &s.rval())) {
        return se::bind::argumentError(kManualPath, line, function);
    }
    return true;
}

// Detaches the script object of a runtime block about to be freed.
void onSpineObjectDisposed(void* address) {
    // The engine's own clean-up walks the map and drops every entry: leave it to that.
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid() || engine->isInCleanup()) return;
    // Must happen before the memory is freed: the map is keyed by address, and the allocator may
    // give the same address to a new object, which would then be found with the old object's
    // script wrapper.
    se::NativePtrToObjectMap::detach(address);
}

}  // namespace

// ---- Skeleton (renderer) ----------------------------------------------------

bool js_orvel_spine_SkeletonRenderer_getDebugData(se::State& s) {
    static const char* const kFunction = "js_orvel_spine_SkeletonRenderer_getDebugData";
    auto* cobj = receiver<spine::SkeletonRenderer>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kDebugDataNative, kFunction);
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kDebugDataCount, s.args().size(), 0);
    se::Object* data = cobj->getDebugData();
    if (data) {
        s.rval().setObject(data);
    } else {
        // Script sees null, not undefined, while the renderer has no debug data.
        s.rval().setNull();
    }
    return true;
}

bool js_orvel_spine_SkeletonRenderer_initWithSkeleton(se::State& s) {
    static const char* const kFunction = "js_orvel_spine_SkeletonRenderer_initWithSkeleton";
    auto* cobj = receiver<spine::SkeletonRenderer>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kInitSkeletonNative, kFunction);
    const auto& args = s.args();
    // One to four arguments pass. Beyond rejecting a call without a skeleton, this bound keeps the
    // index into flags below at 2 or less.
    if (args.empty() || args.size() > kInitWithSkeletonMaxArgs) {
        return se::bind::wrongArgCount(kManualPath, kInitSkeletonCount, args.size(), kInitWithSkeletonMaxArgs);
    }
    spine::Skeleton* skeleton = nullptr;
    if (!objectArg(args[0], &skeleton)) return se::bind::argumentError(kManualPath, kInitSkeletonArgs, kFunction);
    // Flags that script leaves out stay false: a call with (skeleton, true) gives {true, false,
    // false}. Argument i fills flag i - 1, since argument 0 is the skeleton.
    bool flags[3] = {false, false, false};
    for (size_t i = 1; i < args.size(); ++i) seval_to_boolean(args[i], &flags[i - 1]);
    cobj->initWithSkeleton(skeleton, flags[0], flags[1], flags[2]);
    return true;
}

// ---- SkeletonAnimation ------------------------------------------------------

bool js_orvel_spine_SkeletonAnimation_setStartListener(se::State& s) {
    // The name is only for the error report; the member pointer does the choosing. The two must be
    // changed together when a setter is added by copying.
    return setEntryListener(s, "js_orvel_spine_SkeletonAnimation_setStartListener",
                            &spine::SkeletonAnimation::setStartListener);
}
bool js_orvel_spine_SkeletonAnimation_setInterruptListener(se::State& s) {
    return setEntryListener(s, "js_orvel_spine_SkeletonAnimation_setInterruptListener",
                            &spine::SkeletonAnimation::setInterruptListener);
}
bool js_orvel_spine_SkeletonAnimation_setEndListener(se::State& s) {
    return setEntryListener(s, "js_orvel_spine_SkeletonAnimation_setEndListener",
                            &spine::SkeletonAnimation::setEndListener);
}
bool js_orvel_spine_SkeletonAnimation_setDisposeListener(se::State& s) {
    return setEntryListener(s, "js_orvel_spine_SkeletonAnimation_setDisposeListener",
                            &spine::SkeletonAnimation::setDisposeListener);
}
bool js_orvel_spine_SkeletonAnimation_setCompleteListener(se::State& s) {
    return setEntryListener(s, "js_orvel_spine_SkeletonAnimation_setCompleteListener",
                            &spine::SkeletonAnimation::setCompleteListener);
}

// Written out because setEntryListener fits only callbacks with one argument; the checks and their
// numbers are the same.
bool js_orvel_spine_SkeletonAnimation_setEventListener(se::State& s) {
    static const char* const kFunction = "js_orvel_spine_SkeletonAnimation_setEventListener";
    auto* cobj = receiver<spine::SkeletonAnimation>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kListenerNative, kFunction);
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kListenerCount, s.args().size(), 1);
    cobj->setEventListener(eventAdaptor(s.thisObject(), s.args()[0]));
    return true;
}

bool js_orvel_spine_SkeletonAnimation_setTrackStartListener(se::State& s) {
    return setTrackListener(s, "js_orvel_spine_SkeletonAnimation_setTrackStartListener",
                            &spine::SkeletonAnimation::setTrackStartListener);
}
bool js_orvel_spine_SkeletonAnimation_setTrackInterruptListener(se::State& s) {
    return setTrackListener(s, "js_orvel_spine_SkeletonAnimation_setTrackInterruptListener",
                            &spine::SkeletonAnimation::setTrackInterruptListener);
}
bool js_orvel_spine_SkeletonAnimation_setTrackEndListener(se::State& s) {
    return setTrackListener(s, "js_orvel_spine_SkeletonAnimation_setTrackEndListener",
                            &spine::SkeletonAnimation::setTrackEndListener);
}
bool js_orvel_spine_SkeletonAnimation_setTrackDisposeListener(se::State& s) {
    return setTrackListener(s, "js_orvel_spine_SkeletonAnimation_setTrackDisposeListener",
                            &spine::SkeletonAnimation::setTrackDisposeListener);
}
bool js_orvel_spine_SkeletonAnimation_setTrackCompleteListener(se::State& s) {
    return setTrackListener(s, "js_orvel_spine_SkeletonAnimation_setTrackCompleteListener",
                            &spine::SkeletonAnimation::setTrackCompleteListener);
}

bool js_orvel_spine_SkeletonAnimation_setTrackEventListener(se::State& s) {
    spine::SkeletonAnimation* cobj = nullptr;
    spine::TrackEntry* entry = nullptr;
    if (!trackEntryArgs(s, "js_orvel_spine_SkeletonAnimation_setTrackEventListener", &cobj, &entry)) return false;
    // Uses eventAdaptor, so the per-track listener also receives the entry and the event, while
    // the argument checks stay those of the other track setters.
    cobj->setTrackEventListener(entry, eventAdaptor(s.thisObject(), s.args()[1]));
    return true;
}

bool js_orvel_spine_SkeletonAnimation_create(se::State& s) {
    static const char* const kFunction = "js_orvel_spine_SkeletonAnimation_create";
    // Called on the class rather than on an instance, so there is no receiver to check.
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kCreateCount, s.args().size(), 0);
    return wrapAnimation(s, spine::SkeletonAnimation::create(), kFunction);
}

// ---- SkeletonCacheAnimation and SkeletonDataMgr ------------------------------

bool js_orvel_spine_SkeletonCacheAnimation_setStartListener(se::State& s) {
    return setCacheListener(s, "js_orvel_spine_SkeletonCacheAnimation_setStartListener",
                            &spine::SkeletonCacheAnimation::setStartListener);
}
bool js_orvel_spine_SkeletonCacheAnimation_setEndListener(se::State& s) {
    return setCacheListener(s, "js_orvel_spine_SkeletonCacheAnimation_setEndListener",
                            &spine::SkeletonCacheAnimation::setEndListener);
}
bool js_orvel_spine_SkeletonCacheAnimation_setCompleteListener(se::State& s) {
    return setCacheListener(s, "js_orvel_spine_SkeletonCacheAnimation_setCompleteListener",
                            &spine::SkeletonCacheAnimation::setCompleteListener);
}

bool js_orvel_spine_SkeletonDataMgr_setDestroyCallback(se::State& s) {
    static const char* const kFunction = "js_orvel_spine_SkeletonDataMgr_setDestroyCallback";
    auto* cobj = receiver<spine::SkeletonDataMgr>(s);
    if (!cobj) return se::bind::invalidNative(kManualPath, kDestroyCallbackNative, kFunction);
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kDestroyCallbackCount, s.args().size(), 1);
    // The manager keeps the callback after this call returns. A value that is not a function
    // leaves `callback` empty, and passing it on removes the one set before.
    auto holder = holdFunction(s.thisObject(), s.args()[0]);
    spine::SkeletonDataMgr::DestroyCallback callback;
    if (holder) {
        callback = [holder](int32_t textureIndex) {
            se::HandleScope scope;
            se::ValueArray args(1);
            args[0].setInt32(textureIndex);
            callWith(*holder, args);
        };
    }
    cobj->setDestroyCallback(callback);
    return true;
}

bool js_orvel_spine_SkeletonCacheMgr_destroyInstance(se::State& s) {
    if (!s.args().empty()) return se::bind::wrongArgCount(kManualPath, kDestroyInstanceCount, s.args().size(), 0);
    // The manager's script object must not outlive it: it answers "Invalid Native Object" from now on.
    se::NativePtrToObjectMap::detach(spine::SkeletonCacheMgr::getInstance());
    // Has to follow the detach, which needs the manager's address while the manager still exists.
    spine::SkeletonCacheMgr::destroyInstance();
    return true;
}

// ---- functions on `spine` ---------------------------------------------------

bool js_register_spine_initSkeletonData(se::State& s) {
    static const char* const kFunction = "js_register_spine_initSkeletonData";
    const auto& args = s.args();
    // The count is exact, with no optional arguments: even the scale must be given, and its 1.0
    // default below is only a starting value for the conversion.
    if (args.size() != kInitDataArgs) return se::bind::wrongArgCount(kManualPath, kInitDataCount, args.size(), 5);
    std::string uuid;
    seval_to_std_string(args[0], &uuid);
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    // Data already loaded under the uuid is shared: it is retained once more and returned. The
    // other four arguments are then neither read nor checked, so a different scale or atlas has no
    // effect, and even an invalid one raises no error. Each such retain needs its own
    // disposeSkeletonData.
    if (manager->hasSkeletonData(uuid)) {
        return skeletonDataResult(manager->retainByUUID(uuid), s, kInitDataResult, kFunction);
    }
    std::string skeleton;
    std::string atlasText;
    // A file path (".skel", ".bin") or JSON text: neither holds a NUL byte.
    if (!seval_to_path(args[1], &skeleton)) return se::bind::argumentError(kManualPath, kInitDataSkeleton, kFunction);
    seval_to_std_string(args[2], &atlasText);
    // Must outlive the atlas construction, during which g_currentTextures points at it, and it is
    // read again at the end for the texture indices.
    orvel::Map<std::string, orvel::middleware::Texture2D*> textures;
    if (!seval_to_Map_string_key(args[3], &textures)) return failWith(kInitDataTextures, kFunction, kInvalidTextures);
    float scale = 1.0f;
    if (!seval_to_float(args[4], &scale)) return failWith(kInitDataScale, kFunction, kInvalidScale);

    // Pages ask for their textures while the Atlas constructor runs, so the map and the lookup
    // function must both be in place before it.
    g_currentTextures = &textures;
    spine::spAtlasPage_setCustomTextureLoader(lookupTexture);
    auto* atlas =
        new spine::Atlas(atlasText.c_str(), static_cast<int>(atlasText.size()), "", &spine::bindingTextureLoader, true);
    // Cleared at once, ahead of every later return: the pointer refers to a local variable and
    // would dangle after this call, and another atlas must not find these textures.
    g_currentTextures = nullptr;
    spine::spAtlasPage_setCustomTextureLoader(nullptr);

    // The loader works on this atlas, so the atlas must live at least as long. Until
    // setSkeletonData below, both belong to this function.
    auto* loader = new spine::OrvelAtlasAttachmentLoader(atlas);
    spine::SkeletonData* data = readSkeleton(uuid, skeleton, loader, scale);
    if (!data) {
        // The loader goes before the atlas it refers to. The manager has not been told of the
        // uuid, so a later call can try again. The body still returns true and sets no result: the
        // only trace of the failure is the line readSkeleton logged.
        delete loader;
        delete atlas;
        return true;
    }
    std::vector<int32_t> indices;
    // Covers every texture script passed in, whether or not a page of the atlas uses it.
    for (const auto& entry : textures) indices.push_back(entry.second->getRealTextureIndex());
    // Hands over data, atlas and loader together; from here on this function deletes none of them,
    // not even when wrapping the result fails.
    manager->setSkeletonData(uuid, data, atlas, loader, indices);
    return skeletonDataResult(data, s, kInitDataResult, kFunction);
}

bool js_register_spine_initSkeletonRenderer(se::State& s) {
    const auto& args = s.args();
    if (args.size() != kInitRendererArgCount) {
        return se::bind::wrongArgCount(kManualPath, kInitRendererCount, args.size(), kInitRendererArgCount);
    }
    spine::SkeletonRenderer* renderer = nullptr;
    // Only a failed conversion is an error. One that succeeds with a null renderer passes, and the
    // test below turns the call into a no-op.
    if (!seval_to_native_ptr(args[0], &renderer)) {
        return failWith(kInitRendererArgs, "js_register_spine_initSkeletonRenderer", kConvertRendererFailed);
    }
    std::string uuid;
    seval_to_std_string(args[1], &uuid);
    // Does not load anything: the data must have been registered under the uuid by
    // initSkeletonData before. With an unknown uuid the renderer stays as it was and script gets
    // no error.
    if (renderer && spine::SkeletonDataMgr::getInstance()->hasSkeletonData(uuid)) renderer->initWithUUID(uuid);
    return true;
}

bool js_register_spine_retainSkeletonData(se::State& s) {
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kRetainCount, s.args().size(), 1);
    std::string uuid;
    seval_to_std_string(s.args()[0], &uuid);
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    // An unknown uuid gives no result and no error, so script can use this call to ask whether the
    // data is loaded, and falls back to initSkeletonData if not. When it does give data, it has
    // also taken a reference that disposeSkeletonData must give back.
    if (!manager->hasSkeletonData(uuid)) return true;
    return skeletonDataResult(manager->retainByUUID(uuid), s, kRetainResult, "js_register_spine_retainSkeletonData");
}

bool js_register_spine_disposeSkeletonData(se::State& s) {
    if (s.args().size() != 1) return se::bind::wrongArgCount(kManualPath, kDisposeCount, s.args().size(), 1);
    std::string uuid;
    seval_to_std_string(s.args()[0], &uuid);
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    // Gives back one reference taken by initSkeletonData or retainSkeletonData. An unknown uuid is
    // ignored, so the manager is never asked to release an entry it does not have.
    if (manager->hasSkeletonData(uuid)) manager->releaseByUUID(uuid);
    return true;
}

bool register_all_spine_manual(se::Object* /*global*/) {
    // Nothing here takes the hook off again, so onSpineObjectDisposed has to check on each call
    // whether the engine is still usable.
    spine::spAtlasPage_setSpineObjectDisposeCallback(onSpineObjectDisposed);
    // Leaves no pending exception behind for the registration steps or scripts that follow.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
