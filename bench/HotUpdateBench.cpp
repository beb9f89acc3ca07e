// Hot-update bookkeeping per asset at 1,000 and 10,000 assets: reading a manifest,
// the difference of two, recording download states in the kept document, and a whole
// run's bookkeeping (the download list, two progress reports and the success of every
// asset, the record saved at its save points, the new manifest moved in) driven through
// the manager's downloader reactions with no transfer. The reference, measured in the
// same run, is the least a run must do per asset: a hash-map entry made, read and
// updated a few times. Per-asset figures that stay flat from 1k to 10k show that no
// step grows with the asset count.
#include "BenchSupport.h"

#include "base/AutoreleasePool.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/Manifest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvel::extension::AssetsManagerEx;
using orvel::extension::Manifest;

constexpr int kRepetitions = 5;
constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
constexpr int kAssetSize = 100;

std::string assetKey(int i) { return "res/folder" + std::to_string(i % 97) + "/asset" + std::to_string(i) + ".png"; }

// A manifest of n assets; md5 texts are given (or left empty) and sizes known.
std::string manifestText(int n, const std::string& version, bool withMd5, int changedEvery = 0) {
    std::string text = "{\"version\": \"" + version + "\", \"packageUrl\": \"http://127.0.0.1:1/\", \"assets\": {";
    char md5[40];
    for (int i = 0; i < n; ++i) {
        std::snprintf(md5, sizeof(md5), "%032x", changedEvery && i % changedEvery == 0 ? i + 1 : i);
        text += (i ? ", \"" : "\"") + assetKey(i) + "\": {\"md5\": \"" + (withMd5 ? md5 : "") +
                "\", \"size\": " + std::to_string(kAssetSize) + "}";
    }
    return text + "}, \"searchPaths\": [\"res\"]}";
}

