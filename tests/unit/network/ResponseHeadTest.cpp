// One rule for the head of the response whose body a transfer delivers, kept by the
// HTTP client and the downloader alike: hostile answers of the Python peer
// (tests/peers, /answer) with lengths that are no plain number or differ, interim
// answers, redirects and trailers that carry such lengths or codings, gzip members and
// bytes after a gzip stream. Each case runs against the client and, where the downloader
// gets the same body (no content coding), against the downloader too. The test thread
// plays the main thread and drives the scheduler as the frame loop does.
#include "ExpectedLogLines.h"
#include "SchedulerPump.h"
#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "network/DownloaderCURL.h"
#include "network/HttpClient.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "network/ResponseHead.h"
#include "peers/PeerBench.h"
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace net = orvel::network;

namespace {

const std::string kNotPlain = "Response Content-Length is not one plain decimal number: refused";
const std::string kDiffering = "Response Content-Length has differing values: refused";
const std::string kTooLarge = "Response Content-Length is larger than 9223372036854775807 bytes: refused";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ResponseHead : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bench().start("--no-nginx")); }
    static void TearDownTestSuite() { bench().stop(); }

    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
        _work = fs::path(bench().tmp()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(_work);
        fs::create_directories(_work);
    }

    void TearDown() override {
        net::HttpClient::destroyInstance();
        EXPECT_TRUE(pumpUntil(
            [] { return net::testing::runningHttpThreads() == 0 && net::testing::runningDownloaderWorkers() == 0; },
            60.0));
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

    std::shared_ptr<orvel::Scheduler> _scheduler;
    fs::path _work;
};

