// The downloader against a real HTTP(S) server on loopback (tests/tools/download_server.py):
// memory and file tasks, resume (only of a partial file of the same URL and version),
// failures, limits on parallel transfers and open files, and tearing a downloader down
// with transfers in flight. The test thread plays the main thread and
// drives the shared scheduler the way the frame loop does.
#include "SchedulerPump.h"
#include "TimeScale.h"
#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "network/DownloaderCURL.h"
#include "network/ResumeRecord.h"
#include "platform/Application.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using orvel::network::DownloadTask;
namespace net = orvel::network;
using orvel::network::DownloaderHints;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes patternBytes(size_t size, unsigned seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A record as a tampered or older file may hold it: any text, as the format lays it out.
void writeRecordText(const fs::path& path, const std::string& url, const std::string& validator, int64_t length) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "orvel download record 1\nurl=" << url << "\nvalidator=" << validator << "\nlength=" << length << "\n";
}

size_t appendToString(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The server as a child process: it prints its port, and stops on /__shutdown (or by
// itself after a few minutes).
class LoopbackServer {
public:
    bool start(const fs::path& root, const fs::path& cert = {}, const fs::path& key = {}) {
        const char* data = std::getenv("ORVEL_TEST_DATA");
        fs::path script = fs::path(data ? data : "tests/data") / ".." / "tools" / "download_server.py";
        std::string command = "/usr/bin/python3 '" + script.string() + "' '" + root.string() + "'";
        if (!cert.empty()) command += " '" + cert.string() + "' '" + key.string() + "'";
        _tls = !cert.empty();
        _pipe = popen(command.c_str(), "r");
        if (!_pipe) return false;
        char line[32] = {};
        if (!std::fgets(line, sizeof(line), _pipe)) return false;
        _port = std::atoi(line);
        return _port > 0;
    }

    void stop() {
        if (!_pipe) return;
        control("/__shutdown");
        pclose(_pipe);
        _pipe = nullptr;
    }

    std::string url(const std::string& path) const {
        return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + path;
    }

    // The test's own requests to the control paths.
    std::string control(const std::string& path) const {
        std::string body;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url(path).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);  // the test's self-signed server
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        return body;
    }

    std::vector<std::string> requestLog() const {
        std::vector<std::string> lines;
        std::string text = control("/__log");
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return lines;
    }

private:
    FILE* _pipe = nullptr;
    int _port = 0;
    bool _tls = false;
};

struct Report {
    std::string identifier;
    int errorCode = 0;
    int errorCodeInternal = 0;
    std::string errorStr;
    bool dataSuccess = false;
    bool fileSuccess = false;
    Bytes data;
};

struct Progress {
    std::string identifier;
    int64_t bytesReceived, totalBytesReceived, totalBytesExpected;
};

// Records every callable of a downloader and whether each ran on the test's thread.
struct Recorder {
    std::vector<Report> reports;
    std::vector<Progress> progress;
    int offMainThread = 0;
    std::thread::id mainThread = std::this_thread::get_id();

    void attach(net::Downloader& downloader) {
        downloader.onDataTaskSuccess = [this](const DownloadTask& task, Bytes& data) {
            check();
            Report r;
            r.identifier = task.identifier;
            r.dataSuccess = true;
            r.data = data;
            reports.push_back(r);
        };
        downloader.onFileTaskSuccess = [this](const DownloadTask& task) {
            check();
            Report r;
            r.identifier = task.identifier;
            r.fileSuccess = true;
            reports.push_back(r);
        };
        downloader.onTaskError = [this](const DownloadTask& task, int code, int internal, const std::string& text) {
            check();
            Report r;
            r.identifier = task.identifier;
            r.errorCode = code;
            r.errorCodeInternal = internal;
            r.errorStr = text;
            reports.push_back(r);
        };
        downloader.onTaskProgress = [this](const DownloadTask& task, int64_t a, int64_t b, int64_t c) {
            check();
            progress.push_back({task.identifier, a, b, c});
        };
    }

    const Report* find(const std::string& identifier) const {
        for (const Report& r : reports) {
            if (r.identifier == identifier) return &r;
        }
        return nullptr;
    }

    void check() {
        if (std::this_thread::get_id() != mainThread) ++offMainThread;
    }
};

class Downloader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device random;
        root() = fs::temp_directory_path() / ("orvel-downloader-" + std::to_string(random()));
        fs::create_directories(root() / "served");
        writeBytes(root() / "served" / "small.bin", patternBytes(3000, 1));
        writeBytes(root() / "served" / "medium.bin", patternBytes(16 * 1024, 2));
        writeBytes(root() / "served" / "empty.bin", Bytes());
        for (int i = 0; i < 12; ++i) writeBytes(root() / "served" / holdName(i), patternBytes(100 + i, 3));
        ASSERT_TRUE(server().start(root() / "served"));
    }

    static void TearDownTestSuite() {
        server().stop();
        std::error_code ignored;
        fs::remove_all(root(), ignored);
    }

    void SetUp() override {
        _scheduler = std::make_shared<orvel::Scheduler>();
        orvel::testing::setSharedScheduler(_scheduler);
        _work = root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(_work);
        fs::create_directories(_work);
        server().control("/__reset");
    }

    void TearDown() override {
        // Workers of destroyed downloaders end promptly: they are woken, not left to time out.
        EXPECT_TRUE(pumpUntil([] { return orvel::network::testing::runningDownloaderWorkers() == 0; }, 5.0));
        orvel::testing::setSharedScheduler(nullptr);
        _scheduler.reset();
    }

    static fs::path& root() {
        static fs::path path;
        return path;
    }
    static LoopbackServer& server() {
        static LoopbackServer instance;
        return instance;
    }
    static std::string holdName(int i) { return "hold" + std::to_string(i) + ".bin"; }
    static Bytes served(const std::string& name) { return readBytes(root() / "served" / name); }

    // Frames 5 ms apart.
    static constexpr std::chrono::milliseconds kPumpPause{5};
    bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds) {
        return testsupport::pumpUntil(*_scheduler, done, timeoutSeconds, kPumpPause);
    }

    void pumpFor(double seconds) { testsupport::pumpFor(*_scheduler, seconds, kPumpPause); }

    std::shared_ptr<orvel::Scheduler> _scheduler;
    fs::path _work;
};

