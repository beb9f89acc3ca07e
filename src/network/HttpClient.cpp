// The HTTP client: the FIFO network thread, the one-request threads, the libcurl
// transfer of one request, and the hand-off of responses to the main thread.
// Workers touch requests and responses only through the job they were given and never
// change a reference count: every retain and release happens on the main thread.
#include "network/HttpClient.h"

#include "base/Log.h"
#include "base/Scheduler.h"
#include "network/ContentDecoder.h"
#include "network/CurlSupport.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "network/RequestHead.h"
#include "network/ResponseHead.h"
#include "platform/FileUtils.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orvel {
namespace network {

namespace {

constexpr size_t kMessageSize = CURL_ERROR_SIZE;
// A body held in memory is bounded by orvel::Data's size type; all header lines of
// one transfer together by a size no real server comes near.
constexpr size_t kDefaultMaxBodyBytes = INT32_MAX;
constexpr size_t kDefaultMaxHeaderBytes = 1024 * 1024;
constexpr long kFirstSuccessStatus = 200;
constexpr long kLastSuccessStatus = 299;
constexpr int32_t kNoStatus = -1;
constexpr const char* kCookieFileName = "cookieFile.txt";
constexpr char kAcceptEncoding[] = "accept-encoding";
// How long the exit waits for the client's threads to see their transfers cancelled.
constexpr std::chrono::milliseconds kDefaultExitWait{5000};
constexpr int kAbortTransfer = 1;

// Texts of failures found by the client itself (libcurl's own go in as it wrote them).
constexpr const char* kTextUnsupportedMethod = "Unsupported request method";
constexpr const char* kTextBadHeaderLine = "Request header line contains CR, LF or NUL: refused";
constexpr const char* kTextBadUrl = "Request URL contains NUL: refused";
constexpr const char* kTextNoHandle = "Could not create a transfer handle";
constexpr const char* kTextNoThread = "Could not start a network thread";
constexpr const char* kTextBodyTooLarge = "Response body is larger than %zu bytes: refused";
constexpr const char* kTextHeadersTooLarge = "Response headers are larger than %zu bytes: refused";
constexpr const char* kTextRequestHeadTooLarge =
    "Request header \"%s\" makes the request head larger than %zu bytes: refused";
constexpr const char* kTextNoMemoryForBody = "Out of memory for the response body";
constexpr const char* kTextNotSuccess = "Response status %ld is not a success (200-299)";
constexpr const char* kTextCancelledAtExit = "Request cancelled: the runtime is exiting";
constexpr const char* kTextCancelled = "Request cancelled";
constexpr const char* kLogThreadsLeftAtExit = "HttpClient: %d network threads still running at exit";
constexpr const char* kLogTrailingDropped =
    "HttpClient: %s: response body goes on for %zu bytes after the end of its %s stream: dropped";

std::atomic<size_t> gMaxBodyBytes{kDefaultMaxBodyBytes};
std::atomic<size_t> gMaxHeaderBytes{kDefaultMaxHeaderBytes};
std::atomic<int64_t> gExitWaitMs{kDefaultExitWait.count()};

// The client's threads, counted. Never destroyed: a thread the exit stopped waiting for
// still ends through it while the process's static destructors run.
struct RunningThreads {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::condition_variable ended;  // with mutex, when count drops
};

RunningThreads& runningThreads() {
    static RunningThreads* const threads = new RunningThreads();
    return *threads;
}

void threadEnded() {
    RunningThreads& threads = runningThreads();
    std::lock_guard<std::mutex> guard(threads.mutex);
    --threads.count;
    threads.ended.notify_all();
}

HttpClient* s_instance = nullptr;

void setMessage(char* message, const char* text) { std::snprintf(message, kMessageSize, "%s", text); }

// What stops a transfer under way: the exit, or the request's own cancel.
struct StopSignals {
    const std::atomic<bool>* stopping;
    const HttpRequest* request;

