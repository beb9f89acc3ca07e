// Content codings undone piece by piece: bodies coded at test time by zlib, fed in the
// pieces a transfer may cut them into, stacked codings, and the refusals with their
// reasons (a stream that does not end, bytes after its end, codings it cannot undo).
#include "network/ContentDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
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
    return out;
}

}  // namespace

TEST(ContentDecoder, UndoesCodingsPieceByPieceAndRefusesStreamsThatDoNotEndWhereTheBodyDoes) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of a coded text\n";
    const std::string gzip = code(text, kGzip);
    const std::string zlib = code(text, kZlib);
    const std::string raw = code(text, kRaw);
    const std::string cutShort = "Response body is cut short: its ";
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string coded;
        std::string error;  // empty: the text comes back whole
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
        {"gzip without its trailer", {"gzip"}, gzip.substr(0, gzip.size() - 8), cutShort + "gzip stream does not end"},
        {"gzip cut in half", {"gzip"}, gzip.substr(0, gzip.size() / 2), cutShort + "gzip stream does not end"},
        {"deflate cut in half", {"deflate"}, zlib.substr(0, zlib.size() / 2), cutShort + "deflate stream does not end"},
        {"one byte of deflate", {"deflate"}, zlib.substr(0, 1), cutShort + "deflate stream does not end"},
        {"inner stream cut",
         {"deflate, gzip"},
         code(zlib.substr(0, zlib.size() / 2), kGzip),
         cutShort + "deflate stream does not end"},
        {"bytes after gzip",
         {"gzip"},
         gzip + "trailing",
         "Response body goes on after the end of its gzip stream: refused"},
        {"a second gzip member",
         {"gzip"},
         gzip + gzip,
         "Response body goes on after the end of its gzip stream: refused"},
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
                EXPECT_TRUE(d.body == text) << d.body.size() << " bytes of " << text.size();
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
