// What the service thread sees of a connection's bytes before libwebsockets parses them.
// The library shows neither whether a frame from the server was masked (it unmasks it,
// wrongly from the second one on) nor the close code a server sent when it rewrites it
// (a server's 1012 to 1014, registered codes, become 1002), and it offers no hook on the
// bytes it reads. It reads each connection's bytes through functions it imports (recv
// for a plain connection, SSL_read for TLS), and those imports of the library alone are
// redirected here (os::redirectImports): every read of a connection passes the
// connection's FrameFilter first, in the order of the stream, whatever the reads' sizes.
// A masked frame is taken out before the library sees it. Service thread only; the hooks
// pass every other read on untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel {
namespace network {

// One connection's stream from the server: the handshake's answer, then frames. The
// bytes the library gets are the stream less every masked frame and, after the first
// masked frame, every frame but a close frame (the connection fails; the server's
// close must still reach the library). A frame is kept or dropped whole, decided at its
// second byte, so a frame's first byte that ends a read is held back for the next one.
class FrameFilter {
public:
    // Bytes the next read leaves free at the front of its buffer: a held first byte.
    size_t held() const { return _holding ? 1 : 0; }
    // Filters the n bytes read at buffer + held(), in place: returns how many bytes, from
    // buffer on, go to the library (a held byte first, when its frame is kept).
    size_t filter(unsigned char* buffer, size_t n);
    // From now on every byte goes through unchecked (for reads too small to follow the
    // stream): a held byte is written to buffer, and the result says whether it was.
    size_t passEverything(unsigned char* buffer);

    // Whether a frame from the server was masked.
    bool sawMaskedFrame() const { return _masked; }
    // The code of the server's close frame as it was sent, 0 when none came (or it had
    // no code).
    int closeCode() const { return _closeCode; }

private:
    enum class Stage { Head, First, Second, Length, Key, Payload, Everything };
    void endFrame();
    bool switchedProtocols() const;

    Stage _stage = Stage::Head;
    int _headMatched = 0;       // bytes of "\r\n\r\n" matched at the end of the answer so far
    char _statusLine[16] = {};  // the answer's first bytes: frames follow only a 101
    size_t _statusBytes = 0;
    unsigned char _first = 0;  // the current frame's first byte
    bool _holding = false;     // _first ends the last read and was not passed on yet
    bool _keep = true;         // the current frame goes to the library
    bool _closeFrame = false;  // the current frame is a close frame that is kept
    int _lengthBytes = 0;      // extended length bytes still to come
    int _keyBytes = 0;         // mask key bytes still to come
    uint64_t _payload = 0;     // the frame's payload length, then what is left of it
    uint64_t _payloadSeen = 0;
    int _codeHigh = 0;  // a kept close frame's first payload byte
    bool _masked = false;
    int _closeCode = 0;
};

// Redirects the library's reads to the filters, once per process (service thread, before
// its first context). False when that cannot be done: frames then go to the library
// unseen, and a line says so.
bool installFrameTap();

}  // namespace network
}  // namespace orvel
