// The registry of open Socket.IO connections and `connect`. Main thread only.
#include "network/SocketIO.h"

#include "network/RequestHead.h"
#include "network/SIOClient.h"
#include "network/SIOClientImpl.h"
#include "network/Uri.h"

#include <string>

namespace orvel {
namespace network {

namespace {
SocketIO* gInstance = nullptr;
constexpr const char* kRootPath = "/";
constexpr const char* kNoHost = "names no host";
constexpr const char* kHolds = "holds ";

// Why the url reaches no server, or empty: it names no host (libcurl would read the
// handshake's url "http:///socket.io/..." as one for the host "socket.io"), or holds what
// would put a line of its own into the handshake or cut it.
std::string refusal(const std::string& text, const Uri& uri) {
    if (const char* problem = requesthead::urlProblem(text)) return kHolds + std::string(problem);
    if (!uri.isValid() || uri.getHostName().empty()) return kNoHost;
    return std::string();
}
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

    // Such a connection is never registered and sends nothing: its client hears the
    // error, then its close, at the next frame.
    const std::string refused = refusal(uri, parsed);
    if (!refused.empty()) {
        SIOClientImpl* connection = SIOClientImpl::create(parsed, caFilePath);
        auto* client = new SIOClient(path, connection, delegate);
        connection->addClient(path, client);
        connection->refuse(requesthead::loggableUrl(uri), refused);
        return client;
    }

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
