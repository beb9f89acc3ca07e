// XMLHttpRequest's request state, sending, time-out, abort, and the response turned
// into status, headers and body. Main thread only: responses arrive through the HTTP
// client's main-thread hand-off, the time-out through the scheduler.
#include "network/XMLHttpRequest.h"

#include "base/Log.h"
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "network/RequestHead.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

using orvel::network::HttpClient;
using orvel::network::HttpRequest;
using orvel::network::HttpResponse;
namespace requesthead = orvel::network::requesthead;

namespace {

constexpr const char* kTimerKey = "XMLHttpRequest";
constexpr float kMillisecondsPerSecond = 1000.0f;
// The transfer's own limit runs this much longer than the script's, so the script's
// timer fires first.
constexpr float kTransferGraceSeconds = 2.0f;
constexpr size_t kReasonTextMax = 63;
// A UTF-8 byte order mark: not part of the text a body decodes to.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8ByteOrderMarkBytes = sizeof(kUtf8ByteOrderMark) - 1;

constexpr const char* kLogCompleted = "D/jswrapper (431): XMLHttpRequest::onResponse, %s completed\n";
constexpr const char* kLogResponseFailed = "D/jswrapper (444): Response failed, error buffer: %s\n";
constexpr const char* kLogNotOpened = "E/jswrapper (836): XMLHttpRequest.send: open() must come first\n";
constexpr const char* kLogAlreadySending = "E/jswrapper (837): XMLHttpRequest.send: a request is already under way\n";
constexpr const char* kLogHeaderRefused =
    "E/jswrapper (862): XMLHttpRequest.setRequestHeader: CR, LF or NUL in the name or value of \"%s\": refused\n";
constexpr const char* kLogHeaderFraming =
    "E/jswrapper (861): XMLHttpRequest.setRequestHeader: \"%s\" frames the request and is set by the client: refused\n";
constexpr const char* kLogHeaderNotAName =
    "E/jswrapper (860): XMLHttpRequest.setRequestHeader: \"%s\" is not a header name: refused\n";
// libcurl leaves out a header line "Name:" with nothing after the colon; "Name;" is its
// form of a line sent with an empty value.
constexpr const char* kEmptyValueMark = ";";

// Reason texts by status code, made before the entry point.
const std::unordered_map<int, std::string> kStatusTexts = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {444, "Connection Closed Without Response"},
    {451, "Unavailable For Legal Reasons"},
    {499, "Client Closed Request"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {599, "Network Connect Timeout Error"},
};

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Method names compare without regard to case, as the XHR standard normalises them.
HttpRequest::Type typeForMethod(const std::string& method) {
    const std::string lower = lowerAscii(method);
    if (lower == "get") return HttpRequest::Type::GET;
    if (lower == "post") return HttpRequest::Type::POST;
    if (lower == "put") return HttpRequest::Type::PUT;
    if (lower == "delete") return HttpRequest::Type::DELETE;
    return HttpRequest::Type::UNKNOWN;
}

}  // namespace

const std::string& XMLHttpRequest::statusTextFor(int code) {
    static const std::string kNone;
    auto it = kStatusTexts.find(code);
    return it == kStatusTexts.end() ? kNone : it->second;
}

XMLHttpRequest::XMLHttpRequest()
    : _requestTimeoutSeconds(HttpRequest::kDefaultTimeoutSeconds),
      _requestType(static_cast<int32_t>(HttpRequest::Type::UNKNOWN)) {}

XMLHttpRequest::~XMLHttpRequest() {
    unscheduleTimeout();
    detachRequest();
}