TEST_F(Downloader, DataTasksIntoMemory) {
    struct Case {
        const char* path;
        const char* servedName;
    } cases[] = {
        {"/files/small.bin", "small.bin"},
        {"/plain/medium.bin", "medium.bin"},  // no ranges offered
        {"/files/empty.bin", "empty.bin"},    // an empty body still succeeds
        {"/redirect/small.bin", "small.bin"},
    };
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    for (const Case& c : cases) {
        auto task = downloader.createDownloadDataTask(server().url(c.path), c.path);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->identifier, c.path);
        EXPECT_EQ(task->requestURL, server().url(c.path));
        EXPECT_TRUE(task->storagePath.empty());
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == 4; }, 10.0));
    for (const Case& c : cases) {
        const Report* r = recorder.find(c.path);
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_TRUE(r->dataSuccess) << c.path << ": " << r->errorStr;
        EXPECT_FALSE(r->fileSuccess);
        EXPECT_EQ(r->data, served(c.servedName)) << c.path;
        int64_t sum = 0;
        for (const Progress& p : recorder.progress) {
            if (p.identifier == c.path) sum += p.bytesReceived;
        }
        EXPECT_EQ(sum, static_cast<int64_t>(served(c.servedName).size())) << c.path;
    }
    EXPECT_EQ(recorder.offMainThread, 0);
    EXPECT_TRUE(fs::is_empty(_work));

    // The worker ends with its last task; the next task starts a new one.
    ASSERT_TRUE(pumpUntil([] { return orvel::network::testing::runningDownloaderWorkers() == 0; }, 5.0));
    ASSERT_TRUE(downloader.createDownloadDataTask(server().url("/files/small.bin"), "again"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.find("again") != nullptr; }, 10.0));
    EXPECT_TRUE(recorder.find("again")->dataSuccess);

    // A relaunch clears every timer; a downloader that outlives it still reports.
    _scheduler->unscheduleAll();
    ASSERT_TRUE(downloader.createDownloadDataTask(server().url("/files/small.bin"), "after-clear"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.find("after-clear") != nullptr; }, 10.0));
    EXPECT_TRUE(recorder.find("after-clear")->dataSuccess);
}

TEST_F(Downloader, FileTaskProgressAndFinalName) {
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    const fs::path target = _work / "sub" / "dir" / "medium.bin";  // folders are made
    auto task = downloader.createDownloadFileTask(server().url("/slow/medium.bin"), target.string());
    ASSERT_TRUE(task);
    EXPECT_EQ(task->identifier, "");
    ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));

    const Report& r = recorder.reports[0];
    EXPECT_TRUE(r.fileSuccess) << r.errorStr;
    EXPECT_FALSE(r.dataSuccess);
    EXPECT_EQ(r.identifier, "");
    EXPECT_EQ(readBytes(target), served("medium.bin"));
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    // Progress is coalesced per poll, and its totals climb to the whole length.
    ASSERT_GE(recorder.progress.size(), 3u);
    int64_t sum = 0, last = 0;
    for (const Progress& p : recorder.progress) {
        sum += p.bytesReceived;
        EXPECT_EQ(p.totalBytesReceived, sum);
        EXPECT_GT(p.totalBytesReceived, last);
        EXPECT_EQ(p.totalBytesExpected, 16 * 1024);
        last = p.totalBytesReceived;
    }
    EXPECT_EQ(sum, 16 * 1024);
    EXPECT_EQ(recorder.offMainThread, 0);
}

TEST_F(Downloader, FileTasksResumeFromTheirPartialFile) {
    // A partial file left by an earlier run, with the record of what it holds (or none):
    // the task asks for the rest only when the record names its URL and a version, and
    // the answer decides whether the bytes are taken.
    const Bytes whole = served("small.bin");
    const std::string etag = server().control("/__etag/small.bin");
    const std::string files = "/files/small.bin";
    const std::string date = "Tue, 02 Jan 2024 03:04:05 GMT";
    struct Case {
        const char* name;
        std::string path;
        Bytes partial;                   // in the temporary file before the task
        std::string recordUrl;           // of its record, none when empty
        std::string validator;           // of its record
        int64_t length;                  // of its record
        std::vector<std::string> asked;  // the Range and If-Range of each request, in order
        int64_t startOffset;             // where the progress totals start
    } cases[] = {
        // A record no transfer writes (a weak tag names no exact bytes) is none.
        {"tampered-weak-tag", files, Bytes(whole.begin(), whole.begin() + 1000), files, "W/" + etag, 3000, {"- -"}, 0},
        // A server that ignores If-Range and names no date on its 206 may send another
        // version's rest: a date is taken only when the answer repeats it.
        {"date-missing-from-the-range",
         "/undated/small.bin",
         Bytes(1000, 'x'),
         "/undated/small.bin",
         date,
         3000,
         {"bytes=1000- " + date, "- -"},
         0},
        {"resume", files, Bytes(whole.begin(), whole.begin() + 1000), files, etag, 3000, {"bytes=1000- " + etag}, 1000},
        // A file already whole asks for its last byte, to learn it is still that version.
        {"complete", files, whole, files, etag, 3000, {"bytes=2999- " + etag}, 2999},
        {"no-record", files, Bytes(1000, 'x'), "", "", 0, {"- -"}, 0},
        {"another-url", files, Bytes(1000, 'x'), "/files/medium.bin", etag, 3000, {"- -"}, 0},
        {"longer-than-the-body", files, Bytes(4000, 'y'), files, etag, 3000, {"- -"}, 0},
        // The server has another version: it sends all of it, and the file starts over.
        {"another-version", files, Bytes(1000, 'x'), files, "\"older\"", 3000, {"bytes=1000- \"older\""}, 0},
        {"no-ranges", "/plain/small.bin", Bytes(1000, 'x'), "/plain/small.bin", etag, 3000, {"bytes=1000- " + etag}, 0},
        // A server that ignores If-Range sends the range of its current version: its tag
        // shows it, and the whole body is fetched instead.
        {"if-range-ignored",
         "/noif/small.bin",
         Bytes(1000, 'x'),
         "/noif/small.bin",
         "\"older\"",
         3000,
         {"bytes=1000- \"older\"", "- -"},
         0},
        // Past the end of the body (416): fetched whole.
        {"past-the-end", files, whole, files, etag, -1, {"bytes=3000- " + etag, "- -"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().control("/__reset");
        net::Downloader downloader;
        Recorder recorder;
        recorder.attach(downloader);
        const fs::path target = _work / (std::string(c.name) + ".bin");
        const std::string partial = target.string() + ".tmp";
        writeBytes(partial, c.partial);
        if (!c.recordUrl.empty()) {
            writeRecordText(net::ResumeRecord::pathFor(partial), server().url(c.recordUrl), c.validator, c.length);
        }
        writeBytes(target, Bytes(10, 'o'));  // an old file is replaced
        ASSERT_TRUE(downloader.createDownloadFileTask(server().url(c.path), target.string(), c.name));
        ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 10.0));
        EXPECT_TRUE(recorder.reports[0].fileSuccess) << recorder.reports[0].errorStr;
        EXPECT_TRUE(readBytes(target) == whole);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(net::ResumeRecord::pathFor(partial)));

        std::vector<std::string> expected;
        for (const std::string& asked : c.asked) expected.push_back("GET " + c.path + " " + asked);
        EXPECT_EQ(server().requestLog(), expected);
        ASSERT_FALSE(recorder.progress.empty());
        const Progress& first = recorder.progress.front();
        EXPECT_EQ(first.totalBytesReceived - first.bytesReceived, c.startOffset);
        EXPECT_EQ(recorder.progress.back().totalBytesReceived, 3000);
        EXPECT_EQ(recorder.progress.back().totalBytesExpected, 3000);
    }
}

