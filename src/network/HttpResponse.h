// The outcome of one performed HttpRequest: success flag, status, body, raw header
// bytes and libcurl's error text. Filled by the transfer's worker thread, then read
// on the main thread in the request's callback. Reference counts: main thread.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "network/ResponseBody.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class HttpRequest;

class HttpResponse : public Ref {
public:
    // Retains the request for the response's whole life.
    explicit HttpResponse(HttpRequest* request);
    ~HttpResponse() override;

    HttpRequest* getHttpRequest() const { return _request.get(); }

    bool isSucceed() const { return _succeed; }
    void setSucceed(bool succeed) { _succeed = succeed; }

    // The body as received, after any content decoding. A reader may take it over
    // (move it out) rather than copy it.
    ResponseBody* getResponseData() { return &_responseData; }
    const ResponseBody& responseData() const { return _responseData; }

    // Every header line of every response of the transfer (redirects included), each
    // with its CR LF.
    std::vector<char>* getResponseHeader() { return &_responseHeader; }
    const std::vector<char>& responseHeader() const { return _responseHeader; }

    // Status of the last response; -1 when no status was obtained.
    int32_t getResponseCode() const { return _responseCode; }
    void setResponseCode(int32_t code) { _responseCode = code; }

    const std::string& getErrorBuffer() const { return _errorBuffer; }
    void setErrorBuffer(const char* text) { _errorBuffer = text ? text : ""; }

private:
    RefPtr<HttpRequest> _request;
    bool _succeed = false;
    ResponseBody _responseData;
    std::vector<char> _responseHeader;
    int32_t _responseCode = -1;
    std::string _errorBuffer;
};

}  // namespace network
}  // namespace orvel
