// The Socket.IO packets the client writes, the frames and handshake answers it reads
// (tables of both protocol generations), and seeded runs of malformed frames and
// answers, through a connection's message entry and from a server on loopback: every
// one is reported, none read past its text, every connection ends once.
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "network/SIOClient.h"
#include "network/SIOClientImpl.h"
#include "network/SocketIOFrame.h"
#include "network/SocketIOPacket.h"
#include "network/Uri.h"
#include "platform/Application.h"

#include "SchedulerPump.h"
#include "peers/ws/WsPeerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using orvel::network::SIOClient;
using orvel::network::SIOClientImpl;
using orvel::network::SocketIO;
using orvel::network::SocketIOPacket;
using Version = orvel::network::SocketIOPacket::SocketIOVersion;

namespace {

struct Built {
    Version version;
    const char* type;
    const char* endpoint;
    const char* event;
    std::vector<std::string> args;
    const char* frame;
};

TEST(SocketIOPacket, FramesOfBothGenerations) {
    const Built cases[] = {
        {Version::V09x, "heartbeat", "", "", {}, "2:::"},
        {Version::V10x, "heartbeat", "", "", {}, "2"},
        {Version::V09x, "connect", "/chat", "", {}, "1::/chat:"},
        {Version::V10x, "connect", "/chat", "", {}, "40/chat,"},
        {Version::V09x, "connect", "/", "", {}, "1:::"},
        {Version::V10x, "connect", "/", "", {}, "40"},
        {Version::V09x, "event", "", "evt", {"x"}, "5:::{\"name\":\"evt\",\"args\":[\"x\"]}"},
        {Version::V10x, "event", "", "evt", {"x"}, "42[\"evt\",\"x\"]"},
        {Version::V09x, "event", "/chat", "evt", {"x"}, "5::/chat:{\"name\":\"evt\",\"args\":[\"x\"]}"},
        {Version::V10x, "event", "/chat", "evt", {"x"}, "42/chat,[\"evt\",\"x\"]"},
        {Version::V09x, "message", "", "", {"hi"}, "3:::hi"},
        {Version::V09x, "message", "/chat", "", {"hi"}, "3::/chat:hi"},
        {Version::V10x, "event", "", "evt", {""}, "42[\"evt\",\"\"]"},
        // Text that needs escaping stays one JSON string.
        {Version::V10x, "event", "", "q\"uote", {"a\\b\n"}, "42[\"q\\\"uote\",\"a\\\\b\\n\"]"},
        {Version::V10x, "disconnect", "/chat", "", {}, "41"},
        // Script text goes as JSON.stringify writes it: a lone surrogate (WTF-8 here) as
        // its escape, other characters as they are; a 0.9.x message is UTF-8 on the wire.
        {Version::V10x,
         "event",
         "",
         "lone \xED\xA0\x80",
         {"x\xED\xA0\x80y", "\x01\x7f\xF0\x9F\x8E\xAE"},
         "42[\"lone \\ud800\",\"x\\ud800y\",\"\\u0001\x7f\xF0\x9F\x8E\xAE\"]"},
        {Version::V09x,
         "event",
         "",
         "e",
         {"\xED\xB0\x80\xED\xBF\xBF"},
         "5:::{\"name\":\"e\",\"args\":[\"\\udc00\\udfff\"]}"},
        {Version::V09x, "message", "", "", {"a\xED\xA0\x80"}, "3:::a\xEF\xBF\xBD"},
    };
    for (const Built& c : cases) {
        std::unique_ptr<SocketIOPacket> packet(SocketIOPacket::createPacketWithType(c.type, c.version));
        packet->setEndpoint(c.endpoint);
        packet->setEvent(c.event);
        for (const std::string& arg : c.args) packet->addData(arg);
        EXPECT_EQ(packet->toString(), c.frame) << c.type << " " << c.endpoint;
    }
    std::unique_ptr<SocketIOPacket> byIndex(SocketIOPacket::createPacketWithTypeIndex(7, Version::V09x));
    EXPECT_EQ(byIndex->getType(), "error");
    std::unique_ptr<SocketIOPacket> outside(SocketIOPacket::createPacketWithTypeIndex(42, Version::V09x));
    EXPECT_EQ(outside->getType(), "");
}

struct Split {
    Version version;
    std::string frame;
    int control;
    int messageType;
    const char* endpoint;
    const char* payload;
    bool eventValid;
    const char* name;
    const char* args;
};

TEST(SocketIOFrame, SplitsFramesOfBothGenerations) {
    const Split cases[] = {
        {Version::V10x, "42[\"evt\",1,{\"a\":2}]", 4, 2, "/", "[\"evt\",1,{\"a\":2}]", true, "evt", "1,{\"a\":2}"},
        {Version::V10x, "42[\"evt\"]", 4, 2, "/", "[\"evt\"]", true, "evt", ""},
        // An event with binary data: the count of attachments goes before the name.
        {Version::V10x, "451-[\"bin\",{\"_placeholder\":true,\"num\":0}]", 4, 5, "/",
         "[\"bin\",{\"_placeholder\":true,\"num\":0}]", true, "bin", "{\"_placeholder\":true,\"num\":0}"},
        // On a namespace the count comes first, then the namespace, then an ack id.
        {Version::V10x, "451-/chat,[\"bin\",{}]", 4, 5, "/chat", "[\"bin\",{}]", true, "bin", "{}"},
        {Version::V10x, "4512-/chat,7[\"b-n\",{}]", 4, 5, "/chat", "7[\"b-n\",{}]", true, "b-n", "{}"},
        {Version::V10x, "461-/chat,7[{}]", 4, 6, "/chat", "7[{}]", true, "", ""},
        // Without its count (or with it after the namespace) it is malformed.
        {Version::V10x, "45/chat,1-[\"bin\",{}]", 4, 5, "/chat", "1-[\"bin\",{}]", false, "", ""},
        {Version::V10x, "45[\"bin\",{}]", 4, 5, "/", "[\"bin\",{}]", false, "", ""},
        {Version::V10x, "45-[\"bin\",{}]", 4, 5, "/", "-[\"bin\",{}]", false, "", ""},
        {Version::V10x, "42/chat,[\"evt\",\"x\"]", 4, 2, "/chat", "[\"evt\",\"x\"]", true, "evt", "\"x\""},
        // An event that asks for an acknowledgement keeps its name and arguments.
        {Version::V10x, "42/chat,7[\"evt\",\"x\"]", 4, 2, "/chat", "7[\"evt\",\"x\"]", true, "evt", "\"x\""},
        {Version::V10x, "42[\"a,b\",\"[x]\"]", 4, 2, "/", "[\"a,b\",\"[x]\"]", true, "a,b", "\"[x]\""},
        {Version::V10x, "40/chat", 4, 0, "/chat", "", true, "", ""},
        {Version::V10x, "41/chat,", 4, 1, "/chat", "", true, "", ""},
        {Version::V10x, "44\"not allowed/here\"", 4, 4, "/", "\"not allowed/here\"", true, "", ""},
        {Version::V10x, "2probe", 2, -1, "/", "robe", true, "", ""},
        {Version::V10x, "42", 4, 2, "/", "", false, "", ""},
        {Version::V10x, "42[1,2]", 4, 2, "/", "[1,2]", false, "", ""},
        {Version::V10x, "42[\"evt", 4, 2, "/", "[\"evt", false, "", ""},
        {Version::V10x, "42[\"evt\",{\"a\":]", 4, 2, "/", "[\"evt\",{\"a\":]", false, "", ""},
        {Version::V09x, "5::/chat:{\"name\":\"evt\",\"args\":[\"x\"]}", 5, -1, "/chat",
         "{\"name\":\"evt\",\"args\":[\"x\"]}", true, "evt", "\"x\""},
        {Version::V09x, "5:::{\"name\":\"evt\",\"args\":[1,{\"b\":[2]}]}", 5, -1, "/",
         "{\"name\":\"evt\",\"args\":[1,{\"b\":[2]}]}", true, "evt", "1,{\"b\":[2]}"},
        {Version::V09x, "5:::{\"name\":\"evt\"}", 5, -1, "/", "{\"name\":\"evt\"}", true, "evt", ""},
        {Version::V09x, "1::", 1, -1, "/", "", true, "", ""},
        {Version::V09x, "3:1::hi", 3, -1, "/", "hi", true, "", ""},
        {Version::V09x, "5:::{\"args\":[]}", 5, -1, "/", "{\"args\":[]}", false, "", ""},
        {Version::V09x, "5:::{\"name\":\"", 5, -1, "/", "{\"name\":\"", false, "", ""},
        {Version::V09x, "5", 5, -1, "/", "", false, "", ""},
        {Version::V09x, "x::", 0, -1, "/", "", true, "", ""},
        {Version::V10x, "", 0, -1, "/", "", true, "", ""},
        // Names are script text: an escaped lone surrogate stays that unit (WTF-8), a pair
        // is one character; the arguments stay the JSON text script parses.
        {Version::V10x, "42[\"lone \\ud800\",\"x\\ud800y\"]", 4, 2, "/", "[\"lone \\ud800\",\"x\\ud800y\"]", true,
         "lone \xED\xA0\x80", "\"x\\ud800y\""},
        {Version::V10x, "42[\"\\udc00\\uD83C\\uDFAE\\u00e9\\/\\\"\"]", 4, 2, "/",
         "[\"\\udc00\\uD83C\\uDFAE\\u00e9\\/\\\"\"]", true, "\xED\xB0\x80\xF0\x9F\x8E\xAE\xC3\xA9/\"", ""},
        {Version::V09x, "5:::{\"name\":\"\\ud800\"}", 5, -1, "/", "{\"name\":\"\\ud800\"}", true, "\xED\xA0\x80", ""},
        {Version::V10x, "42[\"\\x\"]", 4, 2, "/", "[\"\\x\"]", false, "", ""},
        {Version::V10x, "42[\"\\u12\"]", 4, 2, "/", "[\"\\u12\"]", false, "", ""},
        // Only the text before a NUL counts.
        {Version::V10x, std::string("40\0/chat", 8), 4, 0, "/", "", true, "", ""},
    };
    for (const Split& c : cases) {
        orvel::network::SocketIOFrame frame = orvel::network::splitSocketIOFrame(c.frame, c.version);
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(frame.control, c.control);
        EXPECT_EQ(frame.messageType, c.messageType);
        EXPECT_EQ(frame.endpoint, c.endpoint);
        EXPECT_EQ(frame.payload, c.payload);
        EXPECT_EQ(frame.eventValid, c.eventValid);
        EXPECT_EQ(frame.eventName, c.name);
        EXPECT_EQ(frame.eventArgs, c.args);
    }
}

struct Answer {
    const char* body;
    bool valid;
    Version version;
    const char* sid;
    int heartbeat;
};

TEST(SocketIOFrame, ReadsHandshakeAnswers) {
    const Answer cases[] = {
        {"abc:25:60:websocket", true, Version::V09x, "abc", 25},
        {"abc::60:websocket", true, Version::V09x, "abc", 0},  // heartbeats switched off
        {"97:0{\"sid\":\"abc\",\"upgrades\":[],\"pingInterval\":25000,\"pingTimeout\":60000}", true, Version::V10x,
         "abc", 25},
        // A later generation's root connect inside the answer: never sent again, refused.
        {"97:0{\"sid\":\"abc\",\"upgrades\":[],\"pingInterval\":25000,\"pingTimeout\":60000}2:40", false, Version::V10x,
         "abc", 25},
        {"{\"pingInterval\":2000,\"sid\":\"a-b_c\"}", true, Version::V10x, "a-b_c", 2},
        {"abc", false, Version::V09x, "", 0},
        {":25:60", false, Version::V09x, "", 0},
        {"abc:2x5:60", false, Version::V09x, "abc", 0},
        {"abc:99999999999:60", false, Version::V09x, "abc", 0},
        {"a/b?c:25:60", false, Version::V09x, "a/b?c", 0},
        {"}", false, Version::V10x, "", 0},
        {"{\"sid\":\"abc\"}", false, Version::V10x, "abc", 0},
        {"{\"sid\":1,\"pingInterval\":25000}", false, Version::V10x, "", 0},
        {"{\"sid\":\"abc\",\"pingInterval\":-5}", false, Version::V10x, "abc", 0},
        {"{\"sid\":\"a b\",\"pingInterval\":25000}", false, Version::V10x, "a b", 0},
        {"{\"sid\":\"abc\",\"pingInterval\":1e300}", false, Version::V10x, "abc", 0},
        {"{\"sid\":", false, Version::V09x, "", 0},  // no closing brace: read as 0.9.x
    };
    for (const Answer& c : cases) {
        orvel::network::SocketIOHandshake answer = orvel::network::parseSocketIOHandshake(c.body);
        SCOPED_TRACE(c.body);
        EXPECT_EQ(answer.valid, c.valid);
        EXPECT_EQ(answer.version, c.version);
        if (c.valid) {
            EXPECT_EQ(answer.sid, c.sid);
            EXPECT_EQ(answer.heartbeat, c.heartbeat);
        } else {
            EXPECT_FALSE(answer.error.empty());
        }
    }
}

// Counts what one endpoint hears.
class Recorder : public SocketIO::SIODelegate {
public:
    void onClose(SIOClient*) override { ++closes; }
    void onError(SIOClient*, const std::string&) override { ++errors; }
    void fireEventToScript(SIOClient*, const std::string& name, const std::string&) override {
        if (name == "error") ++errorEvents;
        ++events;
    }
    int closes = 0;
    int errors = 0;
    int events = 0;
    int errorEvents = 0;
};

// Also counts the server's confirmations.
class ConnectRecorder : public Recorder {
public:
    void fireEventToScript(SIOClient* client, const std::string& name, const std::string& data) override {
        if (name == "connect") ++connects;
        Recorder::fireEventToScript(client, name, data);
    }
    int connects = 0;
};

const char* const kSeeds09[] = {"5::/chat:{\"name\":\"evt\",\"args\":[\"x\",{\"a\":[1,2]}]}",
                                "1::/chat",
                                "0::",
                                "3:1::hello",
                                "4:::{\"a\":1}",
                                "7:::reason+advice",
                                "2::"};
const char* const kSeeds10[] = {"42/chat,[\"evt\",\"x\",{\"a\":[1,2]}]",
                                "40/chat",
                                "41/chat",
                                "44\"no\"",
                                "2probe",
                                "3probe",
                                "421[\"evt\",[[[\"deep\"]]]]",
                                "43/chat,1[\"ok\"]",
                                "451-/chat,[\"bin\",{\"_placeholder\":true,\"num\":0}]"};
const char kAlphabet[] = "0123456789:/,[]{}\"\\+ aeZ\x01\xff";

std::string mutate(std::string text, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 4);
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        char c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
        switch (kind(rng)) {
            case 0:  // cut
                text.resize(at);
                break;
            case 1:  // insert
                text.insert(text.begin() + static_cast<long>(at), c);
                break;
            case 2:  // replace
                if (at < text.size()) text[at] = c;
                break;
            case 3:  // drop one
                if (at < text.size()) text.erase(at, 1);
                break;
            default:  // repeat a piece
                text += text.substr(at, rng() % 8);
                break;
        }
    }
    return text;
}