TEST_F(Downloader, APartialAnswerCompletesOnlyWithTheBytesItsRangeNames) {
    // A quarter of a body kept with its record; the server answers the rest with a 206
    // of the same version whose body disagrees with its own Content-Range. Fewer bytes
    // are a cut transfer, kept for the next resume; more bytes, a range short of the
    // end or no known whole length start the body over in the same task.
    const Bytes whole = patternBytes(200000, 8);
    writeBytes(root() / "served" / "big.bin", whole);
    const std::string etag = server().control("/__etag/big.bin");
    constexpr int64_t kHeld = 50000;
    struct Case {
        const char* shape;  // of the server's answer to the range (download_server.py)
        int64_t kept;       // bytes the partial file keeps after a cut; -1: started over
        int64_t recordLength = 200000;
    } cases[] = {
        {"short-length", 100000}, {"close-early", 100000}, {"chunked-short", 100000},
        {"star-short", 51000},    {"chunked-long", -1},    {"long-length", -1},
        {"short-range", -1},      {"star-short", -1, -1},  // "*" and a record of no length: the whole length is unknown
        {"star-max", -1},                                  // a range to the largest count names a body no count holds
    };
    // A real resume of the same file: one 206, the exact file.
    {
        SCOPED_TRACE("honest");
        net::Downloader downloader;
        Recorder recorder;
        recorder.attach(downloader);
        const fs::path target = _work / "honest.bin";
        const std::string partial = target.string() + ".tmp", url = server().url("/files/big.bin");
        writeBytes(partial, Bytes(whole.begin(), whole.begin() + kHeld));
        ASSERT_TRUE((net::ResumeRecord{url, etag, 200000}.write(net::ResumeRecord::pathFor(partial))));
        ASSERT_TRUE(downloader.createDownloadFileTask(url, target.string(), "honest"));
        ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));
        EXPECT_TRUE(recorder.reports[0].fileSuccess) << recorder.reports[0].errorStr;
        EXPECT_TRUE(readBytes(target) == whole);
        EXPECT_EQ(server().requestLog(), std::vector<std::string>{"GET /files/big.bin bytes=50000- " + etag});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " length " + std::to_string(c.recordLength));
        server().control("/__reset");
        net::Downloader downloader;
        Recorder recorder;
        recorder.attach(downloader);
        const std::string path = std::string("/lie/") + c.shape + "/big.bin";
        const fs::path target = _work / (std::string(c.shape) + std::to_string(c.recordLength) + ".bin");
        const std::string partial = target.string() + ".tmp", record = net::ResumeRecord::pathFor(partial);
        writeBytes(partial, Bytes(whole.begin(), whole.begin() + kHeld));
        ASSERT_TRUE((net::ResumeRecord{server().url(path), etag, c.recordLength}.write(record)));
        ASSERT_TRUE(downloader.createDownloadFileTask(server().url(path), target.string(), c.shape));
        ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));
        const Report& r = recorder.reports[0];
        std::vector<std::string> asked{"GET " + path + " bytes=50000- " + etag};
        if (c.kept >= 0) {
            EXPECT_FALSE(r.fileSuccess) << "a cut body taken for a whole file of " << readBytes(target).size()
                                        << " bytes";
            EXPECT_EQ(r.errorCode, DownloadTask::ErrorTransfer);
            EXPECT_EQ(r.errorCodeInternal, CURLE_PARTIAL_FILE) << r.errorStr;
            EXPECT_FALSE(fs::exists(target));
            const Bytes held = readBytes(partial);
            EXPECT_EQ(static_cast<int64_t>(held.size()), c.kept);
            EXPECT_TRUE(held.size() <= whole.size() && std::equal(held.begin(), held.end(), whole.begin()));
            EXPECT_TRUE(fs::exists(record));
        } else {
            EXPECT_TRUE(r.fileSuccess) << r.errorStr;
            const Bytes got = readBytes(target);
            EXPECT_TRUE(got == whole) << "a file of " << got.size() << " bytes";
            EXPECT_FALSE(fs::exists(partial));
            EXPECT_FALSE(fs::exists(record));
            asked.push_back("GET " + path + " - -");
            ASSERT_FALSE(recorder.progress.empty());
            EXPECT_EQ(recorder.progress.back().totalBytesReceived, 200000);
            EXPECT_EQ(recorder.progress.back().totalBytesExpected, 200000);
        }
        EXPECT_EQ(server().requestLog(), asked);
    }
}

