// One HTTP request as the client performs it: method, URL, body, header lines,
// time-out and the callback that receives its response on the main thread.
// Set it up on the main thread, then leave it alone while a transfer uses it; only
// the callback may change meanwhile (main thread), and the request may be cancelled
// (any thread). Reference counts: main thread.
#pragma once

#include "base/Ref.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class HttpClient;
class HttpResponse;

class HttpRequest : public Ref {
public:
    enum class Type : int32_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, UNKNOWN = 4 };
    using ResponseCallback = std::function<void(HttpClient*, HttpResponse*)>;

    static constexpr float kDefaultTimeoutSeconds = 10.0f;

    HttpRequest() = default;
    ~HttpRequest() override = default;

    void setRequestType(Type type) { _requestType = type; }
    Type getRequestType() const { return _requestType; }

    void setUrl(const std::string& url) { _url = url; }
    const std::string& getUrl() const { return _url; }

    // The body; only POST and PUT send it.
    void setRequestData(const char* data, size_t size) { _requestData.assign(data, data + size); }
    void setRequestData(std::vector<char> data) { _requestData = std::move(data); }
    const char* getRequestData() const { return _requestData.data(); }
    size_t getRequestDataSize() const { return _requestData.size(); }

    void setTag(const std::string& tag) { _tag = tag; }
    const std::string& getTag() const { return _tag; }

    void setResponseCallback(const ResponseCallback& callback) { _responseCallback = callback; }
    const ResponseCallback& getResponseCallback() const { return _responseCallback; }

    // The caller's own; never read by the engine.
    void setUserData(void* userData) { _userData = userData; }
    void* getUserData() const { return _userData; }

    // Complete header lines ("Name: value") without line ends.
    void setHeaders(const std::vector<std::string>& headers) { _headers = headers; }
    const std::vector<std::string>& getHeaders() const { return _headers; }

    // Limit of the whole transfer and of its connect phase; 0 means none.
    void setTimeout(float seconds) { _timeoutInSeconds = seconds; }
    float getTimeout() const { return _timeoutInSeconds; }

    // any thread. Stops the transfer: nothing more is received or decoded for it, and
    // its response fails ("Request cancelled"). For good: a request is sent once.
    void cancel() { _cancelled = true; }
    bool isCancelled() const { return _cancelled.load(); }

private:
    Type _requestType = Type::UNKNOWN;
    std::string _url;
    std::vector<char> _requestData;
    std::string _tag;
    ResponseCallback _responseCallback;
    void* _userData = nullptr;
    std::vector<std::string> _headers;
    float _timeoutInSeconds = kDefaultTimeoutSeconds;
    std::atomic<bool> _cancelled{false};
};

}  // namespace network
}  // namespace orvel
