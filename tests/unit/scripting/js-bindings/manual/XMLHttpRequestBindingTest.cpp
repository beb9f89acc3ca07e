// The script face of an XMLHttpRequest's responses in a running engine without a
// window: the ArrayBuffer is made of the received body itself (no copy on the way from
// the transfer to script), every read of one response gives that same object, the next
// response of the same object gives a new one, and the object keeps none once the
// request is reset or answered again; text and JSON are decoded without a leading byte
// order mark. Bodies come from the Python peer on loopback (tests/peers); the test
// thread drives the scheduler as frames do.
#include "ScriptTestHarness.h"
#include "TouchedPages.h"
#include "peers/PeerBench.h"

#include "SchedulerPump.h"
#include "base/AutoreleasePool.h"
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "platform/Application.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_xmlhttprequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using script_test::ScriptTest;

namespace {

class XMLHttpRequestBinding : public ScriptTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bench().start("--no-nginx")); }
    static void TearDownTestSuite() { bench().stop(); }
    static orvel_test::PeerBench& bench() {
        static orvel_test::PeerBench instance;
        return instance;
    }

    void SetUp() override {
        scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(scheduler);
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_xmlhttprequest);
        ScriptTest::SetUp();
        ASSERT_TRUE(eval("var BYTES = " + quoted(bench().url("python", "/bytes?n=")) + ";"));
        ASSERT_TRUE(eval("var ANSWER = " + quoted(bench().url("python", "/answer?case=")) + ";"));
    }

    void TearDown() override {
        ScriptTest::TearDown();
        orvel::network::HttpClient::destroyInstance();
        pumpFrames([] { return orvel::network::testing::runningHttpThreads() == 0; });
        orvel::testing::setSharedScheduler(nullptr);
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    bool pumpFrames(const std::function<bool()>& done, double timeoutSeconds = 30.0) {
        return testsupport::pumpFramesUntil(done, timeoutSeconds, [this](float) {
            script_test::capture([&] { scheduler->update(1.0f / 60); });
            orvel::PoolManager::getInstance()->getCurrentPool()->clear();
        });
    }

    // Sends x (already opened) and waits for its onloadend.
    bool complete(const std::string& x) {
        if (!eval("var ended = false; " + x + ".onloadend = function () { ended = true; }; " + x + ".send();")) {
            return false;
        }
        return pumpFrames([this] { return evalText("ended") == "true"; });
    }

    void collectGarbage() {
        collect();
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
    }

    // Script's `name` is let go of once script drops it and a collection runs: watched
    // through a reference with no root, so that only script decides whether it lives.
    void expectLetGoOnceDropped(const std::string& name) {
        se::Object* object = nullptr;
        {
            se::Value v;
            ASSERT_TRUE(eval(name, &v) && v.isObject());
            object = v.toObject();
            object->incRef();
        }
        EXPECT_TRUE(eval(name + " = undefined;"));
        collectGarbage();
        EXPECT_TRUE(object->_getWrap().isReleased());
        object->decRef();
    }

    std::shared_ptr<orvel::Scheduler> scheduler;
};

TEST_F(XMLHttpRequestBinding, AnArrayBufferResponseIsTheBodyItselfAndStaysOneObject) {
    constexpr size_t kBodyBytes = 64u << 20;
    const size_t bodyPages = orvel::testsupport::TouchedPages::pagesOf(kBodyBytes);
    orvel::testsupport::SmallPagesOnly smallPages;
    // The volume is what counts: a loaded machine or a sanitizer build moves it slowly, so
    // the request gets a limit far past the client's default, and a time-out still reads
    // as one (the status and the events come before the body).
    ASSERT_TRUE(
        eval("var x = new XMLHttpRequest(), events = []; x.responseType = 'arraybuffer';"
             "x.timeout = 120000; x.ontimeout = function () { events.push('timeout'); };"
             "x.onerror = function () { events.push('error'); };"
             "x.open('GET', BYTES + " +
             std::to_string(kBodyBytes) + ");"));
    orvel::testsupport::TouchedPages touched;
    ASSERT_TRUE(eval("var ended = false; x.onloadend = function () { ended = true; }; x.send();"));
    // No frame runs until the transfer has ended, so the count holds the frames of one
    // delivery, however long a loaded machine takes to move the body.
    ASSERT_TRUE(testsupport::pumpFramesUntil([] { return orvel::network::testing::runningHttpThreads() == 0; }, 150.0,
                                             [](float) {}));
    ASSERT_TRUE(pumpFrames([this] { return evalText("ended") == "true"; }));
    ASSERT_EQ(evalText("x.status + ' ' + events.join()"), "200 ");
    ASSERT_EQ(evalText("var first = x.response; first.byteLength"), std::to_string(kBodyBytes));
    EXPECT_EQ(evalText("x.response === first && x.response === x.response"), "true");
    const size_t pages = touched.count();
    // Byte i of the peer's pattern is i * 7 mod 251.
    EXPECT_EQ(evalText("var v = new Uint8Array(first), wrong = 0;"
                       "for (var i = 0; i < v.length; i += 4093) if (v[i] !== (i * 7) % 251) wrong++;"
                       "wrong + ':' + v[v.length - 1]"),
              "0:" + std::to_string(((kBodyBytes - 1) * 7) % 251));

    // The same object's next response is a new ArrayBuffer; the earlier one keeps its bytes.
    ASSERT_TRUE(eval("x.abort(); x.open('GET', BYTES + 5);"));
    EXPECT_EQ(evalText("x.response"), "null");
    ASSERT_TRUE(complete("x"));
    EXPECT_EQ(evalText("var second = x.response; [second !== first, second === x.response, second.byteLength,"
                       " new Uint8Array(second).join(' '), first.byteLength].join()"),
              "true,true,5,0 7 14 21 28," + std::to_string(kBodyBytes));
    ASSERT_TRUE(eval("x.abort(); x.open('GET', BYTES + 0);"));
    ASSERT_TRUE(complete("x"));
    EXPECT_EQ(evalText("[x.response.byteLength, x.response === x.response, x.response !== second].join()"),
              "0,true,true");

    // From the transfer to script the body's pages are touched once; the rest (the
    // thread, libcurl, the events) stays within half of that.
    if (const char* reason = orvel::testsupport::TouchedPages::skippedReason()) GTEST_SKIP() << reason;
    EXPECT_LE(pages, bodyPages * 3 / 2) << "pages touched by a body of " << kBodyBytes << " bytes";
}

