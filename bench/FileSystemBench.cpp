// File-system and inflation costs, each beside a reference measured in the same
// run: a cached resolution against a fresh one (the cache must make repeats a
// hash lookup), four threads resolving at once against one, and the growing
// inflater against zlib told the exact output size.
#include "base/ZipUtils.h"
#include "os/OS.h"
#include "platform/linux/FileUtilsLinux.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A game folder with six search paths; the file sits in the last one.
struct Game {
    Game() {
        root = (fs::temp_directory_path() / ("orvel-bench-" + std::to_string(::getpid()))).string() + "/";
        for (int i = 0; i < 6; ++i) fs::create_directories(root + "p" + std::to_string(i) + "/img");
        std::ofstream(root + "p5/img/hero.png") << "png";
        files.reset(new orvel::FileUtilsLinux());
        files->init();
        files->setDefaultResourceRootPath(root);
        files->setSearchPaths({"p0", "p1", "p2", "p3", "p4", "p5"});
        files->setSearchResolutionsOrder({"hd"});
    }
    ~Game() { fs::remove_all(root); }
    std::string root;
    std::unique_ptr<orvel::FileUtilsLinux> files;
};

Game& game() {
    static Game g;
    return g;
}

void BM_ResolveUncached(benchmark::State& state) {
    Game& g = game();
    for (auto _ : state) {
        g.files->purgeCachedEntries();
        benchmark::DoNotOptimize(g.files->fullPathForFilename("img/hero.png"));
    }
}
BENCHMARK(BM_ResolveUncached);

void BM_ResolveCached(benchmark::State& state) {
    Game& g = game();
    g.files->fullPathForFilename("img/hero.png");
    for (auto _ : state) benchmark::DoNotOptimize(g.files->fullPathForFilename("img/hero.png"));
}
BENCHMARK(BM_ResolveCached)->Threads(1)->Threads(4)->UseRealTime();

std::string sampleText(size_t size) {
    std::mt19937 rng(1);
    static const char* words[] = {"sprite ", "frame ", "atlas ", "node ", "12 ", "\n"};
    std::string s;
    while (s.size() < size) s += words[rng() % 6];
    s.resize(size);
    return s;
}

struct Compressed {
    Compressed() : plain(sampleText(8 << 20)) {
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        packed.resize(size);
        compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                  Z_DEFAULT_COMPRESSION);
        packed.resize(size);
    }
    std::string plain;
    std::vector<unsigned char> packed;
};

Compressed& compressed() {
    static Compressed c;
    return c;
}

// Reference: zlib's one-call uncompress into a buffer of the known size.
void BM_InflateKnownSize(benchmark::State& state) {
    Compressed& c = compressed();
    for (auto _ : state) {
        auto* out = static_cast<unsigned char*>(malloc(c.plain.size()));
        uLongf size = c.plain.size();
        uncompress(out, &size, c.packed.data(), static_cast<uLong>(c.packed.size()));
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_InflateKnownSize)->Unit(benchmark::kMillisecond);

// Ours: no size known, 256 KiB first and doubling, capped.
void BM_InflateMemory(benchmark::State& state) {
    Compressed& c = compressed();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        benchmark::DoNotOptimize(orvel::ZipUtils::inflateMemory(c.packed.data(), c.packed.size(), &out));
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_InflateMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
