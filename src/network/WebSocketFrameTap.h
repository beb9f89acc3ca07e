// What the service thread sees of a connection's bytes before libwebsockets parses them.
// The library shows neither whether a frame from the server was masked (it unmasks it,
// wrongly from the second one on) nor the close code a server sent when it rewrites it
// (a server's 1012 to 1014, registered codes, become 1002); it inflates a continuation
// or a ping with the compression bit set, and it offers no hook on the bytes it reads. It reads each connection's bytes
// through functions it imports (recv for a plain connection, SSL_read for TLS), and those imports of the library alone
// are redirected here (os::redirectImports): every read of a connection passes the connection's FrameFilter first, in
// the order of the stream, whatever the reads' sizes. A frame that fails the connection is taken out before the library
// sees it. Service thread only; the hooks pass every other read on untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel {
namespace network {

// One connection's stream from the server: the handshake's answer, then frames. Frames
// start where the library ends the answer, read as it reads it (its header names, lines
// that end in LF alone, names that begin like a request method's, the first status line's
// value as atoi takes it). An answer it reads otherwise than HTTP does where that matters
// is refused: a name it reads on past the blank line that ends the answer, a status it
// could take from a line that names a request method, or an escape in such a line (which
// it decodes, maybe into a line end). The bytes the library gets are the stream less
// every frame that fails the connection (masked, or a continuation or control frame with
// the compression bit) and, after the first of those, every frame but a close frame (the
// server's close must still reach the library). A frame is kept or dropped whole, decided
// at its second byte, so a frame's first byte that ends a read is held back for the next
// one.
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

    // Why the answer was refused (null when it was not): no byte goes to the library any
    // more, and the read fails.
    const char* refusal() const { return _refusal; }
    // What failed the connection, for its log line and its close reason (null when
    // nothing did).
    const char* failure() const;
    const char* failureReason() const;
    // The code of the server's close frame as it was sent, 0 when none came (or it had
    // no code).
    int closeCode() const { return _closeCode; }

private:
    enum class Stage { Answer, First, Second, Length, Key, Payload, Everything, Refused };
    // Where a byte of the answer falls in its line: the name, the request target of a
    // name that begins like a method's, the status, or the rest of the line.
    enum class Line { Start, Name, Target, Status, Rest };
    // A request target holds no byte yet, has one, or put its first ones elsewhere (a
    // query or a parameter) and so never ends at a space.
    enum class Target { Empty, Started, Set };
    enum class Fault { None, Masked, CompressedControl };  // the order of the .cpp's kFaultTexts
    // A status line's value, reduced to what atoi reads of it.
    struct Status {
        bool begun = false;  // a byte other than a blank came
        bool ended = false;  // a byte that ends the number came
        size_t digits = 0;   // significant digits kept
        std::string reduced;
        int value() const;
    };
    void answerByte(unsigned char c);
    void nameByte(unsigned char c);
    void unknownNameByte(unsigned char c);
    void targetByte(unsigned char c);
    void statusByte(unsigned char c);
    void endAnswer();
    void refuse(const char* why);
    void endFrame();

    Stage _stage = Stage::Answer;
    Line _line = Line::Start;
    char _name[32] = {};  // a header name so far, lower case, while it may be one the library knows
    size_t _nameLength = 0;
    bool _nameUnknown = false;    // the name is none the library knows: it runs to the next colon
    bool _afterLineFeed = false;  // such a name's last byte was LF
    bool _blankStarted = false;   // and a CR came right after it
    Target _target = Target::Empty;
    int _statusField = 0;  // the status line whose value is being read: 0 for 1.1, 1 for 1.0
    Status _status[2];     // the first values of "HTTP/1.1 " and "HTTP/1.0 " lines
    bool _statusSeen[2] = {};
    const char* _refusal = nullptr;
    unsigned char _first = 0;  // the current frame's first byte
    bool _holding = false;     // _first ends the last read and was not passed on yet
    bool _keep = true;         // the current frame goes to the library
    bool _closeFrame = false;  // the current frame is a close frame that is kept
    int _lengthBytes = 0;      // extended length bytes still to come
    int _keyBytes = 0;         // mask key bytes still to come
    uint64_t _payload = 0;     // the frame's payload length, then what is left of it
    uint64_t _payloadSeen = 0;
    int _codeHigh = 0;  // a kept close frame's first payload byte
    Fault _fault = Fault::None;
    int _closeCode = 0;
};

// Redirects the library's reads to the filters, once per process (service thread, before
// its first context). False when that cannot be done: frames then go to the library
// unseen, and a line says so.
bool installFrameTap();

}  // namespace network
}  // namespace orvel