TEST_F(XMLHttpRequestBinding, TextAndJsonAreDecodedWithoutALeadingByteOrderMark) {
    // As browsers decode text: the UTF-8 mark is no character of it. The bytes of an
    // arraybuffer stay as received.
    struct Case {
        const char* type;
        const char* read;
        const char* seen;
    };
    const Case cases[] = {
        {"text", "x.responseText.charCodeAt(0) + ' ' + x.responseText.length", "123 10"},
        {"text", "x.response === x.responseText", "true"},
        {"json", "x.response === null ? 'null' : x.response.a === '\\u00e9'", "true"},
        {"arraybuffer", "new Uint8Array(x.response).slice(0, 4).join(' ')", "239 187 191 123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.read);
        ASSERT_TRUE(eval(std::string("var x = new XMLHttpRequest(); x.responseType = '") + c.type +
                         "'; x.open('GET', ANSWER + 'json-after-bom');"));
        ASSERT_TRUE(complete("x"));
        EXPECT_EQ(evalText(c.read), c.seen);
    }
}

TEST_F(XMLHttpRequestBinding, AnArrayBufferResponseIsLetGoWhenTheRequestIsResetOrAnsweredAgain) {
    // Script keeps no reference to the response: nothing but the request object could
    // keep it alive, and a large body must not stay until the object dies.
    struct Case {
        const char* name;
        const char* reset;
        bool answeredAgain;
    };
    const Case cases[] = {
        {"abort", "x.abort();", false},
        {"abort and open", "x.abort(); x.open('GET', BYTES + 5);", false},
        {"a new response", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(eval("var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.open('GET', BYTES + 4096);"));
        ASSERT_TRUE(complete("x"));
        se::Object* response = nullptr;
        {
            se::Value v;
            ASSERT_TRUE(eval("x.response", &v) && v.isObject());
            response = v.toObject();
            response->incRef();  // a reference, no root: only script decides whether it lives
        }
        collectGarbage();
        ASSERT_FALSE(response->_getWrap().isReleased()) << "kept for the current response";
        ASSERT_TRUE(eval(c.reset));
        if (c.answeredAgain) {
            ASSERT_TRUE(complete("x"));
        }
        collectGarbage();
        EXPECT_TRUE(response->_getWrap().isReleased());
        response->decRef();
        ASSERT_TRUE(eval("x.abort(); x = undefined;"));
    }
}

TEST_F(XMLHttpRequestBinding, AnObjectWhoseLoadAnAbortEndedIsLetGo) {
    // A request under way holds its object; an abort inside a handler ends the load, also
    // where no onloadend follows (inside onreadystatechange at DONE), and lets it go.
    ASSERT_TRUE(eval("var ECHO = " + quoted(bench().url("python", "/echo")) + ";"));
    for (const char* handler : {"onloadstart", "onreadystatechange", "onload"}) {
        SCOPED_TRACE(handler);
        ASSERT_TRUE(eval(std::string("var x = new XMLHttpRequest(), over = false; x.open('GET', ECHO); x.") + handler +
                         " = function () { x.abort(); over = true; }; x.send();"));
        ASSERT_TRUE(pumpFrames([this] { return evalText("over") == "true"; }));
        expectLetGoOnceDropped("x");
    }
}

TEST_F(XMLHttpRequestBinding, AnObjectWhoseLoadAnOpenEndedIsLetGo) {
    // open() ends a load under way with no event: the hold that load took goes all the
    // same, once the next load has ended too.
    ASSERT_TRUE(eval("var ECHO = " + quoted(bench().url("python", "/echo")) +
                     ", SLOW = " + quoted(bench().url("python", "/slow?ms=2000")) + ";"));
    const char* const reopenings[] = {
        "x.send(); x.open('GET', ECHO); x.send();",
        "x.onloadstart = function () { x.onloadstart = null; x.open('GET', ECHO); x.send(); }; x.send();",
    };
    for (const char* reopen : reopenings) {
        SCOPED_TRACE(reopen);
        ASSERT_TRUE(eval(std::string("var x = new XMLHttpRequest(), over = false; x.open('GET', SLOW);"
                                     "x.onloadend = function () { over = true; };") +
                         reopen));
        ASSERT_TRUE(pumpFrames([this] { return evalText("over") == "true"; }));
        EXPECT_NE(evalText("x.responseText").find("/echo"), std::string::npos) << evalText("x.responseText");
        expectLetGoOnceDropped("x");
    }
}

}  // namespace
