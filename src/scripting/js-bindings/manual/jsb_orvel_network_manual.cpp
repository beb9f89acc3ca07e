// Bodies of the script class Downloader on jsb (wrappers and registration come from
// auto/jsb_orvel_network_auto.bind). Each downloader carries a binding record in its
// callables: the script handlers, and a hold on the downloader's script object for as
// long as any of its tasks is still to report, let go on every report (success or
// error), handler or not. Main thread only.
#include "scripting/js-bindings/manual/jsb_orvel_network_manual.h"

#include "base/Log.h"
#include "network/Downloader.h"
#include "scripting/js-bindings/auto/jsb_orvel_network_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_network.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

using orvel::network::DownloadTask;
using orvel::network::Downloader;
using orvel::network::DownloaderHints;

namespace {

constexpr const char* kAutoPath = "scripting/js-bindings/auto/jsb_orvel_network_auto";
constexpr const char* kManualPath = "scripting/js-bindings/manual/jsb_orvel_network_manual";

// Lines of the bodies.
constexpr int kConstructorCountLine = 87;
constexpr int kProgressNativeLine = 13;
constexpr int kProgressCountLine = 56;
constexpr int kSuccessNativeLine = 85;
constexpr int kSuccessCountLine = 126;
constexpr int kErrorNativeLine = 135;
constexpr int kErrorCountLine = 179;
constexpr int kCreateNativeLine = 36;
constexpr int kCreateCountLine = 76;
constexpr const char* kLogInvalidNative = "E/jswrapper (%d): %s : Invalid Native Object";
constexpr size_t kHandlerArgs = 1;
constexpr size_t kCreateMinArgs = 2;
constexpr size_t kCreateMaxArgs = 3;

// What a downloader's callables share: the handlers and the per-task hold.
struct DownloaderBinding {
    se::ScriptCallback progress;
    se::ScriptCallback success;
    se::ScriptCallback error;
    se::ObjectHandle hold;
    int64_t pendingTasks = 0;

    void taskStarted(se::Object* owner) {
        if (pendingTasks++ == 0) hold.reset(owner);
    }
    void taskReported() {
        if (pendingTasks > 0 && --pendingTasks == 0) hold.reset();
    }
    void detach() {
        progress.clear();
        success.clear();
        error.clear();
        hold.reset();
        pendingTasks = 0;
    }
};

se::Value taskValue(const DownloadTask& task) {
    se::Value value;
    DownloadTask_to_seval(task, &value);
    return value;
}

// The record rides in the downloader's callables, so it lives and dies with them.
std::shared_ptr<DownloaderBinding> attachBinding(Downloader* downloader) {
    auto binding = std::make_shared<DownloaderBinding>();
    downloader->onTaskProgress = [binding](const DownloadTask& task, int64_t received, int64_t totalReceived,
                                           int64_t totalExpected) {
        if (!binding->progress.isSet()) return;
        se::HandleScope scope;
        se::Value numbers[3];
        longlong_to_seval(received, &numbers[0]);
        longlong_to_seval(totalReceived, &numbers[1]);
        longlong_to_seval(totalExpected, &numbers[2]);
        binding->progress.call(se::ValueArray{taskValue(task), numbers[0], numbers[1], numbers[2]});
    };
    downloader->onFileTaskSuccess = [binding](const DownloadTask& task) {
        if (binding->success.isSet()) {
            se::HandleScope scope;
            binding->success.call(se::ValueArray{taskValue(task)});
        }
        binding->taskReported();
    };
    downloader->onTaskError = [binding](const DownloadTask& task, int code, int internalCode, const std::string& text) {
        if (binding->error.isSet()) {
            se::HandleScope scope;
            binding->error.call(
                se::ValueArray{taskValue(task), se::Value(code), se::Value(internalCode), se::Value(text)});
        }
        binding->taskReported();
    };
    return binding;
}

// Binding records by downloader, for the handler setters.
std::unordered_map<Downloader*, std::weak_ptr<DownloaderBinding>>& records() {
    static std::unordered_map<Downloader*, std::weak_ptr<DownloaderBinding>> map;
    return map;
}

std::shared_ptr<DownloaderBinding> recordOf(Downloader* downloader) {
    auto it = records().find(downloader);
    return it == records().end() ? nullptr : it->second.lock();
}

bool setHandler(se::State& s, se::ScriptCallback DownloaderBinding::*slot, int nativeLine, int countLine,
                const char* path, const char* name) {
    const se::ValueArray& args = s.args();
    auto* downloader = static_cast<Downloader*>(s.nativeThisObject());
    std::shared_ptr<DownloaderBinding> binding = downloader ? recordOf(downloader) : nullptr;
    if (!binding) return se::bind::invalidNative(path, nativeLine, name);
    if (args.size() != kHandlerArgs) return se::bind::wrongArgCount(path, countLine, args.size(), kHandlerArgs);
    // Anything but a function empties the handler; the downloader keeps reporting (and
    // letting go of its tasks' hold) all the same.
    (binding.get()->*slot).set(s.thisObject(), args[0]);
    return true;
}

}  // namespace

