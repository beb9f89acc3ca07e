// The HTTP client against real peers on loopback (tests/peers: nginx with its test CA
// and the Python handlers): methods and bodies as the server saw them, redirects,
// statuses, failures with libcurl's texts, the engine's own refusals, TLS, ordering of
// the two send forms, a client destroyed with transfers in flight, and an exit that
// stops waiting for a thread. The test thread plays the main thread and drives the
// scheduler the way the frame loop does.
#include "SchedulerPump.h"
#include "TouchedPages.h"
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "peers/PeerBench.h"
#include "platform/Application.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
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

namespace net = orvel::network;
using Type = net::HttpRequest::Type;

namespace {

size_t appendToString(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The reference client: what curl itself gets for a URL (decoded), for comparison.
std::string fetchWithCurl(const std::string& url) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The header bytes or the body as text.
template <typename Bytes>
std::string text(const Bytes& bytes) {
    return bytes.size() != 0 ? std::string(bytes.data(), bytes.size()) : std::string();
}

// What a callback saw of its response, copied while the response lived.
struct Outcome {
    bool delivered = false;
    bool onMainThread = false;
    bool succeed = false;
    int32_t code = 0;
    std::string body;
    std::string headers;
    std::string error;
    int order = 0;
};

// Counts its own destruction, to show when the client lets go of a request.
class CountedRequest : public net::HttpRequest {
public:
    explicit CountedRequest(int* destroyed) : _destroyed(destroyed) {}
    ~CountedRequest() override { ++*_destroyed; }

private:
    int* _destroyed;
};

// An exit that stopped waiting for a client's thread: the process's static destructors
// then run while that thread still ends. Made before every other static of the program
// (and so destroyed after all of them), this holds the exit, once armed, until the
// client has no thread left, and fails it when a request was let go off the main thread.
std::thread::id gExitingThread;
std::atomic<bool> gReleasedOffTheExitingThread{false};

class OutlastsEveryStatic {
public:
    OutlastsEveryStatic() = default;
    OutlastsEveryStatic(const OutlastsEveryStatic&) = delete;
    OutlastsEveryStatic& operator=(const OutlastsEveryStatic&) = delete;
    ~OutlastsEveryStatic() {
        if (!armed) return;
        testsupport::waitUntil([] { return net::testing::runningHttpThreads() == 0; }, 20.0);
        if (net::testing::runningHttpThreads() != 0) {
            std::fputs("the client's thread never ended\n", stderr);
            std::_Exit(2);
        }
        if (gReleasedOffTheExitingThread) {
            std::fputs("a request was let go off the main thread\n", stderr);
            std::_Exit(3);
        }
    }

    std::atomic<bool> armed{false};
};
__attribute__((init_priority(101))) OutlastsEveryStatic gOutlastsEveryStatic;

class ExitingThreadOnlyRequest : public net::HttpRequest {
public:
    ~ExitingThreadOnlyRequest() override {
        if (std::this_thread::get_id() != gExitingThread) gReleasedOffTheExitingThread = true;
    }
};

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bench().start()); }
    static void TearDownTestSuite() { bench().stop(); }

    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
        _client = net::HttpClient::getInstance();
        _mainThread = std::this_thread::get_id();
    }

    void TearDown() override {
        net::HttpClient::destroyInstance();
        net::testing::setResponseLimits(0, 0);
        EXPECT_TRUE(pumpUntil([] { return net::testing::runningHttpThreads() == 0; }, 20.0));
        orvel::testing::setSharedScheduler(nullptr);
        _scheduler.reset();
    }

    static orvel_test::PeerBench& bench() {
        static orvel_test::PeerBench instance;
        return instance;
    }

    // The frame loop in small.
    bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds) {
        return testsupport::pumpUntil(*_scheduler, done, timeoutSeconds);
    }

    // A request whose callback records into out; the caller's reference is given away.
    net::HttpRequest* makeRequest(Type type, const std::string& url, Outcome* out,
                                  net::HttpRequest* request = nullptr) {
        if (!request) request = new net::HttpRequest();
        request->setRequestType(type);
        request->setUrl(url);
        request->setResponseCallback([this, out](net::HttpClient* client, net::HttpResponse* response) {
            out->delivered = true;
            out->onMainThread = std::this_thread::get_id() == _mainThread && client == _client;
            out->succeed = response->isSucceed();
            out->code = response->getResponseCode();
            out->body = text(response->responseData());
            out->headers = text(response->responseHeader());
            out->error = response->getErrorBuffer();
            out->order = ++_delivered;
        });
        return request;
    }

    Outcome perform(net::HttpRequest* request, Outcome* out, bool immediate = true) {
        if (immediate) {
            _client->sendImmediate(request);
        } else {
            _client->send(request);
        }
        request->release();
        EXPECT_TRUE(pumpUntil([out] { return out->delivered; }, 20.0));
        return *out;
    }

    // A request's time-out that an answer from loopback never needs.
    static float patient() { return static_cast<float>(testsupport::scaledSeconds(60.0)); }

    Outcome run(Type type, const std::string& url, const std::string& body = "",
                const std::vector<std::string>& headers = {}, float timeout = patient()) {
        Outcome out;
        net::HttpRequest* request = makeRequest(type, url, &out);
        if (!body.empty()) request->setRequestData(body.data(), body.size());
        request->setHeaders(headers);
        request->setTimeout(timeout);
        return perform(request, &out);
    }

    std::string serverLog() { return fetchWithCurl(bench().url("python", "/__log")); }

    std::shared_ptr<orvel::Scheduler> _scheduler;
    net::HttpClient* _client = nullptr;
    std::thread::id _mainThread;
    int _delivered = 0;
};

