// The WebSocket client against real servers on loopback: Node's `ws` and Python's
// `websockets` (tests/peers/ws). Messages, frames, negotiation, closing from either
// side, failures, the size limit, destroyed sockets and the service thread's life.
// The test thread plays the main thread and drives the shared scheduler as the frame
// loop does.
#include "base/Scheduler.h"
#include "network/WebSocket.h"
#include "platform/Application.h"

#include "SchedulerPump.h"
#include "peers/ws/WsPeerProcess.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <dirent.h>
#include <malloc.h>
#include <openssl/x509.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using orvel::network::WebSocket;
using orvel_test::jsonField;
using orvel_test::WsPeerProcess;

namespace {

// A deadline, not a delay: the waits that use it return as soon as their condition holds, so its
// length costs time just in a run that fails.
constexpr auto kEventTimeout = std::chrono::seconds(20);
// Past the library's wait for the answer to a handshake.
constexpr auto kHandshakeTimeout = std::chrono::seconds(60);
// Taking 64 MiB from a peer is slow under valgrind, which parses it byte by byte.
constexpr auto kLargeMessageTimeout = std::chrono::seconds(900);
// Compared with the name the kernel gives in /proc, which holds at most 15 characters. A longer
// thread name would come back cut, and serviceThreads() would no longer find it.
constexpr const char* kServiceThreadName = "ws-service";

// The peers print a digest of each message they get, so a test can check 200000 bytes through one
// short log line. The digits are lower case, high half first, and have to match the peer's text
// exactly: the byte 0xA9 gives "a9".
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// The letters repeat every 26 bytes, and i >> 10 moves them on by one at each KiB, so a block that
// is lost or moved shows up. With seed 1, byte 0 is 'b' and byte 1 is 'i' (7 + 1 = 8). As the
// output is a to z, it is also valid as text.
std::string pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed + (i >> 10)) % 26);
    return bytes;
}

// Holds NUL and bytes that are not UTF-8, so it can go out as a binary message but not as text.
std::string allBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Every delegate call in order, with a check that it came on the test's thread.
struct Event {
    explicit Event(std::string k) : kind(std::move(k)) {}
    std::string kind;  // open, message, close, error
    std::string data;
    bool binary = false;
    // The ErrorCode as a number, set for "error" events; it stays 0 for the other kinds.
    int error = 0;
};

// Turns the delegate's calls into one list, so a test can compare order, number and content at
// once. Sockets get it by reference, so it has to outlive the socket that reports to it.
class Recorder : public WebSocket::Delegate {
public:
    void onOpen(WebSocket*) override { add(Event("open")); }
    void onMessage(WebSocket*, const WebSocket::MessageData& data) override {
        Event e("message");
        // Copied by length, not up to a NUL: a NUL inside the message is kept, and the event does
        // not depend on the caller's buffer after the call. A text without its closing NUL is
        // stored under another kind, so messages() leaves it out and the test's count does not
        // come out.
        e.data.assign(data.bytes, static_cast<size_t>(data.len));
        e.binary = data.isBinary;
        // A text message carries one NUL past its length.
        if (!data.isBinary && data.bytes[data.len] != '\0') e.kind = "unterminated";
        add(e);
    }
    void onClose(WebSocket*) override { add(Event("close")); }
    void onError(WebSocket*, const WebSocket::ErrorCode& code) override {
        Event e("error");
        e.error = static_cast<int>(code);
        add(e);
    }

    // The comparison adds 1 for a match and 0 otherwise. Tests wait for a count of exactly 1 for
    // "close", so a second close delivered in the same pump also makes them fail.
    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (const Event& e : events) n += e.kind == kind;
        return n;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const Event& e : events) out.push_back(e.kind);
        return out;
    }
    std::vector<Event> messages() const {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.kind == "message") out.push_back(e);
        }
        return out;
    }

    std::vector<Event> events;
    // Counted here and checked by the test afterwards, because a callback on a wrong thread is no
    // place for a fatal assertion: it would leave just the callback.
    int offMainThread = 0;
    // Called after each event is recorded, as a game's handler would be.
    std::function<void(const Event&)> then;

private:
    // The event is stored before the handler runs, so a handler that closes its socket finds its
    // own event in the list. The handler gets the caller's event, not the one in the vector, which
    // may move if a nested call adds more.
    void add(const Event& e) {
        if (std::this_thread::get_id() != _main) ++offMainThread;
        events.push_back(e);
        if (then) then(e);
    }
    // Taken when the recorder is built, so a recorder has to be made on the thread that pumps the
    // scheduler.
    std::thread::id _main = std::this_thread::get_id();
};

// Threads of this process named like the service thread.
int serviceThreads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    // With -1, both the checks for 0 and those for 1 fail, so an unreadable folder is not taken
    // for "no service thread".
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end after its folder entry was read. The file then cannot be opened, the
        // name stays empty and the thread is not counted, which is right for one that is gone.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == kServiceThreadName;
    }
    closedir(dir);
    return n;
}

// Puts a new scheduler in place for each test, so callbacks queued by one test are not run by the
// next. Delegate calls reach the recorders while a test pumps this scheduler; a test that sleeps
// or waits for a peer's line leaves them queued.
class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
    }
    // The last pump comes before the shared scheduler is cleared, so work it runs still finds a
    // scheduler in place.
    void TearDown() override {
        pumpFor(std::chrono::milliseconds(0));
        orvel::testing::setSharedScheduler(nullptr);
    }

    // Runs the main-thread queue until done() holds or the time is up.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventTimeout) {
        // The helper takes seconds as a double, so 50 milliseconds become 0.05. The timeout's type
        // lets callers pass whole seconds as well, since they convert without loss.
        return testsupport::pumpUntil(*_scheduler, done, std::chrono::duration<double>(timeout).count());
    }
    void pumpFor(std::chrono::milliseconds duration) {
        testsupport::pumpFor(*_scheduler, std::chrono::duration<double>(duration).count());
    }

    static bool startNode(WsPeerProcess& peer, const std::vector<std::string>& options = {}) {
        // The options follow the script's name, so they reach server.js and not Node itself.
        std::vector<std::string> argv{"node", WsPeerProcess::peerDir() + "/server.js"};
        argv.insert(argv.end(), options.begin(), options.end());
        return peer.start(argv);
    }
    // The mode is "echo" for a server that sends messages back or "frames" for one that reports
    // the frames it gets. With -B, Python writes no cached bytecode beside the scripts.
    static bool startPython(WsPeerProcess& peer, const std::string& mode) {
        return peer.start({"/usr/bin/python3", "-B", WsPeerProcess::peerDir() + "/ws_peer.py", mode});
    }
    // This peer writes the frames a test dictates in a "send" command, including ones a proper
    // server library would refuse to make. That is why the protocol tests use it and not the other
    // two.
    static bool startRaw(WsPeerProcess& peer, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", "-B", WsPeerProcess::peerDir() + "/raw_peer.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        return peer.start(argv);
    }

    // A socket that reached OPEN, owned by the test.
    struct Opened {
        // The destructor's body runs before the members go, so the socket is released while its
        // recorder still exists. A test that releases the socket itself has to set ws to null, or
        // it would be released twice.
        Recorder recorder;
        WebSocket* ws = nullptr;
        ~Opened() {
            if (ws) ws->release();
        }
    };
    // Waits for the first event of either kind, so a failed connection ends the wait at once and
    // not at the timeout. It then succeeds only if that event is "open" and nothing else came with
    // it.
    bool open(Opened& o, const std::string& url, const std::vector<std::string>* protocols = nullptr,
              const std::string& caFile = "") {
        // The pointer goes into o before init() runs, so the socket is released by Opened also
        // when init() or the connection fails.
        o.ws = new WebSocket();
        if (!o.ws->init(o.recorder, url, protocols, caFile)) return false;
        return pumpUntil([&o] { return !o.recorder.events.empty(); }) &&
               o.recorder.kinds() == std::vector<std::string>{"open"};
    }

    std::shared_ptr<orvel::Scheduler> _scheduler;
};

// The flag picks the overload of send() and is compared with the flag of the message that comes
// back.
struct Message {
    const char* name;
    std::string bytes;
    bool binary;
};

std::vector<Message> echoMessages() {
    // The text with a NUL is given its length of 15: 4 bytes for "a", NUL, "b" and a space, then
    // characters of 2, 3 and 4 bytes with two spaces between. Without the length the string would
    // end at the NUL and test one byte.
    return {
        {"plain text", "hello", false},
        {"text with a NUL and multi-byte UTF-8", std::string("a\0b \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xAE", 15), false},
        {"empty text", "", false},
        {"every byte value", allBytes(), true},
        {"empty binary", "", true},
        {"200000-byte text", pattern(200000, 1), false},
        {"200000-byte binary", pattern(200000, 2), true},
        {"one byte past a frame", pattern(65537, 3), true},
    };
}

// The Python server takes no options here, so the options count for Node alone.
struct PeerCase {
    const char* name;
    bool python;
    std::vector<std::string> options;
};

// Checks the same exchange from both ends: what the server says it negotiated and received is
// compared with what the client reports, so an error that both directions of the client share
// cannot cancel itself out.
TEST_F(WebSocketTest, EchoesMessagesAndNegotiatesWithEachPeer) {
    const PeerCase peers[] = {
        {"node ws", false, {}},
        {"node ws with permessage-deflate", false, {"--deflate"}},
        {"python websockets", true, {}},
    };
    const std::vector<std::string> protocols{"chat", "superchat"};
    for (const PeerCase& peerCase : peers) {
        SCOPED_TRACE(peerCase.name);
        WsPeerProcess peer;
        ASSERT_TRUE(peerCase.python ? startPython(peer, "echo") : startNode(peer, peerCase.options));
        // Declared after the peer and so destroyed before it: the socket is released while its
        // server still runs. The other tests keep this order too.
        Opened o;
        ASSERT_TRUE(open(o, peer.url("ws", "/echo?room=1"), &protocols)) << o.recorder.kinds().size();
        EXPECT_EQ(o.ws->getReadyState(), WebSocket::OPEN);

        // What the server negotiated is what the client reports.
        std::string opened;
        ASSERT_TRUE(peer.waitForLineWith({"\"open\""}, &opened));
        EXPECT_EQ(jsonField(opened, "path"), "/echo?room=1");
        EXPECT_EQ(o.ws->getProtocol(), jsonField(opened, "protocol"));
        EXPECT_FALSE(o.ws->getProtocol().empty());
        std::string serverExtensions = jsonField(opened, "extensions");
        // The server's text is searched, as it may carry parameters after the name; the client has
        // to report the bare name. The last of these checks fixes which peers compress: Python's
        // does without being asked, Node's only with its option.
        bool deflate = serverExtensions.find("permessage-deflate") != std::string::npos;
        EXPECT_EQ(o.ws->getExtensions(), deflate ? "permessage-deflate" : "");
        EXPECT_EQ(deflate, peerCase.python || !peerCase.options.empty());

        std::vector<Message> messages = echoMessages();
        // The messages go out back to back, before a reply is read. The replies are then matched
        // by position, so this also tests that large and small messages, text and binary, keep
        // their order.
        for (const Message& m : messages) {
            if (m.binary) {
                o.ws->send(reinterpret_cast<const unsigned char*>(m.bytes.data()),
                           static_cast<unsigned>(m.bytes.size()));
            } else {
                o.ws->send(m.bytes);
            }
        }
        // The server acts on a text that begins with "cmd:" and does not echo it. Its answer adds
        // one message to the eight echoes, so the wait is for nine.
        o.ws->send(std::string("cmd:fragments"));
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.messages().size() == messages.size() + 1; }))
            << o.recorder.messages().size();
        std::vector<Event> got = o.recorder.messages();
        for (size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(messages[i].name);
            EXPECT_EQ(got[i].binary, messages[i].binary);
            // Compared with == inside EXPECT_TRUE, so a failure prints the size and not 200000
            // bytes of content.
            EXPECT_TRUE(got[i].data == messages[i].bytes) << got[i].data.size() << " bytes";
            // The server saw exactly these bytes.
            EXPECT_TRUE(peer.waitForLineWith({"\"message\"", sha256Hex(messages[i].bytes)}));
        }
        // A message the server sent in three fragments arrives whole.
        EXPECT_EQ(got.back().data, "frag-mented");
        EXPECT_FALSE(got.back().binary);
        // The echoes are back, so what was sent has left the client, and nothing may still be
        // counted as waiting.
        EXPECT_EQ(o.ws->getBufferedAmount(), 0);
        EXPECT_EQ(o.recorder.offMainThread, 0);
        EXPECT_EQ(o.recorder.count("unterminated"), 0u);
    }
}