TEST_F(Downloader, ProgressCountsFromARestartWithinTheTask) {
    // A resumed range that brings more bytes than it names, held after the bytes it
    // names: the task starts the body over with a plain GET, held too. What the game is
    // told counts from the restart, never backwards, never past the total.
    const Bytes whole = patternBytes(200000, 9);
    writeBytes(root() / "served" / "restart.bin", whole);
    const std::string etag = server().control("/__etag/restart.bin");
    const std::string path = "/lie/long-held/restart.bin", url = server().url(path);
    const fs::path target = _work / "restart.bin";
    const std::string partial = target.string() + ".tmp";
    writeBytes(partial, Bytes(whole.begin(), whole.begin() + 50000));
    ASSERT_TRUE((net::ResumeRecord{url, etag, 200000}.write(net::ResumeRecord::pathFor(partial))));
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    ASSERT_TRUE(downloader.createDownloadFileTask(url, target.string(), "restart"));
    auto reported = [&](int64_t total) {
        return std::any_of(recorder.progress.begin(), recorder.progress.end(),
                           [&](const Progress& p) { return p.totalBytesReceived == total; });
    };
    ASSERT_TRUE(pumpUntil([&] { return reported(200000); }, 20.0));  // the range's bytes, all told
    server().control("/__release");                                  // then the bytes past it
    ASSERT_TRUE(pumpUntil([&] { return server().requestLog().size() == 2; }, 20.0));
    pumpFor(0.5);  // polls while the fresh body is held
    server().control("/__release");
    ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));
    EXPECT_TRUE(recorder.reports[0].fileSuccess) << recorder.reports[0].errorStr;
    EXPECT_TRUE(readBytes(target) == whole);
    EXPECT_EQ(server().requestLog(),
              (std::vector<std::string>{"GET " + path + " bytes=50000- " + etag, "GET " + path + " - -"}));

    int64_t before = 50000, sinceRestart = 0;
    bool restarted = false;
    for (const Progress& p : recorder.progress) {
        SCOPED_TRACE("[" + std::to_string(p.bytesReceived) + ", " + std::to_string(p.totalBytesReceived) + ", " +
                     std::to_string(p.totalBytesExpected) + "]");
        EXPECT_GT(p.bytesReceived, 0);
        EXPECT_EQ(p.totalBytesExpected, 200000);
        EXPECT_LE(p.totalBytesReceived, p.totalBytesExpected);
        if (!restarted && p.totalBytesReceived < before + p.bytesReceived) {
            restarted = true;
            before = 0;
        }
        EXPECT_EQ(p.totalBytesReceived, before + p.bytesReceived);
        before = p.totalBytesReceived;
        if (restarted) sinceRestart += p.bytesReceived;
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(sinceRestart, 200000);
}

TEST_F(Downloader, ThePartialFileAndItsRecordAreNeverReachedThroughALink) {
    // A folder others can write to: links planted at the temporary name or the record's
    // point outside it (a hard link too: a file outside, or a backup snapshot sharing
    // it). What they point at stays as it was, and the task's result is a file of its
    // own with the right body, never a link.
    const Bytes whole = served("small.bin");
    const std::string url = server().url("/files/small.bin");
    const std::string etag = server().control("/__etag/small.bin");
    const fs::path outside = _work / "outside";
    fs::create_directories(outside);
    const Bytes outsideBytes(whole.begin(), whole.begin() + 1000);  // a start the task could resume from
    enum Link { kNone, kSymbolic, kHard };
    struct Case {
        const char* name;
        Link linkedFile;    // how the temporary name reaches a file outside
        bool record;        // a record names the task's URL and version
        bool linkedRecord;  // the record's name is a link to a record outside
    } cases[] = {
        {"link-without-record", kSymbolic, false, false},
        {"link-with-record", kSymbolic, true, false},
        {"hard-link-without-record", kHard, false, false},
        {"hard-link-with-record", kHard, true, false},
        {"linked-record", kNone, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().control("/__reset");
        net::Downloader downloader;
        Recorder recorder;
        recorder.attach(downloader);
        const fs::path target = _work / (std::string(c.name) + ".bin");
        const fs::path partial = target.string() + ".tmp", record = net::ResumeRecord::pathFor(partial.string());
        const fs::path victim = outside / c.name, victimRecord = outside / (std::string(c.name) + ".record");
        writeBytes(victim, outsideBytes);
        switch (c.linkedFile) {
            case kNone: writeBytes(partial, outsideBytes); break;
            case kSymbolic: fs::create_symlink(victim, partial); break;
            case kHard: fs::create_hard_link(victim, partial); break;
        }
        if (c.record) {
            const net::ResumeRecord kept{url, etag, 3000};
            ASSERT_TRUE(kept.write(c.linkedRecord ? victimRecord.string() : record.string()));
            if (c.linkedRecord) fs::create_symlink(victimRecord, record);
        }
        const Bytes recordBytes = readBytes(victimRecord);
        ASSERT_TRUE(downloader.createDownloadFileTask(url, target.string(), c.name));
        ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 10.0));
        EXPECT_TRUE(recorder.reports[0].fileSuccess) << recorder.reports[0].errorStr;
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(fs::hard_link_count(target), 1u);
        EXPECT_TRUE(readBytes(target) == whole);
        EXPECT_TRUE(readBytes(victim) == outsideBytes) << "the file outside now holds " << readBytes(victim).size();
        EXPECT_TRUE(readBytes(victimRecord) == recordBytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
        // Nothing read through a link is resumed from.
        EXPECT_EQ(server().requestLog(), std::vector<std::string>{"GET /files/small.bin - -"});
    }

    // The temporary name swapped for a link after the body arrived, before it takes the
    // final name: the task fails, and the final name keeps its old file.
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    const fs::path target = _work / "swapped.bin", partial = target.string() + ".tmp";
    const fs::path victim = outside / "swapped";
    writeBytes(victim, outsideBytes);
    writeBytes(target, Bytes(5, 'k'));
    ASSERT_TRUE(downloader.createDownloadFileTask(url, target.string(), "swapped"));
    // No frame runs meanwhile: the finished task waits for the poll that renames it.
    ASSERT_TRUE(testsupport::waitUntil([] { return orvel::network::testing::runningDownloaderWorkers() == 0; }, 10.0));
    ASSERT_TRUE(fs::remove(partial));
    fs::create_symlink(victim, partial);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 10.0));
    const Report& r = recorder.reports[0];
    EXPECT_FALSE(r.fileSuccess) << "a file swapped in took the final name";
    EXPECT_EQ(r.errorCode, DownloadTask::ErrorFileOperation);
    EXPECT_EQ(r.errorStr, "Temporary file was replaced meanwhile: " + partial.string());
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_TRUE(readBytes(target) == Bytes(5, 'k'));
    EXPECT_TRUE(readBytes(victim) == outsideBytes);
}