bool js_network_Downloader_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    DownloaderHints hints;
    const uint64_t refusedBefore = se::refusedPathCount();
    bool ok = args.empty() || (args.size() == 1 && seval_to_DownloaderHints(args[0], &hints));
    if (!ok) return se::bind::noFormTook(kAutoPath, kConstructorCountLine, args.size(), refusedBefore);
    auto* downloader = args.empty() ? new Downloader() : new Downloader(hints);
    records()[downloader] = attachBinding(downloader);
    se::attachNative(s.thisObject(), downloader, se::NativeHold::own);
    return true;
}

bool js_network_Downloader_setOnTaskProgress(se::State& s) {
    return setHandler(s, &DownloaderBinding::progress, kProgressNativeLine, kProgressCountLine, kAutoPath,
                      "js_network_Downloader_setOnTaskProgress");
}

bool js_network_Downloader_setOnFileTaskSuccess(se::State& s) {
    return setHandler(s, &DownloaderBinding::success, kSuccessNativeLine, kSuccessCountLine, kManualPath,
                      "js_network_Downloader_setOnFileTaskSuccess");
}

bool js_network_Downloader_setOnTaskError(se::State& s) {
    return setHandler(s, &DownloaderBinding::error, kErrorNativeLine, kErrorCountLine, kManualPath,
                      "js_network_Downloader_setOnTaskError");
}

bool js_orvel_network_Downloader_createDownloadFileTask(se::State& s) {
    const se::ValueArray& args = s.args();
    auto* downloader = static_cast<Downloader*>(s.nativeThisObject());
    std::shared_ptr<DownloaderBinding> binding = downloader ? recordOf(downloader) : nullptr;
    if (!binding) {
        se::bind::reportFileLine(kManualPath, kCreateNativeLine, "js_orvel_network_Downloader_createDownloadFileTask");
        orvel::printErrorLog(kLogInvalidNative, kCreateNativeLine, "js_network_Downloader_createDownloadFileTask");
        return false;
    }
    if (args.size() < kCreateMinArgs || args.size() > kCreateMaxArgs) {
        return se::bind::wrongArgCount(kManualPath, kCreateCountLine, args.size(), kCreateMaxArgs);
    }
    std::string url;
    std::string storagePath;
    std::string identifier;
    // The URL is fetched and the storage path written: neither may hold a NUL byte.
    if (!seval_to_path(args[0], &url) || !seval_to_path(args[1], &storagePath)) {
        return se::bind::argumentError(kManualPath, kCreateCountLine,
                                       "js_orvel_network_Downloader_createDownloadFileTask");
    }
    if (args.size() == kCreateMaxArgs) seval_to_std_string(args[2], &identifier);
    // The hold comes first: a task refused at once (empty URL or path) is reported to the
    // error handler before the call returns, and that report lets go of it again; the
    // script then receives undefined.
    binding->taskStarted(s.thisObject());
    std::shared_ptr<const DownloadTask> task = downloader->createDownloadFileTask(url, storagePath, identifier);
    if (task) DownloadTask_to_seval(*task, &s.rval());
    return true;
}

bool js_orvel_network_Downloader_finalize(se::State& s) {
    std::unique_ptr<Downloader> downloader = se::releaseNative(static_cast<Downloader*>(s.nativeThisObject()));
    if (!downloader) return true;
    records().erase(downloader.get());
    // Its timer goes and its worker is detached: tasks not yet reported never are.
    downloader.reset();
    return true;
}

bool register_all_network_manual(se::Object* /*global*/) {
    // Before the engine is torn down, every downloader's handlers and hold let go of the
    // script objects: a report that still arrives reaches no script.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        for (auto& entry : records()) {
            if (std::shared_ptr<DownloaderBinding> binding = entry.second.lock()) binding->detach();
        }
    });
    return true;
}
