// The close handshake: the game's close (asynchronous, synchronous, all sockets at a
// relaunch), the close frame handed to the library, the server's close frame, and the
// connection's end.
#include "network/WebSocketShared.h"

#include "base/ConvertUTF.h"

#include <string>
#include <vector>

namespace orvel {
namespace network {

namespace wsdetail {

constexpr const char* kOneByteClose = "the server sent a close frame with a one-byte payload";
// The library turns a close code a server may not send (and 1012 to 1015) into 1002
// before it shows the frame; the code as sent comes from the connection's frame filter,
// and without it the two cannot be told apart.
constexpr const char* kProtocolErrorClose =
    "the server closed with a code that is not allowed, or with 1002 (protocol error)";
constexpr const char* kCodeNotAllowed = "the server closed with a code that is not allowed (";
constexpr const char* kReasonNotUtf8 = "the server's close reason is not UTF-8";
constexpr char kCodeNotAllowedReason[] = "close code not allowed";
constexpr unsigned kCloseCodeBytes = 2;
// Registered codes a server sends while it restarts or is overloaded, which the library
// turns into 1002 all the same.
constexpr int kFirstRegisteredServerCode = 1012;  // service restart
constexpr int kLastRegisteredServerCode = 1014;   // bad gateway

// The close codes a server may send (RFC 6455 7.4, and the registered ones up to 1014).
bool closeCodeAllowed(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= kLastRegisteredServerCode) ||
           (code >= 3000 && code <= 4999);
}

// Hands a connection's close to the library, once; returns what the writable callback
// returns. A code goes as the library's close frame (with at most 123 bytes of reason:
// a control frame carries 125), and the library waits for the answer. Code 0 is an
// empty close frame, which the library has none of: ours goes out, and the wait for
// the answer gets the library's own bound.
int handClose(lws* wsi, WsThreadHelper::Connection* record, int code, const std::string& reason) {
    if (record) record->closeHanded = true;
    if (code != 0) {
        std::string shown = reason.substr(0, kMaxCloseReason);
        lws_close_reason(wsi, static_cast<lws_close_status>(code),
                         reinterpret_cast<unsigned char*>(shown.empty() ? nullptr : &shown[0]), shown.size());
        return -1;
    }
    if (!writeEmptyFrame(wsi, kOpcodeClose)) return -1;
    if (record) record->closeWritten = true;
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_ACK, kCloseAnswerSeconds);
    return 0;
}

}  // namespace wsdetail

using namespace wsdetail;

void WebSocketImpl::closeAsync() {
    _closeCalled = true;
    int idle = CLOSE_IDLE;
    if (!_closeState.compare_exchange_strong(idle, CLOSE_ASYNC)) return;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState == WebSocket::CLOSING || _readyState == WebSocket::CLOSED) return;
        _readyState = WebSocket::CLOSING;
    }
    if (WsThreadHelper* helper = globals().helper) helper->wake();
}

void WebSocketImpl::closeAsync(int code, const std::string& reason) {
    if (_hasConnection.load()) {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_closeState.load() == CLOSE_IDLE) {
            _hasCloseReason = true;
            _closeCode = code;
            _closeReason = reason;
        }
    }
    closeAsync();
}

void WebSocketImpl::close() {
    if (_closeDelivered) return;
    _closeCalled = true;
    // A socket already closing asynchronously is waited for too: its posted close
    // event may never run (a relaunch drops the main-thread queue).
    int state = _closeState.load();
    while ((state == CLOSE_IDLE || state == CLOSE_ASYNC) &&
           !_closeState.compare_exchange_weak(state, CLOSE_SYNC_WAITING)) {}
    if (state == CLOSE_SYNC_WAITING || state == CLOSE_SYNC_DONE) return;  // in progress or done
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState != WebSocket::CLOSED) _readyState = WebSocket::CLOSING;
    }
    if (WsThreadHelper* helper = globals().helper) helper->wake();
    {
        std::unique_lock<std::mutex> lock(_closeMutex);
        bool closed = getReadyState() == WebSocket::CLOSED;
        const auto deadline = std::chrono::steady_clock::now() + kSyncCloseWaitLimit;
        if (!closed && !_closeCondition.wait_until(lock, deadline, [this] { return _connectionEnded; })) {
            wsLog(kLogCloseTimedOut, loggableUrl(_url).c_str());
        }
    }
    _closeState.store(CLOSE_SYNC_DONE);
    deliverClose();  // last: the delegate may let the socket go
}

