// Cost of 1,000 sys.localStorage.setItem calls from script against the same
// statement run through the SQLite library directly (same table, same settings:
// bind key and value, step, reset), measured in one run with the file on disk (the
// commits' syncs dominate) and in a memory-backed folder; prints the ratio for each.
// Target: script within 1.2 times the direct calls. A third pair, with no file at
// all, shows the binding's own cost per call at its largest share. Then 1,000 getItem
// calls of those items from script against the same read made directly (bind, step,
// the value, reset): no target, a read's cost a call beside the library's. Main
// thread only.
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
    var __getItems = function () {
        var ls = sys.localStorage, n = 0;
        for (var i = 0; i < 1000; i++) n += ls.getItem(__keys[i]).length;
        return n;
    };
    [__setItems, __getItems];
)";

se::Value gSetItems;
se::Value gGetItems;

// The script engine with its store in the location's folder.
bool useScriptLocation(int index) {
    if (gScriptLocation == index) return true;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    gSetItems.setUndefined();
    gGetItems.setUndefined();
    engine->cleanup();  // closes the store
    const std::string& dir = gLocations[index].dir;
    if (dir.empty()) {
        localStorageInit("");  // open first: the registration's path is then ignored
    } else {
        orvel::FileUtils::getInstance()->setWritablePath(dir);
    }
    engine->addRegisterCallback(register_localstorage);
    if (!engine->start()) return false;
    se::Value both;
    if (!engine->evalString(kScriptSetup, -1, &both, "bench.js") || !both.isObject()) return false;
    if (!both.toObject()->getArrayElement(0, &gSetItems) || !both.toObject()->getArrayElement(1, &gGetItems)) {
        return false;
    }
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

// The items read from script, each the length of its value.
void BM_GetItemFromScript(benchmark::State& state, int location) {
    if (!useScriptLocation(location)) return bench::skip(state, "script setup failed");
    se::ValueArray args;
    // A memory store is a new one at each start of the engine.
    if (!gSetItems.toObject()->call(args, nullptr)) return bench::skip(state, "the items could not be set");
    se::Value read;
    for (auto _ : state) gGetItems.toObject()->call(args, nullptr, &read);
    double expected = 0;
    for (int i = 0; i < kItems; ++i) expected += static_cast<double>(itemValue(i).size());
    if (!read.isNumber() || read.toNumber() != expected) bench::fail(state, "items missing");
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_GetItemDirect(benchmark::State& state, int location) {
    const std::string& dir = gLocations[location].dir;
    bench::SqliteReferenceStore store(dir.empty() ? ":memory:" : dir + "direct.sqlite", "TRUNCATE", false);
    if (!store.ok()) return bench::skip(state, "direct setup failed");
    std::vector<std::string> keys;
    bool ok = true;
    for (int i = 0; i < kItems; ++i) {
        keys.push_back(itemKey(i));
        ok = store.setItem(keys[i], itemValue(i)) && ok;
    }
    std::string value;
    size_t length = 0;
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i) {
            ok = store.getItem(keys[i], &value) && ok;
            length += value.size();
        }
    }
    benchmark::DoNotOptimize(length);
    if (!ok) bench::fail(state, "a read failed");
    state.SetItemsProcessed(state.iterations() * kItems);
}

std::string benchName(const char* side, const Location& location, const char* call = "SetItem") {
    return std::string("LocalStorage_") + call + "1000_" + side + "/" + location.name;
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
    for (size_t i = 0; i < gLocations.size(); ++i) {
        int index = static_cast<int>(i);
        benchmark::RegisterBenchmark(benchName("Script", gLocations[i], "GetItem").c_str(), BM_GetItemFromScript, index)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        benchmark::RegisterBenchmark(benchName("Direct", gLocations[i], "GetItem").c_str(), BM_GetItemDirect, index)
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
    for (const Location& location : gLocations) {
        double script = reporter.time(benchName("Script", location, "GetItem"));
        double direct = reporter.time(benchName("Direct", location, "GetItem"));
        if (script < 0 || direct <= 0) continue;
        printf("%s: script/direct time ratio for %d getItem calls: %.3f (%.2f us a call against %.2f us; no target)\n",
               location.name.c_str(), kItems, script / direct, script * 1000.0 / kItems, direct * 1000.0 / kItems);
    }
    benchmark::Shutdown();

    gSetItems.setUndefined();
    gGetItems.setUndefined();
    se::ScriptEngine::getInstance()->cleanup();
    se::ScriptEngine::destroyInstance();
    for (const Location& location : gLocations) {
        if (!location.dir.empty()) fs::remove_all(location.dir, ec);
    }
    return bench::finish();
}