bool XMLHttpRequest::open(const std::string& method, const std::string& url) {
    // In any state, as browsers open: a transfer under way ends with no event, and
    // neither its answer nor its time-out reaches the request opened now.
    unscheduleTimeout();
    detachRequest();
    ++_loadSerial;
    if (_isSending) {
        _isSending = false;
        fire(onloadsettled);
    }
    _method = method;
    _url = url;
    _requestType = static_cast<int32_t>(typeForMethod(method));
    _requestEnded = false;
    // Nothing of an earlier request goes with the next one: not its headers (an
    // Authorization for one site), not its answer.
    _requestHeaders.clear();
    _requestHeaderPlaces.clear();
    clearResponse();
    setReadyState(ReadyState::OPENED);
    return true;
}

bool XMLHttpRequest::send() { return sendRequest(nullptr, 0); }

bool XMLHttpRequest::send(const std::string& body) { return sendRequest(body.data(), body.size()); }

bool XMLHttpRequest::send(const orvel::Data& body) {
    return sendRequest(reinterpret_cast<const char*>(body.getBytes()), static_cast<size_t>(body.getSize()));
}

bool XMLHttpRequest::sendRequest(const char* body, size_t size) {
    if (_readyState == ReadyState::UNSENT) {
        orvel::printErrorLog("%s", kLogNotOpened);
        return false;
    }
    if (_isSending) {
        orvel::printErrorLog("%s", kLogAlreadySending);
        return false;
    }
    _isSending = true;
    _requestEnded = false;

    // A request of its own for every send: an earlier transfer still running (after
    // abort) keeps its own data and can never answer this one.
    auto* request = new HttpRequest();
    const auto type = static_cast<HttpRequest::Type>(_requestType);
    request->setRequestType(type);
    request->setUrl(_url);
    request->setTimeout(_requestTimeoutSeconds);
    std::vector<std::string> lines;
    lines.reserve(_requestHeaders.size());
    for (const auto& header : _requestHeaders) {
        lines.push_back(header.second.empty() ? header.first + kEmptyValueMark : header.first + ": " + header.second);
    }
    request->setHeaders(lines);
    if (size > 0 && (type == HttpRequest::Type::POST || type == HttpRequest::Type::PUT)) {
        request->setRequestData(body, size);
    }
    // The object stays alive while its transfer may still answer; the hold goes with
    // the request's callback.
    orvel::RefPtr<XMLHttpRequest> hold(this);
    request->setResponseCallback(
        [hold](HttpClient* client, HttpResponse* response) { hold->onResponse(client, response); });

    detachRequest();
    _httpRequest = orvel::RefPtr<HttpRequest>::adopt(request);

    // As the standard sends: onloadstart first, and the request goes out only when the
    // handler left it under way (an abort there already gave every event of it).
    const uint32_t load = ++_loadSerial;
    fire(onloadstart);
    if (load != _loadSerial || !_isSending) return true;

    if (_timeoutInMilliseconds > 0) {
        if (auto scheduler = orvel::getSharedScheduler()) {
            scheduler->schedule(
                [this](float) { onTimeoutFired(); }, this,
                static_cast<float>(_timeoutInMilliseconds / static_cast<double>(kMillisecondsPerSecond)), 0, 0.0f,
                false, kTimerKey);
        }
    }
    HttpClient::getInstance()->sendImmediate(request);
    return true;
}

void XMLHttpRequest::detachRequest() {
    if (!_httpRequest) return;
    orvel::RefPtr<HttpRequest> request = std::move(_httpRequest);
    request->setResponseCallback(nullptr);
    // Nothing more of it is received or decoded: its answer would reach nobody.
    request->cancel();
}

void XMLHttpRequest::unscheduleTimeout() {
    if (auto scheduler = orvel::getSharedScheduler()) scheduler->unscheduleAllForTarget(this);
}

void XMLHttpRequest::onTimeoutFired() {
    // The late answer is let go at once, so the object is free for its next request
    // and every event of this one comes now, as a browser gives them.
    detachRequest();
    _isSending = false;
    _requestEnded = true;
    const uint32_t load = _loadSerial;
    fire(ontimeout);
    // Unless the handler reset or reused the object.
    if (load == _loadSerial) _readyState = ReadyState::UNSENT;
    endLoad();
}

