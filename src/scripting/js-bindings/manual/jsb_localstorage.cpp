// Script side of local storage: `sys.localStorage` with getItem, removeItem, setItem,
// clear, key and the read-only length, bound by hand over the store module. Keys and
// values cross as script text exactly (seval_to_wtf8), as a browser keeps them. These
// belong to the hand-written engine bindings, whose source path their lines print.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_localstorage.h"

#include "scripting/js-bindings/auto/jsb_localstorage_auto.h"

#include "base/Log.h"
#include "base/Scheduler.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/RootedObjectHolder.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "storage/LocalStorage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr const char* kSourcePath = "scripting/js-bindings/manual/jsb_orvel_manual";
constexpr const char* kDatabaseFile = "/jsb.sqlite";
// The store's turn in every frame, from the first frame after each launch (a relaunch
// clears the scheduler's timers first) until the engine's clean-up.
constexpr const char* kFrameKey = "localStorage.frame";
char gFrameTarget;  // the timer's owner: its address only

// These bodies print the short count error, not the counted form of other bindings.
constexpr const char* kLogArgumentCount = "E/jswrapper (%d): [ERROR] (%s, %d): Invalid number of arguments\n";
constexpr const char* kArgumentErrorText = "Error processing arguments";

// The lines each body prints: count error and argument conversion (the failed
// invoke lines are the table's).
constexpr int kGetItemCountLine = 242;
constexpr se::bind::Line kGetItemArg{231, kArgumentErrorText};
constexpr int kRemoveItemCountLine = 261;
constexpr se::bind::Line kRemoveItemArg{256, kArgumentErrorText};
constexpr int kSetItemCountLine = 284;
constexpr se::bind::Line kSetItemKeyArg{275, kArgumentErrorText};
constexpr se::bind::Line kSetItemValueArg{279, kArgumentErrorText};
constexpr int kClearCountLine = 299;
constexpr int kKeyCountLine = 318;
constexpr se::bind::Line kKeyArg{311, kArgumentErrorText};
constexpr int kLengthCountLine = 335;

constexpr const char* kGetItemName = "JSB_localStorageGetItem";
constexpr const char* kRemoveItemName = "JSB_localStorageRemoveItem";
constexpr const char* kSetItemName = "JSB_localStorageSetItem";
constexpr const char* kClearName = "JSB_localStorageClear";
constexpr const char* kKeyName = "JSB_localStorageKey";
constexpr const char* kLengthName = "JSB_localStorage_getLength";

bool argumentCountError(int line) {
    orvel::printErrorLog(kLogArgumentCount, line, kSourcePath, line);
    return false;
}

bool argumentError(const se::bind::Line& line, const char* function) {
    return se::bind::checkFailed(kSourcePath, line, function);
}

// Once a read was stopped because the game is ending, no script goes on from a call
// here: it could save what it made up for the value it never got.
bool stopScript() {
    se::ScriptEngine::getInstance()->stopCallingScript();
    return true;
}

}  // namespace

// Bodies of the localStorage table (jsb_localstorage_auto).

bool JSB_localStorageGetItem(se::State& s) {
    if (localStorageStopped()) return stopScript();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return argumentCountError(kGetItemCountLine);
    std::string key;
    if (!seval_to_wtf8(args[0], &key)) return argumentError(kGetItemArg, kGetItemName);
    std::string value;
    const bool found = localStorageGetItem(key, &value);
    if (localStorageStopped()) return stopScript();
    if (found) {
        wtf8_to_seval(value, &s.rval());
    } else {
        s.rval().setNull();
    }
    return true;
}

bool JSB_localStorageRemoveItem(se::State& s) {
    if (localStorageStopped()) return stopScript();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return argumentCountError(kRemoveItemCountLine);
    std::string key;
    if (!seval_to_wtf8(args[0], &key)) return argumentError(kRemoveItemArg, kRemoveItemName);
    localStorageRemoveItem(key);
    return true;
}

bool JSB_localStorageSetItem(se::State& s) {
    if (localStorageStopped()) return stopScript();
    const se::ValueArray& args = s.args();
    if (args.size() != 2) return argumentCountError(kSetItemCountLine);
    std::string key;
    if (!seval_to_wtf8(args[0], &key)) return argumentError(kSetItemKeyArg, kSetItemName);
    std::string value;
    if (!seval_to_wtf8(args[1], &value)) return argumentError(kSetItemValueArg, kSetItemName);
    localStorageSetItem(key, value);
    return true;
}

bool JSB_localStorageClear(se::State& s) {
    if (localStorageStopped()) return stopScript();
    if (!s.args().empty()) return argumentCountError(kClearCountLine);
    localStorageClear();
    return true;
}

bool JSB_localStorageKey(se::State& s) {
    if (localStorageStopped()) return stopScript();
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return argumentCountError(kKeyCountLine);
    int32_t index = 0;
    if (!seval_to_int32(args[0], &index)) return argumentError(kKeyArg, kKeyName);
    std::string name;
    localStorageKey(index, &name);
    if (localStorageStopped()) return stopScript();
    wtf8_to_seval(name, &s.rval());
    return true;
}

// The same count check as every body here; a getter never receives arguments, so
// it cannot fail.
bool JSB_localStorage_getLength(se::State& s) {
    if (localStorageStopped()) return stopScript();
    if (!s.args().empty()) return argumentCountError(kLengthCountLine);
    int length = 0;
    localStorageGetLength(&length);
    if (localStorageStopped()) return stopScript();
    s.rval().setInt32(length);
    return true;
}

bool register_localstorage(se::Object* global) {
    if (!register_localstorage_functions(global)) return false;
    // Without a file system the store lives in memory for this run. Its folder is the
    // store's to make, at a write: at a relaunch a save manager may have moved it away.
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    localStorageInit(files ? files->getWritablePathUnmade() + kDatabaseFile : std::string());
    // What another program's lock held up (the open, writes kept) is tried once a frame.
    if (std::shared_ptr<orvel::Scheduler> scheduler = orvel::getSharedScheduler()) {
        scheduler->schedule([](float) { localStorageFrame(); }, &gFrameTarget, 0.0f, false, kFrameKey);
    }
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        if (std::shared_ptr<orvel::Scheduler> scheduler = orvel::getSharedScheduler()) {
            scheduler->unschedule(kFrameKey, &gFrameTarget);
        }
        localStorageClose();
    });
    return true;
}
