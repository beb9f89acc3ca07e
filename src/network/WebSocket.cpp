// The WebSocket front object: every operation forwards to its implementation.
// Main thread only.
#include "network/WebSocket.h"

#include "network/WebSocketImpl.h"

namespace orvel {
namespace network {

// The implementation passes this pointer to the delegate's onClose, so it must not outlive the
// front object.
WebSocket::WebSocket() : _impl(new WebSocketImpl(this)) {}

// An open connection outlasts this: the service thread finds no live socket for its id and closes
// it.
WebSocket::~WebSocket() { delete _impl; }

bool WebSocket::init(Delegate& delegate, const std::string& url, const std::vector<std::string>* protocols,
                     const std::string& caFilePath) {
    return _impl->init(delegate, url, protocols, caFilePath);
}

void WebSocket::send(const std::string& text) { _impl->send(text); }

void WebSocket::send(const unsigned char* data, unsigned int len) { _impl->send(data, len); }

void WebSocket::close() { _impl->closeAsync(); }

// Code and reason are kept only once connecting has begun and if no close came earlier; otherwise
// this acts as a plain close().
void WebSocket::close(int code, const std::string& reason) { _impl->closeAsync(code, reason); }

// Must stay the last use of _impl here: onClose runs inside the call and may destroy this object.
void WebSocket::closeSync() { _impl->close(); }

void WebSocket::closeAll() { WebSocketImpl::closeAll(); }

int WebSocket::getReadyState() const { return _impl->getReadyState(); }

int WebSocket::getBufferedAmount() const { return _impl->getBufferedAmount(); }

std::string WebSocket::getExtensions() const { return _impl->getExtensions(); }

std::string WebSocket::getProtocol() const { return _impl->getProtocol(); }

const std::string& WebSocket::getUrl() const { return _impl->getUrl(); }

WebSocket::Delegate* WebSocket::getDelegate() const { return _impl->getDelegate(); }

}  // namespace network
}  // namespace orvel
