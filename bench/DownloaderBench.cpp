// Downloader transfer costs against plain libcurl making the same request (one GET) in
// the same run, from the test server on loopback: a large body into memory, the same
// into a file (written and synced), a batch of small bodies, and small bodies from a
// far host (every answer 50 ms late: the round trips a task costs). The scheduler is
// pumped every millisecond with a full poll interval, so the figures show the engine,
// not the 0.1 s polling cadence. The server is Python: it bounds both sides alike.
#include "BenchSupport.h"
#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "platform/Application.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace net = orvel::network;

constexpr size_t kLargeBytes = 32 * 1024 * 1024;
constexpr int kSmallTasks = 60;
constexpr int kLateTasks = 5;
constexpr char kLatePath[] = "/late/small.bin?ms=50";

struct Server {
    Server() {
        std::random_device random;
        root = fs::temp_directory_path() / ("orvel-download-bench-" + std::to_string(random()));
        fs::create_directories(root / "served");
        std::vector<char> bytes(kLargeBytes);
        std::mt19937 generator(7);
        for (char& b : bytes) b = static_cast<char>(generator());
        std::ofstream(root / "served" / "large.bin", std::ios::binary).write(bytes.data(), bytes.size());
        std::ofstream(root / "served" / "small.bin", std::ios::binary).write(bytes.data(), 3000);
        const fs::path script = fs::path(ORVEL_TEST_TOOLS_DIR) / "download_server.py";
        const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + (root / "served").string() + "'";
        pipe = popen(command.c_str(), "r");
        char line[32] = {};
        if (pipe && std::fgets(line, sizeof(line), pipe)) port = std::atoi(line);
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
    }
    ~Server() {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url("/__shutdown").c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, ignore);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (pipe) pclose(pipe);
        orvel::testing::setSharedScheduler(nullptr);
        fs::remove_all(root);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    static size_t append(char* data, size_t size, size_t count, void* out) {
        // The same growth as a data task: room for 16 KiB, doubled when full.
        auto* body = static_cast<std::vector<unsigned char>*>(out);
        const size_t total = size * count;
        if (body->size() + total > body->capacity())
            body->reserve(std::max(body->capacity() * 2, body->size() + total));
        body->insert(body->end(), data, data + total);
        return total;
    }
    static size_t toFile(char* data, size_t size, size_t count, void* out) {
        return std::fwrite(data, size, count, static_cast<FILE*>(out));
    }
    static size_t ignore(char*, size_t size, size_t count, void*) { return size * count; }

    // The reference: the GET alone, on one easy handle, as the downloader asks for a body.
    static bool get(CURL* easy, const std::string& url, curl_write_callback writer, void* out) {
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        return curl_easy_perform(easy) == CURLE_OK;
    }

    // Pumps the scheduler until `done` reports the expected number of finished tasks.
    void pumpUntil(const int& done, int expected) {
        while (done < expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            scheduler->update(0.1f);
        }
    }

    fs::path root;
    FILE* pipe = nullptr;
    int port = 0;
    std::shared_ptr<orvel::Scheduler> scheduler;
};

Server& server() {
    static Server instance;
    return instance;
}

