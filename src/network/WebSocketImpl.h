// The state behind one WebSocket: ready state, queued messages, the receive buffer and
// the events handed to the main thread. Public members: main thread only. The service
// thread reaches a socket only through the live-socket list, whose lock it holds for as
// long as it uses the socket, so a socket is never destroyed under it.
#pragma once

#include "network/WebSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct lws;
struct lws_context;

namespace orvel {
namespace network {

class WsThreadHelper;

// The library's protocol entries of one socket (or the default one) and the names
// they point at. Shared: the library reads it for as long as the socket's virtual
// host lives, which may be longer than the socket.
struct ProtocolTable;

struct ServiceMessage {
    static constexpr int TEXT = 0;
    static constexpr int BINARY = 1;
    static constexpr int CONNECT = 2;

    ServiceMessage() = default;
    ~ServiceMessage();  // frees data and its bytes
    ServiceMessage(const ServiceMessage&) = delete;
    ServiceMessage& operator=(const ServiceMessage&) = delete;

    int id = 0;
    int kind = TEXT;
    WebSocket::MessageData* data = nullptr;  // owns its bytes; null for CONNECT
    WebSocketImpl* socket = nullptr;
    uint64_t socketId = 0;  // checked against the live list before socket is used
};

// The frame in flight of a socket's oldest message. The message's buffer has the
// library's head room in front of every frame, so frames are written in place.
struct WriteFrame {
    char* payload = nullptr;
    int payloadSize = 0;  // bytes of this frame not yet accepted
    int frameLength = 0;  // bytes of the message this frame carries
};

class WebSocketImpl {
public:
    static constexpr int CLOSE_IDLE = 0;
    static constexpr int CLOSE_SYNC_WAITING = 1;
    static constexpr int CLOSE_SYNC_DONE = 2;
    static constexpr int CLOSE_ASYNC = 3;

    explicit WebSocketImpl(WebSocket* front);
    ~WebSocketImpl();
    WebSocketImpl(const WebSocketImpl&) = delete;
    WebSocketImpl& operator=(const WebSocketImpl&) = delete;

    // main thread
    bool init(WebSocket::Delegate& delegate, const std::string& url, const std::vector<std::string>* protocols,
              const std::string& caFilePath);
    void send(const std::string& text);
    void send(const unsigned char* data, unsigned int len);
    void closeAsync();
    void closeAsync(int code, const std::string& reason);
    void close();
    static void closeAll();

    int getReadyState() const;
    int getBufferedAmount() const;
    std::string getExtensions() const;
    std::string getProtocol() const;
    const std::string& getUrl() const { return _url; }
    WebSocket::Delegate* getDelegate() const { return _delegate; }
    uint64_t getId() const { return _id; }

    // service thread ------------------------------------------------------------------
    // The library context of a new service thread (null when the library refuses).
    static lws_context* createServiceContext(WsThreadHelper* helper);
    // One pass between two waits in the library: connect what was asked for, ask for
    // writable callbacks where there is work, close connections whose socket is gone.
    static void servicePass(WsThreadHelper* helper);
    // The library's callback of every connection.
    static int protocolCallback(lws* wsi, int reason, void* user, void* in, size_t len);
    // A received frame of that connection did not inflate; the library drops the
    // connection next. The socket, if still live, reports the failure.
    static void onInflateFailed(lws* wsi);

    // The library's log, one line at a time (service thread, or a thread calling into it).
    static void onLibraryLog(int level, const char* line);

    // Any thread: the live-socket lock; the service thread holds it while it uses a socket.
    static std::recursive_mutex& liveSocketMutex();
    // With liveSocketMutex held: the live socket of that id, or null.
    static WebSocketImpl* findLive(uint64_t id);

private:
    void queueMessage(int kind, WebSocket::MessageData* data);
    void postToMainThread(int event, std::shared_ptr<std::vector<char>> message = nullptr, int32_t length = 0,
                          bool isBinary = false, WebSocket::ErrorCode error = WebSocket::ErrorCode::CONNECTION_FAILURE);
    void deliverClose();

    // service thread, with the live-socket lock held
    void connectOnServiceThread(WsThreadHelper* helper);
    // Whether the subprotocols may be offered; logs the first that may not.
    bool checkProtocols(const std::vector<std::string>& names) const;
    int onSocketCallback(lws* wsi, int reason, void* in, size_t len);
    // Queued messages or a close that needs the connection's attention.
    bool wantsWritable(WsThreadHelper* helper);
    bool hasQueuedMessages(WsThreadHelper* helper);

    int onConnectionOpened(lws* wsi);
    int onConnectionError();
    int onConnectionClosed();
    int onReceive(lws* wsi, const void* in, size_t len);
    int onWritable(lws* wsi);
    // A frame from the server broke the protocol (what names it): the error event now;
    // the connection ends next, with its close event.
    void onProtocolViolation(const char* what);
    // The server's close frame (its payload as the library gives it, which the library
    // echoes when the result is 0): protocol errors in it are reported and answered with
    // a close of ours; the result is the callback's.
    int onPeerClose(lws* wsi, void* in, size_t len);
    // Logs why the library gave up on the connection, then onConnectionError.
    int onConnectionFailed(lws* wsi, const void* in, size_t len);
    // Fails the connection from the receive side: the error event now, and the close
    // frame with code from the next writable callback. The library's parser must not be
    // stopped inside a frame, so the rest of the message is taken and dropped meanwhile.
    void failConnection(lws* wsi, int code, const char* reason, WebSocket::ErrorCode error);
    // A frame from the server broke the protocol where the library goes on (what names
    // it): the line and the error event now, then the close frame with code and reason.
    void failOnViolation(lws* wsi, const char* what, int code, const char* reason);
    // Whether the text received so far is UTF-8; a character may wait for its last
    // bytes until the message ends.
    bool receivedTextIsValid(bool messageEnded);

    WebSocket* _front;
    int _readyState = WebSocket::CONNECTING;
    mutable std::mutex _readyStateMutex;
    std::string _url;
    std::vector<char> _receiveBuffer;  // service thread
    size_t _checkedText = 0;           // service thread: bytes of _receiveBuffer known to be UTF-8
    // Service thread: the close code and reason of a connection failed from the receive
    // side (0: none); every byte received after it is dropped.
    int _failCode = 0;
    const char* _failReason = "";
    std::string _certificateProblem;  // service thread: what verification said of the server
    bool _violationReported = false;  // under _readyStateMutex: a protocol error was reported
    std::shared_ptr<const ProtocolTable> _protocols;
    std::string _requestedProtocols;
    std::string _selectedProtocol;                // under _readyStateMutex
    std::vector<std::string> _enabledExtensions;  // under _readyStateMutex
    std::shared_ptr<std::atomic<bool>> _destroyed;
    WebSocket::Delegate* _delegate = nullptr;
    std::mutex _closeMutex;
    std::condition_variable _closeCondition;
    bool _connectionEnded = false;  // under _closeMutex
    std::atomic<int> _closeState{CLOSE_IDLE};
    std::string _caFilePath;
    uint64_t _id = 0;
    // The close frame's code and reason, under _readyStateMutex.
    bool _hasCloseReason = false;
    int _closeCode = 0;
    std::string _closeReason;
    // Set by the connect step once a connection request exists.
    std::atomic<bool> _hasConnection{false};
    bool _opened = false;  // under _readyStateMutex: the handshake completed
    // main thread: onClose has reached the delegate; later events are dropped.
    bool _closeDelivered = false;
    // main thread: the game asked for the close; later messages are dropped.
    bool _closeCalled = false;
};

}  // namespace network
}  // namespace orvel
