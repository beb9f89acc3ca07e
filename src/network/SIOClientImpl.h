// One Socket.IO connection: the HTTP handshake, the WebSocket transport, the heartbeat
// timer and the endpoints (clients) it carries. It keeps its own reference from creation
// until its transport closes (or the handshake fails, or the game gives it up before it
// opened), and is registered with SocketIO from its creation until then, or until the
// game disconnects it. Main thread only.
#pragma once

#include "base/Map.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "network/SocketIOPacket.h"
#include "network/Uri.h"
#include "network/WebSocket.h"

#include <string>

namespace orvel {
namespace network {

class HttpClient;
class HttpResponse;
class SIOClient;
struct SocketIOFrame;

class SIOClientImpl : public Ref, public WebSocket::Delegate {
public:
    using SocketIOVersion = SocketIOPacket::SocketIOVersion;

    // A new connection holding one reference (its own, given back when it closes).
    static SIOClientImpl* create(const Uri& uri, const std::string& caFilePath);
    ~SIOClientImpl() override;

    void connect();
    // Connects nowhere: logs why the url was refused, and fails at the next frame.
    void refuse(const std::string& shownUrl, const std::string& reason);
    void handshake();
    void handshakeResponse(HttpClient* sender, HttpResponse* response);
    void openSocket();
    void heartbeat(float dt);

    void connectToEndpoint(const std::string& endpoint);
    void disconnect();
    void disconnectFromEndpoint(const std::string& endpoint);
    void emit(const std::string& endpoint, const std::string& eventName, const std::string& args);
    void send(const std::string& endpoint, const std::string& text);
    // Sends the packet's text when connected.
    void send(SocketIOPacket* packet);

    void addClient(const std::string& endpoint, SIOClient* client);
    SIOClient* getClient(const std::string& endpoint) const;

    void onOpen(WebSocket* ws) override;
    void onMessage(WebSocket* ws, const WebSocket::MessageData& data) override;
    void onClose(WebSocket* ws) override;
    void onError(WebSocket* ws, const WebSocket::ErrorCode& error) override;

    bool isConnected() const { return _connected; }
    const Uri& getUri() const { return _uri; }
    SocketIOVersion getVersion() const { return _version; }
    int getHeartbeat() const { return _heartbeat; }
    const std::string& getSid() const { return _sid; }

    // Every connection that has not closed yet closes now, its clients told at once.
    static void closeAll();

private:
    SIOClientImpl(const Uri& uri, const std::string& caFilePath);

    // The handshake did not give a usable answer: each client hears the error, then the
    // connection closes.
    void fail(const std::string& error);
    void closeNow();
    // After the server's disconnect of an endpoint was announced to its client (null
    // when it has none): the leave, which ends the client, or the whole connection when
    // it is the root or the only endpoint.
    void leaveAfterServerDisconnect(const std::string& endpoint, SIOClient* client);
    void dispatch09x(const SocketIOFrame& frame);
    void dispatch10x(const SocketIOFrame& frame);
    void reportMalformed(const SocketIOFrame& frame);
    // One text frame out, when the transport is open.
    void sendFrame(const std::string& text);
    std::string loggableAddress() const;

    int _heartbeat = 0;
    std::string _sid;
    Uri _uri;
    std::string _caFilePath;
    bool _connected = false;
    SocketIOVersion _version = SocketIOVersion::V09x;
    RefPtr<WebSocket> _ws;
    Map<std::string, SIOClient*> _clients;
    bool _closed = false;
    // The connection was let go: it ends at its transport's close (which stops its
    // messages), or at the next frame when it has none yet; a handshake answer or an
    // open that comes meanwhile counts for nothing.
    bool _disconnecting = false;
};

}  // namespace network
}  // namespace orvel