TEST_F(HttpClient, MethodsBodiesAndHeadersAsTheServerSawThem) {
    struct Case {
        Type type;
        std::string body;
        std::vector<std::string> headers;
        std::vector<std::string> seen;  // fragments of the echo's JSON
    };
    const Case cases[] = {
        {Type::GET, "", {"X-A: 1,2"}, {R"("method": "GET")", R"(["X-A", "1,2"])", R"("body_length": 0)"}},
        // Only POST and PUT carry a body.
        {Type::GET, "dropped", {}, {R"("method": "GET")", R"("body_length": 0)"}},
        {Type::POST, "a=1&b=2", {}, {R"("method": "POST")", R"("body": "a=1&b=2")", R"("content_length": "7")"}},
        {Type::POST, "", {}, {R"("method": "POST")", R"("body_length": 0)", R"("content_length": "0")"}},
        {Type::PUT,
         std::string("bin\0ary", 7),
         {"Content-Type: application/octet-stream"},
         {R"("method": "PUT")", R"("body": "bin\u0000ary")", R"(["Content-Type", "application/octet-stream"])"}},
        {Type::DELETE, "dropped", {"X-Empty;"}, {R"("method": "DELETE")", R"("body_length": 0)", R"(["X-Empty", ""])"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen[0] + " body " + c.body);
        Outcome out = run(c.type, bench().url("python", "/echo"), c.body, c.headers);
        EXPECT_TRUE(out.delivered && out.onMainThread);
        EXPECT_TRUE(out.succeed) << out.error;
        EXPECT_EQ(out.code, 200);
        for (const std::string& fragment : c.seen) EXPECT_NE(out.body.find(fragment), std::string::npos) << out.body;
    }
}

TEST_F(HttpClient, RedirectsStatusesAndBodiesAsCurlGetsThem) {
    struct Case {
        Type type;
        std::string url;
        bool succeed;
        int32_t code;
        int statusLines;      // responses of the transfer, redirects included
        std::string bodyUrl;  // curl's body for this URL must equal ours ("" : no check)
    };
    const std::string hello = bench().url("nginx", "/hello.txt");
    const Case cases[] = {
        {Type::GET, hello, true, 200, 1, hello},
        {Type::GET, bench().url("nginx", "/r301"), true, 200, 3, hello},
        // DELETE follows too (the static file then refuses the method); POST does not.
        {Type::DELETE, bench().url("nginx", "/r301"), false, 405, 3, ""},
        {Type::POST, bench().url("nginx", "/r301"), false, 301, 1, ""},
        {Type::GET, bench().url("nginx", "/missing.txt"), false, 404, 1, bench().url("nginx", "/missing.txt")},
        // Content decoding: curl and the client get the same text from a gzip answer.
        {Type::GET, bench().url("nginx", "/big.txt"), true, 200, 1, bench().url("nginx", "/big.txt")},
        {Type::GET, bench().url("nginx", "/bytes.bin"), true, 200, 1, bench().url("nginx", "/bytes.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Outcome out = run(c.type, c.url);
        EXPECT_EQ(out.succeed, c.succeed) << out.error;
        EXPECT_EQ(out.code, c.code);
        int lines = 0;
        for (size_t at = out.headers.find("HTTP/"); at != std::string::npos; at = out.headers.find("\nHTTP/", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.statusLines) << out.headers;
        if (!c.bodyUrl.empty()) {
            EXPECT_EQ(out.body, fetchWithCurl(c.bodyUrl));
        }
        // An answer that is no success says so in the client's own words.
        EXPECT_EQ(out.error,
                  c.succeed ? "" : "Response status " + std::to_string(c.code) + " is not a success (200-299)");
    }
    EXPECT_EQ(fetchWithCurl(bench().url("nginx", "/big.txt")), readFile(bench().www() + "/big.txt"));
    Outcome gz = run(Type::GET, bench().url("nginx", "/big.txt"));
    EXPECT_NE(gz.headers.find("Content-Encoding: gzip"), std::string::npos) << gz.headers;
}

TEST_F(HttpClient, FailuresCarryMinusOneAndAClearText) {
    net::testing::setResponseLimits(1000, 4096);
    struct Case {
        std::string name;
        Type type;
        std::string url;
        std::vector<std::string> headers;
        float timeout;
        std::string error;  // a fragment of the error text
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(orvel_test::PeerBench::unusedPort()) + "/";
    const Case cases[] = {
        {"refused", Type::GET, refused, {}, patient(), "Failed to connect"},
        // A limit under a second is kept, not rounded down to none (which would wait for
        // the server to give up after 3 s: "Empty reply").
        {"time-out", Type::GET, bench().url("python", "/stall?ms=3000"), {}, 0.3f, "Operation timed out"},
        {"cut body",
         Type::GET,
         bench().url("python", "/cut"),
         {},
         patient(),
         "transfer closed with 990 bytes remaining"},
        {"file URL", Type::GET, "file:///etc/hostname", {}, patient(), "file"},
        {"other scheme", Type::GET, "ftp://127.0.0.1/", {}, patient(), "ftp"},
        {"redirect to a file", Type::GET, bench().url("nginx", "/to-file"), {}, patient(), "file"},
        {"redirect loop", Type::GET, bench().url("nginx", "/loop"), {}, patient(), "Maximum (10) redirects followed"},
        {"header with LF",
         Type::GET,
         bench().url("python", "/echo?injected"),
         {"X-A: 1\nX-Injected: yes"},
         patient(),
         "CR, LF or NUL"},
        {"header with CR",
         Type::GET,
         bench().url("python", "/echo?injected"),
         {"X-A: 1\rX-Injected: yes"},
         patient(),
         "CR, LF or NUL"},
        {"header with NUL",
         Type::GET,
         bench().url("python", "/echo?injected"),
         {std::string("X-A: 1\0X", 8)},
         patient(),
         "CR, LF or NUL"},
        {"unknown method",
         Type::UNKNOWN,
         bench().url("python", "/echo?injected"),
         {},
         patient(),
         "Unsupported request method"},
        {"body past its cap",
         Type::GET,
         bench().url("python", "/bytes?n=5000"),
         {},
         patient(),
         "Response body is larger than 1000 bytes"},
        {"headers past their cap",
         Type::GET,
         bench().url("python", "/header-bytes?n=8000"),
         {},
         patient(),
         "Response headers are larger than 4096 bytes"},
        // libcurl's own limit of one line, which it reports as running out of memory.
        {"header line past libcurl's limit",
         Type::GET,
         bench().url("python", "/header-line?n=" + std::to_string(CURL_MAX_HTTP_HEADER)),
         {},
         patient(),
         "Response headers are too large: a line of 102400 bytes or more"},
        // libcurl's limit of a request head, which it reports as running out of memory
        // too: the request's own header is named, and nothing goes out.
        {"request header past libcurl's limit",
         Type::GET,
         bench().url("python", "/echo?injected"),
         {"X-A: 1", "X-Big: " + std::string(1024 * 1024, 'b')},
         patient(),
         "Request header \"X-Big\" makes the request head larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = run(c.type, c.url, "", c.headers, c.timeout);
        EXPECT_TRUE(out.delivered);
        EXPECT_FALSE(out.succeed);
        EXPECT_EQ(out.code, -1);
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
        if (c.error.find("larger") != std::string::npos) {
            EXPECT_TRUE(out.body.empty() && out.headers.empty());
        }
    }
    // Refused requests never reached the server.
    EXPECT_EQ(serverLog().find("injected"), std::string::npos);
}

TEST_F(HttpClient, CodedBodiesMustEndWithTheirStreamAndLengthsBePlainNumbers) {
    // A body cut short inside its compressed stream, with a length that announces just
    // what was sent, is no whole body; nor is one announced as "1e3" bytes of which the
    // first digit was read. Bodies of the Python peer: a 16-byte text line repeated.
    const std::string cutShort = "Response body is cut short: its ";
    const std::string notPlain = "Response Content-Length is not one plain decimal number: refused";
    struct Case {
        std::string path;
        size_t bodyBytes;   // of a whole body
        std::string error;  // empty: a whole body
    };
    const Case cases[] = {
        {"/coded?n=100000&coding=gzip", 100000, ""},
        {"/coded?n=100000&coding=deflate", 100000, ""},
        {"/coded?n=100000&coding=raw-deflate", 100000, ""},
        {"/coded?n=0&coding=gzip", 0, ""},
        {"/coded?n=100000&coding=gzip&cut=100", 0, cutShort + "gzip stream does not end"},
        {"/coded?n=100000&coding=gzip&cut=8", 0, cutShort + "gzip stream does not end"},  // no trailer
        {"/coded?n=100000&coding=deflate&cut=100", 0, cutShort + "deflate stream does not end"},
        {"/coded?n=100000&coding=raw-deflate&cut=100", 0, cutShort + "deflate stream does not end"},
        // Bytes after a stream that ended with its check are dropped (the body is whole);
        // raw deflate data has no check to end with.
        {"/coded?n=100000&coding=gzip&trail=10", 100000, ""},
        {"/coded?n=100000&coding=deflate&trail=10", 100000, ""},
        {"/coded?n=100000&coding=raw-deflate&trail=10", 0,
         "Response body goes on after the end of its deflate stream: refused"},
        {"/content-length?value=%2016%20&n=16", 16, ""},
        {"/content-length?value=1e3&n=1000", 0, notPlain},
        {"/content-length?value=0x10&n=16", 0, notPlain},
        {"/content-length?value=%2B16&n=16", 0, notPlain},
        {"/content-length?value=16,%2016&n=16", 16, ""},
        {"/content-length?value=16%20bytes&n=16", 0, notPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome out = run(Type::GET, bench().url("python", c.path));
        ASSERT_TRUE(out.delivered);
        if (c.error.empty()) {
            EXPECT_TRUE(out.succeed) << out.error;
            EXPECT_EQ(out.code, 200);
            ASSERT_EQ(out.body.size(), c.bodyBytes);
            const std::string unit = c.path.rfind("/coded", 0) == 0 ? "compressed text\n" : "x";
            size_t wrong = 0;
            for (size_t i = 0; i < out.body.size(); ++i) wrong += out.body[i] != unit[i % unit.size()];
            EXPECT_EQ(wrong, 0u);
        } else {
            EXPECT_FALSE(out.succeed);
            EXPECT_EQ(out.code, -1);
            EXPECT_EQ(out.error, c.error);
            EXPECT_TRUE(out.body.empty() && out.headers.empty());
        }
    }
}

// A large compressible text in the served folder (nginx sends it gzip-encoded).
std::string writeLargeText(const std::string& path, size_t bytes) {
    std::string text;
    text.reserve(bytes + 128);
    char line[128];
    for (int i = 0; text.size() < bytes; ++i) {
        std::snprintf(line, sizeof(line), "The quick brown fox jumps over the lazy dog; line %08d of a large text.\n",
                      i);
        text += line;
    }
    text.resize(bytes);
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

TEST_F(HttpClient, LargeBodiesGrowWithoutCopiesAndStopAtTheirCap) {
    // The body is decoded from gzip in small pieces. Held whole it touches its own pages
    // once: a buffer that grew by copying would touch about twice as many, and past the
    // cap it must hold no more than the cap, let alone two copies of it.
    constexpr size_t kBodyBytes = 96u << 20;
    constexpr size_t kCap = 64u << 20;
    orvel::testsupport::SmallPagesOnly smallPages;
    const std::string text = writeLargeText(bench().www() + "/large-body.txt", kBodyBytes);
    struct Case {
        size_t cap;  // 0: the engine's own
        bool succeed;
        size_t heldBytes;  // the most the body may hold
    };
    const Case cases[] = {{0, true, kBodyBytes}, {kCap, false, kCap}};
    size_t pages[std::size(cases)] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        net::testing::setResponseLimits(c.cap, 0);
        bool delivered = false, succeed = false, same = false;
        std::string error;
        auto* request = new net::HttpRequest();
        request->setRequestType(Type::GET);
        request->setUrl(bench().url("nginx", "/large-body.txt"));
        request->setTimeout(120.0f);  // the volume is what counts: sanitizer builds move it slowly
        // Read in place: a copy made here would count as the client's.
        request->setResponseCallback([&](net::HttpClient*, net::HttpResponse* response) {
            delivered = true;
            succeed = response->isSucceed();
            error = response->getErrorBuffer();
            const auto& body = response->responseData();
            same =
                body.size() == text.size() && (body.size() == 0 || std::equal(text.begin(), text.end(), body.data()));
        });
        orvel::testsupport::TouchedPages touched;
        _client->sendImmediate(request);
        request->release();
        ASSERT_TRUE(pumpUntil([&] { return delivered; }, 150.0));
        pages[&c - cases] = touched.count();
        EXPECT_EQ(succeed, c.succeed) << error;
        if (c.succeed) {
            EXPECT_TRUE(same);
        } else {
            EXPECT_NE(error.find("Response body is larger than " + std::to_string(kCap) + " bytes"), std::string::npos)
                << error;
        }
    }
    if (const char* reason = orvel::testsupport::TouchedPages::skippedReason()) GTEST_SKIP() << reason;
    for (const Case& c : cases) {
        // The rest of the transfer (its thread, libcurl, the decoder) stays within half of it.
        EXPECT_LE(pages[&c - cases], orvel::testsupport::TouchedPages::pagesOf(c.heldBytes) * 3 / 2)
            << "pages touched by the transfer of a body of " << c.heldBytes << " bytes";
    }
}

TEST_F(HttpClient, PeersAreVerifiedAgainstTheTrustStoreOrTheGivenCA) {
    struct Case {
        std::string url;
        std::string caFile;
        bool succeed;
        std::string error;
    };
    const Case cases[] = {
        {bench().url("https", "/hello.txt"), bench().caFile(), true, ""},
        {bench().url("https", "/hello.txt"), "", false, "certificate"},
        {bench().url("https_other", "/hello.txt"), bench().caFile(), false, "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " CA " + c.caFile);
        _client->setSSLVerification(c.caFile);
        Outcome out = run(Type::GET, c.url);
        EXPECT_EQ(out.succeed, c.succeed) << out.error;
        if (c.succeed) {
            EXPECT_EQ(out.body, readFile(bench().www() + "/hello.txt"));
            // Negotiated over HTTP/2: the status line has no minor version.
            EXPECT_EQ(out.headers.rfind("HTTP/2 200", 0), 0u) << out.headers;
        } else {
            EXPECT_EQ(out.code, -1);
            EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
        }
    }
    _client->setSSLVerification("");
}

TEST_F(HttpClient, QueuedRequestsRunInOrderImmediateOnesInParallel) {
    // The slow request goes first: the queue keeps it first, the immediate threads do not.
    for (bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "sendImmediate" : "send");
        _delivered = 0;
        Outcome slow, fast;
        net::HttpRequest* first = makeRequest(Type::GET, bench().url("python", "/slow?ms=600"), &slow);
        net::HttpRequest* second = makeRequest(Type::GET, bench().url("python", "/echo"), &fast);
        for (net::HttpRequest* request : {first, second}) {
            if (immediate) {
                _client->sendImmediate(request);
            } else {
                _client->send(request);
            }
            request->release();
        }
        // Nothing is delivered inside the send itself.
        EXPECT_FALSE(slow.delivered || fast.delivered);
        ASSERT_TRUE(pumpUntil([&] { return slow.delivered && fast.delivered; }, 20.0));
        EXPECT_TRUE(slow.succeed && fast.succeed);
        EXPECT_EQ(slow.order, immediate ? 2 : 1);
        EXPECT_EQ(fast.order, immediate ? 1 : 2);
    }
}

TEST_F(HttpClient, RequestsAreReleasedWithOrWithoutTheirCallback) {
    int destroyed = 0;
    auto* silent = new CountedRequest(&destroyed);
    silent->setRequestType(Type::GET);
    silent->setUrl(bench().url("python", "/echo"));
    _client->sendImmediate(silent);
    silent->release();

    Outcome out;
    auto* answered = new CountedRequest(&destroyed);
    perform(makeRequest(Type::GET, bench().url("python", "/echo"), &out, answered), &out);
    EXPECT_TRUE(pumpUntil([&] { return destroyed == 2; }, 20.0));

    // A hand-off dropped from the main-thread queue (as a relaunch does) is queued again.
    Outcome late;
    auto* dropped = new CountedRequest(&destroyed);
    _client->sendImmediate(makeRequest(Type::GET, bench().url("python", "/echo"), &late, dropped));
    dropped->release();
    // The transfer ends without the frame loop running, so its hand-off waits queued.
    ASSERT_TRUE(testsupport::waitUntil([] { return net::testing::runningHttpThreads() == 0; }, 20.0));
    _scheduler->removeAllFunctionsToBePerformedInMainThread();
    _scheduler->update(0.0f);
    EXPECT_FALSE(late.delivered);
    _client->redeliverPendingResponses();
    EXPECT_FALSE(late.delivered);
    _scheduler->update(0.0f);
    EXPECT_TRUE(late.delivered && late.succeed);
    EXPECT_EQ(destroyed, 3);
}

TEST_F(HttpClient, DestroyedClientDeliversNothingAndLetsGo) {
    int destroyed = 0;
    Outcome outcomes[4];
    for (int i = 0; i < 4; ++i) {
        net::HttpRequest* request =
            makeRequest(Type::GET, bench().url("python", "/slow?ms=200"), &outcomes[i], new CountedRequest(&destroyed));
        if (i < 3) {
            _client->send(request);
        } else {
            _client->sendImmediate(request);
        }
        request->release();
    }
    net::HttpClient::destroyInstance();
    _client = nullptr;

    // The network thread finishes what was queued and stops; nothing reaches a callback,
    // and every request is let go.
    ASSERT_TRUE(pumpUntil([] { return net::testing::runningHttpThreads() == 0; }, 20.0));
    _scheduler->update(0.0f);
    for (const Outcome& out : outcomes) EXPECT_FALSE(out.delivered);
    EXPECT_EQ(destroyed, 4);
}

TEST_F(HttpClient, EndAtExitCancelsTransfersUnderWayAndWaitsForItsThreads) {
    // A stalled peer and a slow one, queued and immediate: none would end by itself
    // within the time the exit may take.
    int destroyed = 0;
    Outcome outcomes[4];
    const char* const paths[] = {"/stall?ms=60000", "/slow?ms=60000", "/stall?ms=60000", "/slow?ms=60000"};
    for (int i = 0; i < 4; ++i) {
        net::HttpRequest* request =
            makeRequest(Type::GET, bench().url("python", paths[i]), &outcomes[i], new CountedRequest(&destroyed));
        request->setTimeout(120.0f);
        if (i < 2) {
            _client->send(request);
        } else {
            _client->sendImmediate(request);
        }
        request->release();
    }
    // Every transfer is under way (or queued behind one) before the exit begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    net::HttpClient::endAtExit();
    _client = nullptr;

    // Returned with no thread left and every request let go, long before the peers answer.
    EXPECT_EQ(net::testing::runningHttpThreads(), 0);
    EXPECT_EQ(destroyed, 4);
    _scheduler->update(0.0f);
    for (const Outcome& out : outcomes) EXPECT_FALSE(out.delivered);
}

TEST_F(HttpClient, ACancelOrTheExitStopsATransferInTheMiddleOfItsDecoding) {
    // A few KiB of "gzip, gzip" inflate past the body cap within one write of libcurl's.
    // Once the decoding is under way (its pages come in), the request is cancelled or the
    // runtime exits: the worker stops at its next piece, long before the cap, and the
    // exit does not wait for it to get there.
    constexpr size_t kUnderWay = 64u << 20;
    constexpr size_t kFarShortOfTheCap = 1u << 30;
    orvel::testsupport::SmallPagesOnly smallPages;
    for (bool exiting : {false, true}) {
        SCOPED_TRACE(exiting ? "exit" : "cancel");
        if (!_client) _client = net::HttpClient::getInstance();
        net::testing::setExitWait(std::chrono::minutes(10));
        Outcome out;
        net::HttpRequest* request = makeRequest(Type::GET, bench().url("python", "/bomb?layers=1"), &out);
        request->setTimeout(600.0f);  // the creation reference is kept, to cancel it
        orvel::testsupport::TouchedPages touched;
        _client->sendImmediate(request);
        const size_t underWay = orvel::testsupport::TouchedPages::pagesOf(kUnderWay);
        ASSERT_TRUE(pumpUntil([&] { return touched.count() > underWay || out.delivered; }, 300.0));
        ASSERT_FALSE(out.delivered) << out.error;
        if (exiting) {
            net::HttpClient::endAtExit();
            _client = nullptr;
            EXPECT_EQ(net::testing::runningHttpThreads(), 0);
        } else {
            request->cancel();
            ASSERT_TRUE(pumpUntil([&] { return out.delivered; }, 300.0));
            EXPECT_FALSE(out.succeed);
            EXPECT_EQ(out.code, -1);
            EXPECT_EQ(out.error, "Request cancelled");
            EXPECT_TRUE(out.body.empty());
        }
        request->release();
        net::testing::setExitWait(std::chrono::milliseconds(-1));
        if (orvel::testsupport::TouchedPages::skippedReason() == nullptr) {
            EXPECT_LE(touched.count(), orvel::testsupport::TouchedPages::pagesOf(kFarShortOfTheCap));
        }
    }
}

TEST(HttpClientDeathTest, AThreadTheExitStoppedWaitingForEndsWithoutTheDestroyedStatics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A peer that takes the connection and never answers.
            const int listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                listen(listener, 1) != 0 ||
                getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
                std::_Exit(4);
            }
            gExitingThread = std::this_thread::get_id();
            auto* request = new ExitingThreadOnlyRequest();
            request->setRequestType(Type::GET);
            request->setUrl("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
            request->setTimeout(120.0f);
            net::HttpClient::getInstance()->sendImmediate(request);
            request->release();
            // Under way, so that only the cancel the exit asks for ends it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            net::testing::setExitWait(std::chrono::milliseconds(0));
            net::HttpClient::endAtExit();
            gOutlastsEveryStatic.armed = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "HttpClient: 1 network threads still running at exit");
}

}  // namespace
