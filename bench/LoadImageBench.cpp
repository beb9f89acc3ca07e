// jsb.loadImage of 1024 x 768 PNG files (RGBA as stored, RGB widened to RGBA) beside the
// bare orvel::Image decode of the same files on one thread, measured in one run: the
// wall time per image (three decode workers) and the main thread's busy time per image
// (the call plus the hand-back, which only copies the pixels into script), each against
// the decode alone. Targets: wall under 1.0 times the decode, main thread under 0.25.
#include "BenchPng.h"
#include "base/Scheduler.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/Image.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kImagesPerBatch = 12;

// Smooth gradients with a little noise, so the files compress like game art.
std::vector<unsigned char> makePng(int channels) {
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * channels);
    std::mt19937 random(4242);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t pixel = i / channels;
        pixels[i] = static_cast<unsigned char>((pixel % kWidth) * (i % channels + 1) / 5 + random() % 5);
    }
    return bench::encodePng(pixels, kWidth, kHeight, channels);
}

struct Fixture {
    Fixture() {
        folder = fs::temp_directory_path() / ("orvel-loadimage-bench-" + std::to_string(getpid()));
        fs::create_directories(folder);
        for (int channels : {3, 4}) {
            std::vector<unsigned char> png = makePng(channels);
            FILE* f = fopen((folder / name(channels)).c_str(), "wb");
            fwrite(png.data(), 1, png.size(), f);
            fclose(f);
        }
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
        orvel::FileUtils::getInstance()->setSearchPaths({folder.string() + "/"});
        jsb_init_file_operation_delegate();
        engine = se::ScriptEngine::getInstance();
        engine->addRegisterCallback(jsb_register_global_variables);
        engine->start();
        eval("var done = 0, bytes = 0; function got(image) { done++; bytes += image ? image.data.length : 0; }");
    }
    ~Fixture() {
        engine->cleanup();
        orvel::testing::setSharedScheduler(nullptr);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static std::string name(int channels) { return channels == 4 ? "rgba.png" : "rgb.png"; }

    std::string eval(const std::string& code) {
        se::Value v;
        engine->evalString(code.c_str(), static_cast<int32_t>(code.size()), &v, "bench.js");
        return v.toStringForce();
    }

    fs::path folder;
    std::shared_ptr<orvel::Scheduler> scheduler;
    se::ScriptEngine* engine = nullptr;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Reference: the same files decoded one after another on this thread.
void BM_DecodeOnly(benchmark::State& state) {
    const std::string path = (fixture().folder / Fixture::name(int(state.range(0)))).string();
    for (auto _ : state) {
        for (int i = 0; i < kImagesPerBatch; ++i) {
            auto* image = new orvel::Image();
            benchmark::DoNotOptimize(image->initWithImageFile(path));
            image->release();
        }
    }
    state.SetItemsProcessed(state.iterations() * kImagesPerBatch);
}

// A batch of loads from script, updated as frames would be until every callback came.
void BM_LoadImageFromScript(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string batch = "done = 0; for (var i = 0; i < " + std::to_string(kImagesPerBatch) +
                              "; i++) jsb.loadImage('" + Fixture::name(int(state.range(0))) + "', got);";
    const std::string expected = std::to_string(kImagesPerBatch);
    double mainBusy = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        f.eval(batch);
        mainBusy += std::chrono::duration<double>(Clock::now() - t0).count();
        for (;;) {
            t0 = Clock::now();
            f.scheduler->update(0.0f);
            mainBusy += std::chrono::duration<double>(Clock::now() - t0).count();
            // The bench's own check, not part of loading.
            if (f.eval("done") == expected) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.PauseTiming();
        f.engine->garbageCollect();  // the batch's pixels go before the next batch
        state.ResumeTiming();
    }
    state.counters["main_ms_per_image"] = mainBusy * 1000 / double(state.iterations() * kImagesPerBatch);
    state.SetItemsProcessed(state.iterations() * kImagesPerBatch);
}

BENCHMARK(BM_DecodeOnly)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImageFromScript)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
