// XMLHttpRequest.setRequestHeader of many headers: 1,000 and 20,000 names, each set
// once and then again in another case (joined to the first), on a request opened and
// never sent. The reference, measured in the same run, is the least the bookkeeping
// needs: the same calls into a vector of headers in the order first set with a hash map
// from the lower-cased name to its place. The time per header should stay flat from 1k
// to 20k, and within a small factor of the reference (the native side also checks each
// name and value).
#include "BenchSupport.h"

#include "network/XMLHttpRequest.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kRepetitions = 5;
constexpr int kSmall = 1000;
constexpr int kLarge = 20000;
// Nothing is sent: the address is never reached.
constexpr const char* kUrl = "http://127.0.0.1:9/";

struct Header {
    std::string name;
    std::string again;  // the same name in upper case
    std::string value;
};

std::vector<Header> headers(int n) {
    std::vector<Header> list;
    list.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Header h;
        h.name = "X-Game-Header-" + std::to_string(i);
        h.again = h.name;
        for (char& c : h.again) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        h.value = "value " + std::to_string(i);
        list.push_back(std::move(h));
    }
    return list;
}

std::string lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void BM_Reference(benchmark::State& state) {
    const std::vector<Header> list = headers(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::string>> kept;
        std::unordered_map<std::string, size_t> places;
        auto set = [&](const std::string& name, const std::string& value) {
            auto found = places.emplace(lower(name), kept.size());
            if (found.second) {
                kept.emplace_back(name, value);
            } else {
                kept[found.first->second].second += "," + value;
            }
        };
        for (const Header& h : list) set(h.name, h.value);
        for (const Header& h : list) set(h.again, h.value);
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()) * 2);
}

void BM_SetRequestHeader(benchmark::State& state) {
    const std::vector<Header> list = headers(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto* xhr = new XMLHttpRequest();
        xhr->open("POST", kUrl);
        bool stored = true;
        for (const Header& h : list) stored = xhr->setRequestHeader(h.name, h.value) && stored;
        for (const Header& h : list) stored = xhr->setRequestHeader(h.again, h.value) && stored;
        if (!stored) bench::fail(state, "a header was refused");
        xhr->release();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()) * 2);
}

std::string name(const char* bench, int n) { return std::string(bench) + "_" + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, void (*)(benchmark::State&)> benches[] = {{"Reference", BM_Reference},
                                                                           {"SetRequestHeader", BM_SetRequestHeader}};
    for (const auto& b : benches) {
        for (int n : {kSmall, kLarge}) {
            benchmark::RegisterBenchmark(name(b.first, n).c_str(), b.second)->Arg(n)->Unit(benchmark::kMicrosecond);
        }
    }
    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Two calls per name: set, then set again in another case.
    auto perCall = [&](const char* bench, int n) {
        const double t = reporter.nanoseconds(name(bench, n));
        return t < 0 ? -1.0 : t / (2.0 * n);
    };
    std::printf("\nns per setRequestHeader call      at %5d   at %5d   growth 1k to 20k\n", kSmall, kLarge);
    for (const auto& b : benches) {
        const double small = perCall(b.first, kSmall);
        const double large = perCall(b.first, kLarge);
        if (small <= 0 || large <= 0) continue;
        std::printf("%-32s %8.0f   %8.0f   %6.2fx\n", b.first, small, large, large / small);
    }
    for (int n : {kSmall, kLarge}) {
        const double ratio = reporter.ratio(name("SetRequestHeader", n), name("Reference", n));
        if (ratio > 0) std::printf("SetRequestHeader against the reference at %5d: %.2fx\n", n, ratio);
    }
    benchmark::Shutdown();
    return bench::finish();
}
