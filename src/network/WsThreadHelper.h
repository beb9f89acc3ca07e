// The one WebSocket service thread: the queue of work the main thread hands it, the
// library context it owns, and the records of the connections it serves. Queue and wake
// calls: any thread; everything under "service thread only": that thread alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct lws;
struct lws_context;
struct lws_vhost;
struct lws_protocols;

namespace orvel {
namespace network {

class WebSocketImpl;
struct ServiceMessage;
struct ProtocolTable;

class WsThreadHelper {
public:
    WsThreadHelper();
    ~WsThreadHelper();
    WsThreadHelper(const WsThreadHelper&) = delete;
    WsThreadHelper& operator=(const WsThreadHelper&) = delete;

    // main thread
    bool createWebSocketThread();
    // Sets the quit flag and wakes the thread; join waits for it to end.
    void quitWebSocketThread();
    void joinWebSocketThread();

    // any thread: appends to the message list, then wakes the service thread.
    void postToServiceThread(ServiceMessage* message);
    // any thread: makes the service thread run a pass soon.
    void wake();
    static void postToMainThread(std::function<void()> function);

    // The message list and its mutex: the main thread appends, the service thread takes.
    std::list<ServiceMessage*> messageList;
    std::mutex messageMutex;

    // service thread only ------------------------------------------------------------
    // What the service thread keeps per connection, keyed by the socket's id: it
    // outlives the socket, since the library may call back after the socket is gone.
    struct Connection {
        lws* wsi = nullptr;
        lws_vhost* vhost = nullptr;
        std::shared_ptr<const ProtocolTable> protocols;
        std::string address, path, host, origin, protocol;
        bool established = false;     // the handshake completed
        bool ended = false;           // the library destroyed the connection
        bool closeRequested = false;  // its socket is gone and the connection is being closed
        // The close frame went to the library, or out through our own write: from then on
        // the library waits for the server's answer, bounded by its own time-out, and
        // nothing more is written (another refusal in a writable callback would make it
        // drop the connection at once).
        bool closeHanded = false;
        // The close frame went out through our own write, unknown to the library: the
        // server's answer ends the connection.
        bool closeWritten = false;
        bool vhostDestroyed = false;
    };
    std::unordered_map<uint64_t, Connection> connections;
    // The record of that socket's connection, or null.
    Connection* connection(uint64_t socketId);
    lws_context* context() const { return _context; }
    std::shared_ptr<const ProtocolTable> defaultProtocols;
    // The helper whose service thread is the calling thread, else null.
    static WsThreadHelper* current();

private:
    void serviceThreadMain();
    void servicePass();

    std::thread* _thread = nullptr;
    std::atomic<bool> _quit{false};
    // The context pointer is read by waking threads, so its end is guarded.
    std::mutex _contextMutex;
    lws_context* _context = nullptr;
    // Without a context the thread sleeps here instead of in the library.
    std::condition_variable _idle;
};

}  // namespace network
}  // namespace orvel
