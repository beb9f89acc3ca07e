// The registry of open Socket.IO connections and `connect`. Main thread only.
#include "network/SocketIO.h"

#include "network/SIOClient.h"
#include "network/SIOClientImpl.h"
#include "network/Uri.h"

namespace orvel {
namespace network {

namespace {
SocketIO* gInstance = nullptr;
constexpr const char* kRootPath = "/";
}  // namespace

SocketIO::SocketIO() = default;

SocketIO::~SocketIO() { _sockets.clear(); }

SocketIO* SocketIO::getInstance() {
    if (!gInstance) gInstance = new SocketIO();
    return gInstance;
}

void SocketIO::destroyInstance() {
    SIOClientImpl::closeAll();
    delete gInstance;
    gInstance = nullptr;
}

SIOClient* SocketIO::connect(const std::string& uri, SIODelegate& delegate) { return connect(uri, delegate, ""); }

SIOClient* SocketIO::connect(const std::string& uri, SIODelegate& delegate, const std::string& caFilePath) {
    Uri parsed = Uri::parse(uri);
    const std::string key = parsed.getAuthority();
    const std::string path = parsed.getPath().empty() ? std::string(kRootPath) : parsed.getPath();

    SIOClientImpl* socket = getInstance()->getSocket(key);
    if (socket) {
        SIOClient* existing = socket->getClient(path);
        if (!existing) {
            auto* client = new SIOClient(path, socket, delegate);
            socket->addClient(path, client);
            socket->connectToEndpoint(path);
            return client;
        }
        existing->disconnect();
    }

    // Registered from the start, so that a connect to the same authority before it opens
    // finds it: a second endpoint joins it, the same endpoint replaces its client.
    SIOClientImpl* connection = SIOClientImpl::create(parsed, caFilePath);
    auto* client = new SIOClient(path, connection, delegate);
    connection->addClient(path, client);
    getInstance()->addSocket(key, connection);
    connection->connect();
    return client;
}

SIOClientImpl* SocketIO::getSocket(const std::string& uri) { return _sockets.at(uri); }

void SocketIO::addSocket(const std::string& uri, SIOClientImpl* socket) { _sockets.insert(uri, socket); }

void SocketIO::removeSocket(const std::string& uri, SIOClientImpl* socket) {
    if (_sockets.at(uri) == socket) _sockets.erase(uri);
}

}  // namespace network
}  // namespace orvel
