// Loading a large enciphered script (".jsc": XXTEA outside, gzip inside) through the
// script file delegate, beside plain zlib inflate of the same gzip payload into a buffer
// of the exact size, measured in the same run. Throughput is in script (output) bytes.
// Target: the whole load takes no more than 1.5 times the inflate alone.
#include "BenchSupport.h"
#include "base/xxtea.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/manual/jsb_script_loading.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kScriptBytes = 16 << 20;
constexpr char kKey[] = "0a1b2c3d-4e5f-6a";

// Script-like text: functions, identifiers, numbers and strings, compressing about as
// much as a game's bundled code does.
std::string sampleScript(size_t size) {
    std::mt19937 rng(20240611);
    static const char* words[] = {"function", "return", "var",  "this", "node", "sprite", "frame", "position",
                                  "update",   "length", "push", "if",   "else", "for",    "new",   "cc"};
    std::string s;
    char buf[160];
    while (s.size() < size) {
        unsigned a = rng(), b = rng(), c = rng();
        snprintf(buf, sizeof(buf), "%s %s_%x(a%u, b) { %s this.%s[%u] = a * %u.%u + b.%s_%x + '%s%u'; }\n",
                 words[a % 16], words[b % 16], b & 0xfff, c % 7, words[c % 16], words[(a >> 8) % 16], a % 1000, b % 100,
                 c % 1000, words[(b >> 8) % 16], c & 0xff, words[(c >> 8) % 16], a % 50);
        s += buf;
    }
    s.resize(size);
    return s;
}

std::vector<unsigned char> gzipOf(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Game {
    Game() : script(sampleScript(kScriptBytes)), gz(gzipOf(script)) {
        uint32_t length = 0;
        unsigned char* jsc = xxtea_encrypt(gz.data(), static_cast<uint32_t>(gz.size()),
                                           reinterpret_cast<const unsigned char*>(kKey), 16, &length);
        root = (fs::temp_directory_path() / ("orvel-script-bench-" + std::to_string(::getpid()))).string() + "/";
        fs::create_directories(root);
        std::ofstream(root + "big.jsc", std::ios::binary).write(reinterpret_cast<const char*>(jsc), length);
        free(jsc);
        orvel::FileUtils::getInstance()->setSearchPaths({root});
        jsb_set_xxtea_key(kKey);
        jsb_init_file_operation_delegate();
        delegate = se::ScriptEngine::getInstance()->getFileOperationDelegate();
    }
    ~Game() { fs::remove_all(root); }

    std::string script;
    std::vector<unsigned char> gz;
    std::string root;
    se::ScriptEngine::FileOperationDelegate delegate;
};

Game& game() {
    static Game g;
    return g;
}

// Reference: zlib told the exact output size, the fastest inflate there is.
bool inflateExact(const std::vector<unsigned char>& gz, std::string* out) {
    out->resize(kScriptBytes);
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    z.avail_out = static_cast<uInt>(out->size());
    int ret = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return ret == Z_STREAM_END && z.total_out == kScriptBytes;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_ZlibInflateOnly(benchmark::State& state) {
    Game& g = game();
    std::string out;
    for (auto _ : state) {
        if (!inflateExact(g.gz, &out)) bench::fail(state, "inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kScriptBytes));
}
BENCHMARK(BM_ZlibInflateOnly)->Unit(benchmark::kMillisecond);

// The engine's whole read of big.js: file, decipher, inflate, script text.
void BM_LoadJsc(benchmark::State& state) {
    Game& g = game();
    for (auto _ : state) {
        std::string text = g.delegate.onGetStringFromFile("big.js");
        if (text.size() != kScriptBytes) bench::fail(state, "load failed");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kScriptBytes));
}
BENCHMARK(BM_LoadJsc)->Unit(benchmark::kMillisecond);

// Both in turn on every iteration, so they see the same machine: the ratio is the target.
void BM_LoadJscVersusInflate(benchmark::State& state) {
    Game& g = game();
    double load = 0.0, inflate = 0.0;
    std::string out;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::string text = g.delegate.onGetStringFromFile("big.js");
        auto t1 = std::chrono::steady_clock::now();
        bool ok = inflateExact(g.gz, &out);
        auto t2 = std::chrono::steady_clock::now();
        if (text != g.script || !ok) bench::fail(state, "load and inflate disagree");
        load += seconds(t0, t1);
        inflate += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t2));
    }
    double mb = static_cast<double>(kScriptBytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["jsc_MBps"] = mb / load;
    state.counters["inflate_MBps"] = mb / inflate;
    state.counters["load_vs_inflate"] = load / inflate;
    state.counters["ratio_target"] = 1.5;
    state.counters["compression"] = static_cast<double>(kScriptBytes) / static_cast<double>(g.gz.size());
}
BENCHMARK(BM_LoadJscVersusInflate)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

ORVEL_BENCHMARK_MAIN()
