// The filter of a connection's stream from the server, and the reads of the library that
// pass through it. Service thread only (the hooks pass any other thread's reads on).
#include "network/WebSocketFrameTap.h"

#include "network/WsThreadHelper.h"
#include "os/ImportRedirect.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvel {
namespace network {

namespace {

constexpr unsigned char kMaskBit = 0x80;
constexpr unsigned char kOpcodeBits = 0x0F;
constexpr unsigned char kLengthBits = 0x7F;
constexpr int kOpcodeClose = 0x8;
constexpr int kLength16 = 126;
constexpr int kLength64 = 127;
constexpr int kMaskKeyBytes = 4;
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr int kHeadEndBytes = 4;
constexpr char kSwitchingProtocols[] = "101";
constexpr int kStatusDigits = 3;

}  // namespace

size_t FrameFilter::filter(unsigned char* buffer, size_t n) {
    size_t in = held();
    const size_t end = in + n;
    size_t out = 0;  // never past in: bytes only move to the front
    _holding = false;
    while (in < end) {
        switch (_stage) {
            case Stage::Head: {
                // The handshake's answer goes through whole; frames start after its blank line.
                const unsigned char c = buffer[in++];
                buffer[out++] = c;
                if (_statusBytes < sizeof(_statusLine)) _statusLine[_statusBytes++] = static_cast<char>(c);
                _headMatched = c == kHeadEnd[_headMatched] ? _headMatched + 1 : (c == '\r' ? 1 : 0);
                if (_headMatched == kHeadEndBytes) _stage = switchedProtocols() ? Stage::First : Stage::Everything;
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
                // After a masked frame the connection fails: only the server's close still counts.
                _keep = !masked && (!_masked || opcode == kOpcodeClose);
                if (masked) _masked = true;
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
        }
    }
    return out;
}

bool FrameFilter::switchedProtocols() const {
    // "HTTP/1.1 101 ...": any other answer fails the handshake, and no frame follows.
    const char* end = _statusLine + _statusBytes;
    const char* space = std::find(_statusLine, end, ' ');
    return end - space > kStatusDigits &&
           std::equal(kSwitchingProtocols, kSwitchingProtocols + kStatusDigits, space + 1);
}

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

// The filter of the plain connection that reads from that socket, or null. A socket the
// connection did not read from before starts its stream again.
FrameFilter* plainFilter(int socket) {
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
        return &connection.filter;
    }
    return nullptr;
}

FrameFilter* tlsFilter(const SSL* session) {
    WsThreadHelper* helper = WsThreadHelper::current();
    if (!helper || !session) return nullptr;
    for (auto& entry : helper->connections) {
        WsThreadHelper::Connection& connection = entry.second;
        if (!connection.wsi || connection.ended || lws_get_ssl(connection.wsi) != session) continue;
        if (connection.filterSession != session) {
            connection.filter = FrameFilter();
            connection.filterSession = session;
        }
        return &connection.filter;
    }
    return nullptr;
}

// One read of a plain connection through its filter; read(buffer, length) is the call.
template <typename Read>
long filteredRead(FrameFilter* filter, void* buffer, size_t length, Read read) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (length < kSmallestFollowedRead) {
        if (size_t released = filter->passEverything(bytes)) return static_cast<long>(released);
        return read(bytes, length);
    }
    const size_t held = filter->held();
    const long n = read(bytes + held, length - held);
    if (n <= 0) return n;  // the call's own answer (and errno); a held byte waits
    const size_t kept = filter->filter(bytes, static_cast<size_t>(n));
    if (kept > 0) return static_cast<long>(kept);
    errno = EAGAIN;  // nothing for the library this time, as from a socket with nothing to read
    return -1;
}

// A read with flags (a peek, or one that waits for all) is not how the library reads a
// connection: the stream goes unchecked from then on rather than be followed wrongly.
template <typename Read>
long unfollowedRead(FrameFilter* filter, void* buffer, size_t length, Read read) {
    if (size_t released = filter->passEverything(static_cast<unsigned char*>(buffer))) {
        return static_cast<long>(released);
    }
    return read(buffer, length);
}

long tappedRecv(int socket, void* buffer, size_t length, int flags) {
    FrameFilter* filter = plainFilter(socket);
    if (!filter) return gRecv(socket, buffer, length, flags);
    auto read = [&](void* at, size_t size) { return gRecv(socket, at, size, flags); };
    return flags == 0 ? filteredRead(filter, buffer, length, read) : unfollowedRead(filter, buffer, length, read);
}

long tappedRecvFrom(int socket, void* buffer, size_t length, int flags, void* from, void* fromLength) {
    FrameFilter* filter = plainFilter(socket);
    if (!filter) return gRecvFrom(socket, buffer, length, flags, from, fromLength);
    auto read = [&](void* at, size_t size) { return gRecvFrom(socket, at, size, flags, from, fromLength); };
    return flags == 0 ? filteredRead(filter, buffer, length, read) : unfollowedRead(filter, buffer, length, read);
}

long tappedRead(int socket, void* buffer, size_t length) {
    FrameFilter* filter = plainFilter(socket);
    if (!filter) return gRead(socket, buffer, length);
    return filteredRead(filter, buffer, length, [&](void* at, size_t size) { return gRead(socket, at, size); });
}

int tappedTlsRead(SSL* session, void* buffer, int length) {
    FrameFilter* filter = tlsFilter(session);
    if (!filter || length < 0) return gTlsRead(session, buffer, length);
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
        const size_t kept = filter->filter(bytes, static_cast<size_t>(n));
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