struct FrameCase {
    const char* name;
    size_t size;
    bool binary;
    std::vector<std::string> frames;  // "opcode/fin/length"
};

// Covers the sending side. The message and the close are queued together, so the test also shows
// that a close lets the frames before it go out first.
TEST_F(WebSocketTest, SplitsMessagesIntoFramesOf64KiB) {
    // 200000 bytes are three full frames of 65536 (196608) and a last one of 3392. The first frame
    // carries the opcode, 1 for text or 2 for binary, the later ones 0, and just the last is
    // final. A message of exactly 65536 bytes must not get an empty frame after it.
    const FrameCase cases[] = {
        {"65536-byte text: one final frame", 65536, false, {"1/true/65536"}},
        {"65537-byte text: a full frame and a final continuation", 65537, false, {"1/false/65536", "0/true/1"}},
        {"200000-byte binary", 200000, true, {"2/false/65536", "0/false/65536", "0/false/65536", "0/true/3392"}},
        {"empty binary: one empty frame", 0, true, {"2/true/0"}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        WsPeerProcess peer;
        ASSERT_TRUE(startPython(peer, "frames"));
        Opened o;
        ASSERT_TRUE(open(o, peer.url()));
        std::string bytes = pattern(c.size, 5);
        if (c.binary) {
            o.ws->send(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
        } else {
            o.ws->send(bytes);
        }
        o.ws->close();
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
        // The peer reports the close last, so from here its list of frames is complete. Reading
        // the lines after the client's own close event alone could miss some.
        ASSERT_TRUE(peer.waitForLineWith({"\"close\""}));
        std::vector<std::string> frames;
        for (const std::string& line : peer.lines()) {
            // Opcode 8 is the client's close frame, which is not part of the message.
            if (jsonField(line, "event") != "frame" || jsonField(line, "opcode") == "8") continue;
            frames.push_back(jsonField(line, "opcode") + "/" + jsonField(line, "fin") + "/" +
                             jsonField(line, "length"));
        }
        EXPECT_EQ(frames, c.frames);
    }
}

// The code is text because jsonField() gives the server's value as text.
struct CloseCase {
    const char* name;
    std::function<void(WebSocket*)> close;
    std::string code;
    std::string reason;
};

TEST_F(WebSocketTest, TheServerSeesTheCloseCodeAndReason) {
    // 1005 stands for "no code given" and is never sent in a frame; the server reports it for a
    // close frame with an empty payload. A control frame holds at most 125 bytes and the code
    // takes two, so a reason of 200 bytes is cut to 123.
    const CloseCase cases[] = {
        {"without a code", [](WebSocket* ws) { ws->close(); }, "1005", ""},
        {"a code and a reason", [](WebSocket* ws) { ws->close(4000, "no_reason"); }, "4000", "no_reason"},
        {"normal closure", [](WebSocket* ws) { ws->close(1000, "bye \xC3\xA9"); }, "1000", "bye \xC3\xA9"},
        {"a reason past a control frame's room is cut", [](WebSocket* ws) { ws->close(4001, std::string(200, 'r')); },
         "4001", std::string(123, 'r')},
    };
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o;
        ASSERT_TRUE(open(o, peer.url()));
        c.close(o.ws);
        // CLOSING at once; the handshake may even have ended already on a busy machine.
        EXPECT_GE(o.ws->getReadyState(), WebSocket::CLOSING);
        // The first close decides. A second one may change neither the code the server reads nor
        // the number of close events, which the checks below would both show.
        o.ws->close(4999, "second close does nothing");
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
        EXPECT_EQ(o.ws->getReadyState(), WebSocket::CLOSED);
        std::string line;
        // The cases share one server, whose lines pile up. Their reasons all differ, so the reason
        // finds the line of this case, and the code is then compared apart for a clear failure.
        ASSERT_TRUE(peer.waitForLine(
            [&](const std::string& l) {
                return jsonField(l, "event") == "close" && jsonField(l, "reason") == c.reason;
            },
            &line));
        EXPECT_EQ(jsonField(line, "code"), c.code);
        EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "close"}));
    }
}

// A connection the server ends after it was open is no error, whether or not the server gave a
// code: the delegate gets "close" alone. onClose carries no code or reason, so just the order of
// events can be checked here.
TEST_F(WebSocketTest, ConnectionsEndedByTheServerReportClose) {
    const char* commands[] = {"cmd:close 4001 server says bye", "cmd:terminate"};
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        Opened o;
        ASSERT_TRUE(open(o, peer.url()));
        o.ws->send(std::string(command));
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
        EXPECT_EQ(o.ws->getReadyState(), WebSocket::CLOSED);
        EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "close"}));
        // Sending on a closed socket queues nothing and reports nothing.
        o.ws->send(std::string("too late"));
        EXPECT_EQ(o.ws->getBufferedAmount(), 0);
        // Gives an event that was queued by mistake time to arrive; without the pump the count
        // below would hold even then.
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(o.recorder.events.size(), 2u);
    }
}

TEST_F(WebSocketTest, FailedConnectionsReportErrorThenClose) {
    // The probe is destroyed when the lambda returns, which ends the peer and frees its port, so
    // nobody is expected to listen there. If Python cannot be started, port 1 takes its place.
    const std::string refused = "ws://127.0.0.1:" + std::to_string([] {
                                    WsPeerProcess probe;  // a port a peer had a moment ago and gave back
                                    return startPython(probe, "frames") ? probe.port() : 1;
                                }()) +
                                "/";
    // Besides the refused port: a port that is no number, one over 65535, an address whose bracket
    // is not closed and a url without a host. init() accepts them all and the failure comes later
    // as events, so a game handles a bad url as it does an unreachable server.
    const std::string urls[] = {
        refused, "ws://127.0.0.1:abc/", "ws://127.0.0.1:70000/", "ws://[::1/", "ws://",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        Recorder recorder;
        auto* ws = new WebSocket();
        ASSERT_TRUE(ws->init(recorder, url));
        ASSERT_TRUE(pumpUntil([&] { return recorder.count("close") == 1; }));
        // The order is part of the contract: the error comes first and the close after it, so a
        // handler that cleans up on close has already heard why.
        EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
        EXPECT_EQ(recorder.events[0].error, static_cast<int>(WebSocket::ErrorCode::CONNECTION_FAILURE));
        EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
        ws->release();
    }
    // An empty url is refused at once and nothing is queued.
    Recorder recorder;
    auto* ws = new WebSocket();
    // This is the one url here for which init() itself says no. The caller still owns the socket
    // then and has to release it.
    EXPECT_FALSE(ws->init(recorder, ""));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder.events.empty());
    ws->release();
}

TEST_F(WebSocketTest, CloseBeforeTheConnectionOpensGivesOnlyClose) {
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    // The service thread may be at a different stage of connecting each time close() comes, so a
    // few rounds meet more of the possible timings.
    for (int i = 0; i < 5; ++i) {
        Recorder recorder;
        auto* ws = new WebSocket();
        ASSERT_TRUE(ws->init(recorder, peer.url()));
        // Nothing has been pumped since init(), so an "open" cannot have been delivered yet. If
        // the connection does open in the background, that event must be dropped and not arrive
        // before the close.
        ws->close();
        EXPECT_GE(ws->getReadyState(), WebSocket::CLOSING);  // CLOSED already if the thread was quick
        ASSERT_TRUE(pumpUntil([&] { return recorder.count("close") == 1; }));
        // The extra pump gives a late "open" or "error" time to show up behind the close.
        pumpFor(std::chrono::milliseconds(20));
        EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"close"});
        EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
        ws->release();
    }
}

// The limit itself is allowed: 64 << 20 is 67108864 bytes, which arrive, and 67108865 do not. Both
// sides of the limit are tried, since a comparison that is off by one would fail just one of them.
TEST_F(WebSocketTest, ReceivedMessagesAreCappedAt64MiB) {
    struct Case {
        const char* name;
        size_t size;
        bool delivered;
    };
    const Case cases[] = {
        {"exactly 64 MiB arrives", 64u << 20, true},
        {"one byte more closes with 1009", (64u << 20) + 1, false},
    };
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o;
        ASSERT_TRUE(open(o, peer.url()));
        o.ws->send("cmd:big " + std::to_string(c.size));
        if (c.delivered) {
            // Uses the long timeout, as does the wait in the other branch: the message that is too
            // big has to be received nearly whole before the client can know it, unless its frame
            // tells the length first.
            ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("message") == 1; }, kLargeMessageTimeout));
            EXPECT_EQ(o.recorder.messages()[0].data.size(), c.size);
            o.ws->close();
            ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }, kLargeMessageTimeout));
            EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "error", "close"}));
            EXPECT_EQ(o.recorder.events[1].error, static_cast<int>(WebSocket::ErrorCode::MESSAGE_TOO_BIG));
            // Node prints its JSON without a space after the colon, so this text has none. The
            // Python peers print one, so a fragment with a value cannot be copied from one kind of
            // test to the other; jsonField() is used where that would matter.
            EXPECT_TRUE(peer.waitForLineWith({"\"close\"", "\"code\":1009"}));
        }
    }
}

