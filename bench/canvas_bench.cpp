// Canvas text: fillText of a 20-character label into a 512 x 128 canvas, beside
// the floor of copying that canvas's bytes once (what any upload of the buffer
// costs at least). Each text benchmark reports the floor measured in the same
// run and its ratio to it.
#include "platform/CanvasRenderingContext2D.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 128;
constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;
const std::string kLabel = "Score: 12345 Lv. 99!";  // 20 characters

// Microseconds for one copy of the canvas's bytes, best of several batches.
double copyFloorMicroseconds() {
    std::vector<unsigned char> from(kBytes, 1), to(kBytes);
    double best = 1e30;
    for (int batch = 0; batch < 20; ++batch) {
        constexpr int kCopies = 200;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCopies; ++i) {
            from[size_t(i) % kBytes] = static_cast<unsigned char>(i);
            std::memcpy(to.data(), from.data(), kBytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / kCopies);
    }
    return best;
}

void reportRatio(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    const double floor = copyFloorMicroseconds();
    const double perCall = std::chrono::duration<double, std::micro>(spent).count() / double(state.iterations());
    state.counters["us_per_call"] = perCall;
    state.counters["copy_floor_us"] = floor;
    state.counters["ratio_to_copy"] = perCall / floor;
}

void BM_CopyCanvasBytes(benchmark::State& state) {
    std::vector<unsigned char> from(kBytes, 1), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The steady state of a label: same font, glyphs cached, buffer already made.
void BM_FillTextLabel(benchmark::State& state) {
    orvel::CanvasRenderingContext2D canvas(kWidth, kHeight);
    canvas.set_font(state.range(0) ? "bold 32px Arial" : "24px Arial");
    canvas.set_fillStyle("#ffffff");
    canvas.set_textAlign("center");
    canvas.set_textBaseline("middle");
    canvas.fillText(kLabel, kWidth / 2.0f, kHeight / 2.0f);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) canvas.fillText(kLabel, kWidth / 2.0f, kHeight / 2.0f);
    reportRatio(state, std::chrono::steady_clock::now() - start);
}

// What a label update costs end to end: clear to a fresh buffer, then draw.
void BM_ClearAndFillTextLabel(benchmark::State& state) {
    orvel::CanvasRenderingContext2D canvas(kWidth, kHeight);
    canvas.set_font("24px Arial");
    canvas.set_fillStyle("#ffffff");
    canvas.set_textBaseline("middle");
    canvas.fillText(kLabel, 4, kHeight / 2.0f);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        canvas.clearRect(0, 0, kWidth, kHeight);
        canvas.fillText(kLabel, 4, kHeight / 2.0f);
    }
    reportRatio(state, std::chrono::steady_clock::now() - start);
}

}  // namespace

BENCHMARK(BM_CopyCanvasBytes);
BENCHMARK(BM_FillTextLabel)->Arg(0)->Arg(1)->ArgName("bold32");
BENCHMARK(BM_ClearAndFillTextLabel);
BENCHMARK_MAIN();
