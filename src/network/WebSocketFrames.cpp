// Frames of a connection on the service thread: received messages (their size limit and
// text check, a compressed frame that did not inflate) and queued messages written frame by
// frame.
#include "network/WebSocketShared.h"

#include "base/ConvertUTF.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace orvel {
namespace network {

namespace wsdetail {

// Builds the whole frame by hand, since LWS_WRITE_RAW sends the bytes as they stand: the FIN bit,
// the mask bit and the four key bytes must all be set here. The generator is thread_local, so it
// is seeded once per thread and needs no lock. A short write counts as failure.
bool writeEmptyFrame(lws* wsi, unsigned char opcode) {
    thread_local std::mt19937 random{std::random_device{}()};
    unsigned char buffer[LWS_PRE + kEmptyFrameSize] = {};
    unsigned char* frame = buffer + LWS_PRE;
    frame[0] = static_cast<unsigned char>(kFinBit | opcode);
    frame[1] = kMaskBit;  // client frames are masked; the length is 0
    uint32_t mask = random();
    std::memcpy(frame + 2, &mask, sizeof(mask));
    return lws_write(wsi, frame, kEmptyFrameSize, LWS_WRITE_RAW) == static_cast<int>(kEmptyFrameSize);
}

}  // namespace wsdetail

using namespace wsdetail;

// Takes messageMutex itself, so a caller must hold neither that lock nor a ready state lock (the
// list comes first in the lock order). A CONNECT entry carries nothing to write and does not
// count.
bool WebSocketImpl::hasQueuedMessages(WsThreadHelper* helper) {
    std::lock_guard<std::mutex> lock(helper->messageMutex);
    for (const ServiceMessage* message : helper->messageList) {
        if (message->socketId == _id && message->kind != ServiceMessage::CONNECT) return true;
    }
    return false;
}

bool WebSocketImpl::wantsWritable(WsThreadHelper* helper) {
    // Asked before the ready state is locked: the other way round would reverse the lock order and
    // could deadlock with the destructor.
    bool queued = hasQueuedMessages(helper);
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    if (!_opened) return false;
    // True even with an empty queue, because onWritable is also what hands over the close.
    if (_readyState == WebSocket::CLOSING) return true;
    return _readyState == WebSocket::OPEN && queued;
}

// Gathers a message from as many calls as it takes and posts it once complete. A failure returns 0
// as well: failConnection only records it, and the close goes out from onWritable.
int WebSocketImpl::onReceive(lws* wsi, const void* in, size_t len) {
    // After a failure only the close remains: the rest is taken from the library and dropped.
    if (_failCode != 0) return 0;
    if (in && len > 0) {
        // Compares with the room left instead of adding, so a huge len cannot overflow the sum.
        // With a limit of 100 and 90 bytes held, 10 more pass and 11 fail.
        if (len > kMaxReceivedMessage - _receiveBuffer.size()) {
            wsLog(kLogMessageTooBig, kMaxReceivedMessage, loggableUrl(_url).c_str());
            failConnection(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, kMessageTooBigReason,
                           WebSocket::ErrorCode::MESSAGE_TOO_BIG);
            return 0;
        }
        const char* bytes = static_cast<const char*>(in);
        _receiveBuffer.insert(_receiveBuffer.end(), bytes, bytes + len);
    }
    const bool ended = lws_remaining_packet_payload(wsi) == 0 && lws_is_final_fragment(wsi);
    const bool isBinary = lws_frame_is_binary(wsi) != 0;
    // Checked at every piece, so bad text fails the connection without waiting for the message's
    // end.
    if (!isBinary && !receivedTextIsValid(ended)) {
        wsLog(kLogInvalidText, loggableUrl(_url).c_str());
        failConnection(wsi, LWS_CLOSE_STATUS_INVALID_PAYLOAD, kInvalidTextReason, WebSocket::ErrorCode::INVALID_TEXT);
        return 0;
    }
    if (ended) {
        auto message = std::make_shared<std::vector<char>>(std::move(_receiveBuffer));
        _receiveBuffer = std::vector<char>();
        _receiveBuffer.reserve(kReceiveBufferCapacity);
        _checkedText = 0;
        // Taken before the NUL is appended, so the length the delegate gets does not count it.
        auto length = static_cast<int32_t>(message->size());
        if (!isBinary) message->push_back('\0');
        postToMainThread(EVENT_MESSAGE, std::move(message), length, isBinary);
    }
    return 0;
}

// Resumes at _checkedText, so text already found valid is not scanned again. If a piece ends in
// C3, the first half of a two-byte character, the offset stays on C3 and the next call judges it
// together with the A9 that follows.
bool WebSocketImpl::receivedTextIsValid(bool messageEnded) {
    const auto* begin = reinterpret_cast<const uint8_t*>(_receiveBuffer.data());
    const uint8_t* end = begin + _receiveBuffer.size();
    const uint8_t* p = begin + _checkedText;
    while (p != end) {
        // Runs of ASCII, eight bytes at a time.
        uint64_t word = 0;
        while (end - p >= static_cast<std::ptrdiff_t>(sizeof(word))) {
            std::memcpy(&word, p, sizeof(word));
            if (word & kAsciiHighBits) break;
            p += sizeof(word);
        }
        if (p == end) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = StringUtils::utf8SequenceLength(*p);
        if (length > end - p) {
            // A character whose last bytes are still to come, unless the message ended
            // or no character starts with this byte.
            if (messageEnded || *p < 0xC2 || *p > 0xF4) return false;
            break;
        }
        if (!StringUtils::isLegalUTF8(p, length)) return false;
        p += length;
    }
    // Kept as an offset, not a pointer, because the next insert may move the buffer.
    _checkedText = static_cast<size_t>(p - begin);
    return true;
}

void WebSocketImpl::onInflateFailed(lws* wsi) {
    // Carries the socket's id, not its address, so a socket destroyed meanwhile is just not found.
    void* user = wsi ? lws_wsi_user(wsi) : nullptr;
    if (!user) return;
    // Held to the end: the destructor needs this lock to leave the live list, so the socket found
    // cannot go away while it is used.
    std::lock_guard<std::recursive_mutex> live(liveSocketMutex());
    WebSocketImpl* socket = findLive(userToId(user));
    if (!socket) return;
    std::lock_guard<std::mutex> lock(socket->_readyStateMutex);
    if (socket->_readyState == WebSocket::CLOSED) return;
    // The library ends the connection next; its close event follows this error.
    wsLog(kLogConnectionFailed, loggableUrl(socket->_url).c_str(), kNotInflatedReason);
    socket->_readyState = WebSocket::CLOSING;
    socket->postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::CONNECTION_FAILURE);
}

