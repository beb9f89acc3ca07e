// One Socket.IO connection of either protocol generation: handshake, transport,
// heartbeat, endpoints and the dispatch of received frames. Main thread only.
#include "network/SIOClientImpl.h"

#include "base/Log.h"
#include "base/RefPtr.h"
#include "base/Scheduler.h"
#include "network/HttpClient.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "network/RequestHead.h"
#include "network/SIOClient.h"
#include "network/SocketIO.h"
#include "network/SocketIOFrame.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace orvel {
namespace network {

namespace {

constexpr const char* kHandshakePath = "/socket.io/1/?EIO=2&transport=polling&b64=true";
constexpr const char* kTransportPath09x = "/socket.io/1/websocket/";
constexpr const char* kTransportPath10x = "/socket.io/1/websocket/?EIO=2&transport=websocket&sid=";
constexpr const char* kHandshakeTag = "handshake";
constexpr const char* kHeartbeatKey = "heartbeat";
constexpr float kHeartbeatShare = 0.9f;
// A server asking for less (0 when it announces none) would get a heartbeat every frame.
constexpr int kMinHeartbeatSeconds = 1;
constexpr int kFirstErrorStatus = 400;
constexpr const char* kRootPath = "/";

// Frames of their own, outside the packet classes.
constexpr const char* kClose09x = "0::";
constexpr const char* kClose10x = "41";
constexpr const char* kLeave09x = "0::";
constexpr const char* kUpgrade10x = "5";
constexpr const char* kPong10x = "3";
constexpr const char* kProbe = "probe";

// Wire numbers of the frames the client acts on.
constexpr int kDisconnect09x = 0;
constexpr int kConnect09x = 1;
constexpr int kMessage09x = 3;
constexpr int kJson09x = 4;
constexpr int kEvent09x = 5;
constexpr int kError09x = 7;
constexpr int kPing10x = 2;
constexpr int kPongReceived10x = 3;
constexpr int kMessage10x = 4;
constexpr int kConnect10x = 0;
constexpr int kDisconnect10x = 1;
constexpr int kEvent10x = 2;
constexpr int kError10x = 4;
constexpr int kBinaryEvent10x = 5;
constexpr int kBinaryAck10x = 6;

constexpr const char* kLogRefused = "SocketIO: not connecting to %s: the url %s";
constexpr const char* kErrorRefused = "The url was refused";
constexpr const char* kLogHandshakeFailed = "SocketIO: handshake with %s failed: %s";
constexpr const char* kLogBadHandshake = "SocketIO: %s answered the handshake with something else: %s";
constexpr const char* kLogUnreadHandshake =
    "SocketIO: %s answered the handshake with packets this client cannot read (%s): %s";
constexpr const char* kLogBinaryEvent =
    "SocketIO: %s sent the event \"%s\" with binary data, which is not supported: dropped";
constexpr const char* kLogBinaryEventOn =
    "SocketIO: %s sent the event \"%s\" on %s with binary data, which is not supported: dropped";
constexpr const char* kLogBinaryAck =
    "SocketIO: %s sent an acknowledgement with binary data, which is not supported: dropped";
constexpr const char* kLogBadFrame = "SocketIO: %s sent a malformed frame: %s";
constexpr const char* kLogNoTransport = "SocketIO: the transport to %s could not be started";
constexpr const char* kLogHeartbeatFloor = "SocketIO: %s asks for heartbeats under a second apart: one a second";
constexpr const char* kErrorNoTransport = "Transport could not be started";

// Connections that have not closed yet, oldest first.
std::vector<SIOClientImpl*>& liveConnections() {
    static std::vector<SIOClientImpl*> live;
    return live;
}

}  // namespace

SIOClientImpl* SIOClientImpl::create(const Uri& uri, const std::string& caFilePath) {
    return new SIOClientImpl(uri, caFilePath);
}

SIOClientImpl::SIOClientImpl(const Uri& uri, const std::string& caFilePath) : _uri(uri), _caFilePath(caFilePath) {
    liveConnections().push_back(this);
}

SIOClientImpl::~SIOClientImpl() {
    auto& live = liveConnections();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // The timer's target is this address: it must never fire for a freed connection.
    if (std::shared_ptr<Scheduler> scheduler = getSharedScheduler()) scheduler->unscheduleAllForTarget(this);
    _ws.reset();
    _clients.clear();
}

void SIOClientImpl::connect() { handshake(); }

void SIOClientImpl::refuse(const std::string& shownUrl, const std::string& reason) {
    orvel::log(kLogRefused, shownUrl.c_str(), reason.c_str());
    // Not inside the connect call: the game has not had its client back to listen on.
    RefPtr<SIOClientImpl> self(this);
    if (std::shared_ptr<Scheduler> scheduler = getSharedScheduler()) {
        scheduler->performFunctionInMainThread([self] {
            if (!self->_closed && !self->_disconnecting) self->fail(kErrorRefused);
        });
    }
}

std::string SIOClientImpl::loggableAddress() const {
    // Host and port only: the user information of a URL stays out of the log.
    std::string address = _uri.getHost();
    if (_uri.getPort() != 0) address += ":" + std::to_string(_uri.getPort());
    return address;
}

void SIOClientImpl::handshake() {
    auto request = RefPtr<HttpRequest>::adopt(new HttpRequest());
    request->setUrl(std::string(_uri.isSecure() ? "https://" : "http://") + _uri.getAuthority() + kHandshakePath);
    request->setRequestType(HttpRequest::Type::GET);
    request->setTag(kHandshakeTag);
    // The connection stays allocated until its answer is in, even when it closed before.
    RefPtr<SIOClientImpl> self(this);
    request->setResponseCallback(
        [self](HttpClient* sender, HttpResponse* response) { self->handshakeResponse(sender, response); });
    if (_uri.isSecure() && !_caFilePath.empty()) HttpClient::getInstance()->setSSLVerification(_caFilePath);
    HttpClient::getInstance()->send(request.get());
}

void SIOClientImpl::handshakeResponse(HttpClient* /*sender*/, HttpResponse* response) {
    if (_closed || _disconnecting) return;
    if (!response || !response->isSucceed() || response->getResponseCode() >= kFirstErrorStatus) {
        const std::string error = response ? response->getErrorBuffer() : std::string();
        orvel::log(kLogHandshakeFailed, loggableAddress().c_str(), error.c_str());
        fail(error);
        return;
    }
    const ResponseBody& data = response->responseData();
    const std::string body(data.empty() ? "" : data.data(), data.size());
    SocketIOHandshake answer = parseSocketIOHandshake(body);
    if (!answer.valid) {
        if (answer.unread.empty()) {
            orvel::log(kLogBadHandshake, loggableAddress().c_str(), answer.error.c_str());
        } else {
            orvel::log(kLogUnreadHandshake, loggableAddress().c_str(), answer.unread.c_str(), answer.error.c_str());
        }
        fail(answer.error);
        return;
    }
    _version = answer.version;
    _sid = answer.sid;
    _heartbeat = answer.heartbeat;
    openSocket();
}

void SIOClientImpl::fail(const std::string& error) {
    RefPtr<SIOClientImpl> self(this);
    // Out of the registry before the clients hear it: a handler that connects again to
    // this server gets a connection of its own, not this one, which ends right after.
    if (SocketIO* registry = SocketIO::getInstance()) registry->removeSocket(_uri.getAuthority(), this);
    std::vector<RefPtr<SIOClient>> clients;
    for (auto& entry : _clients) clients.emplace_back(entry.second);
    for (auto& client : clients) client->getDelegate()->onError(client.get(), error);
    onClose(nullptr);
}

void SIOClientImpl::openSocket() {
    std::string url = std::string(_uri.isSecure() ? "wss://" : "ws://") + _uri.getAuthority();
    url += _version == SocketIOVersion::V09x ? kTransportPath09x : kTransportPath10x;
    url += _sid;
    _ws = RefPtr<WebSocket>::adopt(new WebSocket());
    if (!_ws->init(*this, url, nullptr, _caFilePath)) {
        _ws.reset();
        // Nothing would ever end this connection: it fails like a refused handshake.
        orvel::log(kLogNoTransport, loggableAddress().c_str());
        fail(kErrorNoTransport);
    }
}

void SIOClientImpl::heartbeat(float /*dt*/) {
    std::unique_ptr<SocketIOPacket> packet(SocketIOPacket::createPacketWithType("heartbeat", _version));
    send(packet.get());
}

void SIOClientImpl::sendFrame(const std::string& text) {
    if (_ws && _ws->getReadyState() == WebSocket::OPEN) _ws->send(text);
}

void SIOClientImpl::send(SocketIOPacket* packet) {
    if (_connected && packet) sendFrame(packet->toString());
}

void SIOClientImpl::connectToEndpoint(const std::string& endpoint) {
    std::unique_ptr<SocketIOPacket> packet(SocketIOPacket::createPacketWithType("connect", _version));
    packet->setEndpoint(endpoint);
    send(packet.get());
}

void SIOClientImpl::emit(const std::string& endpoint, const std::string& eventName, const std::string& args) {
    std::unique_ptr<SocketIOPacket> packet(SocketIOPacket::createPacketWithType("event", _version));
    packet->setEndpoint(endpoint == kRootPath ? std::string() : endpoint);
    packet->setEvent(eventName);
    packet->addData(args);
    send(packet.get());
}

void SIOClientImpl::send(const std::string& endpoint, const std::string& text) {
    if (_version == SocketIOVersion::V10x) {
        emit(endpoint, "message", text);
        return;
    }
    std::unique_ptr<SocketIOPacket> packet(SocketIOPacket::createPacketWithType("message", _version));
    packet->setEndpoint(endpoint);
    packet->addData(text);
    send(packet.get());
}

void SIOClientImpl::disconnect() {
    if (_closed || _disconnecting) return;
    _disconnecting = true;
    sendFrame(_version == SocketIOVersion::V10x ? kClose10x : kClose09x);
    std::shared_ptr<Scheduler> scheduler = getSharedScheduler();
    if (scheduler) scheduler->unscheduleAllForTarget(this);
    _connected = false;
    SocketIO::getInstance()->removeSocket(_uri.getAuthority(), this);
    if (_ws) {
        _ws->close();  // its close event ends the connection
        return;
    }
    // The handshake is still under way and nothing else would end the connection: it
    // ends at the next frame, not inside the caller (a connect that replaces a client).
    RefPtr<SIOClientImpl> self(this);
    if (scheduler) scheduler->performFunctionInMainThread([self] { self->onClose(nullptr); });
}

void SIOClientImpl::disconnectFromEndpoint(const std::string& endpoint) {
    if (_clients.size() == 1 || endpoint == kRootPath) {
        disconnect();
        return;
    }
    // Leaving one endpoint: 1.x has a packet for it (0.9.x's leave frame means nothing to
    // a 1.x server, which would keep the endpoint joined).
    if (_version == SocketIOVersion::V10x) {
        std::unique_ptr<SocketIOPacket> packet(SocketIOPacket::createPacketWithType("disconnect", _version));
        packet->setEndpoint(endpoint);
        // The packet's text leaves the endpoint out for this type; the leave needs it.
        sendFrame(std::to_string(packet->typeAsNumber()) + endpoint + ",");
    } else {
        sendFrame(std::string(kLeave09x) + endpoint);
    }
    RefPtr<SIOClient> client(getClient(endpoint));
    _clients.erase(endpoint);
    // The endpoint's client ends here: nothing of this connection reaches it any more.
    if (client) client->onDisconnected();
}

void SIOClientImpl::leaveAfterServerDisconnect(const std::string& endpoint, SIOClient* client) {
    // A handler that ended the client (its own disconnect, a connect again to the
    // endpoint) has left the endpoint already: leaving again would take the connection
    // from the clients still on it.
    if (getClient(endpoint) != client) return;
    disconnectFromEndpoint(endpoint);
}

void SIOClientImpl::addClient(const std::string& endpoint, SIOClient* client) { _clients.insert(endpoint, client); }

SIOClient* SIOClientImpl::getClient(const std::string& endpoint) const { return _clients.at(endpoint); }

void SIOClientImpl::onOpen(WebSocket* /*ws*/) {
    if (_closed || _disconnecting) return;
    RefPtr<SIOClientImpl> self(this);
    _connected = true;
    if (_version == SocketIOVersion::V10x) sendFrame(kUpgrade10x);
    float interval = static_cast<float>(_heartbeat) * kHeartbeatShare;
    if (_heartbeat < kMinHeartbeatSeconds) {
        orvel::log(kLogHeartbeatFloor, loggableAddress().c_str());
        interval = static_cast<float>(kMinHeartbeatSeconds);
    }
    if (std::shared_ptr<Scheduler> scheduler = getSharedScheduler()) {
        SIOClientImpl* target = this;
        scheduler->schedule([target](float dt) { target->heartbeat(dt); }, this, interval, false, kHeartbeatKey);
    }
    std::vector<RefPtr<SIOClient>> clients;
    for (auto& entry : _clients) clients.emplace_back(entry.second);
    for (auto& client : clients) client->onOpen();
}

void SIOClientImpl::onMessage(WebSocket* /*ws*/, const WebSocket::MessageData& data) {
    if (_closed || !data.bytes || data.len <= 0) return;
    RefPtr<SIOClientImpl> self(this);
    const SocketIOFrame frame = splitSocketIOFrame(std::string(data.bytes, static_cast<size_t>(data.len)), _version);
    if (_version == SocketIOVersion::V09x) {
        dispatch09x(frame);
    } else {
        dispatch10x(frame);
    }
}

void SIOClientImpl::reportMalformed(const SocketIOFrame& frame) {
    orvel::log(kLogBadFrame, loggableAddress().c_str(), frame.error.c_str());
    std::vector<RefPtr<SIOClient>> clients;
    if (SIOClient* client = getClient(frame.endpoint)) {
        clients.emplace_back(client);
    } else {
        for (auto& entry : _clients) clients.emplace_back(entry.second);
    }
    for (auto& client : clients) client->fireEvent("error", frame.error);
}

void SIOClientImpl::dispatch09x(const SocketIOFrame& frame) {
    RefPtr<SIOClient> client(getClient(frame.endpoint));
    switch (frame.control) {
        case kDisconnect09x:
            if (client) client->fireServerDisconnect(frame.payload);
            leaveAfterServerDisconnect(frame.endpoint, client.get());
            break;
        case kConnect09x:
            if (client) {
                client->setConnected(true);
                client->fireEvent("connect", frame.payload);
            }
            break;
        case kMessage09x:
        case kJson09x:
            if (client) {
                client->getDelegate()->onMessage(client.get(), frame.payload);
                client->fireEvent(frame.control == kMessage09x ? "message" : "json", frame.payload);
            }
            break;
        case kEvent09x:
            if (!frame.eventValid) {
                reportMalformed(frame);
            } else if (client) {
                client->fireEvent(frame.eventName, frame.eventArgs);
            }
            break;
        case kError09x:
            if (client) client->fireEvent("error", frame.payload);
            break;
        default: break;
    }
}

void SIOClientImpl::dispatch10x(const SocketIOFrame& frame) {
    if (frame.control == kPing10x) {
        sendFrame(kPong10x + frame.data);
        return;
    }
    if (frame.control == kPongReceived10x) {
        if (frame.data == kProbe) sendFrame(kUpgrade10x);
        return;
    }
    if (frame.control != kMessage10x) return;
    RefPtr<SIOClient> client(getClient(frame.endpoint));
    switch (frame.messageType) {
        case kConnect10x:
            if (client) {
                client->setConnected(true);
                client->fireEvent("connect", frame.payload);
            }
            break;
        case kDisconnect10x:
            if (client) client->fireServerDisconnect(frame.payload);
            leaveAfterServerDisconnect(frame.endpoint, client.get());
            break;
        case kEvent10x:
            if (!frame.eventValid) {
                reportMalformed(frame);
            } else if (client) {
                client->fireEvent(frame.eventName, frame.eventArgs);
                client->getDelegate()->onMessage(client.get(), frame.eventArgs);
            }
            break;
        case kError10x:
            if (client) client->fireEvent("error", frame.payload);
            break;
        case kBinaryEvent10x:
            // Its attachments follow as binary frames, which carry no packet type of
            // their own (control 0) and are dropped above.
            if (!frame.eventValid) {
                reportMalformed(frame);
            } else if (frame.endpoint == kRootPath) {
                orvel::log(kLogBinaryEvent, loggableAddress().c_str(),
                           requesthead::serverText(frame.eventName).c_str());
            } else {
                orvel::log(kLogBinaryEventOn, loggableAddress().c_str(),
                           requesthead::serverText(frame.eventName).c_str(),
                           requesthead::serverText(frame.endpoint).c_str());
            }
            break;
        case kBinaryAck10x: orvel::log(kLogBinaryAck, loggableAddress().c_str()); break;
        default: break;
    }
}

void SIOClientImpl::onClose(WebSocket* ws) {
    if (_closed) return;
    // The transport ended before it opened (the server refused it, or its url, the
    // session id in it, was too long to send): the handshake failed after all.
    if (ws && !_connected && !_disconnecting) {
        orvel::log(kLogNoTransport, loggableAddress().c_str());
        fail(kErrorNoTransport);
        return;
    }
    _closed = true;
    RefPtr<SIOClientImpl> self(this);
    _connected = false;
    // Unregistered and silent before the clients hear it, so a handler that connects
    // again gets a new connection.
    if (std::shared_ptr<Scheduler> scheduler = getSharedScheduler()) scheduler->unscheduleAllForTarget(this);
    if (SocketIO* registry = SocketIO::getInstance()) registry->removeSocket(_uri.getAuthority(), this);
    std::vector<RefPtr<SIOClient>> clients;
    for (auto& entry : _clients) clients.emplace_back(entry.second);
    for (auto& client : clients) client->onDisconnected();
    _clients.clear();
    release();
}

void SIOClientImpl::onError(WebSocket* /*ws*/, const WebSocket::ErrorCode& /*error*/) {}

void SIOClientImpl::closeNow() {
    if (_closed) return;
    RefPtr<SIOClientImpl> self(this);
    // Given up, not failed: its clients hear no error.
    _disconnecting = true;
    if (_ws) {
        sendFrame(_version == SocketIOVersion::V10x ? kClose10x : kClose09x);
        _ws->closeSync();  // its close event runs onClose here
    }
    if (!_closed) onClose(nullptr);
}

void SIOClientImpl::closeAll() {
    std::vector<RefPtr<SIOClientImpl>> live(liveConnections().begin(), liveConnections().end());
    for (auto& connection : live) connection->closeNow();
}

}  // namespace network
}  // namespace orvel