TEST_F(WebSocketTest, ADestroyedSocketGetsNothingMore) {
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));

    // Events still queued for the main thread when the socket goes are dropped.
    {
        // The recorder outlives the release below, so an event that is delivered wrongly is
        // recorded and seen by the test.
        auto recorder = std::make_unique<Recorder>();
        auto* ws = new WebSocket();
        ASSERT_TRUE(ws->init(*recorder, peer.url()));
        ASSERT_TRUE(pumpUntil([&] { return recorder->count("open") == 1; }));
        ws->send(std::string("echo me"));
        // The server has the message once this line is out, so its echo is on the way. The wait
        // reads the peer's output and does not pump, which leaves the echo undelivered.
        ASSERT_TRUE(peer.waitForLineWith({"\"message\"", sha256Hex("echo me")}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The echo has had time to reach the client and wait in the main thread's queue. The
        // release comes before the pump, so what is tested is that queued events are dropped and
        // not that they came late.
        ws->release();
        pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(recorder->kinds(), std::vector<std::string>{"open"});
    }

    // A socket dropped while its server floods it, with another socket keeping the
    // service thread up: its connection is closed with 1001, and the other socket (and
    // a new one, perhaps at the same address) see only their own messages.
    Opened other;
    ASSERT_TRUE(open(other, peer.url()));
    Recorder first;
    auto* a = new WebSocket();
    ASSERT_TRUE(a->init(first, peer.url()));
    ASSERT_TRUE(pumpUntil([&] { return first.count("open") == 1; }));
    a->send(std::string("cmd:flood 2000"));
    // More than five messages have been delivered out of 2000, so the flood is surely under way
    // when the socket goes.
    ASSERT_TRUE(pumpUntil([&] { return first.count("message") > 5; }));
    a->release();
    // The server numbers its connections: the first block's was 1, "other" is 2 and this one is 3.
    // The comma after the 3 keeps it from matching 30. The lambda builds its text only if the
    // check fails, and leaves out the message lines that would bury the rest.
    EXPECT_TRUE(peer.waitForLineWith({"\"close\"", "\"id\":3,", "\"code\":1001"})) << [&] {
        std::string all;
        for (const std::string& l : peer.lines()) {
            if (l.find("\"message\"") == std::string::npos) all += l + "\n";
        }
        return all;
    }();
    Opened b;
    ASSERT_TRUE(open(b, peer.url()));
    b.ws->send(std::string("mine"));
    other.ws->send(std::string("other's"));
    ASSERT_TRUE(pumpUntil([&] { return b.recorder.count("message") == 1 && other.recorder.count("message") == 1; }));
    // Time for what is left of the flood to turn up at a wrong socket. The counts are checked
    // again after it, since the wait above was satisfied by the first message of each.
    pumpFor(std::chrono::milliseconds(300));
    ASSERT_EQ(b.recorder.messages().size(), 1u);
    EXPECT_EQ(b.recorder.messages()[0].data, "mine");
    ASSERT_EQ(other.recorder.messages().size(), 1u);
    EXPECT_EQ(other.recorder.messages()[0].data, "other's");
}

TEST_F(WebSocketTest, AVirtualHostTheLibraryDestroysAsItIsMadeFailsOnlyItsSocket) {
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    Opened other;
    ASSERT_TRUE(open(other, peer.url()));
    // Set after "other" is open and before the next init(), so the failure hits the second socket
    // and not the one that has to survive.
    orvel::network::testing::failNextVirtualHost();
    Recorder recorder;
    auto* ws = new WebSocket();
    // The capture has to be ended before an assertion can leave the test, or the next capture in
    // the process would fail. So the result of the wait is kept, the output is fetched, and the
    // checks follow. The later tests that read the log do the same.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ws->init(recorder, peer.url("ws", "/failed")));
    const bool ended = pumpUntil([&] { return recorder.count("close") == 1; });
    const std::string logged = testing::internal::GetCapturedStderr();
    // Released before the fatal check, so the socket does not stay behind with a reference to a
    // recorder that is gone.
    ws->release();
    ASSERT_TRUE(ended);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
    EXPECT_NE(logged.find("E/WebSocket (1058): Create websocket virtual host failed for ws://127.0.0.1:" +
                          std::to_string(peer.port())),
              std::string::npos)
        << logged;
    // The service thread goes on: the open socket and a new one are served.
    Opened later;
    ASSERT_TRUE(open(later, peer.url()));
    later.ws->send(std::string("later"));
    other.ws->send(std::string("other"));
    ASSERT_TRUE(
        pumpUntil([&] { return later.recorder.count("message") == 1 && other.recorder.count("message") == 1; }));
    EXPECT_EQ(later.recorder.messages()[0].data, "later");
    EXPECT_EQ(other.recorder.messages()[0].data, "other");
}

// The thread is shared by the sockets and tied to their number: it starts with the first, must not
// multiply with the next and ends after the last. A second round shows that it can start again
// after it ended.
TEST_F(WebSocketTest, TheServiceThreadLivesFromTheFirstSocketToTheLast) {
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    // A thread retired by an earlier test may still be closing.
    ASSERT_TRUE(testsupport::waitUntil([] { return serviceThreads() == 0; },
                                       std::chrono::duration<double>(kEventTimeout).count()));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Held through pointers because a socket keeps a reference to its recorder: the vector may
        // move its elements when it grows, and an Opened must stay where it is.
        std::vector<std::unique_ptr<Opened>> sockets;
        for (int i = 0; i < 3; ++i) {
            sockets.push_back(std::make_unique<Opened>());
            ASSERT_TRUE(open(*sockets.back(), peer.url()));
        }
        EXPECT_EQ(serviceThreads(), 1);
        sockets[0]->ws->send(std::string("still served"));
        ASSERT_TRUE(pumpUntil([&] { return sockets[0]->recorder.count("message") == 1; }));
        // The last and the first socket go, and the middle one stays. The socket that started the
        // thread is among those that go, so the thread must not depend on it.
        sockets.pop_back();
        sockets.erase(sockets.begin());
        EXPECT_EQ(serviceThreads(), 1);
        // The last one: the thread closes what is left, then ends on its own.
        sockets.clear();
        EXPECT_TRUE(testsupport::waitUntil([] { return serviceThreads() == 0; },
                                           std::chrono::duration<double>(kEventTimeout).count()));
    }
}

TEST_F(WebSocketTest, TheRetiredThreadEndsAsSoonAsTheLibraryGivesUpOnTheLastClose) {
    // The server never answers the last socket's close: the library gives the connection
    // up after its time-out, and the retired thread, with nothing left, ends then, not
    // at its next timer half a minute later (an exit meanwhile would wait and cut).
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    ASSERT_TRUE(testsupport::waitUntil([] { return serviceThreads() == 0; },
                                       std::chrono::duration<double>(kEventTimeout).count()));
    {
        // The end of this block releases the socket, and with it the last one. Nothing is pumped
        // after that, so the thread has to finish without the main thread's help.
        Opened o;
        ASSERT_TRUE(open(o, peer.url("ws", "/never-answer")));
    }
    // The peer writes this line when the client drops the connection without having had an answer,
    // which marks the moment the library gave up. The time for the thread's end is counted from
    // there.
    ASSERT_TRUE(peer.waitForLine([](const std::string& l) { return jsonField(l, "event") == "hung up"; }, nullptr,
                                 kEventTimeout));
    // Five seconds are far below the half minute to the next timer, so a thread that waits for the
    // timer fails here.
    EXPECT_TRUE(testsupport::waitUntil([] { return serviceThreads() == 0; }, 5.0));
}

TEST_F(WebSocketTest, CloseAllClosesEverySocketOnceAndKeepsWorking) {
    WsPeerProcess peer;
    ASSERT_TRUE(startNode(peer));
    // Opened in this order, they are the server's connections 1, 2 and 3. The checks on the
    // server's lines further down rely on these numbers.
    Opened open1, endedByServer, closingAsync;
    ASSERT_TRUE(open(open1, peer.url()));
    ASSERT_TRUE(open(endedByServer, peer.url()));
    ASSERT_TRUE(open(closingAsync, peer.url()));
    endedByServer.ws->send(std::string("cmd:close 4002 gone"));
    // This socket has had its close before closeAll() runs, so it shows whether closeAll() reports
    // a second one.
    ASSERT_TRUE(pumpUntil([&] { return endedByServer.recorder.count("close") == 1; }));
    // Closing has begun but is not pumped, so its close event is still due. closeAll() then has to
    // deliver it, and the one from the background must not come on top.
    closingAsync.ws->close();
    Recorder never;
    auto* connecting = new WebSocket();
    // A fourth socket that is still connecting. It has never been open, so its recorder must get a
    // close and no more than one.
    ASSERT_TRUE(connecting->init(never, peer.url()));

    WebSocket::closeAll();
    // Delivered on this thread, before closeAll returned.
    EXPECT_EQ(open1.recorder.count("close"), 1u);
    EXPECT_EQ(closingAsync.recorder.count("close"), 1u);
    EXPECT_EQ(never.count("close"), 1u);
    // The connections close in the background: the open one as a page that goes away, the
    // one the game was closing with the game's own close (here without a code).
    EXPECT_TRUE(pumpUntil([&] { return open1.ws->getReadyState() == WebSocket::CLOSED; }));
    EXPECT_TRUE(peer.waitForLineWith({"\"close\"", "\"id\":1,", "\"code\":1001", "socket destroyed"}));
    EXPECT_TRUE(peer.waitForLineWith({"\"close\"", "\"id\":3,", "\"code\":1005"}));
    // The background closes may finish during this time. A second close event for a socket that
    // closeAll() has already reported would arrive here and fail the count.
    pumpFor(std::chrono::milliseconds(200));
    for (Recorder* r : {&open1.recorder, &endedByServer.recorder, &closingAsync.recorder, &never}) {
        EXPECT_EQ(r->count("close"), 1u);
    }
    connecting->release();

    // The sockets' shared state survives: a new socket still works.
    Opened later;
    ASSERT_TRUE(open(later, peer.url()));
    later.ws->send(std::string("after closeAll"));
    ASSERT_TRUE(pumpUntil([&] { return later.recorder.count("message") == 1; }));
}

// The test CA of the network bench (tests/peers/peers.py) made into a fresh folder:
// ca.pem, localhost.pem/.key (DNS:localhost, IP:127.0.0.1), other.pem/.key (another name).
class TestCertificates {
public:
    // mkdtemp() writes the folder's name over the X's, so the pattern has to be an array and not a
    // literal. If it fails, the path stays empty, ok() is false and the destructor has nothing to
    // remove.
    TestCertificates() {
        char pattern[] = "/tmp/orvel-ws-tls-XXXXXX";
        if (!mkdtemp(pattern)) return;
        _dir = pattern;
        // The command moves to the folder above peerDir() first, because Python finds the "peers"
        // module in the current folder. The target folder goes in as an argument and not as part
        // of the Python text.
        std::string command = "cd '" + WsPeerProcess::peerDir() + "/..' && /usr/bin/python3 -B -c " +
                              "'import sys, peers; peers.TestCA(sys.argv[1])' '" + _dir + "'";
        _ok = std::system(command.c_str()) == 0;
    }
    ~TestCertificates() {
        // Runs also when making the certificates failed half way, since the path alone decides.
        // The check for an empty path keeps rm from being called with no folder.
        if (!_dir.empty()) std::system(("rm -rf '" + _dir + "'").c_str());
    }
    bool ok() const { return _ok; }
    std::string path(const std::string& name) const { return _dir + "/" + name; }

private:
    std::string _dir;
    bool _ok = false;
};

// Frames for the raw peer's "send" command: a payload given in bytes, or N bytes of one value.
std::string bytesFrame(int opcode, bool fin, const std::string& bytes, bool mask = false) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    // The bytes are read as unsigned, so 0xFF gives the indexes 15 and 15. With a signed char the
    // shift would give a negative index. The bytes "ok" become "6f6b".
    for (unsigned char c : bytes) {
        text.push_back(hex[c >> 4]);
        text.push_back(hex[c & 15]);
    }
    return "{\"opcode\": " + std::to_string(opcode) + ", \"fin\": " + (fin ? "true" : "false") +
           ", \"mask\": " + (mask ? "true" : "false") + ", \"hex\": \"" + text + "\"}";
}
// Carries a length and a fill byte in place of the payload, so a frame of 1 TiB costs one short
// command and the peer makes the bytes as it writes. The fill 97 is 'a', which is valid in a text
// frame.
std::string filledFrame(int opcode, bool fin, uint64_t length) {
    return "{\"opcode\": " + std::to_string(opcode) + ", \"fin\": " + (fin ? "true" : "false") +
           ", \"length\": " + std::to_string(length) + ", \"fill\": 97}";
}
// The same frame written one byte at a time, each read by the client on its own.
std::string split(const std::string& frame) { return frame.substr(0, frame.size() - 1) + ", \"split\": true}"; }
// Joins the frames into one JSON list, "send [a, b]". The peer gets them in a single command, so
// they are written in order with no round trip between them.
std::string sendCommand(const std::vector<std::string>& frames) {
    std::string out = "send [";
    for (size_t i = 0; i < frames.size(); ++i) out += (i ? ", " : "") + frames[i];
    return out + "]";
}
constexpr int kOpContinuation = 0, kOpText = 1, kOpBinary = 2;
// A binary frame of that many bytes, masked.
std::string maskedFilled(uint64_t length) {
    // Takes off the closing brace, adds one more field and closes the object again. This relies on
    // filledFrame() ending in exactly one brace; split() does the same.
    std::string frame = filledFrame(kOpBinary, true, length);
    return frame.substr(0, frame.size() - 1) + ", \"mask\": true}";
}

