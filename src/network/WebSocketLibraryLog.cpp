// What the library says only in its log: the frames from a server that break the protocol.
// Its own lines are never shown; a complaint is kept for the next callback on its thread.
#include "network/WebSocketShared.h"

#include <cstring>

namespace orvel {
namespace network {

namespace wsdetail {

namespace {

// What the library says in its log (and nowhere else) when a frame from the server
// breaks the protocol, and how our line names it. It then drops the connection as if the
// server had ended it.
struct Violation {
    const char* libraryText;
    const char* named;
};
constexpr Violation kViolations[] = {
    {"illegal opcode", "the server sent a frame with a reserved opcode"},
    {"illegal rsv bits set", "the server sent a frame with reserved bits that no extension uses"},
    {"hey you owed us a FIN", "the server began a message before its last one ended"},
    {"control msg can't be fragmented", "the server sent a fragmented control frame"},
    {"disordered continuation", "the server sent a continuation frame with no message to continue"},
    {"Control frame asking for extended length is illegal", "the server sent a control frame over 125 bytes"},
    {"b63 of length must be zero", "the server sent a frame length with its highest bit set"},
};

// The complaint the library made last on this thread, until a callback takes it.
thread_local const char* tLibraryComplaint = nullptr;

}  // namespace

const char* takeLibraryComplaint() {
    const char* complaint = tLibraryComplaint;
    tLibraryComplaint = nullptr;
    return complaint;
}

}  // namespace wsdetail

using namespace wsdetail;

void WebSocketImpl::onLibraryLog(int /*level*/, const char* line) {
    // The library's own lines are not shown; only what they say of a broken frame is kept.
    if (!line) return;
    for (const Violation& violation : kViolations) {
        if (std::strstr(line, violation.libraryText)) {
            tLibraryComplaint = violation.named;
            return;
        }
    }
}

void WebSocketImpl::onProtocolViolation(const char* what) {
    std::lock_guard<std::mutex> lock(_readyStateMutex);
    if (_readyState == WebSocket::CLOSED || _violationReported) return;
    _violationReported = true;
    wsLog(kLogConnectionFailed, loggableUrl(_url).c_str(), what);
    _readyState = WebSocket::CLOSING;
    postToMainThread(EVENT_ERROR, nullptr, 0, false, WebSocket::ErrorCode::PROTOCOL_ERROR);
}

}  // namespace network
}  // namespace orvel
