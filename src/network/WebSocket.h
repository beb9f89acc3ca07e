// One WebSocket client connection (RFC 6455). The front object only forwards to its
// implementation; one service thread shared by every live socket makes the connections
// and moves the frames (once the last socket goes, it closes what they left, then ends).
// Main thread only: every delegate call arrives there.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace network {

class WebSocketImpl;
struct WriteFrame;

class WebSocket : public Ref {
public:
    // Ready states, as browsers number them.
    static constexpr int CONNECTING = 0;
    static constexpr int OPEN = 1;
    static constexpr int CLOSING = 2;
    static constexpr int CLOSED = 3;

    enum class ErrorCode : int {
        CONNECTION_FAILURE = 1,
        // A received message past the size limit; the connection closes with 1009.
        MESSAGE_TOO_BIG = 2,
        // A received text message that is not UTF-8; the connection closes with 1007.
        INVALID_TEXT = 3,
        // A frame from the server that breaks the protocol; the connection ends.
        PROTOCOL_ERROR = 4,
    };

    // A message handed to onMessage: bytes stays valid only during the call. A text
    // message has one NUL after its last byte, not counted in len.
    struct MessageData {
        char* bytes = nullptr;
        int32_t len = 0;
        int32_t issued = 0;  // bytes already handed to the library (sending side)
        bool isBinary = false;
        WriteFrame* ext = nullptr;  // the frame in flight (sending side)
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onOpen(WebSocket* ws) = 0;
        virtual void onMessage(WebSocket* ws, const MessageData& data) = 0;
        virtual void onClose(WebSocket* ws) = 0;
        virtual void onError(WebSocket* ws, const ErrorCode& error) = 0;
    };

    // main thread only
    WebSocket();
    ~WebSocket() override;

    // Starts connecting (the service thread starts with the first socket). False for an
    // empty url. protocols may be null; caFilePath names the trusted CA file for wss,
    // empty for the system's trust store.
    bool init(Delegate& delegate, const std::string& url, const std::vector<std::string>* protocols = nullptr,
              const std::string& caFilePath = "");

    // Queue a message; dropped unless the socket is OPEN.
    void send(const std::string& text);
    void send(const unsigned char* data, unsigned int len);

    // Asynchronous close: onClose follows once the connection has ended.
    void close();
    // The same with a close frame carrying code and reason.
    void close(int code, const std::string& reason);
    // Waits (bounded) for the connection to end, then calls onClose on this thread.
    void closeSync();
    // Closes every live socket, the newest first, without waiting for any server: each
    // gets its close event now, on this thread, and nothing reaches its delegate after
    // it; its connection closes in the background with 1001 (or with the game's own
    // close, when one was under way). A relaunch and a quit do this.
    static void closeAll();

    int getReadyState() const;
    // Bytes of queued messages not yet handed to the library.
    int getBufferedAmount() const;
    // The extensions the server accepted, joined by "; ".
    std::string getExtensions() const;
    std::string getProtocol() const;
    const std::string& getUrl() const;
    Delegate* getDelegate() const;

private:
    WebSocketImpl* _impl = nullptr;
};

namespace testing {
// Tests: the next connection's virtual host fails in the library's own set-up of its
// protocols, which then destroys it (any thread).
void failNextVirtualHost();
}  // namespace testing

}  // namespace network
}  // namespace orvel