    bool stopped() const { return stopping->load() || request->isCancelled(); }
};

// Header lines, appended up to a limit; past it the transfer stops. They are read
// into responses as well: the latest one's say how its body is coded and how long it is.
struct HeaderSink {
    std::vector<char>* out;
    size_t limit;
    bool overflow;
    ResponseHead head;
};

// The body, grown without copying what it holds; past its limit the transfer stops.
// The head of the response it belongs to is judged at its first byte (the bodies of
// interim answers and followed redirects never arrive); a coded body is decoded on its
// way in, one piece at a time, each piece a point where a stop is seen.
struct BodySink {
    ResponseBody* out;
    size_t limit;
    ResponseBody::Append refused;  // Ok until an append is refused
    ContentDecoder* decoder;
    const ResponseHead* head;
    const StopSignals* stop;
    bool started;             // the head was judged
    std::string headRefused;  // why it was refused
    bool decodingFailed;
    bool cancelled;
};

// Called by libcurl during a transfer, also while it waits for the peer.
int abortWhenStopped(void* signals, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const StopSignals*>(signals)->stopped() ? kAbortTransfer : 0;
}

bool isOptionalWhitespace(char c) { return c == ' ' || c == '\t'; }

// Whether a request header line names `name` (lower case).
bool isHeader(const std::string& line, const char* name) {
    const size_t nameSize = std::strlen(name);
    size_t colon = line.find(':');
    if (colon == std::string::npos) colon = line.find(';');  // libcurl's form of an empty value
    if (colon == std::string::npos) return false;
    size_t end = colon;
    while (end > 0 && isOptionalWhitespace(line[end - 1])) --end;
    if (end != nameSize) return false;
    for (size_t i = 0; i < nameSize; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    return true;
}

// Whether the body the head announces can be taken: its length plain, its codings
// ones the decoder undoes (set up for it then). The reason goes in `reason` otherwise.
bool judgeHead(const ResponseHead& head, ContentDecoder* decoder, std::string* reason) {
    if (!head.lengthError().empty()) {
        *reason = head.lengthError();
        return false;
    }
    decoder->reset();
    for (const std::string& value : head.codings()) {
        if (!decoder->addCodings(value)) {
            *reason = decoder->error();
            return false;
        }
    }
    return true;
}

size_t writeHeaders(char* bytes, size_t size, size_t count, void* userdata) {
    HeaderSink* sink = static_cast<HeaderSink*>(userdata);
    if (size != 0 && count > SIZE_MAX / size) {
        sink->overflow = true;
        return 0;
    }
    const size_t total = size * count;
    const size_t held = sink->out->size();
    if (held > sink->limit || total > sink->limit - held) {
        sink->overflow = true;
        return 0;
    }
    sink->head.addLine(bytes, total);
    sink->out->insert(sink->out->end(), bytes, bytes + total);
    return total;
}

bool appendToBody(const char* bytes, size_t size, void* userdata) {
    BodySink* sink = static_cast<BodySink*>(userdata);
    if (sink->stop->stopped()) {
        sink->cancelled = true;
        return false;
    }
    sink->refused = sink->out->append(bytes, size, sink->limit);
    return sink->refused == ResponseBody::Append::Ok;
}

size_t writeBody(char* bytes, size_t size, size_t count, void* userdata) {
    BodySink* sink = static_cast<BodySink*>(userdata);
    if (size != 0 && count > SIZE_MAX / size) {
        sink->refused = ResponseBody::Append::PastLimit;
        return 0;
    }
    if (!sink->started) {
        sink->started = true;
        if (!judgeHead(*sink->head, sink->decoder, &sink->headRefused)) return 0;
    }
    const size_t total = size * count;
    if (sink->decoder->active()) {
        if (sink->decoder->write(bytes, total, appendToBody, sink)) return total;
        sink->decodingFailed = !sink->decoder->error().empty();
        return 0;
    }
    return appendToBody(bytes, total, sink) ? total : 0;
}

// One libcurl easy handle and its header list, cleaned up however the task ends.
class CurlRequestHandle {
public:
    CurlRequestHandle(HttpResponse* response, char* message, const std::atomic<bool>* stopping)
        : _response(response),
          _request(response->getHttpRequest()),
          _stop{stopping, _request},
          _message(message),
          _header{response->getResponseHeader(), gMaxHeaderBytes.load(), false, ResponseHead()},
          _body{response->getResponseData(),
                gMaxBodyBytes.load(),
                ResponseBody::Append::Ok,
                &_decoder,
                &_header.head,
                &_stop,
                false,
                std::string(),
                false,
                false} {}

    ~CurlRequestHandle() {
        if (_easy) curlApi().easy_cleanup(_easy);
        if (_headers) curlApi().slist_free_all(_headers);
    }

    CurlRequestHandle(const CurlRequestHandle&) = delete;
    CurlRequestHandle& operator=(const CurlRequestHandle&) = delete;

    bool init(const std::string& caFile, const std::string& cookieFile);
    bool setMethod();
    bool perform(int32_t* responseCode);

private:
    bool fail(const char* text) {
        setMessage(_message, text);
        return false;
    }
    bool check(CURLcode code) {
        if (code == CURLE_OK) return true;
        if (_message[0] == '\0') setMessage(_message, curlApi().easy_strerror(code));
        return false;
    }
    bool setBody();
    bool refuseHead(const std::string& header) {
        std::snprintf(_message, kMessageSize, kTextRequestHeadTooLarge, requesthead::shownText(header).c_str(),
                      requesthead::kMaxRequestHeadBytes);
        return false;
    }
    bool refuse(const std::string& reason) {
        setMessage(_message, reason.c_str());
        return dropResponse();
    }
    bool dropResponse() {
        _response->getResponseData()->clear();
        std::vector<char>().swap(*_response->getResponseHeader());
        return false;
    }

    HttpResponse* _response;
    const HttpRequest* _request;
    StopSignals _stop;
    char* _message;
    CURL* _easy = nullptr;
    curl_slist* _headers = nullptr;
    // Bodies are decoded here, not by libcurl, whose decoder takes a compressed stream
    // that stops short of its end for a whole body, and judges the codings of every
    // answer of a transfer, not only of the one whose body arrives.
    ContentDecoder _decoder;
    HeaderSink _header;
    BodySink _body;
};

bool CurlRequestHandle::init(const std::string& caFile, const std::string& cookieFile) {
    const HttpRequest& request = *_request;
    // A NUL would cut the URL or a header line short; a line break would add lines of
    // the caller's making to the request. Neither reaches the network.
    if (request.getUrl().find('\0') != std::string::npos) return fail(kTextBadUrl);
    for (const std::string& line : request.getHeaders()) {
        if (requesthead::hasLineBreakOrNul(line)) return fail(kTextBadHeaderLine);
    }
    // libcurl would connect and then refuse the head in words of running out of memory.
    const std::string overflowing = requesthead::headerOverflowingHead(request.getUrl(), request.getHeaders());
    if (!overflowing.empty()) return refuseHead(overflowing);

    _easy = curlApi().easy_init();
    if (!_easy) return fail(kTextNoHandle);

    if (!check(setPointerOption(_easy, CURLOPT_ERRORBUFFER, _message))) return false;
    const long timeoutMs = secondsToCurlMilliseconds(request.getTimeout());
    if (!check(setLongOption(_easy, CURLOPT_TIMEOUT_MS, timeoutMs))) return false;
    if (!check(setLongOption(_easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs))) return false;
    if (!check(applyTransferPolicy(_easy, caFile))) return false;
    setLongOption(_easy, CURLOPT_NOSIGNAL, 1L);
    if (!check(setLongOption(_easy, CURLOPT_HTTP_CONTENT_DECODING, 0L))) return false;
    curlApi().easy_setopt(_easy, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
    curlApi().easy_setopt(_easy, CURLOPT_XFERINFODATA, static_cast<void*>(&_stop));
    setLongOption(_easy, CURLOPT_NOPROGRESS, 0L);

    // The codings on offer go as a plain header line: given as libcurl's option, they
    // make libcurl read (and refuse on its own terms) the codings of every answer.
    std::vector<std::string> lines = request.getHeaders();
    bool acceptEncodingGiven = false;
    for (const std::string& line : lines) acceptEncodingGiven = acceptEncodingGiven || isHeader(line, kAcceptEncoding);
    if (!acceptEncodingGiven) lines.push_back(std::string("Accept-Encoding: ") + ContentDecoder::acceptedCodings());
    for (const std::string& line : lines) {
        curl_slist* grown = curlApi().slist_append(_headers, line.c_str());
        if (!grown) return fail(kTextNoHandle);
        _headers = grown;
    }
    if (_headers && !check(setPointerOption(_easy, CURLOPT_HTTPHEADER, _headers))) return false;
    if (!cookieFile.empty()) {
        if (!check(setStringOption(_easy, CURLOPT_COOKIEFILE, cookieFile.c_str()))) return false;
        if (!check(setStringOption(_easy, CURLOPT_COOKIEJAR, cookieFile.c_str()))) return false;
    }
    if (!check(setStringOption(_easy, CURLOPT_URL, request.getUrl().c_str()))) return false;
    if (!check(setWriteFunction(_easy, CURLOPT_WRITEFUNCTION, writeBody))) return false;
    if (!check(setPointerOption(_easy, CURLOPT_WRITEDATA, &_body))) return false;
    if (!check(setWriteFunction(_easy, CURLOPT_HEADERFUNCTION, writeHeaders))) return false;
    return check(setPointerOption(_easy, CURLOPT_HEADERDATA, &_header));
}

bool CurlRequestHandle::setBody() {
    const HttpRequest& request = *_request;
    const size_t size = request.getRequestDataSize();
    // libcurl keeps the pointer: the request outlives the transfer.
    if (!check(setPointerOption(_easy, CURLOPT_POSTFIELDS,
                                size != 0 ? const_cast<char*>(request.getRequestData()) : nullptr))) {
        return false;
    }
    return check(setOffsetOption(_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
}

bool CurlRequestHandle::setMethod() {
    switch (_request->getRequestType()) {
        case HttpRequest::Type::GET: return check(setLongOption(_easy, CURLOPT_FOLLOWLOCATION, 1L));
        case HttpRequest::Type::POST: return check(setLongOption(_easy, CURLOPT_POST, 1L)) && setBody();
        case HttpRequest::Type::PUT: return check(setStringOption(_easy, CURLOPT_CUSTOMREQUEST, "PUT")) && setBody();
        case HttpRequest::Type::DELETE:
            return check(setStringOption(_easy, CURLOPT_CUSTOMREQUEST, "DELETE")) &&
                   check(setLongOption(_easy, CURLOPT_FOLLOWLOCATION, 1L));
        case HttpRequest::Type::UNKNOWN: break;
    }
    return fail(kTextUnsupportedMethod);
}

bool CurlRequestHandle::perform(int32_t* responseCode) {
    const CURLcode result = curlApi().easy_perform(_easy);
    ResponseBody& body = *_response->getResponseData();
    // Stopped, whatever else went wrong meanwhile: nothing more was received or decoded.
    if (_body.cancelled || (result != CURLE_OK && _stop.stopped())) {
        return refuse(_stop.stopping->load() ? kTextCancelledAtExit : kTextCancelled);
    }
    if (result != CURLE_OK) {
        // A response past a cap fails whole: nothing of it is handed on cut short.
        if (_body.refused == ResponseBody::Append::PastLimit) {
            std::snprintf(_message, kMessageSize, kTextBodyTooLarge, _body.limit);
            return dropResponse();
        }
        if (_body.refused == ResponseBody::Append::NoMemory) return refuse(kTextNoMemoryForBody);
        if (_header.overflow) {
            std::snprintf(_message, kMessageSize, kTextHeadersTooLarge, _header.limit);
            return dropResponse();
        }
        if (!_body.headRefused.empty()) return refuse(_body.headRefused);
        if (libcurlRefusedLength(result, _message)) return refuse(ResponseHead::notPlainLengthText());
        if (_body.decodingFailed) return refuse(_decoder.error());
        // libcurl's refusal of one over-long header line.
        if (result == CURLE_OUT_OF_MEMORY && body.empty() && _message[0] == '\0') {
            return refuse(headerLineTooLargeReason());
        }
        return check(result);
    }
    // A response without a body byte (HEAD, 204, an empty body) is judged all the same.
    if (!_body.started) {
        std::string reason;
        if (!judgeHead(_header.head, &_decoder, &reason)) return refuse(reason);
    }
    // A compressed body whose stream has not ended was cut short, whatever its length said.
    if (!_decoder.finish()) return refuse(_decoder.error());
    if (_decoder.droppedBytes() != 0) {
        orvel::log(kLogTrailingDropped, _request->getUrl().c_str(), _decoder.droppedBytes(), _decoder.droppedAfter());
    }
    body.shrinkToFit();
    long status = 0;  // libcurl writes a long here, 8 bytes on this platform
    if (!check(curlApi().easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status))) return false;
    *responseCode = status > INT32_MAX || status < INT32_MIN ? kNoStatus : static_cast<int32_t>(status);
    if (status >= kFirstSuccessStatus && status <= kLastSuccessStatus) return true;
    // The answer stays whole (body and headers): only the reason says it is no success.
    std::snprintf(_message, kMessageSize, kTextNotSuccess, status);
    return false;
}

}  // namespace

namespace testing {
void setResponseLimits(size_t maxBodyBytes, size_t maxHeaderBytes) {
    gMaxBodyBytes = maxBodyBytes != 0 ? maxBodyBytes : kDefaultMaxBodyBytes;
    gMaxHeaderBytes = maxHeaderBytes != 0 ? maxHeaderBytes : kDefaultMaxHeaderBytes;
}

int runningHttpThreads() { return runningThreads().count.load(); }

void setExitWait(std::chrono::milliseconds wait) {
    gExitWaitMs = wait.count() >= 0 ? wait.count() : kDefaultExitWait.count();
}
}  // namespace testing

// ---------------------------------------------------------------- shared state

// What the threads and the queued hand-offs share with the client. They hold it by
// shared pointer, so it outlives a destroyed client until the last of them lets go.
class HttpClient::Core {
public:
    // A request with its response; both references belong to the job. A job without
    // a request ends the network thread.
    struct Job {
        HttpRequest* request = nullptr;
        HttpResponse* response = nullptr;
    };

    ~Core() {
        // Only after the client is gone: whatever is left was never delivered.
        releaseAll(requestQueue);
        releaseAll(responseQueue);
    }

    static void releaseAll(std::deque<Job>& jobs) {
        for (Job& job : jobs) {
            if (job.response) job.response->release();
            if (job.request) job.request->release();
        }
        jobs.clear();
    }

    // worker threads
    static void networkThread(std::shared_ptr<Core> core);
    static void networkThreadAlone(std::shared_ptr<Core> core, Job job);
    void processResponse(HttpResponse* response, char* message);
    static void finish(const std::shared_ptr<Core>& core, Job job);
    // main thread
    void dispatchResponseCallbacks();

    std::string cookieFileName() const {
        std::lock_guard<std::mutex> guard(cookieMutex);
        return cookieFile;
    }
    std::string caFileName() const {
        std::lock_guard<std::mutex> guard(caMutex);
        return caFile;
    }

    HttpClient* client = nullptr;       // main thread; null once the client is destroyed
    std::atomic<bool> stopping{false};  // set at exit: transfers under way are cancelled
    bool networkThreadStarted = false;  // main thread

    std::mutex requestMutex;
    std::condition_variable sleepCondition;  // with requestMutex
    std::deque<Job> requestQueue;

    std::mutex responseMutex;
    std::deque<Job> responseQueue;

    std::mutex schedulerMutex;
    std::weak_ptr<Scheduler> scheduler;

    mutable std::mutex cookieMutex;
    std::string cookieFile;

    mutable std::mutex caMutex;
    std::string caFile;

    char responseMessage[kMessageSize] = {};  // the network thread's error buffer
};

void HttpClient::Core::processResponse(HttpResponse* response, char* message) {
    HttpRequest* request = response->getHttpRequest();
    message[0] = '\0';
    int32_t responseCode = kNoStatus;
    bool succeed = false;
    if (stopping || request->isCancelled()) {
        setMessage(message, stopping ? kTextCancelledAtExit : kTextCancelled);
        response->setSucceed(false);
        response->setErrorBuffer(message);
        return;
    }
    {
        CurlRequestHandle handle(response, message, &stopping);
        succeed = handle.init(caFileName(), cookieFileName()) && handle.setMethod() && handle.perform(&responseCode);
    }
    response->setResponseCode(responseCode);
    response->setSucceed(succeed);
    if (!succeed) response->setErrorBuffer(message);
}

void HttpClient::Core::finish(const std::shared_ptr<Core>& core, Job job) {
    {
        std::lock_guard<std::mutex> guard(core->responseMutex);
        core->responseQueue.push_back(job);
    }
    std::lock_guard<std::mutex> guard(core->schedulerMutex);
    if (auto scheduler = core->scheduler.lock()) {
        // The hand-off holds the shared state, not the client: a client destroyed
        // meanwhile is never reached.
        std::shared_ptr<Core> held = core;
        scheduler->performFunctionInMainThread([held] { held->dispatchResponseCallbacks(); });
    }
}

void HttpClient::Core::networkThread(std::shared_ptr<Core> core) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(core->requestMutex);
            core->sleepCondition.wait(lock, [&core] { return !core->requestQueue.empty(); });
            job = core->requestQueue.front();
            core->requestQueue.pop_front();
        }
        if (!job.request) break;
        core->processResponse(job.response, core->responseMessage);
        finish(core, job);
    }
    core.reset();
    threadEnded();
}

void HttpClient::Core::networkThreadAlone(std::shared_ptr<Core> core, Job job) {
    char message[kMessageSize] = {};
    core->processResponse(job.response, message);
    finish(core, job);
    core.reset();
    threadEnded();
}

void HttpClient::Core::dispatchResponseCallbacks() {
    // Every response that is ready goes now, in the order the transfers ended; a
    // hand-off that finds the queue empty was served by an earlier one.
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> guard(responseMutex);
            if (responseQueue.empty()) return;
            job = responseQueue.front();
            responseQueue.pop_front();
        }
        if (client) {
            // A copy: the callback may empty or replace the request's own.
            HttpRequest::ResponseCallback callback = job.request->getResponseCallback();
            if (callback) callback(client, job.response);
        }
        job.response->release();
        job.request->release();
    }
}

