// The native XMLHttpRequest against real peers on loopback (tests/peers): status lines
// and response headers as parsed, nothing of one request carried into the next, reuse
// after abort, an abort that stops its transfer, time-outs, refused sends, and methods
// the client cannot perform. The test thread plays the main thread and drives the
// scheduler as the frame loop does.
#include "SchedulerPump.h"
#include "TouchedPages.h"
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "network/XMLHttpRequest.h"
#include "peers/PeerBench.h"
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ReadyState = XMLHttpRequest::ReadyState;

using orvel_test::fetch;

// A native request with every handler recording its name and the ready state.
struct Recorded {
    XMLHttpRequest* xhr = new XMLHttpRequest();
    std::vector<std::string> events;
    int loadends = 0;
    int loadstarts = 0;
    int settled = 0;
    // Runs after each event is recorded, with its entry ("load:4").
    std::function<void(const std::string&)> then;

    Recorded() {
        const std::pair<const char*, std::function<void()>*> handlers[] = {
            {"loadstart", &xhr->onloadstart}, {"load", &xhr->onload},
            {"loadend", &xhr->onloadend},     {"readystatechange", &xhr->onreadystatechange},
            {"abort", &xhr->onabort},         {"error", &xhr->onerror},
            {"timeout", &xhr->ontimeout},
        };
        for (const auto& handler : handlers) {
            std::string name = handler.first;
            *handler.second = [this, name] {
                events.push_back(name + ":" + std::to_string(static_cast<int>(xhr->getReadyState())));
                if (name == "loadend") ++loadends;
                if (name == "loadstart") ++loadstarts;
                if (then) then(events.back());
            };
        }
        xhr->onloadsettled = [this] { ++settled; };
    }
    ~Recorded() {
        // A transfer still under way may keep the object a while; it must find no recorder.
        for (auto* handler : {&xhr->onloadstart, &xhr->onload, &xhr->onloadend, &xhr->onreadystatechange, &xhr->onabort,
                              &xhr->onerror, &xhr->ontimeout, &xhr->onloadsettled}) {
            *handler = nullptr;
        }
        xhr->release();
    }
    Recorded(const Recorded&) = delete;
    Recorded& operator=(const Recorded&) = delete;
};

class XMLHttpRequestNative : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bench().start("--no-nginx")); }
    static void TearDownTestSuite() { bench().stop(); }

    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
    }

    void TearDown() override {
        orvel::network::HttpClient::destroyInstance();
        EXPECT_TRUE(pumpUntil([] { return orvel::network::testing::runningHttpThreads() == 0; }, 20.0));
        orvel::testing::setSharedScheduler(nullptr);
        _scheduler.reset();
    }

    static orvel_test::PeerBench& bench() {
        static orvel_test::PeerBench instance;
        return instance;
    }

    bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds) {
        return testsupport::pumpUntil(*_scheduler, done, timeoutSeconds);
    }

    void pumpFor(double seconds) { testsupport::pumpFor(*_scheduler, seconds); }

    // Sends and waits for the request's next onloadend.
    void complete(Recorded& r, const std::string& body = "", double seconds = 20.0) {
        const int before = r.loadends;
        ASSERT_TRUE(body.empty() ? r.xhr->send() : r.xhr->send(body));
        ASSERT_TRUE(pumpUntil([&] { return r.loadends > before; }, seconds));
    }

    std::string url(const std::string& path) { return bench().url("python", path); }

    std::shared_ptr<orvel::Scheduler> _scheduler;
};