TEST_F(Downloader, FailuresReachTheErrorCallable) {
    // A self-signed server: verification against the system's trust store must fail.
    const fs::path cert = _work / "cert.pem", key = _work / "key.pem";
    const std::string makeCert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(makeCert.c_str()), 0);
    fs::create_directories(_work / "tls-root");
    writeBytes(_work / "tls-root" / "small.bin", served("small.bin"));
    LoopbackServer tls;
    ASSERT_TRUE(tls.start(_work / "tls-root", cert, key));

    writeBytes(_work / "a-file", Bytes(1, 'f'));
    writeBytes(_work / "kept.bin", Bytes(5, 'k'));
    const std::string url = server().url("/files/small.bin");
    struct Case {
        std::string id, url, storagePath;  // empty storage path: a data task
        int code;
        int internal;
        std::string text;  // empty: libcurl's text for the internal code
        bool untouched;    // the storage path keeps what it held
    } cases[] = {
        {"404-file", server().url("/files/nothing.bin"), (_work / "kept.bin").string(), -3, CURLE_HTTP_RETURNED_ERROR,
         "", true},
        {"404-data", server().url("/status/404"), "", -3, CURLE_HTTP_RETURNED_ERROR, "", false},
        {"refused", "http://127.0.0.1:1/x", "", -3, CURLE_COULDNT_CONNECT, "", false},
        {"tls", tls.url("/files/small.bin"), "", -3, CURLE_PEER_FAILED_VERIFICATION, "", false},
        // Addresses come from manifests on the network: never a local file.
        {"file-url", "file://" + (_work / "kept.bin").string(), "", -3, CURLE_UNSUPPORTED_PROTOCOL, "", false},
        {"no-folder", url, "nofolder.bin", -1, 0, "Can't find dirname in storagePath.", false},
        {"dir-blocked", url, (_work / "a-file" / "x.bin").string(), -2, 0,
         "Can't create dir:" + (_work / "a-file").string() + "/", false},
        {"status-204", server().url("/status/204"), "", -3, 0,
         "When request url(" + server().url("/status/204") + ") header info, return unexcept http response code(204)",
         false},
        // libcurl's own limit of one line, which it reports as running out of memory.
        {"header-line", server().url("/header-line/" + std::to_string(CURL_MAX_HTTP_HEADER)), "", -3,
         CURLE_OUT_OF_MEMORY, "Response headers are too large: a line of 102400 bytes or more: refused", false},
    };
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    for (const Case& c : cases) {
        auto task = c.storagePath.empty() ? downloader.createDownloadDataTask(c.url, c.id)
                                          : downloader.createDownloadFileTask(c.url, c.storagePath, c.id);
        ASSERT_TRUE(task) << c.id;
    }
    // Preparation failures too are reported on a later poll, never inside the call.
    EXPECT_TRUE(recorder.reports.empty());
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == std::size(cases); }, 20.0));
    for (const Case& c : cases) {
        const Report* r = recorder.find(c.id);
        ASSERT_NE(r, nullptr) << c.id;
        EXPECT_FALSE(r->dataSuccess || r->fileSuccess) << c.id;
        EXPECT_EQ(r->errorCode, c.code) << c.id;
        EXPECT_EQ(r->errorCodeInternal, c.internal) << c.id;
        const std::string text = c.text.empty() ? curl_easy_strerror(static_cast<CURLcode>(c.internal)) : c.text;
        EXPECT_EQ(r->errorStr, text) << c.id;
    }
    EXPECT_EQ(readBytes(_work / "kept.bin"), Bytes(5, 'k'));
    // One request per task, its answer deciding: no HEAD is asked first.
    for (const std::string& line : server().requestLog()) EXPECT_EQ(line.rfind("GET ", 0), 0u) << line;
    EXPECT_EQ(recorder.offMainThread, 0);
    tls.stop();
}

TEST_F(Downloader, AFailedTaskLeavesNoPartialFileButOneToResumeFrom) {
    // A failed task removes its partial file and record, unless the network only
    // interrupted a body (or kept the server from answering) and the file holds bytes
    // of the URL and version its record names: a later task resumes from those. A file
    // at the storage path is never touched.
    const std::string unreachable = "http://127.0.0.1:1/small.bin";
    struct Case {
        const char* name;
        std::string url;
        Bytes partial;  // in the temporary file before the task
        bool recorded;  // with a record naming the task's URL
        int internal;   // libcurl's code of the failure (0: the downloader's own)
        int64_t kept;   // bytes the partial file keeps, with its record; -1: both removed
    } cases[] = {
        {"not-found", server().url("/files/nothing.bin"), Bytes(), false, CURLE_HTTP_RETURNED_ERROR, -1},
        {"not-found-after-an-earlier-run", server().url("/files/nothing.bin"), Bytes(1000, 'e'), true,
         CURLE_HTTP_RETURNED_ERROR, -1},
        {"status-204", server().url("/status/204"), Bytes(), false, 0, -1},
        {"unreachable", unreachable, Bytes(), false, CURLE_COULDNT_CONNECT, -1},
        {"unreachable-after-an-earlier-run", unreachable, Bytes(1000, 'e'), true, CURLE_COULDNT_CONNECT, 1000},
        {"unreachable-with-bytes-of-no-known-origin", unreachable, Bytes(1000, 'e'), false, CURLE_COULDNT_CONNECT, -1},
        {"cut", server().url("/cut/small.bin"), Bytes(), false, CURLE_PARTIAL_FILE, 1500},
        {"cut-without-ranges", server().url("/cutplain/small.bin"), Bytes(), false, CURLE_PARTIAL_FILE, -1},
    };
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    for (const Case& c : cases) {
        const fs::path target = _work / c.name;
        const std::string partial = target.string() + ".tmp";
        writeBytes(target, Bytes(5, 'k'));
        if (!c.partial.empty()) writeBytes(partial, c.partial);
        if (c.recorded) {
            net::ResumeRecord record{c.url, "\"earlier\"", 3000};
            ASSERT_TRUE(record.write(net::ResumeRecord::pathFor(partial)));
        }
        ASSERT_TRUE(downloader.createDownloadFileTask(c.url, target.string(), c.name));
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == std::size(cases); }, 20.0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Report* r = recorder.find(c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->errorCode, DownloadTask::ErrorTransfer);
        EXPECT_EQ(r->errorCodeInternal, c.internal) << r->errorStr;
        const fs::path target = _work / c.name;
        EXPECT_EQ(readBytes(target), Bytes(5, 'k'));
        const std::string partial = target.string() + ".tmp";
        EXPECT_EQ(fs::exists(partial) ? static_cast<int64_t>(fs::file_size(partial)) : -1, c.kept);
        EXPECT_EQ(fs::exists(net::ResumeRecord::pathFor(partial)), c.kept >= 0);
    }

    // A task whose downloader went before its first body byte leaves no empty file.
    auto gone = std::make_unique<net::Downloader>();
    const fs::path stalled = _work / "stalled";
    server().control("/__reset");
    ASSERT_TRUE(gone->createDownloadFileTask(server().url("/stall/x"), stalled.string(), "stalled"));
    ASSERT_TRUE(pumpUntil([] { return !server().requestLog().empty(); }, 10.0));
    ASSERT_TRUE(fs::exists(stalled.string() + ".tmp"));  // opened as its transfer started
    gone.reset();
    ASSERT_TRUE(pumpUntil([] { return orvel::network::testing::runningDownloaderWorkers() == 0; }, 5.0));
    EXPECT_FALSE(fs::exists(stalled.string() + ".tmp"));
}