void WebSocketImpl::failConnection(lws* wsi, int code, const char* reason, WebSocket::ErrorCode error) {
    _failCode = code;
    _failReason = reason;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char>().swap(_receiveBuffer);
    _checkedText = 0;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState != WebSocket::CLOSED) _readyState = WebSocket::CLOSING;
    }
    postToMainThread(EVENT_ERROR, nullptr, 0, false, error);
    lws_callback_on_writable(wsi);
}

// Reports the first violation only. The lock's scope ends before failConnection, which takes the
// same non-recursive mutex.
void WebSocketImpl::failOnViolation(lws* wsi, const char* what, int code, const char* reason) {
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState == WebSocket::CLOSED || _violationReported) return;
        _violationReported = true;
    }
    wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), what);
    failConnection(wsi, code, reason, WebSocket::ErrorCode::PROTOCOL_ERROR);
}

// Writes at most one frame per call, then asks to be called again while anything is left.
int WebSocketImpl::onWritable(lws* wsi) {
    WsThreadHelper* helper = WsThreadHelper::current();
    if (!helper) return 0;
    WsThreadHelper::Connection* record = helper->connection(_id);
    // The close frame is out: only the server's answer (or the library's time-out) ends
    // the connection now.
    if (record && record->closeHanded) return 0;
    if (_failCode != 0) {
        // A failed connection closes at once, whatever is still queued.
        return handClose(wsi, record, _failCode, _failReason);
    }
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        closing = _readyState == WebSocket::CLOSING || _readyState == WebSocket::CLOSED;
    }
    // Messages accepted before a close still leave first, as in a browser.
    if (closing && !hasQueuedMessages(helper)) {
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        // Runs with the ready state locked, so handClose must not take that lock. Code 0 is passed
        // when no close reason was set.
        return handClose(wsi, record, _hasCloseReason ? _closeCode : 0, _closeReason);
    }

    bool more = false;
    bool failed = false;
    {
        // Held across the write, so the destructor cannot delete the message from the main thread
        // meanwhile.
        std::lock_guard<std::mutex> lock(helper->messageMutex);
        auto& list = helper->messageList;
        // The first match in list order: a message partly sent is found again before any later
        // one, so fragments of two messages never mix.
        auto it = std::find_if(list.begin(), list.end(), [this](const ServiceMessage* m) {
            return m->socketId == _id && (m->kind == ServiceMessage::TEXT || m->kind == ServiceMessage::BINARY);
        });
        if (it != list.end()) {
            ServiceMessage* message = *it;
            WebSocket::MessageData* data = message->data;
            bool drop = true;
            if (data && data->bytes && data->len == 0) {
                failed = !writeEmptyFrame(wsi, message->kind == ServiceMessage::TEXT ? kOpcodeText : kOpcodeBinary);
            } else if (data && data->bytes) {
                int left = data->len - data->issued;
                int n = std::min(left, kFrameSize);
                if (!data->ext) {
                    data->ext = new WriteFrame();
                    // The library writes its header into the LWS_PRE bytes before the payload: the
                    // head room for the first frame, and for later ones bytes already sent or that
                    // head room.
                    data->ext->payload = data->bytes + data->issued;
                    data->ext->payloadSize = n;
                    data->ext->frameLength = n;
                }
                int flags = 0;
                // If kFrameSize were 1000, 2500 bytes would go as 1000 (text or binary, NO_FIN),
                // 1000 (continuation, NO_FIN) and 500 (continuation, final).
                if (data->issued == 0) {
                    flags = message->kind == ServiceMessage::TEXT ? LWS_WRITE_TEXT : LWS_WRITE_BINARY;
                    if (data->len > kFrameSize) flags |= LWS_WRITE_NO_FIN;
                } else {
                    flags = n == left ? LWS_WRITE_CONTINUATION : (LWS_WRITE_CONTINUATION | LWS_WRITE_NO_FIN);
                }
                WriteFrame* frame = data->ext;
                int written =
                    lws_write(wsi, reinterpret_cast<unsigned char*>(frame->payload),
                              static_cast<size_t>(frame->payloadSize), static_cast<lws_write_protocol>(flags));
                // The library keeps what the socket did not take and sends it itself, so
                // anything short of the whole frame is a failure.
                if (written < 0 || written != frame->payloadSize) {
                    failed = true;
                } else if (left > frame->frameLength) {
                    // Also lowers what getBufferedAmount reports, frame by frame. The WriteFrame
                    // is dropped so that the next call builds one at the new offset.
                    data->issued += frame->frameLength;
                    delete frame;
                    data->ext = nullptr;
                    drop = false;
                }
            }
            if (drop) {
                deleteMessage(message);
                list.erase(it);
            }
            more = !failed && std::any_of(list.begin(), list.end(), [this](const ServiceMessage* m) {
                return m->socketId == _id && m->kind != ServiceMessage::CONNECT;
            });
        }
    }
    if (failed) {
        // Makes any later writable call return early; the -1 below tells the library to close the
        // connection.
        if (record) record->closeHanded = true;
        _closeState.store(CLOSE_ASYNC);
        std::lock_guard<std::mutex> lock(_readyStateMutex);
        if (_readyState != WebSocket::CLOSED) _readyState = WebSocket::CLOSING;
        return -1;
    }
    // Asked for while closing even with nothing more queued: the next call then finds the queue
    // empty and hands over the close.
    if (more || closing) lws_callback_on_writable(wsi);
    return 0;
}

}  // namespace network
}  // namespace orvel
