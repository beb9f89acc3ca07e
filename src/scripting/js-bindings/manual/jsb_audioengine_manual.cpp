// Hand-written members of jsb.AudioEngine: the two that take script callbacks (preload,
// setFinishCallback), and the module's restart step: the old game's sounds stop before
// the engine cleans up. Main thread only.
#include "audio/AudioEngine.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <memory>
#include <string>

namespace {

constexpr const char* kPath = "scripting/js-bindings/auto/jsb_orvel_audioengine_auto";
constexpr const char* kSetFinishCallback = "js_audioengine_AudioEngine_setFinishCallback";
constexpr int kPreloadCountLine = 480;
constexpr int kSetFinishCallbackArgsLine = 707;
constexpr int kSetFinishCallbackCountLine = 711;
constexpr size_t kSetFinishCallbackArgs = 2;

// The native callbacks are copyable; the script function they call is held once.
using SharedCallback = std::shared_ptr<se::ScriptCallback>;

SharedCallback holdCallback(se::State& s, const se::Value& function) {
    if (!function.isObject() || !function.toObject()->isFunction()) return nullptr;
    auto callback = std::make_shared<se::ScriptCallback>();
    if (!callback->set(s.thisObject(), function)) return nullptr;
    return callback;
}

}  // namespace

bool js_audioengine_AudioEngine_preload(se::State& s) {
    const auto& args = s.args();
    const size_t argc = args.size();
    if (argc != 1 && argc != 2) return se::bind::wrongArgCount(kPath, kPreloadCountLine, argc);
    std::string path;
    seval_to_std_string(args[0], &path);
    std::function<void(bool)> done;
    if (argc == 2) {
        if (SharedCallback callback = holdCallback(s, args[1])) {
            // Called once: the function is let go right after.
            done = [callback](bool success) {
                callback->call({se::Value(success)});
                callback->clear();
            };
        }
    }
    orvel::AudioEngine::preload(path, done);
    return true;
}

bool js_audioengine_AudioEngine_setFinishCallback(se::State& s) {
    const auto& args = s.args();
    if (args.size() != kSetFinishCallbackArgs) {
        return se::bind::wrongArgCount(kPath, kSetFinishCallbackCountLine, args.size(), kSetFinishCallbackArgs);
    }
    int32_t audioID = 0;
    if (!seval_to_int32(args[0], &audioID)) {
        return se::bind::argumentError(kPath, kSetFinishCallbackArgsLine, kSetFinishCallback);
    }
    std::function<void(int, const std::string&)> finish;
    // Anything but a function clears the id's callback; the old holder goes with it.
    if (SharedCallback callback = holdCallback(s, args[1])) {
        finish = [callback](int id, const std::string& filePath) {
            callback->call({se::Value(id), se::Value(filePath)});
        };
    }
    orvel::AudioEngine::setFinishCallback(audioID, finish);
    return true;
}

bool register_audioengine_manual(se::Object* /*ns*/) {
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([]() { orvel::AudioEngine::stopForRelaunch(); });
    return true;
}
