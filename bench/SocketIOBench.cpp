// Socket.IO costs of the runtime's client beside references measured in the same run:
// "echo" event round trips of 100 characters against the test servers of both
// generations (socket.io 0.9.19 and 1.7.4), beside a Node socket.io-client of the same
// generation talking to the same server; and the reading of a received event frame
// beside a rapidjson parse of the same frame's JSON. The bench thread plays the main
// thread and runs the scheduler's queue without pause.
#include "base/Scheduler.h"
#include "network/SIOClient.h"
#include "network/SocketIO.h"
#include "network/SocketIOFrame.h"
#include "platform/Application.h"

#include "BenchSupport.h"
#include "peers/ws/WsPeerProcess.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using orvel::network::SIOClient;
using orvel::network::SocketIO;
using orvel_test::WsPeerProcess;

constexpr size_t kPayload = 100;
constexpr int kRoundTrips = 500;
constexpr double kTimeoutSeconds = 60.0;
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::string peerDir() { return ORVEL_SIO_PEER_DIR; }

// One generation's server and Node client.
struct Peers {
    WsPeerProcess server;
    WsPeerProcess nodeClient;
    bool ready = false;

    explicit Peers(const std::string& protocol) {
        ready =
            server.start({"node", peerDir() + "/server.js", "--protocol", protocol, "--quiet"}) &&
            nodeClient.start({"node", peerDir() + "/client.js", "--protocol", protocol, server.url("http")}, false) &&
            nodeClient.waitForLine([](const std::string& l) { return l.find("ready") != std::string::npos; }, nullptr,
                                   kStartTimeout);
    }
};

struct Bench {
    std::shared_ptr<orvel::Scheduler> scheduler = std::make_shared<orvel::Scheduler>();
    Peers v09{"0.9"};
    Peers v1{"1"};

    Bench() { orvel::testing::setSharedScheduler(scheduler); }
    ~Bench() {
        SocketIO::destroyInstance();
        orvel::testing::setSharedScheduler(nullptr);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// Counts echoes; the tests check their text.
class Echoes : public SocketIO::SIODelegate {
public:
    void onClose(SIOClient*) override { closed = true; }
    void onError(SIOClient*, const std::string&) override { failed = true; }
    void fireEventToScript(SIOClient*, const std::string& name, const std::string& data) override {
        if (name == "echo") {
            ++received;
            lastSize = data.size();
        }
    }
    bool closed = false, failed = false;
    int received = 0;
    size_t lastSize = 0;
};

bool pumpUntil(orvel::Scheduler& scheduler, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeoutSeconds);
    while (!done()) {
        scheduler.update(0.0f);
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

void runtimeRoundTrips(benchmark::State& state, Peers& peers) {
    Bench& b = bench();
    if (!peers.ready) return bench::skip(state, "the Node peers did not start");
    Echoes echoes;
    SIOClient* client = SocketIO::connect(peers.server.url("ws"), echoes);
    // Kept past its close event, which gives back the client's own reference.
    client->retain();
    if (!pumpUntil(*b.scheduler, [&] { return client->isConnected() || echoes.closed; }) || !client->isConnected()) {
        client->release();
        return bench::skip(state, "no connection");
    }
    const std::string payload(kPayload, 'a');
    // The JSON string of the payload, as the echo brings it back.
    const size_t echoed = kPayload + 2;
    bool lost = false;
    for (auto _ : state) {
        // After a lost echo the loop runs out without waiting again.
        for (int i = 0; i < kRoundTrips && !lost; ++i) {
            int before = echoes.received;
            client->emit("echo", payload);
            if (!pumpUntil(*b.scheduler, [&] { return echoes.received > before || echoes.closed; }) || echoes.closed ||
                echoes.lastSize != echoed) {
                bench::fail(state, "echo lost");
                lost = true;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    client->disconnect();
    pumpUntil(*b.scheduler, [&] { return echoes.closed; });
    client->release();
}

void nodeRoundTrips(benchmark::State& state, Peers& peers) {
    if (!peers.ready) return bench::skip(state, "the Node peers did not start");
    bool answered = true;
    for (auto _ : state) {
        // After a client that did not answer the loop runs out without asking again.
        if (!answered) continue;
        size_t before = peers.nodeClient.lines().size();
        peers.nodeClient.writeLine("run " + std::to_string(kRoundTrips) + " " + std::to_string(kPayload));
        std::string line;
        if (!peers.nodeClient.waitForLine([](const std::string& l) { return l.find("seconds") != std::string::npos; },
                                          &line, std::chrono::seconds(static_cast<int>(kTimeoutSeconds)), before)) {
            bench::fail(state, "the Node client did not answer");
            answered = false;
            continue;
        }
        state.SetIterationTime(std::atof(line.c_str() + line.find(':') + 1));
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void BM_Runtime_Echo09(benchmark::State& state) { runtimeRoundTrips(state, bench().v09); }
void BM_NodeClient_Echo09(benchmark::State& state) { nodeRoundTrips(state, bench().v09); }
void BM_Runtime_Echo1x(benchmark::State& state) { runtimeRoundTrips(state, bench().v1); }
void BM_NodeClient_Echo1x(benchmark::State& state) { nodeRoundTrips(state, bench().v1); }

// An event on a namespace with a few arguments of every JSON kind.
const std::string kEventFrame =
    "42/chat,[\"update\",\"player one\",{\"x\":12.5,\"y\":-3,\"tags\":[\"a\",\"b\\\"c\"],\"alive\":true},"
    "[1,2,3,4,5,6,7,8],null,\"" +
    std::string(200, 'z') + "\"]";

void BM_SplitEventFrame(benchmark::State& state) {
    for (auto _ : state) {
        orvel::network::SocketIOFrame frame =
            orvel::network::splitSocketIOFrame(kEventFrame, orvel::network::SocketIOPacket::SocketIOVersion::V10x);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEventFrame.size()));
}

void BM_RapidJsonParseEvent(benchmark::State& state) {
    const size_t json = kEventFrame.find('[');
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(kEventFrame.data() + json, kEventFrame.size() - json);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kEventFrame.size()));
}

BENCHMARK(BM_Runtime_Echo09)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeClient_Echo09)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Runtime_Echo1x)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeClient_Echo1x)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SplitEventFrame);
BENCHMARK(BM_RapidJsonParseEvent);

}  // namespace

int main(int argc, char** argv) {
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto perSecond = [&](const char* name) {
        double ms = reporter.time(name);
        return ms > 0 ? kRoundTrips / (ms / 1000.0) : -1;
    };
    std::printf("\n0.9.19 echo: runtime %.0f round trips/s, Node client %.0f round trips/s (time ratio %.2f)\n",
                perSecond("BM_Runtime_Echo09"), perSecond("BM_NodeClient_Echo09"),
                reporter.ratio("BM_Runtime_Echo09", "BM_NodeClient_Echo09"));
    std::printf("1.7.4 echo: runtime %.0f round trips/s, Node client %.0f round trips/s (time ratio %.2f)\n",
                perSecond("BM_Runtime_Echo1x"), perSecond("BM_NodeClient_Echo1x"),
                reporter.ratio("BM_Runtime_Echo1x", "BM_NodeClient_Echo1x"));
    std::printf("event frame read: time ratio to a rapidjson parse of its JSON %.2f\n",
                reporter.ratio("BM_SplitEventFrame", "BM_RapidJsonParseEvent"));
    benchmark::Shutdown();
    return bench::finish();
}