TEST_F(ResponseHead, OneRuleForTheResponseWhoseBodyArrivesInTheClientAndTheDownloader) {
    struct Case {
        const char* answer;  // of the peer's table
        bool downloader;     // no content coding: the downloader gets the same body
        std::string body;    // whole, when error is empty
        std::string error;   // the refusal
        size_t dropped;      // bytes after a gzip stream, dropped with a line
    };
    const Case cases[] = {
        // A length is one plain number, or the same number repeated (RFC 9110); differing
        // values are refused as browsers refuse them.
        {"length-1e3", true, "", kNotPlain, 0},
        {"length-0x10", true, "", kNotPlain, 0},
        {"length-5-then-6", true, "", kDiffering, 0},
        {"length-5,6", true, "", kDiffering, 0},
        {"length-5,,5", true, "", kNotPlain, 0},
        {"length--3", true, "", kNotPlain, 0},
        // A length no signed 64-bit count holds cannot frame the body (RFC 9110 8.6).
        {"length-two-to-63", true, "", kTooLarge, 0},
        {"length-two-to-64", true, "", kTooLarge, 0},
        {"length-20-nines", true, "", kTooLarge, 0},
        {"length-5,5", true, "abcde", "", 0},
        {"length-5-then-5", true, "abcde", "", 0},
        // Only the response whose body arrives counts, as curl and Chromium load it.
        {"redirect-with-length-1e3", true, "abcde", "", 0},
        {"redirect-with-br", true, "abcde", "", 0},
        // Except what libcurl refuses itself in any answer, before the rule sees it: a
        // length that is negative, empty or starts with no digit (Chromium loads this
        // one's target). It is reported in the rule's words.
        {"redirect-308-with-length--3", true, "", kNotPlain, 0},
        {"interim-100", true, "abcde", "", 0},
        {"interim-103", true, "abcde", "", 0},
        {"trailers", true, "abcde", "", 0},
        {"coding-br", false, "", "Response content coding \"br\" cannot be decoded: refused", 0},
        {"six-codings", false, "", "Response has more than 5 content codings: refused", 0},
        // Gzip members one after the other are one body; other bytes after a checked
        // stream go, with a line that counts them.
        {"gzip-members", false, "abcde", "", 0},
        {"gzip-then-crlf", false, "abcde", "", 2},
        {"gzip-then-zeros", false, "abcde", "", 512},
        {"gzip-then-half-member", false, "", "Response body is cut short: its gzip stream does not end", 0},
    };
    net::HttpClient* client = net::HttpClient::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string url = bench().url("python", std::string("/answer?case=") + c.answer);

        bool delivered = false, succeed = false;
        int32_t code = 0;
        std::string body, error;
        auto* request = new net::HttpRequest();
        request->setRequestType(net::HttpRequest::Type::GET);
        request->setUrl(url);
        request->setResponseCallback([&](net::HttpClient*, net::HttpResponse* response) {
            delivered = true;
            succeed = response->isSucceed();
            code = response->getResponseCode();
            const auto& data = response->responseData();
            body.assign(data.data() ? data.data() : "", data.size());
            error = response->getErrorBuffer();
        });
        const loglines::Captured log = loglines::capture([&] {
            client->sendImmediate(request);
            request->release();
            EXPECT_TRUE(pumpUntil([&] { return delivered; }, 60.0));
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(succeed, c.error.empty());
        EXPECT_EQ(code, c.error.empty() ? 200 : -1);
        EXPECT_EQ(body, c.body);
        const std::string droppedLine = "HttpClient: " + url + ": response body goes on for " +
                                        std::to_string(c.dropped) +
                                        " bytes after the end of its gzip stream: dropped\n";
        EXPECT_EQ(loglines::occurrences(log.out, "after the end of its"), c.dropped != 0 ? 1 : 0) << log.out;
        if (c.dropped != 0) {
            EXPECT_NE(log.out.find(droppedLine), std::string::npos) << log.out;
        }

        if (!c.downloader) continue;
        net::Downloader downloader;
        bool reported = false, fileSuccess = false;
        int errorCode = 0, internal = -1;
        std::string errorText;
        downloader.onFileTaskSuccess = [&](const net::DownloadTask&) { reported = fileSuccess = true; };
        downloader.onTaskError = [&](const net::DownloadTask&, int code, int codeInternal, const std::string& text) {
            reported = true;
            errorCode = code;
            internal = codeInternal;
            errorText = text;
        };
        const fs::path target = _work / (std::string(c.answer) + ".bin");
        ASSERT_TRUE(downloader.createDownloadFileTask(url, target.string(), c.answer));
        ASSERT_TRUE(pumpUntil([&] { return reported; }, 60.0));
        if (c.error.empty()) {
            EXPECT_TRUE(fileSuccess) << errorText;
            EXPECT_EQ(readFile(target), c.body);
        } else {
            // Never a cut file reported as whole.
            EXPECT_FALSE(fileSuccess);
            EXPECT_FALSE(fs::exists(target));
            // Nor a partial file of a refused answer left behind.
            EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
            EXPECT_EQ(errorCode, net::DownloadTask::ErrorTransfer);
            EXPECT_EQ(internal, 0);
            EXPECT_EQ(errorText, c.error);
        }
    }
}

// What the downloader reads of the latest response, fed line by line as libcurl hands
// the lines on.
TEST(ResponseHeadFields, StatusLengthAndRangesOfTheLatestResponse) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int status;
        int64_t length;
        bool byteRanges;
        std::string contentRange;
    } cases[] = {
        {"plain", {"HTTP/1.1 200 OK", "Content-Length: 5", "Accept-Ranges: bytes"}, 200, 5, true, ""},
        {"http2", {"HTTP/2 206", "content-length: 3", "content-range: bytes 2-4/5"}, 206, 3, false, "bytes 2-4/5"},
        {"ranges-none", {"HTTP/1.1 200 OK", "Accept-Ranges: none"}, 200, -1, false, ""},
        {"ranges-listed", {"HTTP/1.1 200 OK", "Accept-Ranges: pages, BYTES"}, 200, -1, true, ""},
        {"refused-length", {"HTTP/1.1 200 OK", "Content-Length: 1e3"}, 200, -1, false, ""},
        {"interim-then-answer",
         {"HTTP/1.1 100 Continue", "", "HTTP/1.1 404 Not Found", "Content-Length: 0"},
         404,
         0,
         false,
         ""},
        {"redirect-then-answer",
         {"HTTP/1.1 302 Found", "Accept-Ranges: bytes", "Content-Range: bytes 0-0/1", "", "HTTP/1.1 200 OK"},
         200,
         -1,
         false,
         ""},
        {"two-ranges",
         {"HTTP/1.1 206", "Content-Range: bytes 0-0/5", "Content-Range: bytes 1-1/5"},
         206,
         -1,
         false,
         ""},
        {"no-status-code", {"HTTP/1.1 abc"}, 0, -1, false, ""},
    };
    for (const Case& c : cases) {
        net::ResponseHead head;
        for (const std::string& line : c.lines) {
            const std::string withEnd = line + "\r\n";
            head.addLine(withEnd.data(), withEnd.size());
        }
        EXPECT_EQ(head.status(), c.status) << c.name;
        EXPECT_EQ(head.contentLength(), c.length) << c.name;
        EXPECT_EQ(head.acceptsByteRanges(), c.byteRanges) << c.name;
        EXPECT_EQ(head.contentRange(), c.contentRange) << c.name;
    }
}

}  // namespace
