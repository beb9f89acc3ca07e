// The browser-style request object behind the script class XMLHttpRequest: request
// state, one HttpRequest per send run on a thread of its own by the HTTP client, the
// script time-out timer, and the response turned into status, headers and body. The
// script binding installs the seven event handlers. Main thread only.
#pragma once

#include "base/Data.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "network/ResponseBody.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "network/HttpRequest.h"

namespace orvel {
namespace network {
class HttpClient;
class HttpResponse;
}  // namespace network
}  // namespace orvel

class XMLHttpRequest : public orvel::Ref {
public:
    // The standard's names; only UNSENT, OPENED and DONE are ever set.
    enum class ReadyState : uint8_t { UNSENT = 0, OPENED = 1, HEADERS_RECEIVED = 2, LOADING = 3, DONE = 4 };
    enum class ResponseType : uint8_t { TEXT = 0, ARRAYBUFFER = 1, DOCUMENT = 3, JSON = 4 };

    // Event handlers, set by the binding; an empty one is skipped.
    std::function<void()> onloadstart;
    std::function<void()> onload;
    std::function<void()> onloadend;
    std::function<void()> onreadystatechange;
    std::function<void()> onabort;
    std::function<void()> onerror;
    std::function<void()> ontimeout;
    // The load that onloadstart began is over: right after its onloadend, or in its
    // place when an abort inside onreadystatechange ended it there (then no onload and
    // no onloadend follow, as browsers give it). One per onloadstart.
    std::function<void()> onloadsettled;

    XMLHttpRequest();
    ~XMLHttpRequest() override;

    // In any state, as the XHR standard opens: a transfer under way is let go with no
    // event (its load settled), the response dropped, the object OPENED (a change of
    // state fires onreadystatechange). Always true.
    bool open(const std::string& method, const std::string& url);
    // False, after a log line, when the object is not opened or a request is under way.
    // An abort inside onloadstart keeps the request from going out.
    bool send();
    bool send(const std::string& body);
    bool send(const orvel::Data& body);
    // As the XHR standard has it: a request under way ends with onreadystatechange (to
    // DONE), onabort and onloadend; a finished one (DONE, or ended by an error or a
    // time-out) is only reset, with no event; either way the object is then UNSENT with
    // no response, and no event of the aborted load follows. An object opened and not
    // sent stays as it is.
    void abort();
    // False (nothing stored) when the name or the value holds CR, LF or NUL. A name set
    // before, in any case, gets the value appended after a ",": one line, sent under
    // the name as first set, headers in the order first set.
    bool setRequestHeader(const std::string& name, const std::string& value);

    std::string getAllResponseHeaders() const;
    std::string getResponseHeader(const std::string& name) const;
    std::string getMimeType() const;

    // Script time-out in ms (0: none); the transfer gets 2 s more so the timer fires first.
    void setTimeout(uint32_t milliseconds);
    uint32_t getTimeout() const;

    ReadyState getReadyState() const { return _readyState; }
    uint16_t getStatus() const { return _status; }
    const std::string& getStatusText() const { return _statusText; }
    // The body of a response received as text or json, as a string made at each call
    // (the object keeps the body as received), without a leading UTF-8 byte order
    // mark; empty for other types.
    std::string getResponseText() const;
    // The body of a response that is not text (arraybuffer, document), as received;
    // empty for text and json.
    const orvel::network::ResponseBody& getResponseData() const;
    // Hands that body over without a copy; the object keeps none of it.
    orvel::network::ResponseBody takeResponseData();
    // Changes with every response, so a holder of a body taken earlier can tell whether
    // it is still the current one.
    uint32_t getResponseSerial() const { return _responseSerial; }
    ResponseType getResponseType() const { return _responseType; }
    void setResponseType(ResponseType type) { _responseType = type; }
    const std::string& getOverrideMimeType() const { return _overrideMimeType; }
    void setOverrideMimeType(const std::string& type) { _overrideMimeType = type; }
    const std::string& getUrl() const { return _url; }
    const std::string& getMethod() const { return _method; }

    // Set when the script engine that owns the handlers is torn down with this object
    // still alive: from then on the handlers must not call into script. Its game is
    // gone, so a transfer under way is cancelled, as abort() cancels one; its answer
    // (the cancellation, at once) still comes and reaches no script.
    void setAfterScriptEngineRestart();
    bool isAfterScriptEngineRestart() const { return _afterScriptEngineRestart; }

    // The reason text of a status code; empty when the table has none.
    static const std::string& statusTextFor(int code);

private:
    bool sendRequest(const char* body, size_t size);
    void setReadyState(ReadyState state);
    void onResponse(orvel::network::HttpClient* client, orvel::network::HttpResponse* response);
    void onTimeoutFired();
    void endLoad();
    void clearResponse();
    void gotHeader(const std::string& line);
    // Lets go of the current transfer: its late response reaches nobody.
    void detachRequest();
    void unscheduleTimeout();

    static void fire(const std::function<void()>& handler) {
        if (handler) handler();
    }

    std::unordered_map<std::string, std::string> _responseHeaders;
    std::vector<std::pair<std::string, std::string>> _requestHeaders;  // in the order first set
    std::unordered_map<std::string, size_t> _requestHeaderPlaces;      // lower-cased name -> its index above
    std::string _url;
    std::string _method;
    std::string _statusText;
    std::string _overrideMimeType;
    orvel::network::ResponseBody _responseData;               // the last response's body, whatever its type
    bool _responseIsText = false;                             // received as text or json
    orvel::RefPtr<orvel::network::HttpRequest> _httpRequest;  // the current transfer's request
    uint32_t _timeoutInMilliseconds = 0;
    uint32_t _responseSerial = 0;
    float _requestTimeoutSeconds;
    int32_t _requestType;  // HttpRequest::Type of the opened method
    uint16_t _status = 0;
    ResponseType _responseType = ResponseType::TEXT;
    ReadyState _readyState = ReadyState::UNSENT;
    uint32_t _loadSerial = 0;    // changes with every send and abort: a load's events check it
    bool _isSending = false;     // the standard's send() flag: a request under way
    bool _requestEnded = false;  // the send since the last open ended (answer, error, time-out)
    bool _afterScriptEngineRestart = false;
};