TEST_F(XMLHttpRequestNative, StatusLinesAndResponseHeadersAsParsed) {
    struct Case {
        std::string path;
        uint16_t status;
        std::string statusText;
    };
    const Case cases[] = {
        {"/status?code=200", 200, "OK"},  // no reason text: the table's
        {"/status?code=299", 299, ""},    // and none in the table
        {"/status?code=404&reason=Gone%20away", 404, "Gone away"},
        {"/status?code=503", 503, "Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorded r;
        ASSERT_TRUE(r.xhr->open("GET", url(c.path)));
        complete(r);
        EXPECT_EQ(r.xhr->getStatus(), c.status);
        EXPECT_EQ(r.xhr->getStatusText(), c.statusText);
        EXPECT_EQ(r.xhr->getResponseText(), "status " + std::to_string(c.status));
        // Every status is a loaded response.
        EXPECT_EQ(r.events, (std::vector<std::string>{"readystatechange:1", "loadstart:1", "readystatechange:4",
                                                      "load:4", "loadend:4"}));
    }

    // Two spellings of one header end as one entry, the later value; lookups ignore case.
    Recorded r;
    ASSERT_TRUE(r.xhr->open("GET", url("/dup-headers")));
    complete(r);
    EXPECT_EQ(r.xhr->getResponseHeader("CONTENT-TYPE"), "x/y");
    EXPECT_EQ(r.xhr->getMimeType(), "x/y");
    const std::string all = r.xhr->getAllResponseHeaders();
    EXPECT_EQ(all.find("content-type: x/y\n"), all.rfind("content-type"));
    EXPECT_EQ(r.xhr->getResponseHeader("X-None"), "");
}

TEST_F(XMLHttpRequestNative, NothingOfOneRequestGoesWithTheNext) {
    Recorded r;
    ASSERT_TRUE(r.xhr->open("POST", url("/echo?first")));
    ASSERT_TRUE(r.xhr->setRequestHeader("Authorization", "Bearer secret"));
    complete(r, "first body");
    EXPECT_NE(r.xhr->getResponseText().find("Bearer secret"), std::string::npos);
    EXPECT_NE(r.xhr->getResponseHeader("content-type"), "");

    r.xhr->abort();  // frees the object for its next request
    ASSERT_EQ(r.xhr->getReadyState(), ReadyState::UNSENT);
    ASSERT_TRUE(r.xhr->open("post", url("/echo?second")));
    // The earlier answer's headers went with open.
    EXPECT_EQ(r.xhr->getResponseHeader("content-type"), "");
    complete(r);
    const std::string seen = r.xhr->getResponseText();
    EXPECT_NE(seen.find(R"("method": "POST")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("body_length": 0)"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
}

TEST_F(XMLHttpRequestNative, AnAbortedTransferNeverAnswersTheNextRequest) {
    Recorded r;
    r.xhr->setTimeout(300);
    ASSERT_TRUE(r.xhr->open("GET", url("/slow?ms=600")));
    ASSERT_TRUE(r.xhr->send());
    r.xhr->abort();
    EXPECT_EQ(r.events, (std::vector<std::string>{"readystatechange:1", "loadstart:1", "readystatechange:4", "abort:4",
                                                  "loadend:4"}));
    r.events.clear();

    // Reused at once: no time-out of the first send, no answer of the first transfer.
    r.xhr->setTimeout(0);
    ASSERT_TRUE(r.xhr->open("GET", url("/echo?second")));
    complete(r);
    // Until the aborted transfer has ended too.
    ASSERT_TRUE(pumpUntil([] { return orvel::network::testing::runningHttpThreads() == 0; }, 20.0));
    EXPECT_NE(r.xhr->getResponseText().find("/echo?second"), std::string::npos) << r.xhr->getResponseText();
    EXPECT_EQ(r.events, (std::vector<std::string>{"readystatechange:1", "loadstart:1", "readystatechange:4", "load:4",
                                                  "loadend:4"}));
}

TEST_F(XMLHttpRequestNative, AbortStopsItsTransfer) {
    // After abort() nothing more is received or decoded: an endless body (its server
    // sees the client go), and a few KiB of "gzip, gzip" that inflate past the body cap
    // within one write of libcurl's (the worker stops at its next piece once the
    // decoding is under way, long before the cap).
    constexpr size_t kUnderWay = 64u << 20;
    constexpr size_t kFarShortOfTheCap = 1u << 30;
    orvel::testsupport::SmallPagesOnly smallPages;
    const auto writers = [this] { return fetch(url("/__endless")); };
    struct Case {
        const char* path;
        bool decoding;
    };
    for (const Case& c : {Case{"/endless?ms=20", false}, Case{"/bomb?layers=1", true}}) {
        SCOPED_TRACE(c.path);
        Recorded r;
        r.xhr->setTimeout(0);  // no limit of its own: only the abort ends the transfer
        ASSERT_TRUE(r.xhr->open("GET", url(c.path)));
        orvel::testsupport::TouchedPages touched;
        ASSERT_TRUE(r.xhr->send());
        if (c.decoding) {
            const size_t underWay = orvel::testsupport::TouchedPages::pagesOf(kUnderWay);
            ASSERT_TRUE(pumpUntil([&] { return touched.count() > underWay; }, 300.0));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return writers() == "1"; }, 60.0));
        }
        r.xhr->abort();
        EXPECT_TRUE(pumpUntil([] { return orvel::network::testing::runningHttpThreads() == 0; }, 120.0));
        if (c.decoding) {
            if (orvel::testsupport::TouchedPages::skippedReason() == nullptr) {
                EXPECT_LE(touched.count(), orvel::testsupport::TouchedPages::pagesOf(kFarShortOfTheCap));
            }
        } else {
            EXPECT_TRUE(pumpUntil([&] { return writers() == "0"; }, 60.0));
        }
        EXPECT_EQ(r.events, (std::vector<std::string>{"readystatechange:1", "loadstart:1", "readystatechange:4",
                                                      "abort:4", "loadend:4"}));
    }
}