void BM_LargeIntoMemory_Curl(benchmark::State& state) {
    Server& s = server();
    CURL* easy = curl_easy_init();
    for (auto _ : state) {
        std::vector<unsigned char> body;
        body.reserve(16384);
        if (!Server::get(easy, s.url("/files/large.bin"), Server::append, &body) || body.size() != kLargeBytes) {
            bench::fail(state, "get");
        }
    }
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_LargeIntoMemory_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Data tasks fetched one at a time: each body's size (0 when the task failed).
class OneAtATime {
public:
    explicit OneAtATime(const net::DownloaderHints& hints = net::DownloaderHints()) : _downloader(hints) {
        _downloader.onDataTaskSuccess = [this](const net::DownloadTask&, std::vector<unsigned char>& data) {
            _size = data.size();
            ++_done;
        };
        _downloader.onTaskError = [this](const net::DownloadTask&, int, int, const std::string&) { ++_done; };
    }

    size_t fetch(Server& s, const std::string& url) {
        _done = 0;
        _size = 0;
        _downloader.createDownloadDataTask(url);
        s.pumpUntil(_done, 1);
        return _size;
    }

private:
    net::Downloader _downloader;
    int _done = 0;
    size_t _size = 0;
};

void BM_LargeIntoMemory_Downloader(benchmark::State& state) {
    Server& s = server();
    OneAtATime downloads;
    for (auto _ : state) {
        if (downloads.fetch(s, s.url("/files/large.bin")) != kLargeBytes) bench::fail(state, "download");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_LargeIntoMemory_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeIntoFile_Curl(benchmark::State& state) {
    Server& s = server();
    const fs::path target = s.root / "curl-large.bin";
    CURL* easy = curl_easy_init();
    for (auto _ : state) {
        FILE* file = std::fopen(target.c_str(), "wb");
        bool ok = Server::get(easy, s.url("/files/large.bin"), Server::toFile, file);
        // Written through to the disk, as a finished download is before its rename.
        ok = std::fflush(file) == 0 && fdatasync(fileno(file)) == 0 && ok;
        std::fclose(file);
        if (!ok) bench::fail(state, "get");
    }
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_LargeIntoFile_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeIntoFile_Downloader(benchmark::State& state) {
    Server& s = server();
    const fs::path target = s.root / "downloader-large.bin";
    net::Downloader downloader;
    int done = 0;
    bool ok = false;
    downloader.onFileTaskSuccess = [&](const net::DownloadTask&) {
        ok = true;
        ++done;
    };
    downloader.onTaskError = [&](const net::DownloadTask&, int, int, const std::string&) { ++done; };
    for (auto _ : state) {
        done = 0;
        ok = false;
        downloader.createDownloadFileTask(s.url("/files/large.bin"), target.string());
        s.pumpUntil(done, 1);
        if (!ok) bench::fail(state, "download");
        state.PauseTiming();
        fs::remove(target);  // the next round starts from nothing, not a complete partial file
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_LargeIntoFile_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallBatch_Curl(benchmark::State& state) {
    Server& s = server();
    CURL* easy = curl_easy_init();  // one handle, one after the other: its connection is reused
    for (auto _ : state) {
        for (int i = 0; i < kSmallTasks; ++i) {
            std::vector<unsigned char> body;
            if (!Server::get(easy, s.url("/files/small.bin"), Server::append, &body)) bench::fail(state, "get");
        }
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations() * kSmallTasks);
}
BENCHMARK(BM_SmallBatch_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 60 tasks with a parallel-task limit (1 makes the same sequence of requests as
// the reference).
void smallBatch(benchmark::State& state, uint32_t limit) {
    Server& s = server();
    net::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = limit;
    net::Downloader downloader(hints);
    int done = 0;
    downloader.onDataTaskSuccess = [&](const net::DownloadTask&, std::vector<unsigned char>&) { ++done; };
    downloader.onTaskError = [&](const net::DownloadTask&, int, int, const std::string&) { ++done; };
    for (auto _ : state) {
        done = 0;
        for (int i = 0; i < kSmallTasks; ++i) downloader.createDownloadDataTask(s.url("/files/small.bin"));
        s.pumpUntil(done, kSmallTasks);
    }
    state.SetItemsProcessed(state.iterations() * kSmallTasks);
}

void BM_SmallBatch_Downloader(benchmark::State& state) { smallBatch(state, 1); }
BENCHMARK(BM_SmallBatch_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallBatchSixAtOnce_Downloader(benchmark::State& state) { smallBatch(state, 6); }
BENCHMARK(BM_SmallBatchSixAtOnce_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime();

// A far host: each task one after the other, so the time is its round trips.
void BM_LateHost_Curl(benchmark::State& state) {
    Server& s = server();
    CURL* easy = curl_easy_init();
    for (auto _ : state) {
        for (int i = 0; i < kLateTasks; ++i) {
            std::vector<unsigned char> body;
            if (!Server::get(easy, s.url(kLatePath), Server::append, &body) || body.size() != 3000) {
                bench::fail(state, "get");
            }
        }
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations() * kLateTasks);
}
BENCHMARK(BM_LateHost_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LateHost_Downloader(benchmark::State& state) {
    Server& s = server();
    net::DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 1;
    OneAtATime downloads(hints);
    for (auto _ : state) {
        for (int i = 0; i < kLateTasks; ++i) {
            if (downloads.fetch(s, s.url(kLatePath)) != 3000) bench::fail(state, "download");
        }
    }
    state.SetItemsProcessed(state.iterations() * kLateTasks);
}
BENCHMARK(BM_LateHost_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::initialize(argc, argv, 3);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime ratios, downloader over libcurl alone:\n");
    const char* pairs[][2] = {
        {"BM_LargeIntoMemory_Downloader", "BM_LargeIntoMemory_Curl"},
        {"BM_LargeIntoFile_Downloader", "BM_LargeIntoFile_Curl"},
        {"BM_SmallBatch_Downloader", "BM_SmallBatch_Curl"},
        {"BM_SmallBatchSixAtOnce_Downloader", "BM_SmallBatch_Curl"},
        {"BM_LateHost_Downloader", "BM_LateHost_Curl"},
    };
    for (const auto& pair : pairs) std::printf("  %-34s %.2f\n", pair[0], reporter.ratio(pair[0], pair[1]));
    benchmark::Shutdown();
    return bench::finish();
}
