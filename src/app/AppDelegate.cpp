// The game's launch: script key, file access, modules, engine start and the two
// start-up scripts, repeated in full at every launch. Main thread only.
// The key comes from the build (ORVEL_SCRIPT_KEY) and is never logged.
#include "app/AppDelegate.h"

#include "network/HttpClient.h"
#include "platform/RuntimeSeams.h"
#include "storage/LocalStorage.h"

#ifndef ORVEL_SCRIPT_KEY
#error "ORVEL_SCRIPT_KEY must be set by the build"
#endif

namespace {
constexpr char kWindowTitle[] = "Orvel Game";
constexpr char kScriptKey[] = ORVEL_SCRIPT_KEY;
static_assert(sizeof(kScriptKey) - 1 == 16, "the script key has 16 characters");
constexpr const char* kStartupScripts[] = {"jsb-adapter/jsb-builtin.js", "main.js"};
}  // namespace

AppDelegate::AppDelegate(int width, int height) : orvel::Application(kWindowTitle, width, height) {}

AppDelegate::~AppDelegate() {
    orvel::network::HttpClient::endAtExit();
    // Writes another program's lock kept from the store: written now, or counted as lost.
    localStorageFlushAtExit();
}

bool AppDelegate::onLaunchFinished() {
    namespace seams = orvel::seams;
    seams::setScriptKey(kScriptKey);
    seams::initFileOperationDelegate();
    seams::ignoreScriptExceptions();
    seams::registerScriptModules();
    // A failed start or script shows in the engine's own log; the window keeps running.
    seams::startScriptEngine();
    for (const char* script : kStartupScripts) seams::runScript(script);
    seams::addClassRegistryCleanupHook();
    return true;
}

void AppDelegate::onEnterBackground() { orvel::seams::dispatchOnPauseEvent(); }

void AppDelegate::onEnterForeground() { orvel::seams::dispatchOnResumeEvent(); }