TEST_F(XMLHttpRequestNative, TimeOuts) {
    struct Case {
        uint32_t set;
        uint32_t reads;  // the getter: the transfer's limit in ms
    };
    for (const Case& c : {Case{5000, 7000}, Case{250, 2250}, Case{0, 0}}) {
        Recorded r;
        EXPECT_EQ(r.xhr->getTimeout(), 10000u);  // the transfer's default
        r.xhr->setTimeout(c.set);
        EXPECT_EQ(r.xhr->getTimeout(), c.reads);
    }

    // A time-out under a second fires; the object is free again at once.
    Recorded late;
    late.xhr->setTimeout(300);
    ASSERT_TRUE(late.xhr->open("GET", url("/stall?ms=3000")));
    complete(late);
    EXPECT_EQ(late.events, (std::vector<std::string>{"readystatechange:1", "loadstart:1", "timeout:1", "loadend:0"}));
    ASSERT_TRUE(late.xhr->open("GET", url("/echo?after-timeout")));
    complete(late);
    EXPECT_EQ(late.xhr->getStatus(), 200);

    // No time-out is no limit: a transfer longer than the 2 s grace still completes.
    Recorded patient;
    patient.xhr->setTimeout(0);
    ASSERT_TRUE(patient.xhr->open("GET", url("/slow?ms=2500")));
    complete(patient);
    EXPECT_EQ(patient.xhr->getResponseText(), "slow");
}

TEST_F(XMLHttpRequestNative, ALargeBodyIsTakenOverNotCopied) {
    // The object keeps the received body itself, for an arraybuffer and for text alike
    // (text is made of it when asked for). A body grown by copying, or copied again on
    // its way, touches its pages more often; the rest of the transfer (the thread,
    // libcurl, the events) stays within half of the body's.
    constexpr size_t kBodyBytes = 64u << 20;
    const size_t bodyPages = orvel::testsupport::TouchedPages::pagesOf(kBodyBytes);
    orvel::testsupport::SmallPagesOnly smallPages;
    std::vector<size_t> pages;
    for (auto type : {XMLHttpRequest::ResponseType::ARRAYBUFFER, XMLHttpRequest::ResponseType::TEXT}) {
        SCOPED_TRACE(static_cast<int>(type));
        Recorded r;
        r.xhr->setResponseType(type);
        ASSERT_TRUE(r.xhr->open("GET", url("/bytes?n=" + std::to_string(kBodyBytes))));
        r.xhr->setTimeout(120000);  // the volume is what counts: sanitizer builds move it slowly
        orvel::testsupport::TouchedPages touched;
        complete(r, "", 150.0);
        pages.push_back(touched.count());
        const bool text = type == XMLHttpRequest::ResponseType::TEXT;
        const std::string asText = r.xhr->getResponseText();
        const orvel::network::ResponseBody& asData = r.xhr->getResponseData();
        EXPECT_EQ(text ? asData.size() : asText.size(), 0u);  // the body is one or the other
        const char* bytes = text ? asText.data() : asData.data();
        const size_t size = text ? asText.size() : asData.size();
        ASSERT_EQ(size, kBodyBytes);
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i) wrong += static_cast<unsigned char>(bytes[i]) != (i * 7) % 251;
        EXPECT_EQ(wrong, 0u);
    }
    if (const char* reason = orvel::testsupport::TouchedPages::skippedReason()) GTEST_SKIP() << reason;
    for (size_t touched : pages) {
        EXPECT_LE(touched, bodyPages * 3 / 2) << "pages touched by a body of " << kBodyBytes << " bytes";
    }
}