// No starting line is passed on, so an earlier close with the same code would also count. Its
// callers start a new peer for each case or expect just one such close.
bool peerClosedWith(WsPeerProcess& peer, const std::string& code) {
    return peer.waitForLine(
        [&](const std::string& l) { return jsonField(l, "event") == "close" && jsonField(l, "code") == code; }, nullptr,
        kEventTimeout);
}

// The limit holds for the message and not for the frame. The cases pass it by fragments large and
// small and by a length that is merely announced, and each time the client has to say 1009 and end
// the connection.
TEST_F(WebSocketTest, AHostilePeerPastTheSizeLimitCostsOnlyItsConnection) {
    const uint64_t MiB = 1u << 20;
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        bool endless;  // the peer would write for ever: it must be cut short
    };
    std::vector<Case> cases{
        {"a non-final 64 MiB frame and a final 1 MiB continuation",
         {filledFrame(kOpBinary, false, 64 * MiB), filledFrame(kOpContinuation, true, MiB)},
         false},
        {"65 fragments of 1 MiB", {}, false},
        {"1,025 fragments of 64 KiB", {}, false},
        {"a text frame that announces 1 TiB", {filledFrame(kOpText, true, 1024 * 1024 * MiB)}, true},
    };
    // One opening frame, 63 in the middle and a final one make 65 fragments, so 65 MiB. The
    // opening frame has the opcode, and the others are continuations.
    cases[1].frames.push_back(filledFrame(kOpBinary, false, MiB));
    for (int i = 0; i < 63; ++i) cases[1].frames.push_back(filledFrame(kOpContinuation, false, MiB));
    cases[1].frames.push_back(filledFrame(kOpContinuation, true, MiB));
    // 1 + 1023 + 1 fragments of 64 KiB make 1,025, which is one fragment over 64 MiB. No single
    // frame is near the limit, so the sizes have to be added up.
    cases[2].frames.push_back(filledFrame(kOpBinary, false, 64 * 1024));
    for (int i = 0; i < 1023; ++i) cases[2].frames.push_back(filledFrame(kOpContinuation, false, 64 * 1024));
    cases[2].frames.push_back(filledFrame(kOpContinuation, true, 64 * 1024));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsPeerProcess peer;
        ASSERT_TRUE(startRaw(peer));
        Opened o;
        ASSERT_TRUE(open(o, peer.url()));
        // The client itself asks for the frames over the connection under test, so the peer needs
        // no second channel.
        o.ws->send(sendCommand(c.frames));
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }, kLargeMessageTimeout));
        EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "error", "close"}));
        EXPECT_EQ(o.recorder.events[1].error, static_cast<int>(WebSocket::ErrorCode::MESSAGE_TOO_BIG));
        EXPECT_EQ(o.ws->getReadyState(), WebSocket::CLOSED);
        EXPECT_TRUE(peerClosedWith(peer, "1009"));
        std::string sent;
        ASSERT_TRUE(peer.waitForLineWith({"\"sent\""}, &sent));
        // The other cases are finite, and the peer may have written them out before the client's
        // close reached it, so "complete" can go either way there. A frame of 1 TiB can only have
        // been cut short.
        if (c.endless) {
            EXPECT_EQ(jsonField(sent, "complete"), "false");
        }
    }
}

TEST_F(WebSocketTest, ASocketDestroyedInsideALargeFrameClosesWith1001) {
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    Opened other;  // keeps the service thread serving the dropped socket's connection
    ASSERT_TRUE(open(other, peer.url()));
    Recorder recorder;
    auto* dropped = new WebSocket();
    ASSERT_TRUE(dropped->init(recorder, peer.url()));
    ASSERT_TRUE(pumpUntil([&] { return recorder.count("open") == 1; }));
    // 1 << 40 bytes are 1 TiB, so the frame cannot end before the socket is dropped. The close has
    // to be sent from the middle of it, without waiting for a frame boundary.
    dropped->send(sendCommand({filledFrame(kOpBinary, true, uint64_t(1) << 40)}));
    ASSERT_TRUE(peer.waitForLineWith({"\"frame\""}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the frame is under way
    dropped->release();
    EXPECT_TRUE(peerClosedWith(peer, "1001"));
    std::string sent;
    ASSERT_TRUE(peer.waitForLineWith({"\"sent\""}, &sent));
    // The peer stopped writing before the end: the client ended the connection and did not go on
    // taking in a frame that nobody wants.
    EXPECT_EQ(jsonField(sent, "complete"), "false");
    EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"open"});
    // The other connection still works.
    other.ws->send(sendCommand({bytesFrame(kOpText, true, "still here")}));
    ASSERT_TRUE(pumpUntil([&] { return other.recorder.count("message") == 1; }));
    EXPECT_EQ(other.recorder.messages()[0].data, "still here");
}

TEST_F(WebSocketTest, EveryCloseWaitsForTheServersAnswer) {
    // The server answers a close frame only after a pause. Until then the client keeps
    // the connection: ending it first throws away what is still on its way, so the
    // server's system may send a reset, and a server that sees the reset before it reads
    // loses the close frame.
    // Each socket is the only one: the last socket's connection is served to its end too.
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    struct Case {
        const char* name;
        std::function<void(Opened&)> end;
        const char* code;
        const char* reason;
        std::vector<std::string> events;  // what the socket reported, when it still lives
    };
    // Setting the pointer to null stops Opened from releasing the socket again, and also tells the
    // loop below that there is no socket left whose events could be checked.
    auto destroy = [](Opened& o) {
        o.ws->release();
        o.ws = nullptr;
    };
    // A close without a code is "null" here and not 1005, since this peer reports the missing
    // value as it is. Where a close and a destruction follow each other, the game's own close has
    // to win over the 1001 of a destroyed socket.
    const Case cases[] = {
        {"close with a code and a reason",
         [](Opened& o) { o.ws->close(4000, "bye"); },
         "4000",
         "bye",
         {"open", "close"}},
        {"close without a code", [](Opened& o) { o.ws->close(); }, "null", "", {"open", "close"}},
        {"a socket destroyed while open", destroy, "1001", "socket destroyed", {}},
        {"a socket destroyed at once after a close with a code",
         [&](Opened& o) {
             o.ws->close(4001, "leaving");
             destroy(o);
         },
         "4001",
         "leaving",
         {}},
        {"a socket destroyed at once after a close without a code",
         [&](Opened& o) {
             o.ws->close();
             destroy(o);
         },
         "null",
         "",
         {}},
        {"a socket destroyed inside a large frame",
         [&](Opened& o) {
             // The line count is taken before the command, so a "frame" line from an earlier case
             // does not end the wait. A failed assertion in here leaves just the lambda; the
             // socket is then still released by Opened.
             size_t before = peer.lines().size();
             o.ws->send(sendCommand({filledFrame(kOpBinary, true, uint64_t(1) << 40)}));
             ASSERT_TRUE(peer.waitForLine([](const std::string& l) { return jsonField(l, "event") == "frame"; },
                                          nullptr, kEventTimeout, before));
             std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the frame is under way
             destroy(o);
         },
         "1001",
         "socket destroyed",
         {}},
        {"a connection failed by the client",
         [](Opened& o) { o.ws->send(sendCommand({bytesFrame(kOpText, true, "\xFF")})); },
         "1007",
         "text is not UTF-8",
         {"open", "error", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o;
        ASSERT_TRUE(open(o, peer.url("ws", "/close-later")));
        // Taken when the connection is open and before it is ended. The cases share the peer, and
        // each wait below starts at this line, so it sees the events of its own case.
        const size_t from = peer.lines().size();
        c.end(o);
        std::string line;
        ASSERT_TRUE(peer.waitForLine([](const std::string& l) { return jsonField(l, "event") == "close"; }, &line,
                                     kEventTimeout, from));
        EXPECT_EQ(jsonField(line, "code"), c.code);
        EXPECT_EQ(jsonField(line, "reason"), c.reason);
        // Waits for whichever ending comes first. A client that leaves too early then fails at
        // once with "hung up", and not after the timeout with no hint of what happened.
        ASSERT_TRUE(peer.waitForLine(
            [](const std::string& l) {
                return jsonField(l, "event") == "answered" || jsonField(l, "event") == "hung up";
            },
            &line, kEventTimeout, from));
        EXPECT_EQ(jsonField(line, "event"), "answered");
        if (o.ws) {
            ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
            EXPECT_EQ(o.recorder.kinds(), c.events);
        }
    }
}

TEST_F(WebSocketTest, SixteenSocketsDestroyedAtOnceEachCloseWith1001) {
    // Every connection gets its close frame and the server's answer, the last socket's too.
    constexpr size_t kSockets = 16;
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    std::vector<std::unique_ptr<Opened>> sockets;
    for (size_t i = 0; i < kSockets; ++i) {
        sockets.push_back(std::make_unique<Opened>());
        ASSERT_TRUE(open(*sockets.back(), peer.url("ws", "/close-later")));
    }
    const size_t from = peer.lines().size();
    // Releases the sixteen sockets one right after the other. Nothing is pumped from here on, so
    // the service thread has to bring all the closes to their end by itself, also after the last
    // socket is gone.
    sockets.clear();
    // Works on a copy of the peer's lines and skips those from before the release. The copy is
    // made anew at each call, since the peer may still be writing.
    auto count = [&](const char* event) {
        std::vector<std::string> lines = peer.lines();
        return static_cast<size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                                                 [&](const std::string& l) { return jsonField(l, "event") == event; }));
    };
    // Counts both endings, so the wait is over when each connection has ended in one way or the
    // other. The next check then says how many ended well.
    ASSERT_TRUE(testsupport::waitUntil([&] { return count("answered") + count("hung up") == kSockets; },
                                       std::chrono::duration<double>(kEventTimeout).count()));
    EXPECT_EQ(count("answered"), kSockets);
    std::vector<std::string> lines = peer.lines();
    for (size_t i = from; i < lines.size(); ++i) {
        if (jsonField(lines[i], "event") != "close") continue;
        EXPECT_EQ(jsonField(lines[i], "code"), "1001");
        EXPECT_EQ(jsonField(lines[i], "reason"), "socket destroyed");
    }
    // The loop above checks the close lines that exist and would pass with none at all, so their
    // number is checked as well.
    EXPECT_EQ(count("close"), kSockets);
}