TEST_F(Downloader, RefusedRequests) {
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    // Empty arguments: reported synchronously, and no task is returned.
    EXPECT_FALSE(downloader.createDownloadDataTask("", "d"));
    EXPECT_FALSE(downloader.createDownloadFileTask("", (_work / "x").string(), "f1"));
    EXPECT_FALSE(downloader.createDownloadFileTask(server().url("/files/small.bin"), "", "f2"));
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_EQ(recorder.reports[0].errorStr, "URL or is empty.");
    EXPECT_EQ(recorder.reports[1].errorStr, "URL or storage path is empty.");
    EXPECT_EQ(recorder.reports[2].identifier, "f2");
    for (const Report& r : recorder.reports) {
        EXPECT_EQ(r.errorCode, DownloadTask::ErrorBadArguments);
        EXPECT_EQ(r.errorCodeInternal, 0);
    }
    net::Downloader silent;  // no error callable: just an empty pointer
    EXPECT_FALSE(silent.createDownloadDataTask(""));

    // Two tasks on one file: the second is refused on the next poll, the first completes.
    const std::string target = (_work / "same.bin").string();
    recorder.reports.clear();
    ASSERT_TRUE(downloader.createDownloadFileTask(server().url("/files/small.bin"), target, "first"));
    ASSERT_TRUE(downloader.createDownloadFileTask(server().url("/files/small.bin"), target, "second"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == 2; }, 10.0));
    EXPECT_EQ(recorder.find("second")->errorCode, DownloadTask::ErrorFileOperation);
    EXPECT_EQ(recorder.find("second")->errorStr,
              "More than one download file task write to same file:" + target + ".tmp");
    EXPECT_TRUE(recorder.find("first")->fileSuccess);
    EXPECT_EQ(readBytes(target), served("small.bin"));
    // Once the first is done, the name is free again.
    ASSERT_TRUE(downloader.createDownloadFileTask(server().url("/files/small.bin"), target, "third"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == 3; }, 10.0));
    EXPECT_TRUE(recorder.find("third")->fileSuccess) << recorder.find("third")->errorStr;

    // A suffix that would move the partial file out of the target's folder, or onto it.
    for (const char* suffix : {"", "/../escape", "\\x"}) {
        DownloaderHints hints;
        hints.tempFileNameSuffix = suffix;
        net::Downloader bad(hints);
        Recorder badRecorder;
        badRecorder.attach(bad);
        ASSERT_TRUE(bad.createDownloadFileTask(server().url("/files/small.bin"), (_work / "s.bin").string(), "s"));
        ASSERT_TRUE(pumpUntil([&] { return !badRecorder.reports.empty(); }, 5.0));
        EXPECT_EQ(badRecorder.reports[0].errorCode, DownloadTask::ErrorBadArguments) << suffix;
        EXPECT_FALSE(fs::exists(_work / "s.bin"));
    }
    EXPECT_FALSE(fs::exists(_work / "escape"));
}

TEST_F(Downloader, ParallelTransfersKeepToTheLimit) {
    struct Case {
        uint32_t limit;
        int tasks;
        int expectedMax;
    } cases[] = {{6, 12, 6}, {2, 5, 2}, {0, 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        server().control("/__reset");
        // Each body waits until the transfers the limit lets in have all arrived (or every
        // task has), so the overlap counted is the limit's, however slow the machine.
        server().control("/__hold?count=" + std::to_string(c.expectedMax) + "&total=" + std::to_string(c.tasks) +
                         "&timeout=" + std::to_string(testsupport::scaledSeconds(20.0)));
        DownloaderHints hints;
        hints.countOfMaxProcessingTasks = c.limit;
        net::Downloader downloader(hints);
        Recorder recorder;
        recorder.attach(downloader);
        for (int i = 0; i < c.tasks; ++i) {
            const std::string name = holdName(i);
            if (i % 2) {
                ASSERT_TRUE(downloader.createDownloadDataTask(server().url("/hold/" + name), name));
            } else {
                ASSERT_TRUE(
                    downloader.createDownloadFileTask(server().url("/hold/" + name), (_work / name).string(), name));
            }
        }
        ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == static_cast<size_t>(c.tasks); }, 60.0));
        for (const Report& r : recorder.reports) EXPECT_EQ(r.errorCode, 0) << r.identifier << ": " << r.errorStr;
        const std::string stats = server().control("/__stats");
        EXPECT_NE(stats.find("\"max_active\": " + std::to_string(c.expectedMax) + ","), std::string::npos) << stats;
        // Bodies start in the order the tasks were accepted, a batch at a time.
        const size_t order = stats.find("\"order\"");
        std::vector<int> started;
        for (size_t pos = stats.find("hold", order); pos != std::string::npos; pos = stats.find("hold", pos + 1)) {
            started.push_back(std::atoi(stats.c_str() + pos + 4));
        }
        ASSERT_EQ(started.size(), static_cast<size_t>(c.tasks));
        if (c.limit != 0) {
            for (int i = 0; i < c.tasks; ++i) {
                const int batchStart = i / static_cast<int>(c.limit) * static_cast<int>(c.limit);
                EXPECT_GE(started[i], batchStart) << i;
                EXPECT_LT(started[i], batchStart + static_cast<int>(c.limit)) << i;
            }
        }
    }
}

TEST_F(Downloader, StalledTransferTimesOut) {
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    ASSERT_TRUE(downloader.createDownloadDataTask(server().url("/stall/x"), "stall"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 25.0));
    EXPECT_EQ(recorder.reports[0].errorCode, DownloadTask::ErrorTransfer);
    EXPECT_EQ(recorder.reports[0].errorCodeInternal, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(Downloader, DestroyedWithTransfersInFlight) {
    auto downloader = std::make_unique<net::Downloader>();
    Recorder recorder;
    recorder.attach(*downloader);
    std::vector<std::shared_ptr<const DownloadTask>> kept;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "flight" + std::to_string(i);
        if (i % 2) {
            kept.push_back(downloader->createDownloadDataTask(server().url("/slow/medium.bin"), name));
        } else {
            downloader->createDownloadFileTask(server().url("/slow/medium.bin"), (_work / name).string(), name);
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.progress.size() >= 6; }, 10.0));
    downloader.reset();
    const size_t progressSoFar = recorder.progress.size();
    pumpFor(0.5);
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(recorder.progress.size(), progressSoFar);
    for (int i = 0; i < 8; i += 2) {
        // Partial files stay for a later resume; nothing took the final name.
        EXPECT_FALSE(fs::exists(_work / ("flight" + std::to_string(i))));
    }
    for (const auto& task : kept) EXPECT_EQ(task->storagePath, "");  // tasks outlive their downloader
}