TEST_F(XMLHttpRequestNative, RefusedSendsAndMethods) {
    Recorded r;
    EXPECT_FALSE(r.xhr->send());  // not opened
    EXPECT_TRUE(r.events.empty());

    ASSERT_TRUE(r.xhr->open("GET", url("/slow?ms=300")));
    ASSERT_TRUE(r.xhr->send());
    EXPECT_FALSE(r.xhr->send());  // one at a time
    ASSERT_TRUE(pumpUntil([&] { return r.loadends == 1; }, 20.0));
    EXPECT_EQ(r.xhr->getResponseText(), "slow");

    EXPECT_FALSE(r.xhr->setRequestHeader("X-A\r\nX-B", "1"));
    EXPECT_FALSE(r.xhr->setRequestHeader("X-A", std::string("1\0", 2)));

    // A method the client cannot perform is an error, not a loaded answer.
    Recorded other;
    ASSERT_TRUE(other.xhr->open("PATCH", url("/echo?patch")));
    complete(other);
    EXPECT_EQ(other.events, (std::vector<std::string>{"readystatechange:1", "loadstart:1", "error:1", "loadend:1"}));
    EXPECT_EQ(other.xhr->getStatus(), 0);
}

TEST_F(XMLHttpRequestNative, OpenEndsTheLoadUnderWayAndTheNextSendFetchesTheNewUrl) {
    // Opened again from wherever a game may, without abort: the last load is the new
    // url's, and each onloadstart is settled once (the binding holds the script object
    // in between).
    struct Case {
        const char* name;
        const char* first;  // the path sent first
        uint32_t timeoutMs;
        const char* reopenAt;  // the event that opens and sends the next url, or "" for right after send
    };
    const Case cases[] = {
        {"while the transfer runs", "/slow?ms=2000", 0, ""},
        {"in onloadstart", "/slow?ms=2000", 0, "loadstart:1"},
        {"in onreadystatechange at DONE", "/echo?first", 0, "readystatechange:4"},
        {"in onload", "/echo?first", 0, "load:4"},
        {"in onerror", "/no-such-port", 0, "error:1"},
        {"in ontimeout", "/stall?ms=3000", 300, "timeout:1"},
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(orvel_test::PeerBench::unusedPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        const std::string next = url("/echo?next-" + std::to_string(&c - cases));
        bool reopened = false;
        auto reopen = [&] {
            reopened = true;
            r.xhr->setTimeout(0);
            EXPECT_TRUE(r.xhr->open("GET", next));
            EXPECT_EQ(r.xhr->getReadyState(), ReadyState::OPENED);
            EXPECT_TRUE(r.xhr->send());
        };
        r.then = [&](const std::string& event) {
            if (!reopened && event == c.reopenAt) reopen();
        };
        r.xhr->setTimeout(c.timeoutMs);
        const std::string first = std::string(c.first) == "/no-such-port" ? refused + "/" : url(c.first);
        ASSERT_TRUE(r.xhr->open("GET", first));
        ASSERT_TRUE(r.xhr->send());
        if (std::string(c.reopenAt).empty()) reopen();
        ASSERT_TRUE(
            pumpUntil([&] { return r.xhr->getReadyState() == ReadyState::DONE && r.settled == r.loadstarts; }, 20.0));
        EXPECT_NE(r.xhr->getResponseText().find("/echo?next-"), std::string::npos) << r.xhr->getResponseText();
        EXPECT_EQ(r.xhr->getStatus(), 200);
        EXPECT_EQ(r.loadstarts, 2);
    }
}

}  // namespace