TEST_F(WebSocketTest, TextThatIsNotUtf8FailsTheConnectionWith1007) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        const char* delivered;  // null: the connection fails
    };
    // Examples of the rules: C0 AF is '/' in two bytes where one would do; ED A0 80 is U+D800,
    // half of a pair; E4 B8 lacks its third byte; after C3 the '(' is no continuation byte. The
    // message counts and not the frame: "caf\xC3" and "\xA9" are each incomplete, but together
    // they are valid.
    const Case cases[] = {
        {"a byte that never starts a character", {bytesFrame(kOpText, true, "ok \xFF")}, nullptr},
        {"an overlong form", {bytesFrame(kOpText, true, "\xC0\xAF")}, nullptr},
        {"a surrogate", {bytesFrame(kOpText, true, "\xED\xA0\x80")}, nullptr},
        {"a character cut by the end of the message", {bytesFrame(kOpText, true, "ab\xE4\xB8")}, nullptr},
        {"a character broken across a continuation",
         {bytesFrame(kOpText, false, "a\xC3"), bytesFrame(kOpContinuation, true, "(")},
         nullptr},
        {"a bad byte after a long plain run",
         {bytesFrame(kOpText, true, std::string(37, 'x') + "\xFF" + "tail")},
         nullptr},
        {"a bad byte in a later continuation",
         {bytesFrame(kOpText, false, "fine"), bytesFrame(kOpContinuation, false, " still"),
          bytesFrame(kOpContinuation, true, " \x80")},
         nullptr},
        {"a character split across a continuation arrives whole",
         {bytesFrame(kOpText, false, "caf\xC3"), bytesFrame(kOpContinuation, true, "\xA9")},
         "caf\xC3\xA9"},
        {"plain runs between characters",
         {bytesFrame(kOpText, true, "0123456789abcdef\xC3\xA9 0123456789\xE4\xB8\xAD!")},
         "0123456789abcdef\xC3\xA9 0123456789\xE4\xB8\xAD!"},
        {"binary bytes are not text", {bytesFrame(kOpBinary, true, "\xFF\xC0")}, "\xFF\xC0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsPeerProcess peer;
        ASSERT_TRUE(startRaw(peer));
        Opened o;
        ASSERT_TRUE(open(o, peer.url()));
        o.ws->send(sendCommand(c.frames));
        // A good message leaves the connection open. The check of the state shows that the
        // validation did not fail it after the delivery.
        if (c.delivered) {
            ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("message") == 1; }));
            EXPECT_EQ(o.recorder.messages()[0].data, c.delivered);
            EXPECT_EQ(o.ws->getReadyState(), WebSocket::OPEN);
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
        EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "error", "close"}));
        EXPECT_EQ(o.recorder.events[1].error, static_cast<int>(WebSocket::ErrorCode::INVALID_TEXT));
        EXPECT_TRUE(peerClosedWith(peer, "1007"));
    }
}

// What the socket reported, a message by its text.
std::vector<std::string> described(const Recorder& recorder) {
    // Puts the text of a message into its entry, so one comparison of two lists covers the order,
    // the number and the content of the events.
    std::vector<std::string> out;
    for (const Event& e : recorder.events) out.push_back(e.kind == "message" ? "message " + e.data : e.kind);
    return out;
}

