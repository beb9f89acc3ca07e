// A WebSocket service thread: the queue of work the main thread hands it, the library
// context it owns, and the records of the connections it serves. One serves the live
// sockets; when the last socket goes it is retired and closes what its sockets left, then
// ends, unless a new socket takes it back first. Queue and wake calls: any thread;
// everything under "service thread only": that thread alone.
#pragma once

#include "network/WebSocketFrameTap.h"

#include <atomic>
#include <chrono>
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
struct ssl_ctx_st;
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
    // Sets the quit flag and wakes the thread; join waits for it to end. A thread told to
    // quit destroys its context at once, cutting the connections still open.
    void quitWebSocketThread();
    void joinWebSocketThread();
    // No socket is left: the thread closes the connections still open (each gets its
    // close frame and the server's answer, within the library's close time-out), then
    // destroys its context and ends. The main thread never waits for that.
    void retire();
    // A new socket: a retired thread serves again; false when it is already ending.
    bool revive();
    // Whether the thread is retired (any thread).
    bool isRetired() const { return _retired.load(); }
    // Whether the thread has ended (any thread), or waits until it has, at most until
    // deadline (main thread).
    bool ended() const;
    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline);

    // any thread: appends to the message list, then wakes the service thread.
    void postToServiceThread(ServiceMessage* message);
    // any thread: makes the service thread run a pass soon.
    void wake();
    static void postToMainThread(std::function<void()> function);

    // The message list and its mutex: the main thread appends, the service thread takes.
    std::list<ServiceMessage*> messageList;
    std::mutex messageMutex;

    // The close frame a socket destroyed while the game's close was under way leaves for
    // its connection (code 0: an empty frame). Under messageMutex: the socket's
    // destructor puts it, the service thread takes it or, once the connection is gone,
    // drops it.
    struct Farewell {
        int code = 0;
        std::string reason;
    };
    std::unordered_map<uint64_t, Farewell> farewells;
    // Service thread, with messageMutex free: whether a farewell was left for that
    // socket; it leaves the map into out.
    bool takeFarewell(uint64_t socketId, Farewell* out);

    // service thread only ------------------------------------------------------------
    // What the service thread keeps per connection, keyed by the socket's id: it
    // outlives the socket, since the library may call back after the socket is gone.
    struct Connection {
        lws* wsi = nullptr;
        lws_vhost* vhost = nullptr;
        std::shared_ptr<const ProtocolTable> protocols;
        std::shared_ptr<ssl_ctx_st> tls;  // the TLS set-up the vhost uses, while it lives (or null)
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
        // The server's bytes as the library reads them, and what they come from: another
        // socket or TLS session starts the stream again.
        FrameFilter filter;
        int filterSocket = -1;
        const void* filterSession = nullptr;
        bool failureReported = false;  // the socket heard of the frame that failed the connection
    };
    std::unordered_map<uint64_t, Connection> connections;
    // The record of that socket's connection, or null.
    Connection* connection(uint64_t socketId);
    // Whether an opened connection the library has not ended yet is left. A retired
    // thread waits for those only: one still connecting has no close handshake to wait for.
    bool hasOpenConnections() const;
    lws_context* context() const { return _context; }
    std::shared_ptr<const ProtocolTable> defaultProtocols;
    // The helper whose service thread is the calling thread, else null.
    static WsThreadHelper* current();

private:
    void serviceThreadMain();
    void servicePass();

    std::thread* _thread = nullptr;
    std::atomic<bool> _quit{false};
    std::atomic<bool> _retired{false};
    bool _ending = false;  // under messageMutex: retired with nothing left, it ends
    // Set by the thread as its last step.
    mutable std::mutex _endMutex;
    std::condition_variable _endCondition;
    bool _ended = false;
    // The context pointer is read by waking threads, so its end is guarded.
    std::mutex _contextMutex;
    lws_context* _context = nullptr;
    // Without a context the thread sleeps here instead of in the library.
    std::condition_variable _idle;
};

}  // namespace network
}  // namespace orvel