struct Folder {
    Folder() {
        std::random_device random;
        path = (fs::temp_directory_path() / ("orvel-hotupdate-bench-" + std::to_string(random()))).string();
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

Folder& folder() {
    static Folder instance;
    return instance;
}

void BM_Reference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(assetKey(i));
    for (auto _ : state) {
        std::unordered_map<std::string, double> bytes;
        double sum = 0;
        for (const std::string& key : keys) bytes.emplace(key, 0.0);
        for (int report = 1; report <= 3; ++report) {
            for (const std::string& key : keys) {
                double& b = bytes[key];
                sum += report - b;
                b = report;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Parse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = manifestText(n, "1.0.1", true);
    for (auto _ : state) {
        auto* manifest = new Manifest(text, "R/");
        if (!manifest->isLoaded()) bench::fail(state, "manifest did not load");
        manifest->release();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Diff(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto* older = new Manifest(manifestText(n, "1.0.0", true), "R/");
    auto* newer = new Manifest(manifestText(n, "1.0.1", true, 3), "R/");
    for (auto _ : state) benchmark::DoNotOptimize(older->genDiff(newer).size());
    older->release();
    newer->release();
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_RecordStates(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = manifestText(n, "1.0.1", true);
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(assetKey(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto* record = new Manifest(text, "R/");
        state.ResumeTiming();
        for (Manifest::DownloadState s :
             {Manifest::DownloadState::Pending, Manifest::DownloadState::Downloading, Manifest::DownloadState::Done}) {
            for (const std::string& key : keys) record->setAssetDownloadState(key, s);
        }
        state.PauseTiming();
        record->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The manager with its downloader reactions reachable: the run is fed as if the files
// arrived, and nothing is transferred (the manager is detached from its downloader).
class FedManager : public AssetsManagerEx {
public:
    using AssetsManagerEx::AssetsManagerEx;
    void progress(const std::string& key, double total, double received) { onProgress(total, received, "", key); }
    void arrived(const std::string& key, const std::string& path) { onSuccess("", path, key); }
};

void BM_RunBookkeeping(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string shipped = folder().path + "/shipped.manifest";
    std::ofstream(shipped) << manifestText(0, "1.0.0", false);
    // Empty md5 texts: files are taken as they come, so no file is read here.
    const std::string remoteText = manifestText(n, "1.0.1", false);
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(assetKey(i));
    const std::string storage = folder().path + "/store";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(storage);
        fs::remove_all(storage + "_temp");
        auto* manager = new FedManager(shipped, storage);
        manager->detach();
        manager->setMaxConcurrentTask(n + 1);
        auto* remote = new Manifest(remoteText, storage + "_temp/");
        state.ResumeTiming();

        manager->loadRemoteManifest(remote);
        manager->update();
        const std::string temp = storage + "_temp/";
        for (const std::string& key : keys) manager->progress(key, kAssetSize, kAssetSize / 2);
        for (const std::string& key : keys) manager->progress(key, kAssetSize, kAssetSize);
        for (const std::string& key : keys) manager->arrived(key, temp + key);

        state.PauseTiming();
        if (manager->getState() != AssetsManagerEx::State::Current) bench::fail(state, "the run did not finish");
        remote->release();
        manager->release();
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

struct Bench {
    const char* name;
    void (*fn)(benchmark::State&);
};
const Bench kBenches[] = {{"Reference", BM_Reference},
                          {"Parse", BM_Parse},
                          {"Diff", BM_Diff},
                          {"RecordStates", BM_RecordStates},
                          {"RunBookkeeping", BM_RunBookkeeping}};
constexpr int kRunIterations = 5;

std::string name(const char* bench, int n) { return std::string(bench) + "_" + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
    for (const Bench& b : kBenches) {
        for (int n : {kSmall, kLarge}) {
            auto* registered = benchmark::RegisterBenchmark(name(b.name, n).c_str(), b.fn)->Arg(n);
            if (b.fn == BM_RunBookkeeping) {
                // Its wall time holds the record's synced saves; CPU time shows the bookkeeping.
                registered->Unit(benchmark::kMillisecond)->Iterations(kRunIterations);
            } else {
                registered->Unit(benchmark::kMicrosecond);
            }
        }
    }
    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto perAsset = [&](const char* bench, int n, bool cpu) {
        const std::string key = name(bench, n);
        const double t = cpu ? reporter.cpuTime(key) : reporter.time(key);
        if (t < 0) return -1.0;
        const double toNanoseconds = bench == std::string("RunBookkeeping") ? 1e6 : 1e3;  // ms or us
        return t * toNanoseconds / n;
    };
    // A step whose work grew with the asset count would multiply its ratio to the
    // reference (a hash map, itself slowed by caches at 10k) by ten from 1k to 10k.
    const double referenceSmall = perAsset("Reference", kSmall, true);
    const double referenceLarge = perAsset("Reference", kLarge, true);
    std::printf("\nCPU time per asset (ns)   at %5d   at %5d   against the reference at %d and at %d\n", kSmall, kLarge,
                kSmall, kLarge);
    for (const Bench& b : kBenches) {
        const double small = perAsset(b.name, kSmall, true);
        const double large = perAsset(b.name, kLarge, true);
        if (small <= 0 || large <= 0 || referenceSmall <= 0 || referenceLarge <= 0) continue;
        std::printf("%-22s %9.0f  %9.0f   %8.1f   %8.1f\n", b.name, small, large, small / referenceSmall,
                    large / referenceLarge);
    }
    // The run has a fixed part (a dozen synced saves of the record, the final move):
    // what each further asset costs is the difference of the two runs over the assets added.
    const double runSmall = perAsset("RunBookkeeping", kSmall, true) * kSmall;
    const double runLarge = perAsset("RunBookkeeping", kLarge, true) * kLarge;
    if (runSmall > 0 && runLarge > 0) {
        std::printf("RunBookkeeping per further asset: %.0f ns (CPU), against %.0f ns a run at %d assets\n",
                    (runLarge - runSmall) / (kLarge - kSmall), runSmall / kSmall, kSmall);
    }
    std::printf("RunBookkeeping wall time per asset: %.0f ns at %d, %.0f ns at %d (a dozen synced saves a run)\n",
                perAsset("RunBookkeeping", kSmall, false), kSmall, perAsset("RunBookkeeping", kLarge, false), kLarge);
    benchmark::Shutdown();
    return bench::finish();
}
