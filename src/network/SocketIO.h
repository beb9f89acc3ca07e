// The Socket.IO client's front: the process-wide registry of open connections, keyed
// by URI authority, and `connect`, which gives the caller one endpoint (an SIOClient)
// on a new or shared connection. The delegate interface is how one endpoint reports.
// Main thread only.
#pragma once

#include "base/Map.h"

#include <string>

namespace orvel {
namespace network {

class SIOClient;
class SIOClientImpl;

class SocketIO {
public:
    // What one endpoint reports; every call arrives on the main thread.
    class SIODelegate {
    public:
        virtual ~SIODelegate() = default;
        virtual void onConnect(SIOClient* client) {}
        virtual void onMessage(SIOClient* client, const std::string& data) {}
        // The endpoint's connection ended (or never came): the last report.
        virtual void onClose(SIOClient* client) = 0;
        virtual void onError(SIOClient* client, const std::string& data) = 0;
        virtual void fireEventToScript(SIOClient* client, const std::string& eventName, const std::string& data) {}
    };

    static SocketIO* getInstance();
    // Closes every connection now (each endpoint hears its close, as when its transport
    // ends), then deletes the registry. Used before the script engine is torn down.
    static void destroyInstance();

    // A client for the url's path ("/" when it has none); it holds its own reference,
    // given back when its connection ends for it, and one for its connection. A caller
    // that uses it past its close retains it. The CA file verifies wss/https peers.
    static SIOClient* connect(const std::string& uri, SIODelegate& delegate);
    static SIOClient* connect(const std::string& uri, SIODelegate& delegate, const std::string& caFilePath);

    // The connection registered under the authority (open, or still connecting), or null.
    SIOClientImpl* getSocket(const std::string& uri);
    // Registers (retains) the connection, letting an earlier one under the key go.
    void addSocket(const std::string& uri, SIOClientImpl* socket);
    // Unregisters the connection when it is the one registered under the key.
    void removeSocket(const std::string& uri, SIOClientImpl* socket);

    virtual ~SocketIO();

private:
    SocketIO();
    SocketIO(const SocketIO&) = delete;
    SocketIO& operator=(const SocketIO&) = delete;

    Map<std::string, SIOClientImpl*> _sockets;
};

}  // namespace network
}  // namespace orvel
