// HttpResponse keeps its request alive. Main thread (reference counts).
#include "network/HttpResponse.h"

#include "network/HttpRequest.h"

namespace orvel {
namespace network {

HttpResponse::HttpResponse(HttpRequest* request) : _request(request) {}

HttpResponse::~HttpResponse() = default;

}  // namespace network
}  // namespace orvel