// Runs one table of frames against a plain and a TLS server. A bad frame must give one error, one
// close and one log line. Good frames that look close to bad ones must give their messages and no
// log at all.
TEST_F(WebSocketTest, FramesThatBreakTheProtocolGiveErrorThenClose) {
    const int kOpClose = 8, kOpPing = 9, kOpReserved = 3;
    const std::vector<std::string> failed{"open", "error", "close"};
    const char* masked = "the server sent a masked frame";
    const char* compressedControl = "the server set the compression bit on a continuation or control frame";
    const std::string hello = "hello";
    auto closeFrame = [&](const std::string& payload, bool mask = false) {
        return bytesFrame(kOpClose, true, payload, mask);
    };
    // Writes the close code as two bytes, high byte first: 1002 is 0x03EA and gives 03 EA. The
    // braces make the string from two characters, so the zero byte in front of a small code such
    // as 1 is kept.
    auto code = [](int value) { return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; };
    struct Case {
        std::string name;
        std::vector<std::string> frames;
        const char* logged;               // null: no protocol error
        std::vector<std::string> events;  // what the socket reported
        const char* peerRead;             // the close code the server read; null: not checked
        std::string path;
        bool secure;
    };
    // In the frames written out as JSON, "deflate" has the peer compress the payload, while "rsv1"
    // sets the compression bit and sends the bytes as they are. Paths with "/deflate" negotiate
    // the extension, so there the bit as such is allowed, and what is tested is where it stands.
    std::vector<Case> cases = {
        {"a reserved opcode",
         {bytesFrame(kOpReserved, true, "x")},
         "the server sent a frame with a reserved opcode",
         failed,
         nullptr,
         "/",
         false},
        {"a fragmented ping",
         {bytesFrame(kOpPing, false, "p")},
         "the server sent a fragmented control frame",
         failed,
         nullptr,
         "/",
         false},
        {"a continuation first",
         {bytesFrame(kOpContinuation, true, "c")},
         "the server sent a continuation frame with no message to continue",
         failed,
         nullptr,
         "/",
         false},
        {"a 126-byte ping",
         {bytesFrame(kOpPing, true, std::string(126, 'p'))},
         "the server sent a control frame over 125 bytes",
         failed,
         nullptr,
         "/",
         false},
        {"a close code of 1",
         {closeFrame(code(1))},
         "the server closed with a code that is not allowed (1)",
         failed,
         "1002",
         "/",
         false},
        {"a close code of 1015",
         {closeFrame(code(1015))},
         "the server closed with a code that is not allowed (1015)",
         failed,
         "1002",
         "/",
         false},
        {"a close code of 5000",
         {closeFrame(code(5000) + "bye")},
         "the server closed with a code that is not allowed (5000)",
         failed,
         "1002",
         "/",
         false},
        {"a close with 1002 (protocol error) is an ordinary one",
         {closeFrame(code(1002) + "bad frame")},
         nullptr,
         {"open", "close"},
         "1002",
         "/",
         false},
        {"a close reason that is not UTF-8",
         {closeFrame(code(1000) + "b\xFF")},
         "the server's close reason is not UTF-8",
         failed,
         "1007",
         "/",
         false},
        {"a one-byte close payload",
         {closeFrame("\x03")},
         "the server sent a close frame with a one-byte payload",
         failed,
         nullptr,
         "/",
         false},
        {"a reserved bit without an extension",
         {"{\"opcode\": 1, \"fin\": true, \"rsv1\": true, \"hex\": \"61\"}"},
         "the server sent a frame with reserved bits that no extension uses",
         failed,
         nullptr,
         "/",
         false},
        {"a new message inside a fragmented one",
         {bytesFrame(kOpText, false, "a"), bytesFrame(kOpText, true, "b")},
         "the server began a message before its last one ended",
         failed,
         nullptr,
         "/",
         false},
        {"a length with its highest bit set",
         {filledFrame(kOpBinary, true, uint64_t(1) << 63)},
         "the server sent a frame length with its highest bit set",
         failed,
         nullptr,
         "/",
         false},
        {"a masked frame", {bytesFrame(kOpText, true, hello, true)}, masked, failed, "1002", "/", false},
        {"a masked frame after one that is not",
         {bytesFrame(kOpText, true, "first"), bytesFrame(kOpText, true, hello, true),
          bytesFrame(kOpText, true, "after")},
         masked,
         {"open", "message first", "error", "close"},
         "1002",
         "/",
         false},
        {"a masked frame split across reads",
         {split(bytesFrame(kOpText, true, hello, true))},
         masked,
         failed,
         "1002",
         "/",
         false},
        {"a masked continuation",
         {bytesFrame(kOpText, false, "he"), bytesFrame(kOpContinuation, true, "llo", true)},
         masked,
         failed,
         "1002",
         "/",
         false},
        {"a masked compressed frame",
         {"{\"opcode\": 1, \"fin\": true, \"deflate\": true, \"mask\": true, \"hex\": \"68656c6c6f\"}"},
         masked,
         failed,
         "1002",
         "/deflate",
         false},
        {"a masked ping", {bytesFrame(kOpPing, true, "p", true)}, masked, failed, "1002", "/", false},
        {"a masked close", {closeFrame(code(1000), true)}, masked, failed, "1002", "/", false},
        {"a masked frame over TLS", {bytesFrame(kOpText, true, hello, true)}, masked, failed, "1002", "/", true},
        {"a masked frame over TLS split across reads",
         {bytesFrame(kOpText, true, "first"), split(bytesFrame(kOpBinary, true, hello, true))},
         masked,
         {"open", "message first", "error", "close"},
         "1002",
         "/",
         true},
        {"a masked frame that never ends", {maskedFilled(uint64_t(1) << 40)}, masked, failed, "1002", "/", false},
        {"a masked frame that never ends over TLS",
         {maskedFilled(uint64_t(1) << 40)},
         masked,
         failed,
         nullptr,
         "/",
         true},
        {"a 125-byte ping is no error",
         {bytesFrame(kOpPing, true, std::string(125, 'p')), bytesFrame(kOpText, true, "on")},
         nullptr,
         {"open", "message on"},
         nullptr,
         "/",
         false},
        {"frames split across reads are no error",
         {split(bytesFrame(kOpText, true, "split")), split(bytesFrame(kOpBinary, true, std::string(130, 'b')))},
         nullptr,
         {"open", "message split", "message " + std::string(130, 'b')},
         nullptr,
         "/",
         false},
        {"a compressed frame split across reads over TLS is no error",
         {split("{\"opcode\": 1, \"fin\": true, \"deflate\": true, \"hex\": \"68656c6c6f\"}")},
         nullptr,
         {"open", "message hello"},
         nullptr,
         "/deflate",
         true},
        {"a close with 1012 (service restart) is an ordinary one",
         {closeFrame(code(1012) + "restarting")},
         nullptr,
         {"open", "close"},
         "1012",
         "/",
         false},
        {"a close with 1013 (try again later) is an ordinary one",
         {closeFrame(code(1013))},
         nullptr,
         {"open", "close"},
         "1013",
         "/",
         false},
        {"a close with 1014 (bad gateway) over TLS is an ordinary one",
         {closeFrame(code(1014))},
         nullptr,
         {"open", "close"},
         "1014",
         "/",
         true},
        {"a compressed continuation",
         {"{\"opcode\": 1, \"fin\": false, \"deflate\": true, \"hex\": \"6865\"}",
          "{\"opcode\": 0, \"fin\": true, \"rsv1\": true, \"hex\": \"6c6c6f\"}"},
         compressedControl,
         failed,
         "1002",
         "/deflate",
         false},
        {"a compressed continuation of a message sent plain",
         {bytesFrame(kOpText, false, "he"), "{\"opcode\": 0, \"fin\": true, \"rsv1\": true, \"hex\": \"6c6c6f\"}"},
         compressedControl,
         failed,
         "1002",
         "/deflate",
         false},
        {"a compressed ping",
         {"{\"opcode\": 9, \"fin\": true, \"rsv1\": true, \"hex\": \"70\"}", bytesFrame(kOpText, true, "on")},
         compressedControl,
         failed,
         "1002",
         "/deflate",
         false},
        {"a compressed pong",
         {"{\"opcode\": 10, \"fin\": true, \"rsv1\": true, \"hex\": \"70\"}"},
         compressedControl,
         failed,
         "1002",
         "/deflate",
         false},
        {"a compressed close",
         {"{\"opcode\": 8, \"fin\": true, \"rsv1\": true, \"hex\": \"03e8\"}"},
         compressedControl,
         failed,
         "1002",
         "/deflate",
         false},
        {"a compressed ping over TLS",
         {split("{\"opcode\": 9, \"fin\": true, \"rsv1\": true, \"hex\": \"70\"}")},
         compressedControl,
         failed,
         "1002",
         "/deflate",
         true},
    };
    // Frames start where the library ends the handshake's answer, whatever its shape: a
    // masked frame after it is never delivered, and a valid one is never lost (its payload
    // here holds a blank line and then what would be a masked frame's head).
    const std::string looksLikeAnEnd = std::string("\r\n\r\n\x81\x85") + "abcd" + "\x09\x04\x0f\x08\x0e";
    // Each shape adds two cases, one that has to fail and one that has to pass. A filter that
    // starts too late lets a masked frame through; one that starts too early reads part of the
    // answer as a frame.
    for (const char* shape :
         {"crlf", "lf", "crlf-then-lf", "lf-then-crlf", "two-spaces", "leading-zero", "plus", "tab", "wrapped",
          "lowercase", "head-inside", "method-line", "patch-level", "deleted-count", "putative", "long-reason"}) {
        const std::string path = std::string("/answer/") + shape;
        cases.push_back({"two masked frames after the answer " + path,
                         {bytesFrame(kOpText, true, hello, true), bytesFrame(kOpText, true, hello, true)},
                         masked,
                         failed,
                         "1002",
                         path,
                         false});
        // If the filter took the blank line inside the payload for the end of the answer, the
        // bytes 81 85 after it would look like a masked frame and fail the connection. The payload
        // is sent as binary because these bytes are not UTF-8.
        cases.push_back({"a frame that holds a blank line and a masked head after the answer " + path,
                         {bytesFrame(kOpBinary, true, looksLikeAnEnd), bytesFrame(kOpText, true, "after")},
                         nullptr,
                         {"open", "message " + looksLikeAnEnd, "message after"},
                         nullptr,
                         path,
                         false});
    }
    // Over TLS the bytes reach the filter by another path, so some of the shapes are tried there
    // too. The second case is split, so that its frame comes one byte at a time.
    for (const char* shape : {"lf", "head-inside", "patch-level", "deleted-count", "putative", "long-reason"}) {
        const std::string path = std::string("/answer/") + shape;
        cases.push_back({"two masked frames after the answer " + path + " over TLS",
                         {bytesFrame(kOpText, true, hello, true), bytesFrame(kOpText, true, hello, true)},
                         masked,
                         failed,
                         "1002",
                         path,
                         true});
        cases.push_back({"a frame that holds a blank line and a masked head after the answer " + path + " over TLS",
                         {split(bytesFrame(kOpBinary, true, looksLikeAnEnd))},
                         nullptr,
                         {"open", "message " + looksLikeAnEnd},
                         nullptr,
                         path,
                         true});
    }
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    // Two servers serve the whole table, since starting a peer for each case would take far
    // longer. In return, waits on a peer's lines have to begin at the line count of the case.
    WsPeerProcess plain, secure;
    ASSERT_TRUE(startRaw(plain));
    ASSERT_TRUE(startRaw(secure, {"--tls", certs.path("localhost.pem"), certs.path("localhost.key")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsPeerProcess& peer = c.secure ? secure : plain;
        // The secure url uses the name, as the certificate is made for localhost, and gets the
        // test CA below. The plain one uses the address.
        const std::string url = peer.url(c.secure ? "wss" : "ws", c.path, c.secure ? "localhost" : "127.0.0.1");
        Opened o;
        ASSERT_TRUE(open(o, url, nullptr, c.secure ? certs.path("ca.pem") : ""));
        const size_t from = peer.lines().size();
        // Begins after the connection is open, so what is captured comes from the frames and not
        // from the handshake. That allows the strict check below that a good case logs nothing.
        testing::internal::CaptureStderr();
        o.ws->send(sendCommand(c.frames));
        // Waits for the number of events and not for the expected ones. An unexpected event then
        // ends the wait as well, and the comparison shows the list as it is.
        bool ended = pumpUntil([&] { return described(o.recorder).size() >= c.events.size(); });
        pumpFor(std::chrono::milliseconds(c.events.back() == "close" ? 0 : 100));  // nothing more comes
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        EXPECT_EQ(described(o.recorder), c.events);
        // With fewer events than expected, the reads from the end of the list below could go out
        // of range, so the case stops here. The others still run.
        if (!ended) continue;
        if (c.peerRead) {
            EXPECT_TRUE(peer.waitForLine(
                [&](const std::string& l) {
                    return jsonField(l, "event") == "close" && jsonField(l, "code") == c.peerRead;
                },
                nullptr, kEventTimeout, from));
        }
        if (!c.logged) {
            EXPECT_EQ(logged, "");
            continue;
        }
        // Where a line is logged, the list ends with "error" and "close", so the error is the
        // second from the end. For "open", "message first", "error", "close" that is index 2.
        EXPECT_EQ(o.recorder.events[o.recorder.events.size() - 2].error,
                  static_cast<int>(WebSocket::ErrorCode::PROTOCOL_ERROR));
        EXPECT_EQ(o.ws->getReadyState(), WebSocket::CLOSED);
        const std::string server = url.substr(0, url.find('/', url.find("//") + 2));
        EXPECT_NE(logged.find("E/WebSocket (1065): Connection to " + server + " failed: " + c.logged),
                  std::string::npos)
            << logged;
        // One failure gives one line. A second line would mean that the failure was reported
        // twice, for example by the filter and again when the connection closed.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
}

TEST_F(WebSocketTest, CompressedMessagesThatDoNotInflateFailTheConnection) {
    struct Case {
        const char* name;
        std::string frame;
        const char* delivered;  // null: the connection fails
    };
    // The first frame is the control: 64 digits '6' are 32 bytes of 0x66, the letter f. In the
    // second, the lowest three bits of FF name a block type that deflate reserves. In the third, a
    // stored block gives its length as 5, which should be followed by FA FF, its complement, and
    // not by 12 34.
    const Case cases[] = {
        {"a compressed message arrives inflated",
         "{\"opcode\": 1, \"fin\": true, \"deflate\": true, \"hex\": \"" + std::string(64, '6') + "\"}",
         "ffffffffffffffffffffffffffffffff"},
        {"bytes that are no deflate stream",
         "{\"opcode\": 1, \"fin\": true, \"rsv1\": true, \"hex\": \"ffffffffffff\"}", nullptr},
        {"a stored block whose lengths disagree",
         "{\"opcode\": 2, \"fin\": true, \"rsv1\": true, \"hex\": \"0105001234616263\"}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsPeerProcess peer;
        ASSERT_TRUE(startRaw(peer));
        Opened o;
        ASSERT_TRUE(open(o, peer.url("ws", "/deflate")));
        // Without the extension, the compression bit itself would be the error, and the cases
        // would fail for another reason than the one they test.
        ASSERT_EQ(o.ws->getExtensions(), "permessage-deflate");
        testing::internal::CaptureStderr();
        o.ws->send(sendCommand({c.frame}));
        bool ended = pumpUntil([&] { return o.recorder.count(c.delivered ? "message" : "close") == 1; });
        std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        if (c.delivered) {
            EXPECT_EQ(o.recorder.messages()[0].data, c.delivered);
            EXPECT_EQ(o.ws->getReadyState(), WebSocket::OPEN);
            continue;
        }
        EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "error", "close"}));
        // Reported as a failure of the connection and not as a protocol error: the frame itself is
        // well formed, and just its content cannot be used.
        EXPECT_EQ(o.recorder.events[1].error, static_cast<int>(WebSocket::ErrorCode::CONNECTION_FAILURE));
        EXPECT_NE(logged.find("E/WebSocket (1065): Connection to ws://127.0.0.1:" + std::to_string(peer.port()) +
                              " failed: a compressed message did not inflate"),
                  std::string::npos)
            << logged;
        EXPECT_EQ(logged.find("/deflate"), std::string::npos) << logged;
    }
}

TEST_F(WebSocketTest, NoMessageArrivesOnceCloseIsCalled) {
    // 64 messages of 64 KiB are received and wait for this thread; the first one's
    // handler closes, as a game's onmessage may: the other 63 never reach it.
    std::vector<std::string> frames;
    // Text and binary take turns, so both ways of delivery have to honour the close.
    for (int i = 0; i < 64; ++i) frames.push_back(filledFrame(i % 2 ? kOpBinary : kOpText, true, 64 * 1024));
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    Opened o;
    ASSERT_TRUE(open(o, peer.url()));
    WebSocket* ws = o.ws;
    // Set once the socket is open. close() is thus called from inside a delegate call, while the
    // rest of the messages already wait in the queue.
    o.recorder.then = [ws](const Event& e) {
        if (e.kind == "message") ws->close(1000, "done");
    };
    ws->send(sendCommand(frames));
    // Waiting for the peer does not pump, so not one message has been delivered when the pump
    // below starts. If the test pumped here, the handler could close before the rest had arrived.
    ASSERT_TRUE(peer.waitForLineWith({"\"sent\"", "\"complete\": true"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // received and queued for this thread
    ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(o.recorder.kinds(), (std::vector<std::string>{"open", "message", "close"}));
    // The server reads the game's code, which shows that the dropped messages did not turn the
    // close into a failure.
    EXPECT_TRUE(peer.waitForLineWith({"\"close\"", "\"code\": 1000"}));
}

TEST_F(WebSocketTest, HandshakesTheLibraryCannotCarryAreRefusedBeforeIt) {
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    const std::string base = peer.url("ws", "/");
    // Pads the path with 'p' to a total length. The limit counts the whole url, with scheme, host
    // and port, so the padding depends on how long the port is.
    auto urlOfLength = [&](size_t length) { return base + std::string(length - base.size(), 'p'); };
    // 200 names of 20 bytes and the 199 commas between them make 4199 bytes, the number in the
    // expected line. The separators count towards the limit.
    std::vector<std::string> manyProtocols(200, std::string(20, 'q'));
    const std::vector<std::string> longProtocol{std::string(2400, 'q')};
    struct Case {
        const char* name;
        std::string url;
        const std::vector<std::string>* protocols;
        const char* logged;  // null: the connection opens
    };
    // The url with the long protocol has 1500 bytes and would be accepted on its own, so the line
    // is about the protocol. Since the limits apply to each part, the sum needs no rule of its
    // own.
    const Case cases[] = {
        {"a url of 200,000 bytes", urlOfLength(200000), nullptr, "Url of 200000 bytes is longer than 2000 bytes"},
        {"a url one byte over", urlOfLength(2001), nullptr, "Url of 2001 bytes is longer than 2000 bytes"},
        {"a url at the limit opens, its path whole", urlOfLength(2000), nullptr, nullptr},
        {"protocols that overflow the library's header table", base, &manyProtocols,
         "Requested protocols of 4199 bytes are longer than 1024 bytes"},
        {"a url and a protocol that together overrun the library's request", urlOfLength(1500), &longProtocol,
         "Requested protocols of 2400 bytes are longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One peer serves the cases, so its earlier lines are skipped when the test looks for a
        // connection of this case.
        size_t linesBefore = peer.lines().size();
        Recorder recorder;
        auto* ws = new WebSocket();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(ws->init(recorder, c.url, c.protocols));
        bool ended = pumpUntil([&] { return recorder.count("open") == 1 || recorder.count("close") == 1; });
        std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        if (c.logged) {
            EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
            EXPECT_EQ(recorder.events[0].error, static_cast<int>(WebSocket::ErrorCode::CONNECTION_FAILURE));
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            // The line names the server, not the url's path.
            EXPECT_NE(logged.find("ws://127.0.0.1:" + std::to_string(peer.port())), std::string::npos) << logged;
            // The padded path would show up as a run of p's. It must not be in the log, where a
            // url of 200000 bytes would also be very long.
            EXPECT_EQ(logged.find("pppp"), std::string::npos);
            pumpFor(std::chrono::milliseconds(100));
            // Nothing reached the server.
            EXPECT_FALSE(peer.waitForLine([](const std::string& l) { return jsonField(l, "event") == "open"; }, nullptr,
                                          std::chrono::milliseconds(100), linesBefore));
        } else {
            EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"open"});
            std::string opened;
            ASSERT_TRUE(peer.waitForLine([](const std::string& l) { return jsonField(l, "event") == "open"; }, &opened,
                                         std::chrono::seconds(10), linesBefore));
            // The server reports the length of the path it got. The base ends with the slash that
            // belongs to the path, hence the + 1: with a base of 21 bytes, a url of 2000 gives
            // 2000 - 21 + 1 = 1980. A path cut on the way would be shorter.
            EXPECT_EQ(jsonField(opened, "length"), std::to_string(c.url.size() - base.size() + 1));
            ws->close();
            ASSERT_TRUE(pumpUntil([&] { return recorder.count("close") == 1; }));
        }
        ws->release();
    }
}

TEST_F(WebSocketTest, FailedHandshakesLogTheirReasonWithTheServer) {
    const std::string runsOn =
        "the server's handshake answer has a header name that libwebsockets reads on past the "
        "answer's end";
    WsPeerProcess peer;
    ASSERT_TRUE(startRaw(peer));
    const std::vector<std::string> chat{"chat"};
    struct Case {
        const char* name;
        std::string path;
        const std::vector<std::string>* protocols;
        std::vector<std::string> logged;
    };
    // Each fragment has to be in the log, in whatever order, so the wording between them may
    // change. For a subprotocol that does not fit, the line has to show both what the server chose
    // and what was offered.
    const Case cases[] = {
        {"a refusal with a status", "/status/403", nullptr, {"not 101", "HTTP status 403"}},
        {"unauthorized", "/status/401", nullptr, {"unauthorized", "HTTP status 401"}},
        {"a subprotocol that was not offered", "/protocol/other", &chat, {"PROTOCOL", "\"other\"", "chat"}},
        {"a handshake that is never answered", "/silent", nullptr, {"the server did not answer the handshake"}},
        // Answers libwebsockets reads otherwise than HTTP does: said at once, not left to
        // the library's wait for an end that never comes, or to a status read elsewhere.
        {"a header name the library reads on past the blank line", "/answer/head-last", nullptr, {runsOn}},
        {"a header name the library reads on into what follows the blank line",
         "/answer/blank-inside-header",
         nullptr,
         {runsOn}},
        {"a request line before any HTTP/1.1 status line",
         "/answer/method-before-status",
         nullptr,
         {"the server's handshake answer has a line that names a request method before an HTTP/1.1 status line"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto* ws = new WebSocket();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(ws->init(recorder, peer.url("ws", c.path), c.protocols));
        // The library gives a silent server its own time before it gives up.
        bool ended = pumpUntil([&] { return recorder.count("close") == 1; }, kHandshakeTimeout);
        std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
        // The line names the server without the path, as for connections that fail later.
        EXPECT_NE(logged.find("Connection to ws://127.0.0.1:" + std::to_string(peer.port()) + " failed: "),
                  std::string::npos)
            << logged;
        for (const std::string& fragment : c.logged) EXPECT_NE(logged.find(fragment), std::string::npos) << logged;
        ws->release();
    }
}

std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// As browsers do: an answer other than 101 fails the handshake, a redirect too; nothing
// goes to where it points.
TEST_F(WebSocketTest, HandshakesAnsweredWithARedirectFailWithoutFollowingIt) {
    WsPeerProcess first, target;
    // With this option the peers also report connections as such. A followed redirect would thus
    // be noticed even if it never got as far as a WebSocket handshake.
    ASSERT_TRUE(startRaw(first, {"--report-connections"}));
    ASSERT_TRUE(startRaw(target, {"--report-connections"}));
    const std::string elsewhere = "127.0.0.1:" + std::to_string(target.port());
    // The same scheme at another server, http, wss, and a path on the first server. The last one
    // would not touch the target at all, so the first server's lines are searched too.
    const std::vector<std::string> locations{"ws://" + elsewhere + "/moved", "http://" + elsewhere + "/moved",
                                             "wss://" + elsewhere + "/moved", "/moved"};
    for (int code : {301, 302, 303, 307, 308}) {
        for (const std::string& location : locations) {
            SCOPED_TRACE(std::to_string(code) + " to " + location);
            Recorder recorder;
            auto* ws = new WebSocket();
            testing::internal::CaptureStderr();
            const std::string url =
                first.url("ws", "/redirect/" + std::to_string(code) + "?to=" + percentEncoded(location));
            ASSERT_TRUE(ws->init(recorder, url, nullptr));
            bool ended = pumpUntil([&] { return recorder.count("close") == 1; });
            // Time for a followed redirect to reach its target.
            pumpFor(std::chrono::milliseconds(300));
            std::string logged = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(ended);
            EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
            EXPECT_NE(logged.find("Connection to ws://127.0.0.1:" + std::to_string(first.port()) + " failed: "),
                      std::string::npos)
                << logged;
            EXPECT_NE(logged.find("HTTP status " + std::to_string(code)), std::string::npos) << logged;
            EXPECT_NE(logged.find("redirects are not followed"), std::string::npos) << logged;
            // The socket keeps the url it was given and does not take on the redirect's target.
            EXPECT_EQ(ws->getUrl(), url);
            ws->release();
        }
    }
    // Checked once after the twenty redirects, since a single event of any kind means that
    // something reached the target.
    for (const std::string& line : target.lines()) {
        EXPECT_EQ(line.find("\"event\""), std::string::npos) << "the redirect's target saw: " << line;
    }
    // The first server was asked for the target in its encoded form, "%2Fmoved". A plain "/moved"
    // among its lines would therefore be a request of its own, made by following the relative
    // redirect.
    for (const std::string& line : first.lines()) {
        EXPECT_EQ(line.find("/moved"), std::string::npos) << "the first server saw: " << line;
    }
}

}  // namespace

namespace {

// Trust and name are tested apart: a certificate fails if its CA is unknown, and also if the CA is
// known but the name or address in the url is not in it. The log has to say which of these it was.
TEST_F(WebSocketTest, SecureConnectionsAreVerifiedWithTheirHostName) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    WsPeerProcess good, otherName;
    ASSERT_TRUE(startNode(good, {"--tls", certs.path("localhost.pem"), certs.path("localhost.key")}));
    ASSERT_TRUE(startNode(otherName, {"--tls", certs.path("other.pem"), certs.path("other.key")}));
    struct Case {
        const char* name;
        std::string url;
        std::string caFile;
        bool opens;
        const char* logged;  // the reason the failure's log line gives
    };
    // The same server passes or fails by the CA file and the host alone. A missing CA file gives
    // the same reason as no file, as the connection then has just the system's certificates to go
    // by. A host given as an address is matched against the addresses in the certificate, not its
    // names.
    const Case cases[] = {
        {"the test CA and the certificate's name", good.url("wss", "/", "localhost"), certs.path("ca.pem"), true,
         nullptr},
        {"the system's trust store does not know the test CA", good.url("wss", "/", "localhost"), "", false,
         "certificate: unable to get local issuer certificate"},
        {"a certificate for another name", otherName.url("wss", "/", "localhost"), certs.path("ca.pem"), false,
         "certificate: hostname mismatch"},
        {"an address the certificate names", good.url("wss", "/", "127.0.0.1"), certs.path("ca.pem"), true, nullptr},
        {"an address a certificate for another name does not name", otherName.url("wss", "/", "127.0.0.1"),
         certs.path("ca.pem"), false, "certificate: IP address mismatch"},
        {"a CA file that does not exist", good.url("wss", "/", "localhost"), certs.path("missing.pem"), false,
         "certificate: unable to get local issuer certificate"},
        {"plain WebSocket to a TLS server", good.url("ws", "/", "localhost"), certs.path("ca.pem"), false,
         "read failed"},
        {"a CA file too large to read at each connection", good.url("wss", "/", "localhost"), certs.path("large.pem"),
         false, ": it is larger than 16777216 bytes"},
    };
    {
        // 16 << 20 newlines are 16777216 bytes, the limit itself, so with the CA in front the file
        // is over it. The CA in it is good, and the file would be used if its size were not
        // checked. The block closes the file before a connection reads it.
        std::ifstream in(certs.path("ca.pem"), std::ios::binary);
        std::ofstream out(certs.path("large.pem"), std::ios::binary);
        out << in.rdbuf() << std::string(16 << 20, '\n');
        ASSERT_TRUE(out.good());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto* ws = new WebSocket();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(ws->init(recorder, c.url, nullptr, c.caFile));
        bool ended = pumpUntil([&] { return recorder.count("open") == 1 || recorder.count("close") == 1; });
        std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        if (c.logged) {
            std::string server = c.url.substr(0, c.url.find('/', c.url.find("//") + 2));
            EXPECT_NE(logged.find("Connection to " + server + " failed: "), std::string::npos) << logged;
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
        // The open connections also carry a message, so the test covers data over TLS and not just
        // the handshake.
        if (c.opens) {
            EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"open"});
            ws->send(std::string("over TLS"));
            ASSERT_TRUE(pumpUntil([&] { return recorder.count("message") == 1; }));
            EXPECT_EQ(recorder.messages()[0].data, "over TLS");
            ws->close();
            ASSERT_TRUE(pumpUntil([&] { return recorder.count("close") == 1; }));
        } else {
            EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
            EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
        }
        ws->release();
    }
}

}  // namespace

namespace {

// Opens of a file, seen through inotify from the moment it is watched.
class OpenWatch {
public:
    // Non-blocking, so that opens() can read until nothing is left. With a blocking descriptor its
    // last read would wait for an open that may never come.
    explicit OpenWatch(const std::string& path) : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (_fd >= 0) _watch = inotify_add_watch(_fd, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (_fd >= 0) close(_fd);
    }
    bool ok() const { return _fd >= 0 && _watch >= 0; }
    // The opens since the last call.
    int opens() {
        int n = 0;
        // Aligned because the bytes are read in place as inotify_event structures.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = read(_fd, buffer, sizeof(buffer));
            // Ends the loop when no event is waiting, which a non-blocking descriptor reports as
            // an error, and for real errors as well.
            if (got <= 0) return n;
            for (ssize_t at = 0; at < got;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                n += (event->mask & IN_OPEN) != 0;
                // Events vary in size: len bytes of a name follow the fixed part. A step by the
                // structure's size alone would land inside a name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int _fd;
    int _watch = -1;
};

// The certificates a connection trusts are read only for TLS: the system's bundle once per
// process, the game's CA file at each connection (it may have changed).
TEST_F(WebSocketTest, CertificatesAreReadOnlyForSecureConnectionsAndTheBundleOnce) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    WsPeerProcess plain, secure;
    ASSERT_TRUE(startNode(plain));
    ASSERT_TRUE(startNode(secure, {"--tls", certs.path("localhost.pem"), certs.path("localhost.key")}));
    // The system's bundle through a copy only this process is pointed at (OpenSSL's
    // SSL_CERT_FILE): a watch on the shared file would also count other processes.
    const std::string bundle = certs.path("system-bundle.pem");
    {
        // The copy is finished and closed in this block, before the watch begins, so the test's
        // own opening of the file is not counted.
        std::ifstream in(X509_get_default_cert_file(), std::ios::binary);
        ASSERT_TRUE(in) << "the system has no CA bundle at " << X509_get_default_cert_file();
        std::ofstream out(bundle, std::ios::binary);
        out << in.rdbuf();
        ASSERT_TRUE(out.good());
    }
    // The name comes from OpenSSL itself, so the test sets the same variable that the library
    // reads.
    const char* const kCertFileVariable = X509_get_default_cert_file_env();
    const char* earlier = std::getenv(kCertFileVariable);
    // Copied into a string, since the pointer from getenv() may no longer be valid once the
    // variable is set.
    const std::string kept = earlier ? earlier : "";
    const bool hadEarlier = earlier != nullptr;
    setenv(kCertFileVariable, bundle.c_str(), 1);
    // Restores the variable also when an assertion leaves the test early. Whether it existed is
    // kept apart from its value, since a variable that is set but empty is not the same as one
    // that is not set.
    struct PutBack {
        const char* name;
        std::string value;
        bool had;
        ~PutBack() { had ? setenv(name, value.c_str(), 1) : unsetenv(name); }
    } putBack{kCertFileVariable, kept, hadEarlier};
    OpenWatch system(bundle);
    OpenWatch game(certs.path("ca.pem"));
    ASSERT_TRUE(system.ok());
    ASSERT_TRUE(game.ok());
    auto connectAndClose = [&](const std::string& url) {
        Opened o;
        ASSERT_TRUE(open(o, url, nullptr, certs.path("ca.pem")));
        o.ws->close();
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
    };
    // Read after each connection: inotify merges an open into an unread one.
    int systemOpens = 0, gameOpens = 0;
    // The CA file is passed to the plain connections too, and still must not be opened: the scheme
    // decides and not whether a file was named.
    for (int i = 0; i < 3; ++i) {
        connectAndClose(plain.url("ws", "/"));
        systemOpens += system.opens();
        gameOpens += game.opens();
    }
    EXPECT_EQ(systemOpens, 0);
    EXPECT_EQ(gameOpens, 0);
    for (int i = 0; i < 3; ++i) {
        connectAndClose(secure.url("wss", "/", "localhost"));
        systemOpens += system.opens();
        gameOpens += game.opens();
    }
    // At most one and not exactly one: an earlier test in the same process may already have loaded
    // the system's certificates, and then there is no open at all. The game's file has to be read
    // three times, once per secure connection.
    EXPECT_LE(systemOpens, 1);
    EXPECT_EQ(gameOpens, 3);
}

std::string fileText(const std::string& path) {
    // A file that cannot be opened gives an empty string, so callers that need content check it or
    // compare it themselves.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. TrustFollowsTheCaFilesContentAtEachConnection relies on this to put
// another CA at the same path.
bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

// A CA file that cannot be used is named in a line with the reason, at each connection
// that reads it; the connection then trusts the system's certificates alone and fails
// against the test CA's server as before. A FIFO is never waited on.
TEST_F(WebSocketTest, UnusableCaFilesAreNamedWithWhyAtEachConnection) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    WsPeerProcess server;
    ASSERT_TRUE(startNode(server, {"--tls", certs.path("localhost.pem"), certs.path("localhost.key")}));
    ASSERT_TRUE(writeText(certs.path("empty.pem"), ""));
    ASSERT_TRUE(writeText(certs.path("text.pem"), "not a certificate\n"));
    ASSERT_EQ(
        std::system(("openssl x509 -in '" + certs.path("ca.pem") + "' -outform DER -out '" + certs.path("ca.der") + "'")
                        .c_str()),
        0);
    // The folder, the FIFO and the link stand for things that exist under the name but are no
    // readable file. The link's target is relative to its own folder, so it points at itself, and
    // opening it fails with "Too many levels of symbolic links".
    ASSERT_EQ(mkdir(certs.path("folder.pem").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(certs.path("fifo.pem").c_str(), 0644), 0);
    ASSERT_EQ(symlink("loop.pem", certs.path("loop.pem").c_str()), 0);
    // The content is a good CA and just the permissions are taken away, so a failure can come only
    // from those.
    ASSERT_TRUE(writeText(certs.path("locked.pem"), fileText(certs.path("ca.pem"))));
    ASSERT_EQ(chmod(certs.path("locked.pem").c_str(), 0), 0);
    struct Case {
        const char* file;
        const char* why;  // nullptr: the file is used
    };
    // The first entry shows that the set-up works with a good file. The key is in PEM form too,
    // but it holds no certificate, so looking for any PEM block would not be enough.
    std::vector<Case> cases = {
        {"ca.pem", nullptr},
        {"missing.pem", "it does not exist"},
        {"missing/ca.pem", "it does not exist"},
        {"empty.pem", "it is empty"},
        {"text.pem", "it holds no certificate in PEM form"},
        {"ca.der", "it holds no certificate in PEM form"},
        {"localhost.key", "it holds no certificate in PEM form"},
        {"folder.pem", "it is a folder"},
        {"fifo.pem", "it is not a regular file"},
        {"loop.pem", "it cannot be opened: Too many levels of symbolic links"},
    };
    // The superuser reads any file.
    if (geteuid() != 0) cases.push_back({"locked.pem", "it cannot be opened: Permission denied"});
    const std::string url = server.url("wss", "/", "localhost");
    const std::string shownUrl = "wss://localhost:" + std::to_string(server.port());
    for (const Case& c : cases) {
        // Two connections with the same file, because the reason has to be given again and not
        // just the first time the file is met.
        for (int connection = 0; connection < 2; ++connection) {
            SCOPED_TRACE(std::string(c.file) + ", connection " + std::to_string(connection));
            Recorder recorder;
            auto* ws = new WebSocket();
            testing::internal::CaptureStderr();
            ASSERT_TRUE(ws->init(recorder, url, nullptr, certs.path(c.file)));
            const bool ended = pumpUntil([&] { return recorder.count("open") == 1 || recorder.count("close") == 1; });
            const std::string logged = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(ended);
            // The full line with its line end, so the reason has to be the last thing in it and
            // nothing may be added behind it.
            const std::string line = "E/WebSocket (1095): CA file " + certs.path(c.file) + " is not used for " +
                                     shownUrl + ": " + (c.why ? c.why : "") + "\n";
            if (c.why) {
                EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
                EXPECT_NE(logged.find(line), std::string::npos) << logged;
                // The first and the last occurrence are at the same place, so there is exactly
                // one. The check before has already shown that there is one at all.
                EXPECT_EQ(logged.find("(1095)"), logged.rfind("(1095)")) << "one line per connection: " << logged;
                EXPECT_NE(logged.find("certificate: unable to get local issuer certificate"), std::string::npos)
                    << logged;
            } else {
                EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"open"}) << logged;
                EXPECT_EQ(logged.find("(1095)"), std::string::npos) << logged;
                ws->close();
                EXPECT_TRUE(pumpUntil([&] { return recorder.count("close") == 1; }));
            }
            ws->release();
        }
    }
}

// Bytes the heap holds, small blocks and mapped ones.
int64_t heapInUse() {
    // glibc counts blocks from its arenas and blocks mapped on their own in separate fields, and
    // large buffers are in the second. The sum is signed, so a heap that shrank gives a negative
    // difference and not a huge one.
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks) + int64_t(info.hblkhd);
}

// A game that writes another CA to the same path trusts the new one from its next
// connection on, and no longer the old one, though both files have the same size (as
// two CAs of one key type and subject do).
TEST_F(WebSocketTest, TrustFollowsTheCaFilesContentAtEachConnection) {
    TestCertificates first, second;
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    // Both texts are read before the file under test is written, so each round can put either CA
    // back unchanged.
    std::string ca[2] = {fileText(first.path("ca.pem")), fileText(second.path("ca.pem"))};
    ASSERT_NE(ca[0], ca[1]);
    // Text after a PEM block is skipped when it is read: both files get one size.
    const size_t size = std::max(ca[0].size(), ca[1].size());
    // With equal sizes, a change of the file cannot be noticed by its size, so what is trusted has
    // to follow from the content.
    for (std::string& text : ca) text.append(size - text.size(), '\n');
    WsPeerProcess server[2];
    ASSERT_TRUE(startNode(server[0], {"--tls", first.path("localhost.pem"), first.path("localhost.key")}));
    ASSERT_TRUE(startNode(server[1], {"--tls", second.path("localhost.pem"), second.path("localhost.key")}));
    const std::string gameCa = first.path("game-ca.pem");
    // Goes back to the first CA at the end. This also catches a client that keeps the set-up of a
    // CA it has seen and goes on trusting it, or that fails to take up again one it has dropped.
    for (int trusted : {0, 1, 0}) {
        ASSERT_TRUE(writeText(gameCa, ca[trusted]));
        // Both servers are tried for each content: the one whose CA is in the file has to open,
        // and the other has to fail. Checking just the first would miss a client that adds new CAs
        // to the old ones.
        for (int other = 0; other < 2; ++other) {
            SCOPED_TRACE("CA " + std::to_string(trusted) + " in the file, server of CA " + std::to_string(other));
            Recorder recorder;
            auto* ws = new WebSocket();
            testing::internal::CaptureStderr();
            ASSERT_TRUE(ws->init(recorder, server[other].url("wss", "/", "localhost"), nullptr, gameCa));
            const bool ended = pumpUntil([&] { return recorder.count("open") == 1 || recorder.count("close") == 1; });
            const std::string logged = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(ended);
            if (other == trusted) {
                EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"open"}) << logged;
                ws->close();
                EXPECT_TRUE(pumpUntil([&] { return recorder.count("close") == 1; }));
            } else {
                EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"error", "close"}));
                EXPECT_NE(logged.find("(certificate: unable to get local issuer certificate)"), std::string::npos)
                    << logged;
            }
            ws->release();
        }
    }
}