void XMLHttpRequest::endLoad() {
    fire(onloadend);
    fire(onloadsettled);
}

void XMLHttpRequest::clearResponse() {
    _status = 0;
    _statusText.clear();
    _responseHeaders.clear();
    _responseData.clear();
    _responseIsText = false;
    ++_responseSerial;
}

void XMLHttpRequest::abort() {
    // Neither a late answer nor a pending time-out reaches the object's next request.
    unscheduleTimeout();
    detachRequest();
    const uint32_t load = ++_loadSerial;
    if (_isSending) {
        // The standard's request error steps: every event comes, whatever the handlers do.
        _isSending = false;
        clearResponse();
        setReadyState(ReadyState::DONE);
        fire(onabort);
        endLoad();
        // Unless a handler reset or reused the object.
        if (load == _loadSerial) _readyState = ReadyState::UNSENT;
        return;
    }
    // A finished request is reset without an event; one opened and not sent stays.
    if (_readyState == ReadyState::DONE || _requestEnded) {
        clearResponse();
        _readyState = ReadyState::UNSENT;
    }
}

void XMLHttpRequest::setAfterScriptEngineRestart() {
    _afterScriptEngineRestart = true;
    // Its thread and connection go now, not when the body ends (perhaps never).
    if (_httpRequest) _httpRequest->cancel();
}