// ---------------------------------------------------------------- HttpClient

HttpClient* HttpClient::getInstance() {
    if (!s_instance) {
        initCurlOnce();
        s_instance = new HttpClient();
    }
    return s_instance;
}

void HttpClient::destroyInstance() {
    HttpClient* client = s_instance;
    if (!client) return;
    s_instance = nullptr;
    delete client;
}

void HttpClient::endAtExit() {
    HttpClient* client = s_instance;
    if (!client) return;
    // Kept here, so the shared state (and the requests it still holds) ends on this
    // thread once the others have let go.
    std::shared_ptr<Core> core = client->_core;
    core->stopping = true;
    destroyInstance();
    RunningThreads& threads = runningThreads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    if (!threads.ended.wait_for(lock, std::chrono::milliseconds{gExitWaitMs.load()},
                                [&threads] { return threads.count.load() == 0; })) {
        orvel::printErrorLog(kLogThreadsLeftAtExit, threads.count.load());
        // The threads left hold the shared state: as its last holders they would release
        // requests off the main thread while the process ends. It is kept for good instead,
        // with what it holds.
        static auto* const abandoned = new std::vector<std::shared_ptr<Core>>();
        abandoned->push_back(std::move(core));
        return;
    }
    lock.unlock();
    // Undelivered responses go now, while what their requests refer to still exists; a
    // hand-off still queued on the scheduler then finds nothing to release at exit.
    std::lock_guard<std::mutex> requests(core->requestMutex);
    std::lock_guard<std::mutex> responses(core->responseMutex);
    Core::releaseAll(core->requestQueue);
    Core::releaseAll(core->responseQueue);
}

