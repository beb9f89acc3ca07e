// WebSocket transfer costs of the runtime's client against a Node `ws` client talking to
// the same Node `ws` echo server in the same run: round trips of 100-byte messages, and
// round trips of 1 MiB messages (bytes counted both ways). The bench thread plays the
// main thread and runs the scheduler's queue without pause, so the figures show the
// client and its service thread, not the frame loop's once-per-frame delivery.
#include "base/Scheduler.h"
#include "network/WebSocket.h"
#include "platform/Application.h"

#include "BenchSupport.h"
#include "peers/ws/WsPeerProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvel::network::WebSocket;
using orvel_test::WsPeerProcess;

constexpr size_t kSmallMessage = 100;
constexpr int kSmallRoundTrips = 2000;
constexpr size_t kLargeMessage = 1024 * 1024;
constexpr int kLargeRoundTrips = 32;
constexpr int kConnects = 20;
constexpr double kTimeoutSeconds = 60.0;

// The two Node processes and the scheduler shared by every benchmark here. When `ready` is false
// the benchmarks skip themselves instead of waiting on a peer that is not there.
struct Bench {
    WsPeerProcess server;
    WsPeerProcess nodeClient;
    std::shared_ptr<orvel::Scheduler> scheduler = std::make_shared<orvel::Scheduler>();
    bool ready = false;

    Bench() {
        // The scheduler is installed before any socket exists, and it is the same one pumpUntil
        // updates.
        orvel::testing::setSharedScheduler(scheduler);
        // The order matters: the client's command line needs the server's url, so the server
        // starts first, and && leaves the client unstarted when the server fails.
        ready = server.start({"node", WsPeerProcess::peerDir() + "/server.js"}) &&
                nodeClient.start({"node", WsPeerProcess::peerDir() + "/client.js", server.url()}, false);
    }
    // Takes things down in reverse: the client stops while its server still runs, and the shared
    // scheduler is cleared last.
    ~Bench() {
        nodeClient.stop();
        server.stop();
        orvel::testing::setSharedScheduler(nullptr);
    }
};

// Built at the first call, so a run whose filter selects none of these benchmarks starts no Node
// process, and destroyed when the program exits. Sharing its name with the namespace is harmless:
// before :: only namespaces and types are looked up, so bench::skip still means the namespace.
Bench& bench() {
    static Bench b;
    return b;
}

// Counts echoes; the payload is checked by size only (the tests check bytes).
class Echoes : public WebSocket::Delegate {
public:
    void onOpen(WebSocket*) override { opened = true; }
    void onMessage(WebSocket*, const WebSocket::MessageData& data) override {
        ++received;
        lastSize = static_cast<size_t>(data.len);
    }
    void onClose(WebSocket*) override { closed = true; }
    void onError(WebSocket*, const WebSocket::ErrorCode&) override { failed = true; }
    // These flags are set and never cleared, so one object serves one connection; reusing it would
    // make a second wait for the open event end at once.
    bool opened = false, closed = false, failed = false;
    int received = 0;
    size_t lastSize = 0;
};

