// One Socket.IO endpoint: sending through its connection, its named callbacks and the
// end of its life with its connection. Main thread only.
#include "network/SIOClient.h"

#include "base/RefPtr.h"
#include "network/SIOClientImpl.h"

#include <utility>

namespace orvel {
namespace network {

namespace {
constexpr const char* kNotConnected = "Client not yet connected";
constexpr const char* kRootPath = "/";
}  // namespace

SIOClient::SIOClient(const std::string& path, SIOClientImpl* impl, SocketIO::SIODelegate& delegate)
    : _path(path), _socket(impl), _delegate(&delegate) {}

SIOClient::~SIOClient() = default;

void SIOClient::send(const std::string& text) {
    if (_connected && _socket) {
        _socket->send(_path, text);
    } else {
        _delegate->onError(this, kNotConnected);
    }
}

void SIOClient::emit(const std::string& eventName, const std::string& args) {
    if (_connected && _socket) {
        _socket->emit(_path, eventName, args);
    } else {
        _delegate->onError(this, kNotConnected);
    }
}

void SIOClient::disconnect() {
    // Also before the server confirmed the endpoint: the client leaves, or the connection
    // it alone waits for is given up, and it ends.
    if (_ended || _leaving || !_socket) return;
    _leaving = true;
    _connected = false;
    _socket->disconnectFromEndpoint(_path);
}

void SIOClient::on(const std::string& eventName, SIOEvent callback) { _eventRegistry[eventName] = std::move(callback); }

void SIOClient::fireEvent(const std::string& eventName, const std::string& data) {
    RefPtr<SIOClient> self(this);  // a handler may drop the last outside reference
    _delegate->fireEventToScript(this, eventName, data);
    auto it = _eventRegistry.find(eventName);
    if (it == _eventRegistry.end() || !it->second) return;
    SIOEvent callback = it->second;  // the callback may replace itself
    callback(this, data);
}

void SIOClient::fireServerDisconnect(const std::string& data) {
    // Marked first: a handler may end the client at once (a disconnect or a new connect).
    _disconnectAnnounced = true;
    fireEvent("disconnect", data);
}

void SIOClient::onOpen() {
    if (_path != kRootPath && _socket) _socket->connectToEndpoint(_path);
}

void SIOClient::onDisconnected() {
    if (_ended) return;
    _ended = true;
    _connected = false;
    _socket = nullptr;
    _delegate->onClose(this);
    release();
}

}  // namespace network
}  // namespace orvel
