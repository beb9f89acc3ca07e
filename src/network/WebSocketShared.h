// What the WebSocket files share: the log lines, the limits, the process-wide state and
// the helpers of the service thread's library callbacks. Private to the network layer.
// Files: WebSocketImpl.cpp (the shared state and the main thread's side), WebSocketConnect.cpp
// (the service thread's context and connection set-up), WebSocketTls.cpp (the TLS set-ups
// of secure connections), WebSocketFrames.cpp (receiving and writing frames),
// WebSocketClose.cpp (the close handshake) and WebSocketLibraryLog.cpp (what the library
// reports only in its log).
#pragma once

#include "base/Log.h"
#include "network/RequestHead.h"
#include "network/WebSocketImpl.h"
#include "network/WsThreadHelper.h"

#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvel {
namespace network {

struct ProtocolTable {
    std::vector<std::string> names;
    std::vector<lws_protocols> entries;  // ends with an all-zero terminator
};

namespace wsdetail {

// Log lines of the WebSocket core (tag "WebSocket"), with their fixed line numbers.
struct LogLine {
    int line;
    const char* text;
};
constexpr LogLine kLogContextFailed{1056, "Create websocket context failed!"};
constexpr LogLine kLogInvalidUrl{1057, "Invalid url: %s"};  // shown as loggableUrl gives it
constexpr LogLine kLogVhostFailed{1058, "Create websocket virtual host failed for %s"};
constexpr LogLine kLogMessageTooBig{1059, "Received message is larger than %zu bytes; closing %s"};
constexpr LogLine kLogCloseTimedOut{1060, "Connection did not end in time during a synchronous close: %s"};
constexpr LogLine kLogSendTooBig{1061, "Message of %zu bytes is too large to send on %s"};
constexpr LogLine kLogInvalidText{1062, "Received text that is not UTF-8; closing %s"};
constexpr LogLine kLogUrlTooLong{1063, "Url of %zu bytes is longer than %zu bytes; not connecting to %s"};
constexpr LogLine kLogProtocolsTooLong{
    1064, "Requested protocols of %zu bytes are longer than %zu bytes; not connecting to %s"};
constexpr LogLine kLogConnectionFailed{1065, "Connection to %s failed: %s"};
constexpr LogLine kLogFramesUnwatched{
    1067,
    "Frames from servers cannot be watched here: a masked frame is taken, and a close with 1012 to 1014 reads "
    "as 1002"};
constexpr LogLine kLogCutAtExit{1066, "Connections still closing at exit were cut"};
constexpr LogLine kLogUrlRefused{1090, "Url holds %s; not connecting to %s"};
constexpr LogLine kLogProtocolNotToken{1091, "Subprotocol \"%s\" is not a token; not connecting to %s"};
constexpr LogLine kLogProtocolTwice{1092, "Subprotocol \"%s\" is offered twice; not connecting to %s"};

// What a log line shows of a url: scheme, host and port only (requesthead::loggableUrl).
using requesthead::loggableUrl;

template <typename... Args>
void wsLog(const LogLine& entry, Args... args) {
    // The library's own lines are discarded; ours go to standard error.
    std::string format = "E/WebSocket (%d): ";
    format += entry.text;
    format += "\n";
    orvel::printErrorLog(format.c_str(), entry.line, args...);
}

constexpr size_t kReceiveBufferCapacity = 4096;
constexpr size_t kRxBufferSize = 65536;
constexpr int kFrameSize = 65536;
// The largest message taken from a peer; past it the connection closes with 1009.
constexpr size_t kMaxReceivedMessage = 64u * 1024u * 1024u;
constexpr char kMessageTooBigReason[] = "message too big";
constexpr char kInvalidTextReason[] = "text is not UTF-8";
constexpr char kNotInflatedReason[] = "a compressed message did not inflate";
constexpr char kUnansweredReason[] = "the server did not answer the handshake";
constexpr char kGoingAwayReason[] = "socket destroyed";
constexpr char kMaskedFrameReason[] = "a frame from the server was masked";
constexpr char kMaskedFrame[] = "the server sent a masked frame";
constexpr char kCompressedControlReason[] = "a continuation or control frame had the compression bit";
constexpr char kCompressedControl[] = "the server set the compression bit on a continuation or control frame";
constexpr size_t kMaxCloseReason = 123;
constexpr size_t kMaxProtocolHeader = 1024;
constexpr size_t kMaxExtensionName = 256;
// What the library can carry of a handshake: it writes the request line into at most
// 2048 bytes (so the url's path and query must stay below that), and the whole request
// into a 4096-byte buffer with the protocol list copied in unbounded. Longer input is
// refused before the library sees it: it would be cut, overrun the buffer, or fail in a
// way that leaks the connection's copy of it. Its header table gets room for the capped
// url four times over (address, host, origin, path), the protocols and the answer.
constexpr size_t kMaxUrl = 2000;
constexpr size_t kMaxRequestedProtocols = 1024;
constexpr unsigned short kHeaderTableSize = 16384;
constexpr unsigned kHttpSwitchingProtocols = 101;
constexpr uint64_t kAsciiHighBits = 0x8080808080808080ull;

// A frame's head: its first byte (the final-frame bit, the compression bit RSV1, the
// opcode) and its second (the mask bit, the length or which extended length follows).
constexpr unsigned char kFinBit = 0x80;
constexpr unsigned char kRsv1Bit = 0x40;
constexpr unsigned char kOpcodeBits = 0x0F;
constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kLengthBits = 0x7F;
constexpr int kLength16 = 126;
constexpr int kLength64 = 127;
constexpr int kMaskKeyBytes = 4;
constexpr unsigned char kOpcodeContinuation = 0x0;
constexpr unsigned char kOpcodeText = 0x1;
constexpr unsigned char kOpcodeBinary = 0x2;
constexpr unsigned char kOpcodeClose = 0x8;  // and every control opcode above it

// Frames written whole by us rather than by the library: an empty close frame (the
// library has no way to send one) and empty data frames (its deflate extension fails
// on an empty message). An empty frame is valid with or without an extension.
constexpr size_t kEmptyFrameSize = 6;  // two header bytes and the four-byte mask

// Writes a whole empty frame of that opcode, masked; false when the socket did not take it.
bool writeEmptyFrame(lws* wsi, unsigned char opcode);
// How long the answer to a close frame of our own write is waited for: as long as the
// library waits for the answer to one it sends.
constexpr int kCloseAnswerSeconds = 5;

// Hands a connection's close to the library, once; returns what the writable callback
// returns. A code goes as the library's close frame (with at most 123 bytes of reason:
// a control frame carries 125), and the library waits for the answer. Code 0 is an
// empty close frame, which the library has none of: ours goes out, and the wait for
// the answer gets the library's own bound.
int handClose(lws* wsi, WsThreadHelper::Connection* record, int code, const std::string& reason);

// The TLS set-up of a secure connection to url: the system's trusted certificates, plus
// those of the game's CA file (when it gives one) as the file is now. Connections that
// trust the same share one; the last to go frees it. Null when OpenSSL cannot make one.
std::shared_ptr<ssl_ctx_st> clientTls(const std::string& caFile, const std::string& url);

// The complaint the library made last on this thread (null for none), taken: a callback
// right after it belongs to the connection whose frame it gave up on.
const char* takeLibraryComplaint();

// How long a synchronous close waits for the close handshake and the connection's end.
constexpr auto kSyncCloseWaitLimit = std::chrono::seconds(2);
// How long the process's exit waits for the closes of destroyed sockets' connections
// (the library's own time-out bounds each one) before it cuts them.
constexpr auto kExitWaitLimit = std::chrono::seconds(2);
constexpr unsigned kDefaultProtocolId = 0xFFFFFFFFu;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr const char* kRootPath = "/";

enum Event { EVENT_OPEN, EVENT_MESSAGE, EVENT_CLOSE, EVENT_ERROR };

// The process-wide state. Never freed: sockets destroyed during exit still use it.
struct Globals {
    std::recursive_mutex liveMutex;
    std::vector<WebSocketImpl*> live;  // under liveMutex
    WsThreadHelper* helper = nullptr;  // main thread
    // Main thread: the service thread whose sockets are all gone, closing what they left
    // (or null). The next socket takes it back, so that two threads never run the
    // library at once (its log buffer, among others, is shared).
    WsThreadHelper* retired = nullptr;
    std::atomic<unsigned> protocolId{1};
    std::atomic<int> messageId{1};
    std::atomic<uint64_t> socketId{1};
};

Globals& globals();

// The default protocol table (no subprotocol), and one entry added to a table.
void addProtocol(ProtocolTable* table, const char* name, unsigned id);
std::shared_ptr<const ProtocolTable> makeDefaultProtocols();
// The extensions offered on every connection (ends with an all-zero entry).
const lws_extension* extensionTable();

// Frees a message's bytes (allocated with the library's head room in front) and itself.
void freeMessageData(WebSocket::MessageData* data);
void deleteMessage(ServiceMessage* message);

// The connection id travels as the library's user pointer: a destroyed socket's id is
// never reused, so a late callback can never reach another socket.
inline void* idToUser(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
inline uint64_t userToId(void* user) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)); }

}  // namespace wsdetail
}  // namespace network
}  // namespace orvel