// Runs the scheduler on the calling thread until `done` holds, without sleeping between updates.
// The condition is tested before the first update, so one that already holds returns true at once;
// false means kTimeoutSeconds went by.
bool pumpUntil(orvel::Scheduler& scheduler, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeoutSeconds);
    while (!done()) {
        scheduler.update(0.0f);
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// Opens one socket outside the timed loop, then sends `count` messages per iteration, each only
// after the echo of the one before, so the figure is latency with a single message in flight.
void runtimeRoundTrips(benchmark::State& state, size_t size, int count) {
    Bench& b = bench();
    if (!b.ready) return bench::skip(state, "the Node peers did not start");
    Echoes echoes;
    auto* ws = new WebSocket();
    ws->init(echoes, b.server.url());
    // The wait also ends on an error, to avoid sitting out the whole timeout; the second test then
    // tells an opened socket from a failed one.
    if (!pumpUntil(*b.scheduler, [&] { return echoes.opened || echoes.failed; }) || !echoes.opened) {
        ws->release();
        return bench::skip(state, "no connection");
    }
    std::vector<unsigned char> payload(size, 0x61);
    bool lost = false;
    for (auto _ : state) {
        // After a lost echo the loop runs out without waiting again.
        for (int i = 0; i < count && !lost; ++i) {
            // Taken before the send, so only an echo that arrives afterwards can end the wait.
            int before = echoes.received;
            ws->send(payload.data(), static_cast<unsigned>(payload.size()));
            // A timeout, a closed connection and an echo of the wrong size all count as lost. A
            // close ends the wait early, since no echo can follow it.
            if (!pumpUntil(*b.scheduler, [&] { return echoes.received > before || echoes.closed; }) || echoes.closed ||
                echoes.lastSize != size) {
                bench::fail(state, "echo lost");
                lost = true;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Doubled because each message travels out and back: 32 messages of 1 MiB make 64 MiB an
    // iteration.
    state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(size) * 2);
    // `echoes` is a local that the socket reports to, so the close event is waited for before the
    // socket is released and the function returns. If the connection has already closed, the wait
    // ends immediately.
    ws->close();
    pumpUntil(*b.scheduler, [&] { return echoes.closed; });
    ws->release();
}

// Each iteration sends the command to the Node client and takes the seconds it reports
// as the iteration's time. After a client that did not answer the loop runs out
// without asking again.
void timeNodeCommand(benchmark::State& state, Bench& b, const std::string& command) {
    bool answered = true;
    for (auto _ : state) {
        if (!answered) continue;
        // Counted before the command is written: an answer arriving between the write and a later
        // count would be taken for an old line.
        size_t before = b.nodeClient.lines().size();
        b.nodeClient.writeLine(command);
        std::string line;
        if (!b.nodeClient.waitForLine([](const std::string& l) { return l.find("seconds") != std::string::npos; },
                                      &line, std::chrono::seconds(static_cast<int>(kTimeoutSeconds)), before)) {
            bench::fail(state, "the Node client did not answer");
            answered = false;
            continue;
        }
        // Parses the number after the line's first colon, so {"seconds":1.5} gives 1.5; atof stops
        // at the brace. The seconds must therefore be the first field. This time counts only for
        // benchmarks registered with UseManualTime.
        state.SetIterationTime(std::atof(line.c_str() + line.find(':') + 1));
    }
}

// Sends for example "run 2000 100", the same count and size as the runtime's benchmark, so that
// the two times can be divided.
void nodeRoundTrips(benchmark::State& state, size_t size, int count) {
    Bench& b = bench();
    if (!b.ready) return bench::skip(state, "the Node peers did not start");
    timeNodeCommand(state, b, "run " + std::to_string(count) + " " + std::to_string(size));
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(size) * 2);
}

// Connections opened one after another on the echo server, each closed (and its socket
// released) before the next: the time from the socket's creation to its open event,
// summed. Alone, each socket is the only one (as a game that reconnects); beside an open
// one, the service thread keeps serving between them.
void runtimeConnects(benchmark::State& state, bool besideAnOpenSocket) {
    Bench& b = bench();
    if (!b.ready) return bench::skip(state, "the Node peers did not start");
    // Declared outside the branch because the open socket reports to it until the close at the end
    // of the function.
    Echoes kept;
    WebSocket* other = nullptr;
    if (besideAnOpenSocket) {
        other = new WebSocket();
        other->init(kept, b.server.url());
        if (!pumpUntil(*b.scheduler, [&] { return kept.opened || kept.failed; }) || !kept.opened) {
            other->release();
            return bench::skip(state, "no connection");
        }
    }
    bool lost = false;
    for (auto _ : state) {
        double seconds = 0;
        for (int i = 0; i < kConnects && !lost; ++i) {
            // A new object for each connection, as the flags of the previous one stay set.
            Echoes echoes;
            // The clock covers creation, init and the wait for the open event. Closing and
            // releasing come after it is read, so they add nothing to the sum.
            auto start = std::chrono::steady_clock::now();
            auto* ws = new WebSocket();
            ws->init(echoes, b.server.url());
            if (!pumpUntil(*b.scheduler, [&] { return echoes.opened || echoes.closed; }) || !echoes.opened) {
                bench::fail(state, "a connection did not open");
                // The socket that failed is still closed and released below; the remaining
                // iterations then open nothing and report zero seconds.
                lost = true;
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ws->close();
            pumpUntil(*b.scheduler, [&] { return echoes.closed; });
            ws->release();
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kConnects);
    if (other) {
        other->close();
        pumpUntil(*b.scheduler, [&] { return kept.closed; });
        other->release();
    }
}

void nodeConnects(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready) return bench::skip(state, "the Node peers did not start");
    timeNodeCommand(state, b, "connect " + std::to_string(kConnects));
    state.SetItemsProcessed(state.iterations() * kConnects);
}

void BM_Runtime_Echo100B(benchmark::State& state) { runtimeRoundTrips(state, kSmallMessage, kSmallRoundTrips); }
void BM_NodeWs_Echo100B(benchmark::State& state) { nodeRoundTrips(state, kSmallMessage, kSmallRoundTrips); }
void BM_Runtime_Echo1MiB(benchmark::State& state) { runtimeRoundTrips(state, kLargeMessage, kLargeRoundTrips); }
void BM_NodeWs_Echo1MiB(benchmark::State& state) { nodeRoundTrips(state, kLargeMessage, kLargeRoundTrips); }

// The runtime's echoes are timed by the wall clock, as part of the work happens on the service
// thread and in the server process. The Node ones use manual time, the seconds their client
// reports.
BENCHMARK(BM_Runtime_Echo100B)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeWs_Echo100B)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Runtime_Echo1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeWs_Echo1MiB)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Runtime_ConnectAlone(benchmark::State& state) { runtimeConnects(state, false); }
void BM_Runtime_ConnectBesideAnOpenSocket(benchmark::State& state) { runtimeConnects(state, true); }
void BM_NodeWs_Connect(benchmark::State& state) { nodeConnects(state); }

BENCHMARK(BM_Runtime_ConnectAlone)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Runtime_ConnectBesideAnOpenSocket)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_NodeWs_Connect)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double small = reporter.ratio("BM_Runtime_Echo100B", "BM_NodeWs_Echo100B");
    double large = reporter.ratio("BM_Runtime_Echo1MiB", "BM_NodeWs_Echo1MiB");
    // The reporter's time is in milliseconds, the unit set at registration: 2000 round trips in
    // 100 ms give 20000 a second. A benchmark without a time, such as one filtered out, gives -1.
    auto perSecond = [&](const char* name, int count) {
        double ms = reporter.time(name);
        return ms > 0 ? count / (ms / 1000.0) : -1;
    };
    // An iteration moves 2 * 32 * 1 MiB, so 640 ms gives 64 / 0.64 = 100.
    auto megabytes = [&](const char* name) {
        double ms = reporter.time(name);
        return ms > 0 ? 2.0 * kLargeRoundTrips * kLargeMessage / (1024.0 * 1024.0) / (ms / 1000.0) : -1;
    };
    std::printf("\n100-byte echo: runtime %.0f round trips/s, Node ws %.0f round trips/s (time ratio %.2f)\n",
                perSecond("BM_Runtime_Echo100B", kSmallRoundTrips), perSecond("BM_NodeWs_Echo100B", kSmallRoundTrips),
                small);
    std::printf("1 MiB echo: runtime %.0f MB/s, Node ws %.0f MB/s (time ratio %.2f)\n",
                megabytes("BM_Runtime_Echo1MiB"), megabytes("BM_NodeWs_Echo1MiB"), large);
    // An iteration's time is the sum over kConnects connections, so 40 ms means 2 ms each.
    auto perConnect = [&](const char* name) {
        double ms = reporter.time(name);
        return ms > 0 ? ms / kConnects : -1;
    };
    std::printf(
        "connect to open: runtime alone %.2f ms, beside an open socket %.2f ms, Node ws %.2f ms "
        "(time ratios %.2f and %.2f)\n",
        perConnect("BM_Runtime_ConnectAlone"), perConnect("BM_Runtime_ConnectBesideAnOpenSocket"),
        perConnect("BM_NodeWs_Connect"), reporter.ratio("BM_Runtime_ConnectAlone", "BM_NodeWs_Connect"),
        reporter.ratio("BM_Runtime_ConnectBesideAnOpenSocket", "BM_NodeWs_Connect"));
    benchmark::Shutdown();
    return bench::finish();
}
