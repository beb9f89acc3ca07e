// Content codings undone piece by piece: bodies coded at test time by zlib, fed in the
// pieces a transfer may cut them into, stacked codings, gzip members one after the
// other, bytes after a checked stream dropped and counted, and the refusals with their
// reasons (a stream that does not end, bytes after raw deflate data, codings it cannot
// undo).
#include "network/ContentDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using orvel::network::ContentDecoder;

// Window bits of zlib's coder: a gzip file, a zlib stream, raw deflate data.
constexpr int kGzip = MAX_WBITS + 16;
constexpr int kZlib = MAX_WBITS;
constexpr int kRaw = -MAX_WBITS;

std::string code(const std::string& text, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool appendTo(const char* bytes, size_t size, void* out) {
    static_cast<std::string*>(out)->append(bytes, size);
    return true;
}

struct Decoded {
    bool ok = false;
    std::string body;
    std::string error;
    size_t dropped = 0;
};

// The codings given as one header value each; the body fed in pieces of `piece` bytes.
Decoded decode(const std::vector<std::string>& headers, const std::string& coded, size_t piece) {
    ContentDecoder decoder;
    Decoded out;
    for (const std::string& header : headers) {
        if (!decoder.addCodings(header)) {
            out.error = decoder.error();
            return out;
        }
    }
    for (size_t at = 0; at < coded.size(); at += piece) {
        const size_t size = coded.size() - at < piece ? coded.size() - at : piece;
        if (!decoder.write(coded.data() + at, size, appendTo, &out.body)) {
            out.error = decoder.error();
            return out;
        }
    }
    out.ok = decoder.finish();
    out.error = decoder.error();
    out.dropped = decoder.droppedBytes();
    return out;
}

}  // namespace

TEST(ContentDecoder, UndoesCodingsPieceByPieceAndKeepsToTheEndsOfTheirStreams) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of a coded text\n";
    const std::string gzip = code(text, kGzip);
    const std::string zlib = code(text, kZlib);
    const std::string raw = code(text, kRaw);
    const std::string cutShort = "Response body is cut short: its ";
    const std::string member = code("a second member\n", kGzip);
    struct Case {
        Case(const char* n, std::vector<std::string> h, std::string c, std::string e, size_t d = 0,
             std::string b = std::string())
            : name(n),
              headers(std::move(h)),
              coded(std::move(c)),
              error(std::move(e)),
              dropped(d),
              body(std::move(b)) {}
        const char* name;
        std::vector<std::string> headers;
        std::string coded;
        std::string error;  // empty: the body comes back whole
        size_t dropped;     // bytes after a checked stream
        std::string body;   // when not the text
    };
    const Case cases[] = {
        {"gzip", {"gzip"}, gzip, ""},
        {"x-gzip, any case, with blanks", {" X-GZip "}, gzip, ""},
        {"deflate as a zlib stream", {"deflate"}, zlib, ""},
        {"deflate as raw data", {"deflate"}, raw, ""},
        {"identity is no coding", {"identity", "gzip, identity"}, gzip, ""},
        // Listed in the order applied: the last is undone first.
        {"stacked in one header", {"deflate, gzip"}, code(zlib, kGzip), ""},
        {"stacked over two headers", {"gzip", "deflate"}, code(gzip, kZlib), ""},
        // Members one after the other are one body, as gunzip reads them.
        {"gzip members", {"gzip"}, gzip + code("", kGzip) + member, "", 0, text + "a second member\n"},
        {"gzip members, stacked", {"gzip, deflate"}, code(gzip + member, kZlib), "", 0, text + "a second member\n"},
        // After a stream that ended with its check, other bytes are dropped and counted.
        {"bytes after gzip", {"gzip"}, gzip + "trailing", "", 8},
        {"a line end after gzip", {"gzip"}, gzip + "\r\n", "", 2},
        {"zeros after gzip", {"gzip"}, gzip + std::string(100, '\0'), "", 100},
        {"half a magic number after gzip", {"gzip"}, gzip + "\x1f", "", 1},
        {"bytes after gzip members",
         {"gzip"},
         gzip + member + "\x1f" + "x" + member,
         "",
         2 + member.size(),
         text + "a second member\n"},
        {"bytes after a zlib stream", {"deflate"}, zlib + "xyz", "", 3},
        {"bytes after the inner stream", {"deflate, gzip"}, code(zlib + "xy", kGzip), "", 2},
        {"gzip without its trailer", {"gzip"}, gzip.substr(0, gzip.size() - 8), cutShort + "gzip stream does not end"},
        {"gzip cut in half", {"gzip"}, gzip.substr(0, gzip.size() / 2), cutShort + "gzip stream does not end"},
        {"second member cut", {"gzip"}, gzip + member.substr(0, 12), cutShort + "gzip stream does not end"},
        {"deflate cut in half", {"deflate"}, zlib.substr(0, zlib.size() / 2), cutShort + "deflate stream does not end"},
        {"one byte of deflate", {"deflate"}, zlib.substr(0, 1), cutShort + "deflate stream does not end"},
        {"inner stream cut",
         {"deflate, gzip"},
         code(zlib.substr(0, zlib.size() / 2), kGzip),
         cutShort + "deflate stream does not end"},
        // Raw deflate data ends with no check: what follows cannot be told from damage.
        {"bytes after raw deflate",
         {"deflate"},
         raw + "trailing",
         "Response body goes on after the end of its deflate stream: refused"},
        {"a damaged second member",
         {"gzip"},
         gzip + "\x1f\x8b" + std::string(20, 'x'),
         "Response body is not valid gzip data (unknown compression method): refused"},
        {"not gzip at all", {"gzip"}, text, "Response body is not valid gzip data (incorrect header check): refused"},
        {"unknown coding", {"gzip, br"}, gzip, "Response content coding \"br\" cannot be decoded: refused"},
        {"too many codings",
         {"gzip, gzip, gzip", "gzip, gzip, gzip"},
         gzip,
         "Response has more than 5 content codings: refused"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{16384}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Decoded d = decode(c.headers, c.coded, piece);
            EXPECT_EQ(d.error, c.error);
            EXPECT_EQ(d.ok, c.error.empty());
            if (c.error.empty()) {
                const std::string& expected = c.body.empty() ? text : c.body;
                EXPECT_TRUE(d.body == expected) << d.body.size() << " bytes of " << expected.size();
                EXPECT_EQ(d.dropped, c.dropped);
            }
        }
    }
}

TEST(ContentDecoder, ANewResponseStartsWithoutCodingsAndAnEmptyBodyIsWhole) {
    ContentDecoder decoder;
    ASSERT_TRUE(decoder.addCodings("gzip"));
    EXPECT_TRUE(decoder.active());
    EXPECT_TRUE(decoder.finish());  // no body at all (HEAD, 204, 304)
    decoder.reset();
    EXPECT_FALSE(decoder.active());
    EXPECT_STREQ(ContentDecoder::acceptedCodings(), "gzip, deflate");
}