void XMLHttpRequest::onResponse(HttpClient*, HttpResponse* response) {
    // Only the transfer under way answers: abort, a time-out and the next send let go
    // of theirs, so an answer of another one is stale.
    if (response->getHttpRequest() != _httpRequest.get()) return;
    detachRequest();
    unscheduleTimeout();
    _isSending = false;
    _requestEnded = true;

    const std::string& tag = response->getHttpRequest()->getTag();
    if (!tag.empty()) orvel::printDebugLog(kLogCompleted, tag.c_str());

    _responseData.clear();
    _responseIsText = false;
    ++_responseSerial;

    if (!response->isSucceed()) {
        orvel::printDebugLog(kLogResponseFailed, response->getErrorBuffer().c_str());
        const int32_t code = response->getResponseCode();
        if (code == 0 || code == -1) {
            _status = 0;
            _statusText.clear();
            fire(onerror);
            endLoad();
            return;
        }
    }

    const std::vector<char>& header = response->responseHeader();
    size_t start = 0;
    while (start < header.size()) {
        size_t end = start;
        while (end < header.size() && header[end] != '\n') ++end;
        std::string line(header.begin() + static_cast<std::ptrdiff_t>(start),
                         header.begin() + static_cast<std::ptrdiff_t>(end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        gotHeader(line);
        start = end + 1;
    }

    // Taken over, not copied: the response goes right after this call. Text is made of
    // it only when asked for.
    _responseData = std::move(*response->getResponseData());
    _responseIsText = _responseType == ResponseType::TEXT || _responseType == ResponseType::JSON;

    _status = static_cast<uint16_t>(response->getResponseCode());
    const uint32_t load = _loadSerial;
    setReadyState(ReadyState::DONE);
    // An abort inside onreadystatechange ends the load there, as browsers end it. One
    // inside onload does not take back the onloadend that follows it.
    if (load != _loadSerial) {
        fire(onloadsettled);
        return;
    }
    fire(onload);
    endLoad();
}

std::string XMLHttpRequest::getResponseText() const {
    if (!_responseIsText || _responseData.empty()) return std::string();
    const char* bytes = _responseData.data();
    size_t size = _responseData.size();
    // Decoded as browsers decode text: a leading byte order mark is no character of it.
    if (size >= kUtf8ByteOrderMarkBytes && std::memcmp(bytes, kUtf8ByteOrderMark, kUtf8ByteOrderMarkBytes) == 0) {
        bytes += kUtf8ByteOrderMarkBytes;
        size -= kUtf8ByteOrderMarkBytes;
    }
    return std::string(bytes, size);
}

const orvel::network::ResponseBody& XMLHttpRequest::getResponseData() const {
    static const orvel::network::ResponseBody kNone;
    return _responseIsText ? kNone : _responseData;
}

orvel::network::ResponseBody XMLHttpRequest::takeResponseData() {
    if (_responseIsText) return orvel::network::ResponseBody();
    return std::move(_responseData);
}

void XMLHttpRequest::gotHeader(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        if (line.compare(0, 4, "HTTP") != 0) return;
        int major = 0;
        int minor = 0;
        int code = 0;
        char reason[kReasonTextMax + 1] = {};
        const int scanned = std::sscanf(line.c_str(), "HTTP/%d.%d %d %63[^\n]", &major, &minor, &code, reason);
        _statusText = reason;
        if (_statusText.empty() && scanned >= 3) _statusText = statusTextFor(code);
        return;
    }
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    _responseHeaders[lowerAscii(line.substr(0, colon))] = value;
}

bool XMLHttpRequest::setRequestHeader(const std::string& name, const std::string& value) {
    if (requesthead::hasLineBreakOrNul(name) || requesthead::hasLineBreakOrNul(value)) {
        // Printed up to its first line break, so the log gains no line of the caller's.
        const std::string shown = name.substr(0, name.find_first_of(std::string("\r\n\0", 3)));
        orvel::printErrorLog(kLogHeaderRefused, shown.c_str());
        return false;
    }
    // A name of other characters would read as another line ("X-B: X-Evil" gives the
    // line "X-B: X-Evil: v"); the framing headers are the HTTP client's, which writes the
    // body: a length of the script's would put the body, or part of it, where a server
    // reads the next request.
    if (!requesthead::isToken(name)) {
        orvel::printErrorLog(kLogHeaderNotAName, requesthead::shownText(name).c_str());
        return false;
    }
    if (requesthead::isFramingHeader(name)) {
        orvel::printErrorLog(kLogHeaderFraming, name.c_str());
        return false;
    }
    const std::string trimmed = requesthead::trimmedValue(value);
    // Names differ in case only: one header, the first spelling, its values in the
    // order set, as browsers send it (two lines would reach a server in no set order).
    // Found through the lower-cased name, so a call costs the same however many came before.
    const auto place = _requestHeaderPlaces.emplace(lowerAscii(name), _requestHeaders.size());
    if (!place.second) {
        _requestHeaders[place.first->second].second.append(1, ',').append(trimmed);
        return true;
    }
    _requestHeaders.emplace_back(name, trimmed);
    return true;
}

std::string XMLHttpRequest::getAllResponseHeaders() const {
    std::string out;
    for (const auto& header : _responseHeaders) out += header.first + ": " + header.second + "\n";
    return out;
}

std::string XMLHttpRequest::getResponseHeader(const std::string& name) const {
    auto it = _responseHeaders.find(lowerAscii(name));
    return it == _responseHeaders.end() ? std::string() : it->second;
}

std::string XMLHttpRequest::getMimeType() const {
    if (!_overrideMimeType.empty()) return _overrideMimeType;
    const std::string contentType = getResponseHeader("Content-Type");
    return contentType.empty() ? std::string("text") : contentType;
}

void XMLHttpRequest::setTimeout(uint32_t milliseconds) {
    _timeoutInMilliseconds = milliseconds;
    // No script limit means no transfer limit either, rather than a 2 s one.
    _requestTimeoutSeconds =
        milliseconds == 0 ? 0.0f : static_cast<float>(milliseconds) / kMillisecondsPerSecond + kTransferGraceSeconds;
}

uint32_t XMLHttpRequest::getTimeout() const {
    const double ms = static_cast<double>(_requestTimeoutSeconds) * kMillisecondsPerSecond;
    return ms >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ms);
}

void XMLHttpRequest::setReadyState(ReadyState state) {
    if (_readyState == state) return;
    _readyState = state;
    fire(onreadystatechange);
}
