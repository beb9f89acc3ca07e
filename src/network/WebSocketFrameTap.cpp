// The filter of a connection's stream from the server, and the reads of the library that
// pass through it. Service thread only (the hooks pass any other thread's reads on).
#include "network/WebSocketFrameTap.h"

#include "network/WebSocketShared.h"
#include "network/WsThreadHelper.h"
#include "os/ImportRedirect.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvel {
namespace network {

using namespace wsdetail;

namespace {

// The header names libwebsockets 4.1 knows, as Debian 12 builds it (every optional set),
// lower case. It matches a line's name against them byte by byte: a name that equals one
// ends there (its value runs to the line's end); one that stops being the start of any
// runs on, past line ends, to the next colon that follows its first byte that did not
// fit (and a line that begins with LF, or is CR LF, ends the answer).
// clang-format off
constexpr const char* kKnownNames[] = {
    "get ", "post ", "options ", "host:", "connection:", "upgrade:", "origin:", "sec-websocket-draft:", "\r\n",
    "sec-websocket-extensions:", "sec-websocket-key1:", "sec-websocket-key2:", "sec-websocket-protocol:",
    "sec-websocket-accept:", "sec-websocket-nonce:", "http/1.1 ", "http2-settings:", "accept:",
    "access-control-request-headers:", "if-modified-since:", "if-none-match:", "accept-encoding:",
    "accept-language:", "pragma:", "cache-control:", "authorization:", "cookie:", "content-length:",
    "content-type:", "date:", "range:", "referer:", "sec-websocket-key:", "sec-websocket-version:",
    "sec-websocket-origin:", ":authority", ":method", ":path", ":scheme", ":status", "accept-charset:",
    "accept-ranges:", "access-control-allow-origin:", "age:", "allow:", "content-disposition:",
    "content-encoding:", "content-language:", "content-location:", "content-range:", "etag:", "expect:",
    "expires:", "from:", "if-match:", "if-range:", "if-unmodified-since:", "last-modified:", "link:",
    "location:", "max-forwards:", "proxy-authenticate:", "proxy-authorization:", "refresh:", "retry-after:",
    "server:", "set-cookie:", "strict-transport-security:", "transfer-encoding:", "user-agent:", "vary:", "via:",
    "www-authenticate:", "patch", "put", "delete", "uri-args", "proxy ", "x-real-ip:", "http/1.0 ",
    "x-forwarded-for:", "connect ", "head ", "te:", "replay-nonce:", ":protocol", "x-auth-token:"};
// clang-format on
// Names it reads as a request line: what follows is a request target up to a space (its
// escapes decoded), then more of the status.
constexpr const char* kMethodNames[] = {"get ", "post ", "options ", "put", "patch", "delete", "connect ", "head "};
constexpr char kBlankLine[] = "\r\n";
// The status is the first value of an "HTTP/1.1 " line, else of an "HTTP/1.0 " one.
constexpr const char* kStatusNames[] = {"http/1.1 ", "http/1.0 "};
// A status past this many significant digits reads as atoi reads any longer one.
constexpr size_t kMostStatusDigits = 24;

constexpr char kMethodBeforeStatus[] =
    "the server's handshake answer has a line that names a request method before an HTTP/1.1 status line";
constexpr char kEscapedTarget[] = "the server's handshake answer has an escape in a line that names a request method";
constexpr char kRunsOn[] =
    "the server's handshake answer has a header name that libwebsockets reads on past the answer's end";

bool named(const char* name, size_t length, const char* known) {
    return std::strlen(known) == length && std::memcmp(name, known, length) == 0;
}

}  // namespace

size_t FrameFilter::filter(unsigned char* buffer, size_t n) {
    size_t in = held();
    const size_t end = in + n;
    size_t out = 0;  // never past in: bytes only move to the front
    _holding = false;
    while (in < end) {
        switch (_stage) {
            case Stage::Answer: {
                // The handshake's answer goes through whole; frames start where the library ends it.
                const unsigned char c = buffer[in++];
                buffer[out++] = c;
                answerByte(c);
                break;
            }
            case Stage::First:
                _first = buffer[in++];
                _stage = Stage::Second;
                _holding = in == end;  // whether the frame is kept shows only in its second byte
                break;
            case Stage::Second: {
                const unsigned char second = buffer[in++];
                const bool masked = (second & kMaskBit) != 0;
                const int opcode = _first & kOpcodeBits;
                // Compression is of a whole message, marked on its first frame only (RFC 7692).
                const bool compressedControl =
                    (_first & kRsv1Bit) != 0 && (opcode == kOpcodeContinuation || opcode >= kOpcodeClose);
                const bool faulty = masked || compressedControl;
                // After such a frame the connection fails: only the server's close still counts.
                _keep = !faulty && (_fault == Fault::None || opcode == kOpcodeClose);
                if (faulty && _fault == Fault::None) _fault = masked ? Fault::Masked : Fault::CompressedControl;
                _closeFrame = _keep && opcode == kOpcodeClose;
                if (_keep) {
                    buffer[out++] = _first;
                    buffer[out++] = second;
                }
                const int length = second & kLengthBits;
                _lengthBytes = length == kLength16 ? 2 : (length == kLength64 ? 8 : 0);
                _payload = _lengthBytes ? 0 : static_cast<uint64_t>(length);
                _payloadSeen = 0;
                _keyBytes = masked ? kMaskKeyBytes : 0;
                _stage = _lengthBytes ? Stage::Length : (_keyBytes ? Stage::Key : Stage::Payload);
                if (_stage == Stage::Payload && _payload == 0) endFrame();
                break;
            }
            case Stage::Length: {
                const unsigned char c = buffer[in++];
                if (_keep) buffer[out++] = c;
                _payload = (_payload << 8) | c;
                if (--_lengthBytes == 0) {
                    _stage = _keyBytes ? Stage::Key : Stage::Payload;
                    if (_stage == Stage::Payload && _payload == 0) endFrame();
                }
                break;
            }
            case Stage::Key: {
                const unsigned char c = buffer[in++];
                if (_keep) buffer[out++] = c;
                if (--_keyBytes == 0) {
                    _stage = Stage::Payload;
                    if (_payload == 0) endFrame();
                }
                break;
            }
            case Stage::Payload: {
                const size_t run = static_cast<size_t>(std::min<uint64_t>(end - in, _payload));
                if (_closeFrame) {
                    // The code, the first two bytes, as the server sent it.
                    for (size_t i = 0; i < run && _payloadSeen + i < 2; ++i) {
                        if (_payloadSeen + i == 0) {
                            _codeHigh = buffer[in + i];
                        } else {
                            _closeCode = (_codeHigh << 8) | buffer[in + i];
                        }
                    }
                }
                if (_keep) {
                    if (out != in) std::memmove(buffer + out, buffer + in, run);
                    out += run;
                }
                in += run;
                _payload -= run;
                _payloadSeen += run;
                if (_payload == 0) endFrame();
                break;
            }
            case Stage::Everything: {
                const size_t run = end - in;
                if (out != in) std::memmove(buffer + out, buffer + in, run);
                out += run;
                in = end;
                break;
            }
            case Stage::Refused: return 0;
        }
    }
    return out;
}

void FrameFilter::answerByte(unsigned char c) {
    switch (_line) {
        case Line::Start:
            if (c == '\n') {
                endAnswer();
                return;
            }
            _line = Line::Name;
            _nameLength = 0;
            _nameUnknown = false;
            nameByte(c);
            return;
        case Line::Name: nameByte(c); return;
        case Line::Target: targetByte(c); return;
        case Line::Status:
            // The value ends at CR; the line at LF.
            if (c == '\n' || c == '\r') {
                _line = c == '\n' ? Line::Start : Line::Rest;
                return;
            }
            statusByte(c);
            return;
        case Line::Rest:
            if (c == '\n') _line = Line::Start;
            return;
    }
}

void FrameFilter::nameByte(unsigned char c) {
    if (_nameUnknown) return unknownNameByte(c);
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    bool begins = false;
    if (_nameLength < sizeof(_name)) {
        _name[_nameLength++] = lower;
        for (const char* known : kKnownNames) {
            if (std::strlen(known) < _nameLength || std::memcmp(known, _name, _nameLength) != 0) continue;
            begins = true;
            if (known[_nameLength] != '\0') continue;
            // A name the library knows, whole.
            if (named(_name, _nameLength, kBlankLine)) return endAnswer();
            for (const char* method : kMethodNames) {
                if (!named(_name, _nameLength, method)) continue;
                // Its status would come from this line.
                if (!_statusSeen[0]) return refuse(kMethodBeforeStatus);
                _line = Line::Target;
                _target = Target::Empty;
                return;
            }
            _line = Line::Rest;
            for (int i = 0; i < 2; ++i) {
                // Another status line is more of the status, which keeps its first value.
                if (!named(_name, _nameLength, kStatusNames[i]) || _statusSeen[i]) continue;
                _statusSeen[i] = true;
                _statusField = i;
                _line = Line::Status;
            }
            return;
        }
    }
    if (begins) return;
    // Not the start of a known name: the library reads on to the next colon, even the
    // one that made it so.
    _nameUnknown = true;
    _afterLineFeed = c == '\n';
    _blankStarted = false;
}

void FrameFilter::unknownNameByte(unsigned char c) {
    if (c == ':') {
        _line = Line::Rest;
        return;
    }
    // Past line ends too: a blank line among them ends the answer for the server, and the
    // library would read what comes next as more of the name.
    if (_afterLineFeed && (c == '\n' || (c == '\r' && !_blankStarted))) {
        if (c == '\n') return refuse(kRunsOn);
        _blankStarted = true;
        return;
    }
    _afterLineFeed = c == '\n';
    _blankStarted = false;
}

void FrameFilter::targetByte(unsigned char c) {
    // The line ends at CR or LF, as a value does; a space ends the target once it holds a
    // byte (spaces before are skipped, and so are all once the first bytes went to a query
    // or a parameter), and the rest of the line is more of the status.
    if (c == '\n' || c == '\r') {
        _line = c == '\n' ? Line::Start : Line::Rest;
        return;
    }
    // Decoded, an escape may end the line where the bytes do not.
    if (c == '%') return refuse(kEscapedTarget);
    if (c == ' ') {
        if (_target == Target::Started) _line = Line::Rest;
        return;
    }
    if (_target == Target::Empty) _target = c == '?' || c == '&' || c == ';' ? Target::Set : Target::Started;
}

void FrameFilter::statusByte(unsigned char c) {
    // Kept as atoi reads it, without what cannot change its result: blanks before the
    // number, leading zeros, and digits past any long's.
    Status& status = _status[_statusField];
    if (status.ended) return;
    const bool digit = c >= '0' && c <= '9';
    if (!status.begun) {
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return;
        status.begun = true;
        if (c == '+' || c == '-') {
            status.reduced.push_back(static_cast<char>(c));
            return;
        }
    }
    if (!digit) {
        status.ended = true;
        return;
    }
    const bool significant = c != '0' || status.digits > 0;
    if (significant && status.digits < kMostStatusDigits) {
        status.reduced.push_back(static_cast<char>(c));
        ++status.digits;
    }
}

void FrameFilter::endAnswer() {
    // The library takes the status as atoi reads it: " 101", "0101" and "+101" all switch
    // protocols. Any other answer fails the handshake (or redirects), and no frame follows.
    const Status* status = _statusSeen[0] ? &_status[0] : (_statusSeen[1] ? &_status[1] : nullptr);
    const bool switched = status && status->value() == static_cast<int>(kHttpSwitchingProtocols);
    _stage = switched ? Stage::First : Stage::Everything;
}

int FrameFilter::Status::value() const {
    if (digits == 0) return 0;
    return std::atoi(reduced.c_str());
}

void FrameFilter::refuse(const char* why) {
    _refusal = why;
    _stage = Stage::Refused;
}

namespace {
// Per fault, in the order of FrameFilter::Fault: its log text and its close reason.
struct FaultText {
    const char* failure;
    const char* reason;
};
constexpr FaultText kFaultTexts[] = {
    {nullptr, nullptr}, {kMaskedFrame, kMaskedFrameReason}, {kCompressedControl, kCompressedControlReason}};
}  // namespace

const char* FrameFilter::failure() const { return kFaultTexts[static_cast<int>(_fault)].failure; }

const char* FrameFilter::failureReason() const { return kFaultTexts[static_cast<int>(_fault)].reason; }

void FrameFilter::endFrame() {
    // Nothing after the server's close frame is a frame the library takes.
    _stage = _closeFrame ? Stage::Everything : Stage::First;
}

size_t FrameFilter::passEverything(unsigned char* buffer) {
    _stage = Stage::Everything;
    if (!_holding) return 0;
    _holding = false;
    buffer[0] = _first;
    return 1;
}

namespace {

constexpr char kLibrary[] = "libwebsockets.so.";
// A read of fewer bytes cannot take a held byte and a new one: the stream goes unchecked.
constexpr size_t kSmallestFollowedRead = 2;
// A TLS read whose bytes are all taken out is read again (a failed read would end the
// connection), at most this often in one call of the library's.
constexpr int kMostDroppedTlsReads = 64;

using RecvCall = long (*)(int, void*, size_t, int);
using RecvFromCall = long (*)(int, void*, size_t, int, void*, void*);
using ReadCall = long (*)(int, void*, size_t);
using TlsReadCall = int (*)(SSL*, void*, int);
RecvCall gRecv = nullptr;
RecvFromCall gRecvFrom = nullptr;
ReadCall gRead = nullptr;
TlsReadCall gTlsRead = nullptr;

// The record of the plain connection that reads from that socket, or null. A socket the
// connection did not read from before starts its stream again.
WsThreadHelper::Connection* plainConnection(int socket) {
    WsThreadHelper* helper = WsThreadHelper::current();
    if (!helper) return nullptr;
    for (auto& entry : helper->connections) {
        WsThreadHelper::Connection& connection = entry.second;
        if (!connection.wsi || connection.ended || lws_get_ssl(connection.wsi)) continue;
        if (lws_get_socket_fd(connection.wsi) != socket) continue;
        if (connection.filterSocket != socket) {
            connection.filter = FrameFilter();
            connection.filterSocket = socket;
        }
        return &connection;
    }
    return nullptr;
}

WsThreadHelper::Connection* tlsConnection(const SSL* session) {
    WsThreadHelper* helper = WsThreadHelper::current();
    if (!helper || !session) return nullptr;
    for (auto& entry : helper->connections) {
        WsThreadHelper::Connection& connection = entry.second;
        if (!connection.wsi || connection.ended || lws_get_ssl(connection.wsi) != session) continue;
        if (connection.filterSession != session) {
            connection.filter = FrameFilter();
            connection.filterSession = session;
        }
        return &connection;
    }
    return nullptr;
}

// Filters one read's n bytes; false when the answer is refused, which the read then
// reports as failed (the library gives the connection up, and its socket hears).
bool filterRead(WsThreadHelper::Connection* connection, bool secure, unsigned char* bytes, size_t n, size_t* kept) {
    FrameFilter& filter = connection->filter;
    const bool refusedBefore = filter.refusal() != nullptr;
    *kept = refusedBefore ? 0 : filter.filter(bytes, n);
    if (!filter.refusal()) return true;
    if (!refusedBefore) {
        const std::string server = (secure ? "wss://" : "ws://") + connection->host;
        wsLog(kLogConnectionFailed, server.c_str(), filter.refusal());
    }
    return false;
}

// One read of a plain connection through its filter; read(buffer, length) is the call.
template <typename Read>
long filteredRead(WsThreadHelper::Connection* connection, void* buffer, size_t length, Read read) {
    FrameFilter* filter = &connection->filter;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (filter->refusal()) {
        errno = ECONNRESET;
        return -1;
    }
    if (length < kSmallestFollowedRead) {
        if (size_t released = filter->passEverything(bytes)) return static_cast<long>(released);
        return read(bytes, length);
    }
    const size_t held = filter->held();
    const long n = read(bytes + held, length - held);
    if (n <= 0) return n;  // the call's own answer (and errno); a held byte waits
    size_t kept = 0;
    if (!filterRead(connection, false, bytes, static_cast<size_t>(n), &kept)) {
        errno = ECONNRESET;
        return -1;
    }
    if (kept > 0) return static_cast<long>(kept);
    errno = EAGAIN;  // nothing for the library this time, as from a socket with nothing to read
    return -1;
}

// A read with flags (a peek, or one that waits for all) is not how the library reads a
// connection: the stream goes unchecked from then on rather than be followed wrongly.
template <typename Read>
long unfollowedRead(WsThreadHelper::Connection* connection, void* buffer, size_t length, Read read) {
    if (connection->filter.refusal()) {
        errno = ECONNRESET;
        return -1;
    }
    if (size_t released = connection->filter.passEverything(static_cast<unsigned char*>(buffer))) {
        return static_cast<long>(released);
    }
    return read(buffer, length);
}

long tappedRecv(int socket, void* buffer, size_t length, int flags) {
    WsThreadHelper::Connection* connection = plainConnection(socket);
    if (!connection) return gRecv(socket, buffer, length, flags);
    auto read = [&](void* at, size_t size) { return gRecv(socket, at, size, flags); };
    return flags == 0 ? filteredRead(connection, buffer, length, read)
                      : unfollowedRead(connection, buffer, length, read);
}

long tappedRecvFrom(int socket, void* buffer, size_t length, int flags, void* from, void* fromLength) {
    WsThreadHelper::Connection* connection = plainConnection(socket);
    if (!connection) return gRecvFrom(socket, buffer, length, flags, from, fromLength);
    auto read = [&](void* at, size_t size) { return gRecvFrom(socket, at, size, flags, from, fromLength); };
    return flags == 0 ? filteredRead(connection, buffer, length, read)
                      : unfollowedRead(connection, buffer, length, read);
}

long tappedRead(int socket, void* buffer, size_t length) {
    WsThreadHelper::Connection* connection = plainConnection(socket);
    if (!connection) return gRead(socket, buffer, length);
    return filteredRead(connection, buffer, length, [&](void* at, size_t size) { return gRead(socket, at, size); });
}

int tappedTlsRead(SSL* session, void* buffer, int length) {
    WsThreadHelper::Connection* connection = tlsConnection(session);
    if (!connection || length < 0) return gTlsRead(session, buffer, length);
    FrameFilter* filter = &connection->filter;
    if (filter->refusal()) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (static_cast<size_t>(length) < kSmallestFollowedRead) {
        if (size_t released = filter->passEverything(bytes)) return static_cast<int>(released);
        return gTlsRead(session, buffer, length);
    }
    // A read with nothing for the library must not be answered with nothing: the session
    // would then look failed. It is read again until bytes are kept or the session has no
    // more (its own answer, wanting to read, then stands).
    for (int round = 0; round < kMostDroppedTlsReads; ++round) {
        const size_t held = filter->held();
        const int n = gTlsRead(session, bytes + held, length - static_cast<int>(held));
        if (n <= 0) return n;
        size_t kept = 0;
        if (!filterRead(connection, true, bytes, static_cast<size_t>(n), &kept)) return -1;
        if (kept > 0) return static_cast<int>(kept);
    }
    return -1;  // a flood of taken-out bytes: the library sees a failed read and drops the connection
}

}  // namespace

bool installFrameTap() {
    // Another way the library could read would pass bytes the filters never see.
    static const char* const kOtherReads[] = {"recvmsg",  "recvmmsg",    "readv",    "preadv",     "SSL_read_ex",
                                              "SSL_peek", "SSL_peek_ex", "BIO_read", "BIO_read_ex"};
    if (os::importsAnyOf(kLibrary, kOtherReads)) return false;
    // recv and SSL_read are how it reads a connection; read and recvfrom, when it has
    // them, are for its own pipe and names, but a socket read there is followed too.
    const os::ImportRedirect all[] = {
        {"recv", reinterpret_cast<void*>(&tappedRecv), reinterpret_cast<void**>(&gRecv)},
        {"SSL_read", reinterpret_cast<void*>(&tappedTlsRead), reinterpret_cast<void**>(&gTlsRead)},
        {"read", reinterpret_cast<void*>(&tappedRead), reinterpret_cast<void**>(&gRead)},
        {"recvfrom", reinterpret_cast<void*>(&tappedRecvFrom), reinterpret_cast<void**>(&gRecvFrom)},
    };
    constexpr size_t kRequired = 2;
    std::vector<os::ImportRedirect> redirects(all, all + kRequired);
    for (size_t i = kRequired; i < sizeof(all) / sizeof(all[0]); ++i) {
        const char* const name[] = {all[i].name};
        if (os::importsAnyOf(kLibrary, name)) redirects.push_back(all[i]);
    }
    return os::redirectImports(kLibrary, redirects.data(), redirects.size());
}

}  // namespace network
}  // namespace orvel
