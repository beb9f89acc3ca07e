// The frame filter on its own: frames start where libwebsockets ends the handshake's
// answer, whatever the sizes of the reads that bring the stream.
#include "network/WebSocketFrameTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using orvel::network::FrameFilter;

// Header lines that each end in a bare LF. The blank line that ends the answer is left out, so a
// case can add "\n", "\r\n" or more lines after it.
const std::string kHeaders = "Upgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Accept: x\n";
// A final text frame with the mask bit set and a length of 5: two head bytes, the key "abcd" and
// five payload bytes, 11 in all. The literal is in pieces because a hex escape takes in the hex
// digits that follow it, so "\x85abcd" would be read as one escape.
const std::string kMaskedHello = std::string("\x81\x85") + "abcd" + "\x09\x04\x0f\x08\x0e";
const std::string kPlainHello = std::string("\x81\x05") + "hello";

// What the library gets of the stream when it comes in reads of that size.
std::string filtered(const std::string& stream, size_t readSize, const char** refusal) {
    // One filter serves the whole stream, since its state has to carry over from read to read.
    FrameFilter filter;
    std::string out;
    size_t at = 0;
    while (at < stream.size() && !filter.refusal()) {
        const size_t held = filter.held();
        // Bytes held back from an earlier read take up the front of the next buffer. With a read
        // size of 2 and one byte held, a single new byte is taken and goes to buffer[1]. The
        // buffer is new and zeroed, so the filter itself has to put the held byte back.
        const size_t n = std::min(readSize - held, stream.size() - at);
        std::vector<unsigned char> buffer(readSize);
        std::copy(stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + n),
                  buffer.begin() + static_cast<std::ptrdiff_t>(held));
        const size_t kept = filter.filter(buffer.data(), n);
        out.append(reinterpret_cast<const char*>(buffer.data()), kept);
        at += n;
    }
    *refusal = filter.refusal();
    return out;
}

// A plain, a masked and a plain frame follow each answer. After a switch the filter has to cut the
// stream at the masked frame; without one it does not look for frames, and the bytes pass
// unchanged.
TEST(FrameFilter, FramesStartWhereTheLibraryEndsTheAnswer) {
    struct Case {
        const char* name;
        std::string answer;
        bool switched;         // frames follow
        bool refused = false;  // the filter does not follow the answer
    };
    // 4294967397 is 2^32 + 101 and -4294967195 is -2^32 + 101, so both become 101 in 32 bits.
    // Where two HTTP/1.1 status lines follow each other, the first one counts.
    const Case cases[] = {
        {"CR LF", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\n", true},
        {"LF alone", "HTTP/1.1 101 OK\n" + kHeaders + "\n", true},
        {"a blank line of CR LF after LF lines", "HTTP/1.1 101 OK\n" + kHeaders + "\r\n", true},
        {"two spaces", "HTTP/1.1  101 OK\n" + kHeaders + "\n", true},
        {"a leading zero", "HTTP/1.1 0101 OK\n" + kHeaders + "\n", true},
        {"a plus", "HTTP/1.1 +101 OK\n" + kHeaders + "\n", true},
        {"a tab", "HTTP/1.1 \t101 OK\n" + kHeaders + "\n", true},
        {"a status that wraps to 101", "HTTP/1.1 4294967397 OK\n" + kHeaders + "\n", true},
        {"lower case", "http/1.1 101\n" + kHeaders + "\n", true},
        {"HTTP/1.0", "HTTP/1.0 101\n" + kHeaders + "\n", true},
        {"a name that begins like a known one runs to the next colon",
         "HTTP/1.1 101 OK\n" + kHeaders + "Ho: 1\r\nX: 2\r\n\r\n", true},
        {"a name that stops at its colon where the library wants a space runs on too",
         "HTTP/1.1 101 OK\r\nHead: 1\r\nX-Count: 2\r\n\r\n", true},
        {"an unknown name runs past a line end to its colon", "HTTP/1.1 101 OK\n" + kHeaders + "Zz\nY: 1\n\n", true},
        {"CR then another byte begins a name", "HTTP/1.1 101 OK\n" + kHeaders + "\rQ\n: 1\n\n", true},
        // Names that begin with a method's: the library reads a request target up to a
        // space, then more of the status, which keeps its first value.
        {"Put", "HTTP/1.1 101 OK\nPut: x\n\n", true},
        {"Patch-Level", "HTTP/1.1 101 OK\r\n" + kHeaders + "Patch-Level: 3\r\n\r\n", true},
        {"Deleted-Count", "HTTP/1.1 101 OK\r\nDeleted-Count: 0\r\n" + kHeaders + "\r\n", true},
        {"Putative", "HTTP/1.1 101 OK\nPutative: yes\n" + kHeaders + "\n", true},
        {"a request line", "HTTP/1.1 101 OK\nHEAD / 200\n" + kHeaders + "\n", true},
        {"a request target up to a line end", "HTTP/1.1 101 OK\nPut\rx y\nGet /?a&b;c\n" + kHeaders + "\n", true},
        {"the status line twice", "HTTP/1.1 101 OK\nHTTP/1.1 200 OK\n\n", true},
        {"the status line twice, 101 second", "HTTP/1.1 200 OK\nHTTP/1.1 101 OK\n\n", false},
        {"HTTP/1.1 before HTTP/1.0", "HTTP/1.0 200 OK\nHTTP/1.1 101 OK\n\n", true},
        {"a status of many digits", "HTTP/1.1 " + std::string(70, '0') + "101\n\n", true},
        {"a long reason phrase", "HTTP/1.1 101 " + std::string(200, 'S') + "\r\n" + kHeaders + "\r\n", true},
        {"a status far past an int", "HTTP/1.1 " + std::string(30, '9') + "\n\n", false},
        {"a negative status that wraps to 101", "HTTP/1.1 -4294967195 OK\n\n", true},
        {"201", "HTTP/1.1 201 OK\n" + kHeaders + "\n", false},
        {"1010", "HTTP/1.1 1010 OK\n" + kHeaders + "\n", false},
        {"no status line", "HTTP/2 101\n" + kHeaders + "\n", false},
        {"a status after CR is cut", "HTTP/1.1 \r101\n" + kHeaders + "\n", false},
        // What the library reads otherwise than HTTP does, where it matters.
        {"a line that names a method before the status line", "HTTP/1.0 101 OK\nPut /x 101\n\n", false, true},
        {"an escape in a request target", "HTTP/1.1 101 OK\nPut%0a: 1\n\n", false, true},
        {"a name that runs on past the blank line", "HTTP/1.1 101 OK\r\n" + kHeaders + "Head: 1\r\n\r\n", false, true},
        {"an unknown name that runs on past the blank line", "HTTP/1.1 101 OK\nZz\n\nY: 1\n\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.answer + kPlainHello + kMaskedHello + kPlainHello;
        const std::string expected = c.answer + kPlainHello + (c.switched ? std::string() : kMaskedHello + kPlainHello);
        // At size 1 a held byte would leave no room for a new one, and filtered() would not
        // advance. The last size takes the stream in one read.
        for (size_t readSize = 2; readSize <= stream.size() + 1; ++readSize) {
            SCOPED_TRACE(readSize);
            const char* refusal = nullptr;
            const std::string out = filtered(stream, readSize, &refusal);
            EXPECT_EQ(refusal != nullptr, c.refused);
            if (c.refused) continue;
            EXPECT_EQ(out, expected);
            // The first size that differs ends the case, so one failure is not repeated for the
            // larger sizes.
            if (out != expected) break;
        }
    }
}

}  // namespace