TEST_F(Downloader, HandlersMayDestroyTheirDownloader) {
    auto downloader = std::make_unique<net::Downloader>();
    int progressCalls = 0, reports = 0;
    downloader->onTaskProgress = [&](const DownloadTask&, int64_t, int64_t, int64_t) {
        ++progressCalls;
        downloader.reset();
    };
    downloader->onTaskError = [&](const DownloadTask&, int, int, const std::string&) { ++reports; };
    for (int i = 0; i < 4; ++i) downloader->createDownloadDataTask(server().url("/slow/medium.bin"));
    ASSERT_TRUE(pumpUntil([&] { return !downloader; }, 10.0));
    pumpFor(0.3);
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(reports, 0);

    // The same from a finish callable, with more finished tasks queued behind it.
    downloader = std::make_unique<net::Downloader>();
    int successes = 0;
    downloader->onDataTaskSuccess = [&](const DownloadTask&, Bytes&) {
        ++successes;
        downloader.reset();
    };
    for (int i = 0; i < 6; ++i) downloader->createDownloadDataTask(server().url("/files/small.bin"));
    ASSERT_TRUE(pumpUntil([&] { return !downloader; }, 10.0));
    EXPECT_EQ(successes, 1);
}

TEST_F(Downloader, ARetryFromTheErrorHandlerMayWriteTheSamePath) {
    // The failed task has let go of its file by the time its handler runs.
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    const std::string path = (_work / "retried.bin").string();
    std::shared_ptr<const DownloadTask> retry;
    auto record = downloader.onTaskError;
    downloader.onTaskError = [&](const DownloadTask& task, int code, int internal, const std::string& text) {
        record(task, code, internal, text);
        if (task.identifier == "first") {
            retry = downloader.createDownloadFileTask(server().url("/files/small.bin"), path, "retry");
        }
    };
    ASSERT_TRUE(downloader.createDownloadFileTask(server().url("/files/nothing.bin"), path, "first"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == 2; }, 20.0));
    ASSERT_TRUE(retry);
    EXPECT_EQ(recorder.find("first")->errorCode, DownloadTask::ErrorTransfer);
    const Report* second = recorder.find("retry");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->fileSuccess) << second->errorStr;
    EXPECT_EQ(readBytes(path), served("small.bin"));
}

TEST_F(Downloader, ADestroyedDownloadersPathsAreFreeAtOnce) {
    // As at a relaunch: the downloader goes in the middle of a transfer, and a new one
    // downloads to the same path straight away.
    const std::string path = (_work / "cut.bin").string();
    auto first = std::make_unique<net::Downloader>();
    Recorder cut;
    cut.attach(*first);
    ASSERT_TRUE(first->createDownloadFileTask(server().url("/slow/medium.bin"), path, "cut"));
    ASSERT_TRUE(pumpUntil([&] { return !cut.progress.empty(); }, 10.0));
    first.reset();

    net::Downloader second;
    Recorder recorder;
    recorder.attach(second);
    ASSERT_TRUE(second.createDownloadFileTask(server().url("/files/medium.bin"), path, "again"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));
    EXPECT_TRUE(recorder.reports[0].fileSuccess) << recorder.reports[0].errorStr;
    EXPECT_EQ(readBytes(path), served("medium.bin"));
    EXPECT_TRUE(cut.reports.empty());
}

TEST_F(Downloader, AHostThatNeverAnswersHoldsOnlyItsOwnSlots) {
    // A listening socket that never answers: transfers to it wait for their time-out.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 64), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 4;
    hints.countOfMaxProcessingTasksPerHost = 2;
    auto downloader = std::make_unique<net::Downloader>(hints);
    Recorder recorder;
    recorder.attach(*downloader);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(downloader->createDownloadDataTask(silentUrl, "silent"));
    ASSERT_TRUE(downloader->createDownloadDataTask(server().url("/files/small.bin"), "healthy"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));
    // The healthy host's task came first, while every task of the silent one still waits.
    EXPECT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].identifier, "healthy");
    EXPECT_TRUE(recorder.reports[0].dataSuccess);
    downloader.reset();
    close(silent);
}

