// Cost of 1,000 sys.localStorage.setItem calls from script against the same
// statement run through the SQLite library directly (same table, same settings:
// bind key and value, step, reset), measured in one run with the file on disk (the
// commits' syncs dominate) and in a memory-backed folder; prints the ratio for each.
// Target: script within 1.2 times the direct calls. A third pair, with no file at
// all, shows the binding's own cost per call at its largest share. Main thread only.
#include "BenchSupport.h"
#include "SqliteReferenceStore.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_localstorage.h"
#include "storage/LocalStorage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 1000;
constexpr double kTargetRatio = 1.2;
constexpr int kRepetitions = 11;

namespace fs = std::filesystem;

struct Location {
    std::string name;
    std::string dir;  // ends with '/'; empty: SQLite's in-memory database
};
std::vector<Location> gLocations;
int gScriptLocation = -1;
constexpr const char* kNoFile = "no-file";

// The items both sides write: the same bytes.
std::string itemKey(int i) { return "item" + std::to_string(i); }
std::string itemValue(int i) { return "value " + std::to_string(i) + " " + std::string(48, 'x'); }

constexpr const char* kScriptSetup = R"(
    var __keys = [], __values = [];
    for (var i = 0; i < 1000; i++) { __keys.push('item' + i); __values.push('value ' + i + ' ' + 'x'.repeat(48)); }
    var __setItems = function () {
        var ls = sys.localStorage;
        for (var i = 0; i < 1000; i++) ls.setItem(__keys[i], __values[i]);
    };
    __setItems;
)";

se::Value gSetItems;

// The script engine with its store in the location's folder.
bool useScriptLocation(int index) {
    if (gScriptLocation == index) return true;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    gSetItems.setUndefined();
    engine->cleanup();  // closes the store
    const std::string& dir = gLocations[index].dir;
    if (dir.empty()) {
        localStorageInit("");  // open first: the registration's path is then ignored
    } else {
        orvel::FileUtils::getInstance()->setWritablePath(dir);
    }
    engine->addRegisterCallback(register_localstorage);
    if (!engine->start()) return false;
    if (!engine->evalString(kScriptSetup, -1, &gSetItems, "bench.js") || !gSetItems.isObject()) return false;
    gScriptLocation = index;
    return true;
}

void BM_SetItemFromScript(benchmark::State& state, int location) {
    if (!useScriptLocation(location)) return bench::skip(state, "script setup failed");
    se::ValueArray args;
    for (auto _ : state) gSetItems.toObject()->call(args, nullptr);
    se::Value length;
    se::ScriptEngine::getInstance()->evalString("sys.localStorage.length", -1, &length);
    if (!length.isNumber() || length.toInt32() != kItems) bench::fail(state, "items missing");
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_SetItemDirect(benchmark::State& state, int location) {
    const std::string& dir = gLocations[location].dir;
    // One connection with the store's settings and its write statement.
    bench::SqliteReferenceStore store(dir.empty() ? ":memory:" : dir + "direct.sqlite", "TRUNCATE", false);
    if (!store.ok()) return bench::skip(state, "direct setup failed");
    std::vector<std::string> keys, values;
    for (int i = 0; i < kItems; ++i) {
        keys.push_back(itemKey(i));
        values.push_back(itemValue(i));
    }
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i) ok = store.setItem(keys[i], values[i]) && ok;
    }
    if (!ok) bench::fail(state, "a write failed");
    state.SetItemsProcessed(state.iterations() * kItems);
}

std::string benchName(const char* side, const Location& location) {
    return std::string("LocalStorage_SetItem1000_") + side + "/" + location.name;
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) gLocations.push_back({"memory", bench::makeFolder("/dev/shm")});
    gLocations.push_back({"disk", bench::makeFolder(fs::temp_directory_path())});
    for (const Location& location : gLocations) {
        if (location.dir.empty()) {
            fprintf(stderr, "no folder for %s\n", location.name.c_str());
            return 1;
        }
    }
    gLocations.push_back({kNoFile, ""});
    for (size_t i = 0; i < gLocations.size(); ++i) {
        int index = static_cast<int>(i);
        benchmark::RegisterBenchmark(benchName("Script", gLocations[i]).c_str(), BM_SetItemFromScript, index)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        benchmark::RegisterBenchmark(benchName("Direct", gLocations[i]).c_str(), BM_SetItemDirect, index)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }

    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Location& location : gLocations) {
        double script = reporter.time(benchName("Script", location));
        double direct = reporter.time(benchName("Direct", location));
        if (script < 0 || direct <= 0) continue;
        double ratio = script / direct;
        if (location.name == kNoFile) {
            printf("%s: script/direct time ratio for %d setItem calls: %.3f (%.2f us more a call; no target)\n",
                   location.name.c_str(), kItems, ratio, (script - direct) * 1000.0 / kItems);
            continue;
        }
        printf("%s: script/direct time ratio for %d setItem calls: %.3f (target <= %.1f): %s\n", location.name.c_str(),
               kItems, ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "NOT met");
    }
    benchmark::Shutdown();

    gSetItems.setUndefined();
    se::ScriptEngine::getInstance()->cleanup();
    se::ScriptEngine::destroyInstance();
    for (const Location& location : gLocations) {
        if (!location.dir.empty()) fs::remove_all(location.dir, ec);
    }
    return bench::finish();
}
