// HttpResponse keeps its request alive. Main thread (reference counts).
#include "network/HttpResponse.h"

#include "network/HttpRequest.h"

namespace orvel {
namespace network {

HttpResponse::HttpResponse(HttpRequest* request) : _request(request) {
    if (_request) _request->retain();
}

HttpResponse::~HttpResponse() {
    if (_request) _request->release();
}

}  // namespace network
}  // namespace orvel