TEST_F(Downloader, APartialFileIsResumedOnlyFromItsOwnUrlAndVersion) {
    // A first download leaves a partial file (its game relaunched mid-transfer, or the
    // server cut its body), and a second one to the same path follows at once (from the
    // first's error handler). The second resumes the file only when it asks for the same
    // URL and the server still has the same version of it (If-Range); else it starts over.
    const Bytes old = patternBytes(64 * 1024, 4), fresh = patternBytes(48 * 1024, 5);
    const Bytes v1 = patternBytes(48 * 1024, 6), v2 = patternBytes(48 * 1024, 7);
    writeBytes(root() / "served" / "old.bin", old);
    writeBytes(root() / "served" / "new.bin", fresh);
    const fs::path versioned = root() / "served" / "v.bin";
    // v.bin's Last-Modified: long before any answer's Date, or after it.
    const time_t past = 1704164645;
    const std::string pastDate = "Tue, 02 Jan 2024 03:04:05 GMT";
    const time_t future = std::time(nullptr) + 3600;
    constexpr int kCutAt = 20000;
    enum Asks { kWhole, kRestByTag, kRestByDate };
    struct Case {
        const char* name;
        std::string first;        // its body is cut after kCutAt bytes, unless relaunched
        bool relaunch;            // the first's downloader goes after its first progress instead
        const Bytes* served;      // v.bin for the first task
        const Bytes* servedNext;  // v.bin for the second
        time_t modified;          // v.bin's time
        std::string second;
        const Bytes* expected;
        Asks asks;  // what the second asks for
    } cases[] = {
        {"relaunched-other-url", "/slow/old.bin", true, &v1, &v1, past, "/files/new.bin", &fresh, kWhole},
        {"retried-other-url", "/cut/old.bin", false, &v1, &v1, past, "/files/new.bin", &fresh, kWhole},
        {"same-url-new-version", "/files/v.bin", false, &v1, &v2, past, "/files/v.bin", &v2, kRestByTag},
        {"same-url-same-version", "/files/v.bin", false, &v1, &v1, past, "/files/v.bin", &v1, kRestByTag},
        {"same-url-by-date", "/lastmod/v.bin", false, &v1, &v1, past, "/lastmod/v.bin", &v1, kRestByDate},
        // A weak tag names no exact bytes; nor does a date its answer's Date does not follow.
        {"weak-tag", "/weak/v.bin", false, &v1, &v1, past, "/weak/v.bin", &v1, kWhole},
        {"date-not-before-the-answer", "/lastmod/v.bin", false, &v1, &v1, future, "/lastmod/v.bin", &v1, kWhole},
    };
    auto serve = [&](const Bytes& bytes, time_t modified) {
        writeBytes(versioned, bytes);
        const timeval times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(utimes(versioned.c_str(), times), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().control("/__reset");
        serve(*c.served, c.modified);
        const std::string etag = server().control("/__etag/v.bin");
        const std::string path = (_work / (std::string(c.name) + ".bin")).string();
        if (!c.relaunch) server().control("/__cutnext/v.bin?at=" + std::to_string(kCutAt));

        auto first = std::make_unique<net::Downloader>();
        net::Downloader second;
        Recorder firstRecorder, recorder;
        firstRecorder.attach(*first);
        recorder.attach(second);
        auto record = first->onTaskError;
        first->onTaskError = [&](const DownloadTask& task, int code, int internal, const std::string& text) {
            record(task, code, internal, text);
            serve(*c.servedNext, c.modified);
            server().control("/__reset");
            second.createDownloadFileTask(server().url(c.second), path, "second");
        };
        ASSERT_TRUE(first->createDownloadFileTask(server().url(c.first), path, "first"));
        if (c.relaunch) {
            ASSERT_TRUE(pumpUntil([&] { return !firstRecorder.progress.empty(); }, 10.0));
            first.reset();
            server().control("/__reset");
            ASSERT_TRUE(second.createDownloadFileTask(server().url(c.second), path, "second"));
        }
        ASSERT_TRUE(pumpUntil([&] { return !recorder.reports.empty(); }, 20.0));
        if (first) {
            ASSERT_EQ(firstRecorder.reports.size(), 1u);
            EXPECT_EQ(firstRecorder.reports[0].errorCodeInternal, CURLE_PARTIAL_FILE);
        }
        EXPECT_TRUE(recorder.reports[0].fileSuccess) << recorder.reports[0].errorStr;
        EXPECT_TRUE(readBytes(path) == *c.expected) << "the file is not the second URL's body";
        EXPECT_FALSE(fs::exists(path + ".tmp"));
        const std::string rest = "bytes=" + std::to_string(kCutAt) + "- ";
        const std::string asked = c.asks == kRestByTag ? rest + etag : c.asks == kRestByDate ? rest + pastDate : "- -";
        EXPECT_EQ(server().requestLog(), std::vector<std::string>{"GET " + c.second + " " + asked});
    }
}

TEST_F(Downloader, AHostThatRefusesHeadServesEveryTask) {
    // Hosts and signed URLs that answer GET but refuse HEAD: the GET's answer decides,
    // in one request per task.
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    const char* codes[] = {"403", "404", "405"};
    for (const char* code : codes) {
        const std::string url = server().url(std::string("/nohead/") + code + "/small.bin");
        ASSERT_TRUE(downloader.createDownloadDataTask(url, std::string("data-") + code));
        ASSERT_TRUE(downloader.createDownloadFileTask(url, (_work / code).string(), std::string("file-") + code));
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == 2 * std::size(codes); }, 20.0));
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        const Report* data = recorder.find(std::string("data-") + code);
        const Report* file = recorder.find(std::string("file-") + code);
        ASSERT_TRUE(data && file);
        EXPECT_TRUE(data->dataSuccess) << data->errorStr;
        EXPECT_EQ(data->data, served("small.bin"));
        EXPECT_TRUE(file->fileSuccess) << file->errorStr;
        EXPECT_EQ(readBytes(_work / code), served("small.bin"));
    }
    const std::vector<std::string> log = server().requestLog();
    EXPECT_EQ(log.size(), 2 * std::size(codes));
    for (const std::string& line : log) EXPECT_EQ(line.rfind("GET /nohead/", 0), 0u) << line;
}

TEST_F(Downloader, WaitingFileTasksHoldNoOpenFile) {
    // Under a low limit of open files, many more tasks than slots: a waiting task holds
    // no descriptor, so none fails for want of one and the game's own files still open.
    const auto open = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(open) + 40;  // room for the transfers under way and their connections
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    DownloaderHints hints;
    hints.countOfMaxProcessingTasks = 2;
    net::Downloader downloader(hints);
    Recorder recorder;
    recorder.attach(downloader);
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i) {
        const std::string name = "queued" + std::to_string(i);
        ASSERT_TRUE(downloader.createDownloadFileTask(server().url("/files/small.bin"), (_work / name).string(), name));
    }
    FILE* own = std::fopen((_work / "own.txt").c_str(), "w");
    EXPECT_NE(own, nullptr) << "the game's own file does not open while the tasks wait";
    if (own) std::fclose(own);
    ASSERT_TRUE(pumpUntil([&] { return recorder.reports.size() == kTasks; }, 60.0));
    int succeeded = 0;
    std::string firstError;
    for (const Report& r : recorder.reports) {
        succeeded += r.fileSuccess ? 1 : 0;
        if (!r.fileSuccess && firstError.empty()) firstError = r.errorStr;
    }
    EXPECT_EQ(succeeded, kTasks) << firstError;
    EXPECT_EQ(readBytes(_work / ("queued" + std::to_string(kTasks - 1))), served("small.bin"));
}

TEST_F(Downloader, TaskQueuedAsTheWorkerLeaves) {
    // The worker is held just as it leaves for lack of work; a task queued then must
    // still start (by a new worker), not wait for one that is going away.
    std::mutex mutex;
    std::condition_variable changed;
    bool leaving = false, released = false;
    orvel::network::testing::setWorkerExitHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (leaving) return;  // only the first worker is held
        leaving = true;
        changed.notify_all();
        changed.wait_for(lock, testsupport::scaled(std::chrono::seconds(10)), [&] { return released; });
    });
    net::Downloader downloader;
    Recorder recorder;
    recorder.attach(downloader);
    ASSERT_TRUE(downloader.createDownloadDataTask(server().url("/files/small.bin"), "first"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, testsupport::scaled(std::chrono::seconds(10)), [&] { return leaving; }));
    }
    ASSERT_TRUE(downloader.createDownloadDataTask(server().url("/files/small.bin"), "second"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    const bool finished = pumpUntil([&] { return recorder.reports.size() == 2; }, 5.0);
    orvel::network::testing::setWorkerExitHook(nullptr);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(recorder.find("first")->dataSuccess);
    EXPECT_TRUE(recorder.find("second")->dataSuccess);
}

}  // namespace