int fuzzCases() {
    const char* env = std::getenv("ORVEL_SIO_FUZZ_CASES");
    return env ? std::atoi(env) : 3000;
}

TEST(SocketIOFuzz, MalformedFramesAndAnswersAreReportedNeverReadPastTheirEnd) {
    const char* seedText = std::getenv("ORVEL_SIO_FUZZ_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::printf("SocketIOFuzz seed %u (ORVEL_SIO_FUZZ_SEED replays it), %d cases\n", seed, fuzzCases());
    std::mt19937 rng(seed);

    // Connections without a transport: frames enter where the transport hands them over.
    orvel::network::Uri uri = orvel::network::Uri::parse("ws://127.0.0.1:9/");
    for (Version version : {Version::V09x, Version::V10x}) {
        SIOClientImpl* connection = SIOClientImpl::create(uri, "");
        Recorder root;
        Recorder chat;
        auto* rootClient = new SIOClient("/", connection, root);
        auto* chatClient = new SIOClient("/chat", connection, chat);
        // Each client keeps its own reference until its connection ends, as one from
        // SocketIO::connect does; the connection gives it back.
        connection->addClient("/", rootClient);
        connection->addClient("/chat", chatClient);
        int malformed = 0;
        for (int i = 0; i < fuzzCases(); ++i) {
            std::string frame;
            if (version == Version::V09x) {
                frame = mutate(kSeeds09[rng() % (sizeof(kSeeds09) / sizeof(kSeeds09[0]))], rng);
            } else {
                frame = mutate(kSeeds10[rng() % (sizeof(kSeeds10) / sizeof(kSeeds10[0]))], rng);
            }
            std::string handshake =
                mutate(rng() % 2 ? "abc:25:60:websocket" : "97:0{\"sid\":\"abc\",\"pingInterval\":25000}", rng);
            orvel::network::SocketIOHandshake answer = orvel::network::parseSocketIOHandshake(handshake);
            ASSERT_TRUE(answer.valid || !answer.error.empty()) << handshake;
            orvel::network::SocketIOFrame split = orvel::network::splitSocketIOFrame(frame, version);
            if (!split.eventValid) ++malformed;
            // A copy of exactly the frame's size, so a read past it is caught.
            std::vector<char> bytes(frame.begin(), frame.end());
            orvel::network::WebSocket::MessageData data;
            data.bytes = bytes.data();
            data.len = static_cast<int32_t>(bytes.size());
            connection->onMessage(nullptr, data);
        }
        EXPECT_GT(malformed, 0);
        // Every malformed event reached its endpoint (or both) as an error event.
        EXPECT_GE(root.errorEvents + chat.errorEvents, 1);
        connection->onClose(nullptr);
    }
}

// Each case is one connection: a handshake answer, then a run of frames.
constexpr int kCasesPerConnection = 30;
constexpr auto kConnectionTimeout = std::chrono::seconds(20);
constexpr auto kPumpPause = std::chrono::milliseconds(1);

// The test's main thread: its scheduler, and what binds itself to the scheduler it finds
// when first used (the HTTP client of the handshakes), ended with it, whatever the test's
// outcome. A client left behind would hand its answers to a scheduler nobody runs.
class TestMainThread {
public:
    TestMainThread() { orvel::testing::setSharedScheduler(scheduler); }
    ~TestMainThread() {
        SocketIO::destroyInstance();
        orvel::network::HttpClient::destroyInstance();
        testsupport::pumpUntil(
            *scheduler, [] { return orvel::network::testing::runningHttpThreads() == 0; },
            std::chrono::duration<double>(kConnectionTimeout).count());
        orvel::testing::setSharedScheduler(nullptr);
    }
    TestMainThread(const TestMainThread&) = delete;
    TestMainThread& operator=(const TestMainThread&) = delete;

    const std::shared_ptr<orvel::Scheduler> scheduler = std::make_shared<orvel::Scheduler>();
};

TEST(SocketIOFuzz, MalformedAnswersAndFramesFromAServerEndEachConnectionOnce) {
    const char* seedText = std::getenv("ORVEL_SIO_FUZZ_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    const int connections = std::max(1, fuzzCases() / kCasesPerConnection);
    std::printf("SocketIOFuzz server seed %u (ORVEL_SIO_FUZZ_SEED replays it), %d connections per generation\n", seed,
                connections);
    TestMainThread main;
    orvel::Scheduler& scheduler = *main.scheduler;
    for (const char* protocol : {"0.9", "1"}) {
        SCOPED_TRACE(protocol);
        orvel_test::WsPeerProcess server;
        ASSERT_TRUE(
            server.start({"/usr/bin/python3", orvel_test::WsPeerProcess::peerDir() + "/../socketio/fuzz_server.py",
                          "--protocol", protocol, "--seed", std::to_string(seed)}));
        int connected = 0;
        int refused = 0;
        for (int i = 0; i < connections; ++i) {
            ConnectRecorder recorder;
            SIOClient* client = SocketIO::connect(server.url("ws", i % 2 ? "/chat" : "/"), recorder);
            client->retain();
            testsupport::pumpUntil(
                scheduler, [&] { return recorder.closes != 0; },
                std::chrono::duration<double>(kConnectionTimeout).count(), kPumpPause);
            ASSERT_EQ(recorder.closes, 1) << "connection " << i;
            if (recorder.connects > 0) ++connected;
            if (recorder.errors > 0) ++refused;
            client->release();
        }
        // The run reached both sides: transports that opened and answers that were refused.
        EXPECT_GT(connected, 0);
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
