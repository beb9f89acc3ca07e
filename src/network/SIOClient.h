// One Socket.IO endpoint (namespace) on a connection: what script holds. It sends and
// emits through its connection once the server has confirmed the endpoint, keeps named
// event callbacks and reports to its delegate. Main thread only.
#pragma once

#include "base/Ref.h"
#include "network/SocketIO.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace orvel {
namespace network {

class SIOClientImpl;

class SIOClient : public Ref {
public:
    using SIOEvent = std::function<void(SIOClient*, const std::string&)>;

    SIOClient(const std::string& path, SIOClientImpl* impl, SocketIO::SIODelegate& delegate);
    ~SIOClient() override;

    SocketIO::SIODelegate* getDelegate() const { return _delegate; }
    const std::string& getPath() const { return _path; }
    const std::string& getTag() const { return _tag; }
    void setTag(const std::string& tag) { _tag = tag; }
    bool isConnected() const { return _connected; }

    // Before the server confirms the endpoint both report "Client not yet connected".
    void send(const std::string& text);
    void emit(const std::string& eventName, const std::string& args);
    // Leaves the endpoint, confirmed or not (the first call only): the client ends, with
    // its close, once its connection lets it go.
    void disconnect();
    // Replaces any callback stored under the name.
    void on(const std::string& eventName, SIOEvent callback);

    // The connection's side.
    void fireEvent(const std::string& eventName, const std::string& data);
    // The server ended the endpoint: "disconnect" with the frame's payload. It announces
    // the client's end, so the end that follows (a leave, or the whole connection's
    // close when it is the root or only endpoint) is not announced again.
    void fireServerDisconnect(const std::string& data);
    void onOpen();
    void setConnected(bool connected) { _connected = connected; }
    // The endpoint's connection is over for this client: told once, then it lets go of
    // its own reference.
    void onDisconnected();
    bool isDisconnectAnnounced() const { return _disconnectAnnounced; }

private:
    std::string _path;
    std::string _tag;
    bool _connected = false;
    bool _ended = false;
    bool _leaving = false;  // disconnect was called
    bool _disconnectAnnounced = false;
    SIOClientImpl* _socket;  // not owned; null once the client has ended
    SocketIO::SIODelegate* _delegate;
    std::unordered_map<std::string, SIOEvent> _eventRegistry;
};

}  // namespace network
}  // namespace orvel