// Connections that each read the same CA from a file of their own share one set-up at
// most, and leave nothing behind once closed: the process does not grow with them.
TEST_F(WebSocketTest, ACaFileAtManyPathsCostsNothingOnceItsConnectionsEnd) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    WsPeerProcess server;
    ASSERT_TRUE(startNode(server, {"--tls", certs.path("localhost.pem"), certs.path("localhost.key")}));
    const std::string ca = fileText(certs.path("ca.pem"));
    // Keeps the service thread and its library context between the others.
    Opened kept;
    ASSERT_TRUE(open(kept, server.url("wss", "/", "localhost"), nullptr, certs.path("ca.pem")));
    int path = 0;
    // Writes the same CA under a new name at each call, connects, closes and removes the file.
    // Anything the client keeps by path would grow by one entry per call, while the content stays
    // the same.
    auto connectWithAFreshPath = [&] {
        const std::string file = certs.path("ca-" + std::to_string(path++) + ".pem");
        ASSERT_TRUE(writeText(file, ca));
        Opened o;
        ASSERT_TRUE(open(o, server.url("wss", "/", "localhost"), nullptr, file));
        o.ws->close();
        ASSERT_TRUE(pumpUntil([&] { return o.recorder.count("close") == 1; }));
        unlink(file.c_str());
    };
    // The first ten connections fill what is set up once and then kept, so this is not counted as
    // growth. An assertion in the lambda would leave just the lambda, so the macro passes the
    // failure on and ends the test.
    for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(connectWithAFreshPath());
    const int64_t before = heapInUse();
    for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(connectWithAFreshPath());
    // Each set-up that held a copy of the system bundle held about 0.8 MB.
    constexpr int64_t kMostGrowth = 8 << 20;
    // If each of the 300 connections left its set-up behind, the heap would grow by about 240 MB.
    // The limit of 8 MiB is about ten set-ups, which leaves room for the normal ups and downs of
    // the heap.
    EXPECT_LT(heapInUse() - before, kMostGrowth);
}

}  // namespace