HttpClient::HttpClient() : _core(std::make_shared<Core>()) {
    _core->client = this;
    _core->scheduler = getSharedScheduler();
}

HttpClient::~HttpClient() {
    _core->client = nullptr;
    {
        std::lock_guard<std::mutex> guard(_core->schedulerMutex);
        _core->scheduler.reset();
    }
    if (_core->networkThreadStarted) {
        {
            std::lock_guard<std::mutex> guard(_core->requestMutex);
            _core->requestQueue.push_back(Core::Job{});
        }
        _core->sleepCondition.notify_all();
    }
}

void HttpClient::send(HttpRequest* request) {
    if (!_core->networkThreadStarted) {
        ++runningThreads().count;
        try {
            std::thread(Core::networkThread, _core).detach();
            _core->networkThreadStarted = true;
        } catch (const std::system_error&) {
            --runningThreads().count;
        }
    }
    if (!request) return;

    request->retain();
    Core::Job job{request, new HttpResponse(request)};
    if (!_core->networkThreadStarted) {
        // No thread to perform it: the request fails, still on a later update.
        job.response->setErrorBuffer(kTextNoThread);
        Core::finish(_core, job);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(_core->requestMutex);
        _core->requestQueue.push_back(job);
    }
    _core->sleepCondition.notify_all();
}