void WebSocketImpl::closeAll() {
    Globals& g = globals();
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
        for (auto it = g.live.rbegin(); it != g.live.rend(); ++it) ids.push_back((*it)->_id);
    }
    // By id: a close event may destroy sockets, or make new ones, while this runs. Nothing
    // waits for a server: each connection closes in the background, as a destroyed
    // socket's does, with 1001 as a page that goes away, or with the game's own close
    // when one was under way.
    for (uint64_t id : ids) {
        WebSocketImpl* socket = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(g.liveMutex);
            socket = findLive(id);
        }
        if (!socket || socket->_closeDelivered) continue;
        socket->closeAsync(LWS_CLOSE_STATUS_GOINGAWAY, kGoingAwayReason);
        socket->deliverClose();  // last: the delegate may let the socket go
    }
}

void WebSocketImpl::deliverClose() {
    if (_closeDelivered) return;
    _closeDelivered = true;
    if (_delegate) _delegate->onClose(_front);
}

int WebSocketImpl::onPeerClose(lws* wsi, void* in, size_t len) {
    WsThreadHelper* helper = WsThreadHelper::current();
    WsThreadHelper::Connection* record = helper ? helper->connection(_id) : nullptr;
    if (record && record->filter.failure()) {
        // The close came after a frame that fails the connection first.
        record->failureReported = true;
        onProtocolViolation(record->filter.failure());
        return handClose(wsi, record, LWS_CLOSE_STATUS_PROTOCOL_ERR, record->filter.failureReason());
    }
    if (len == 1) {
        onProtocolViolation(kOneByteClose);
        return -1;  // no answer: it would carry the same broken payload
    }
    auto* payload = static_cast<unsigned char*>(in);
    if (!payload || len < kCloseCodeBytes) return 0;  // no code: the library answers with none
    const int shown = (payload[0] << 8) | payload[1];
    const int sent = record && record->filter.closeCode() != 0 ? record->filter.closeCode() : shown;
    if (sent == LWS_CLOSE_STATUS_PROTOCOL_ERR && !(record && record->filter.closeCode() != 0)) {
        // The code as sent is unknown: it may be one no server may send.
        onProtocolViolation(kProtocolErrorClose);
        return 0;  // the library answers with the same code and ends the connection
    }
    if (!closeCodeAllowed(sent)) {
        onProtocolViolation((kCodeNotAllowed + std::to_string(sent) + ")").c_str());
        return handClose(wsi, record, LWS_CLOSE_STATUS_PROTOCOL_ERR, kCodeNotAllowedReason);
    }
    const auto* reason = payload + kCloseCodeBytes;
    if (!StringUtils::isLegalUTF8String(&reason, payload + len)) {
        onProtocolViolation(kReasonNotUtf8);
        return handClose(wsi, record, LWS_CLOSE_STATUS_INVALID_PAYLOAD, kInvalidTextReason);
    }
    if (sent >= kFirstRegisteredServerCode && sent <= kLastRegisteredServerCode) {
        // An ordinary close, whose code the library replaced: its answer carries it back.
        payload[0] = static_cast<unsigned char>(sent >> 8);
        payload[1] = static_cast<unsigned char>(sent & 0xFF);
    }
    return 0;  // the library answers with the same code and ends the connection
}

int WebSocketImpl::onConnectionClosed() {
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState == WebSocket::CLOSED) return 0;
        if (_readyState == WebSocket::CONNECTING) {
            // Neither opened, nor closed by the game, nor failed with a reason: the library
            // gave up waiting for the handshake's answer, which it does not report.
            wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), kUnansweredReason);
            postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::CONNECTION_FAILURE);
        }
        _readyState = WebSocket::CLOSED;
        // A synchronous close delivers the event itself.
        if (_closeState.load() != CLOSE_SYNC_WAITING) postToMainThread(EVENT_CLOSE);
    }
    {
        std::lock_guard<std::mutex> lock(_closeMutex);
        _connectionEnded = true;
    }
    _closeCondition.notify_all();
    return 0;
}

}  // namespace network
}  // namespace orvel