void HttpClient::sendImmediate(HttpRequest* request) {
    if (!request) return;
    request->retain();
    Core::Job job{request, new HttpResponse(request)};
    ++runningThreads().count;
    try {
        std::thread(Core::networkThreadAlone, _core, job).detach();
    } catch (const std::system_error&) {
        --runningThreads().count;
        job.response->setErrorBuffer(kTextNoThread);
        Core::finish(_core, job);
    }
}

void HttpClient::redeliverPendingResponses() {
    bool pending = false;
    {
        std::lock_guard<std::mutex> guard(_core->responseMutex);
        pending = !_core->responseQueue.empty();
    }
    if (!pending) return;
    std::lock_guard<std::mutex> guard(_core->schedulerMutex);
    if (auto scheduler = _core->scheduler.lock()) {
        std::shared_ptr<Core> held = _core;
        scheduler->performFunctionInMainThread([held] { held->dispatchResponseCallbacks(); });
    }
}

void HttpClient::enableCookies(const char* cookieFile) {
    std::string path;
    if (cookieFile) {
        path = cookieFile;
    } else if (FileUtils* files = FileUtils::getInstance()) {
        path = files->getWritablePath() + kCookieFileName;
    }
    std::lock_guard<std::mutex> guard(_core->cookieMutex);
    _core->cookieFile = path;
}

void HttpClient::setSSLVerification(const std::string& caFile) {
    std::lock_guard<std::mutex> guard(_core->caMutex);
    _core->caFile = caFile;
}

std::string HttpClient::getCookieFilename() const { return _core->cookieFileName(); }

std::string HttpClient::getSSLVerification() const { return _core->caFileName(); }

}  // namespace network
}  // namespace orvel
