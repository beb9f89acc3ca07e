/*
 * Tests zlib, gzip and OVZ unpacking and Base64 coding against independent makers of the same
 * data: zlib, the gzip tool, Python and a scrambler written out below. Small helpers turn the
 * returned buffers into strings, free them and check what a failure leaves behind. OVZ containers
 * are put together field by field, then scrambled with a key when a test needs it. That key is
 * static state of ZipUtils, so a container unpacks only while the key it was scrambled with is
 * set, and the order of the key calls matters.
 */
#include "base/Base64.h"
#include "base/Data.h"
#include "base/ResizableBuffer.h"
#include "base/ZipUtils.h"
#include "unit/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

using orvel::ZipUtils;
using testutil::quote;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Gives a view of the string's own bytes, not a copy, so the string must outlive the pointer.
const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string zlibCompress(const std::string& data) {
    // compressBound gives the worst-case size for the buffer. compress2 then overwrites size with
    // the length really used, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, bytesOf(data), static_cast<uLong>(data.size()),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

// gzip made by the gzip tool, the way game files are made.
std::string gzipWithTool(const TempDir& tmp, const std::string& data) {
    writeFile(tmp / "plain.bin", data);
    // -n leaves the file name and time out of the header, so equal data gives equal bytes. -c
    // writes to standard output and so keeps plain.bin, which the gzip file test later reads as an
    // uncompressed file.
    EXPECT_EQ(testutil::run("gzip -n -c " + quote(tmp / "plain.bin") + " > " + quote(tmp / "plain.gz")), 0);
    return readFile(tmp / "plain.gz");
}

// Inflates into a string and frees the buffer. Both a failure and an empty stream return "", so a
// caller that must tell them apart passes ok, which is set from the output pointer.
std::string inflated(const std::string& in, size_t hint = ZipUtils::kDefaultFirstOutputSize,
                     size_t cap = ZipUtils::kMaxInflatedSize, bool* ok = nullptr) {
    // A non-null start value shows whether a failure really sets the pointer to null; with a null
    // start a forgotten reset would go unseen.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    size_t n = ZipUtils::inflateMemoryWithSizeHint(bytesOf(in), in.size(), &out, hint, cap);
    if (ok) *ok = out != nullptr;
    if (!out) {
        EXPECT_EQ(n, 0u);
        return "";
    }
    std::string result(reinterpret_cast<char*>(out), n);
    free(out);
    return result;
}

}  // namespace

TEST(ZipUtils, InflatesZlibAndGzipAlike) {
    TempDir tmp;
    std::string data = testutil::pseudoRandomText(3 * 1024 * 1024 + 17, 1);
    std::string z = zlibCompress(data);
    std::string gz = gzipWithTool(tmp, data);
    ASSERT_TRUE(ZipUtils::isGZipBuffer(bytesOf(gz), gz.size()));

    unsigned char* out = nullptr;
    size_t n = ZipUtils::inflateMemory(bytesOf(z), z.size(), &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), data);
    free(out);
    EXPECT_EQ(inflated(gz), data);
    EXPECT_EQ(inflated(gz, 1), data);  // many doublings from one byte

    // Exactly at the cap still succeeds; one byte under it fails.
    bool ok = false;
    EXPECT_EQ(inflated(z, 1000, data.size(), &ok), data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(inflated(z, 1000, data.size() - 1, &ok), "");
    EXPECT_FALSE(ok);

    // An empty stream is valid input: it must succeed with a non-null pointer and a length of 0.
    std::string empty = zlibCompress("");
    EXPECT_EQ(inflated(empty, ZipUtils::kDefaultFirstOutputSize, ZipUtils::kMaxInflatedSize, &ok), "");
    EXPECT_TRUE(ok);
}

TEST(ZipUtils, BadInputFailsFast) {
    std::string data = testutil::pseudoRandomText(200000, 2);
    std::string z = zlibCompress(data);
    // A zlib stream ends with a 4-byte checksum, so cutting 10 bytes also takes 6 bytes of the
    // compressed data.
    std::string cases[] = {
        "plain text, not compressed at all",
        z.substr(0, z.size() - 10),  // ends inside the stream
        z.substr(0, 2),              // header only
        "",
    };
    for (const std::string& in : cases) {
        bool ok = true;
        EXPECT_EQ(inflated(in, 16, ZipUtils::kMaxInflatedSize, &ok), "");
        EXPECT_FALSE(ok) << in.size();
    }
    std::string corrupt = z;
    // The length stays the same and a byte in the middle changes. What was decoded before the
    // error doesn't matter, only that the call reports failure.
    corrupt[corrupt.size() / 2] ^= 0x55;
    bool ok = true;
    inflated(corrupt, 16, ZipUtils::kMaxInflatedSize, &ok);
    EXPECT_FALSE(ok);

    // A small bomb: 16 MiB of zeros refused at a 1 MiB cap without inflating it all.
    std::string zeros = zlibCompress(std::string(16 << 20, '\0'));
    EXPECT_EQ(inflated(zeros, 1024, 1 << 20, &ok), "");
    EXPECT_FALSE(ok);
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(ZipUtils::inflateMemory(nullptr, 5, &out), 0u);
    EXPECT_EQ(out, nullptr);
}

TEST(ZipUtils, GzipFiles) {
    TempDir tmp;
    std::string data = testutil::pseudoRandomText(5 * 1024 * 1024 + 3, 3);  // past several read chunks
    std::string gz = gzipWithTool(tmp, data);
    std::string path = tmp / "data.gz";
    writeFile(path, gz);
    EXPECT_TRUE(ZipUtils::isGZipFile(path));
    EXPECT_FALSE(ZipUtils::isGZipFile(tmp / "plain.bin"));
    EXPECT_FALSE(ZipUtils::isGZipFile(tmp / "missing.gz"));

    unsigned char* out = nullptr;
    int32_t n = ZipUtils::inflateGZipFile(path, &out);
    // The file variants return the length as int32_t and -1 on failure, unlike the memory calls
    // above, which return 0.
    ASSERT_EQ(n, static_cast<int32_t>(data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), data);
    free(out);

    struct Case {
        const char* name;
        std::string bytes;
        size_t cap;
    } failing[] = {
        {"truncated", gz.substr(0, gz.size() / 2), ZipUtils::kMaxInflatedSize},
        {"trailer cut", gz.substr(0, gz.size() - 4), ZipUtils::kMaxInflatedSize},
        {"wrong crc", gz, ZipUtils::kMaxInflatedSize},
        {"over the cap", gz, data.size() - 1},
    };
    // A gzip trailer is 4 bytes of CRC-32 followed by 4 bytes of length, so the eighth byte from
    // the end belongs to the CRC. The trailer cut case above loses just the length field.
    failing[2].bytes[gz.size() - 8] ^= 0x01;
    for (const Case& c : failing) {
        writeFile(tmp / "bad.gz", c.bytes);
        // Set again for each case, because the call before has left null in it.
        out = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(ZipUtils::inflateGZipFile(tmp / "bad.gz", &out, c.cap), -1) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
    // Exactly at the cap is fine; a missing file fails; a plain file reads as it is.
    n = ZipUtils::inflateGZipFile(path, &out, data.size());
    EXPECT_EQ(n, static_cast<int32_t>(data.size()));
    free(out);
    EXPECT_EQ(ZipUtils::inflateGZipFile(tmp / "missing.gz", &out), -1);
    n = ZipUtils::inflateGZipFile(tmp / "plain.bin", &out);
    EXPECT_EQ(n, static_cast<int32_t>(data.size()));
    free(out);
}

TEST(ZipUtils, MagicChecks) {
    const unsigned char gz[] = {0x1F, 0x8B};
    EXPECT_FALSE(ZipUtils::isGZipBuffer(gz, 1));
    EXPECT_TRUE(ZipUtils::isGZipBuffer(gz, 2));
    EXPECT_FALSE(ZipUtils::isGZipBuffer(nullptr, 2));

    // The header is 4 + 12 = 16 bytes long. A length of 15 must be refused although the magic is
    // complete.
    std::string ovz = "OVZ!" + std::string(12, '\0');
    EXPECT_FALSE(ZipUtils::isOVZBuffer(bytesOf(ovz), 15));
    EXPECT_TRUE(ZipUtils::isOVZBuffer(bytesOf(ovz), 16));
    // The fourth byte is the kind: '!' for plain and 'p' for scrambled containers. Other values
    // are not OVZ.
    ovz[3] = 'p';
    EXPECT_TRUE(ZipUtils::isOVZBuffer(bytesOf(ovz), 16));
    ovz[3] = 'x';
    EXPECT_FALSE(ZipUtils::isOVZBuffer(bytesOf(ovz), 16));
}

namespace {

// Writes the high byte first; the second cast drops the upper bits, so 0x0102 gives 01 02.
void putBE16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}
// For i = 0 the shift is 24, so the top byte goes first: 100000 is 0x000186A0 and is written as 00
// 01 86 A0.
void putBE32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Builds the 16-byte header and appends the payload: magic and kind at 0, compression at 4,
// version at 6, four bytes left zero at 8, unpacked length at 12. The fields are not checked
// against the payload, so tests can declare wrong values.
std::string ovzContainer(char kind, uint16_t compression, uint16_t version, uint32_t length,
                         const std::string& zlibPayload) {
    std::string s = std::string("OVZ") + kind + std::string(12, '\0') + zlibPayload;
    putBE16(s, 4, compression);
    putBE16(s, 6, version);
    putBE32(s, 12, length);
    return s;
}

// Reference scrambler, written from the algorithm's description: XXTEA (Wheeler
// and Needham's corrected block TEA) over 1024 zero words gives the key stream.
void referenceScramble(std::string& container, const uint32_t key[4]) {
    const size_t n = 1024;
    std::vector<uint32_t> v(n, 0);
    // 52 / 1024 is 0 in whole numbers, so there are 6 rounds. z starts as the last word because
    // the block is treated as a ring.
    uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
    while (rounds-- > 0) {
        sum += 0x9E3779B9u;
        uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p < n; ++p) {
            // For the last word the index wraps to v[0], which this round has already changed; the
            // algorithm depends on that.
            y = v[(p + 1) % n];
            uint32_t mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
            // The new value of the word is also the z of the next one, so the words must be worked
            // through in order.
            z = v[p] += mx;
        }
    }
    // Scrambling starts at byte 12, so it covers the length field as well as the payload. One to
    // three bytes left at the end stay as they are: containers of 1040 and 1041 bytes both have
    // 257 words.
    size_t count = (container.size() - 12) / 4;
    size_t k = 0;
    // XORs one container word with the next key word, low byte first whatever the host's byte
    // order. k counts the words used, not positions in the container. XOR undoes itself, so the
    // same pass would also unscramble.
    auto apply = [&](size_t i) {
        for (int b = 0; b < 4; ++b) container[12 + i * 4 + b] ^= static_cast<char>(v[k] >> (8 * b));
        k = (k + 1) % n;
    };
    size_t i = 0;
    // The first 512 words are all scrambled, after that one in 64: word 512 takes key word 512,
    // word 576 takes key word 513.
    for (; i < count && i < 512; ++i) apply(i);
    for (; i < count; i += 64) apply(i);
}

// Unpacks a container, passes on the raw return value in result, and checks that a negative one
// comes with a null pointer.
std::string unpackOVZ(const std::string& container, int32_t* result) {
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    *result = ZipUtils::inflateOVZBuffer(bytesOf(container), container.size(), &out);
    if (*result < 0) {
        EXPECT_EQ(out, nullptr);
        return "";
    }
    std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(*result));
    free(out);
    return s;
}

}  // namespace

TEST(ZipUtils, OVZHeaderRules) {
    std::string data = testutil::pseudoRandomText(100000, 4);
    std::string z = zlibCompress(data);
    uint32_t size = static_cast<uint32_t>(data.size());
    // Each failing row breaks one rule of the header or payload. Deflate expands at most about
    // 1032 to 1, so 370 bytes can give roughly 382000 and a declared 900000000 can be refused from
    // the sizes. 0x80000000 does not fit the int32_t result. The header-only row is 4 + 11 = 15
    // bytes, one short.
    struct Case {
        const char* name;
        std::string container;
        int32_t expected;
    } cases[] = {
        {"plain v0", ovzContainer('!', 0, 0, size, z), static_cast<int32_t>(size)},
        {"plain v2", ovzContainer('!', 0, 2, size, z), static_cast<int32_t>(size)},
        {"plain v3", ovzContainer('!', 0, 3, size, z), -1},
        {"compression 1", ovzContainer('!', 1, 0, size, z), -1},
        {"scrambled v1", ovzContainer('p', 0, 1, size, z), -1},
        {"unknown kind", ovzContainer('x', 0, 0, size, z), -1},
        {"declared too small", ovzContainer('!', 0, 0, size - 1, z), -1},
        {"declared past 2 GiB", ovzContainer('!', 0, 0, 0x80000000u, z), -1},
        {"declared beyond any deflate ratio", ovzContainer('!', 0, 0, 900000000u, z.substr(0, 370)), -1},
        {"stream cut", ovzContainer('!', 0, 0, size, z.substr(0, z.size() / 2)), -1},
        {"gzip payload", ovzContainer('!', 0, 0, size, "\x1f\x8b" + z), -1},
        {"header only", std::string("OVZ!") + std::string(11, '\0'), -1},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        std::string got = unpackOVZ(c.container, &result);
        EXPECT_EQ(result, c.expected) << c.name;
        // For a refused container, unpackOVZ has already checked the pointer.
        if (c.expected > 0) {
            EXPECT_EQ(got, data) << c.name;
        }
    }

    // A declared length beyond what the stream gives: that length, zero-filled.
    int32_t result = 0;
    std::string got = unpackOVZ(ovzContainer('!', 0, 0, size + 100, z), &result);
    EXPECT_EQ(result, static_cast<int32_t>(size + 100));
    EXPECT_EQ(got, data + std::string(100, '\0'));

    TempDir tmp;
    writeFile(tmp / "a.ovz", ovzContainer('!', 0, 1, size, z));
    EXPECT_TRUE(ZipUtils::isOVZFile(tmp / "a.ovz"));
    unsigned char* out = nullptr;
    ASSERT_EQ(ZipUtils::inflateOVZFile(tmp / "a.ovz", &out), static_cast<int32_t>(size));
    EXPECT_EQ(memcmp(out, data.data(), size), 0);
    free(out);
    EXPECT_FALSE(ZipUtils::isOVZFile(tmp / "none.ovz"));
    EXPECT_EQ(ZipUtils::inflateOVZFile(tmp / "none.ovz", &out), -1);
}

TEST(ZipUtils, ScrambledOVZDependsOnTheKeyAlone) {
    std::string data = testutil::randomBytes(40000, 5);  // incompressible: thousands of words
    std::string z = zlibCompress(data);
    const uint32_t keyA[4] = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321};
    const uint32_t keyB[4] = {1, 2, 3, 4};
    // The payload is about 40000 bytes, some 10000 words, so the scrambling runs well past the
    // first 512 words into the sparse part.
    std::string plain = ovzContainer('p', 0, 0, static_cast<uint32_t>(data.size()), z);
    std::string forA = plain, forB = plain;
    referenceScramble(forA, keyA);
    referenceScramble(forB, keyB);
    ASSERT_NE(forA, forB);

    int32_t result = 0;
    ZipUtils::setOVZKey(keyA[0], keyA[1], keyA[2], keyA[3]);
    // This copy is compared after unpacking, since the input is const and must not be unscrambled
    // in place.
    const std::string original = forA;
    EXPECT_EQ(unpackOVZ(forA, &result), data);
    EXPECT_EQ(forA, original);  // the caller's bytes are untouched
    // The wrong key has to end in -1, not in garbage returned as data.
    EXPECT_EQ(unpackOVZ(forB, &result), "");
    EXPECT_EQ(result, -1);

    // After a key change the stream is made afresh, not from the old one.
    for (int part = 0; part < 4; ++part) ZipUtils::setOVZKeyPart(part, keyB[part]);
    EXPECT_EQ(unpackOVZ(forB, &result), data);
    ZipUtils::setOVZKeyPart(2, keyB[2]);  // the same word keeps the stream
    ZipUtils::setOVZKeyPart(7, 99);       // no such part
    EXPECT_EQ(unpackOVZ(forB, &result), data);
    ZipUtils::setOVZKey(keyA[0], keyA[1], keyA[2], keyA[3]);
    EXPECT_EQ(unpackOVZ(forA, &result), data);

    // Workers unpacking at once share the lazily made stream.
    ZipUtils::setOVZKey(keyB[0], keyB[1], keyB[2], keyB[3]);
    // The key has just changed from keyA to keyB and nothing has been unpacked since, so the
    // threads themselves meet the first use of the new stream.
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int32_t r = 0;
                // Each thread counts in its own element, and the counts are read after the joins.
                if (unpackOVZ(forB, &r) == data) ++good[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int g : good) EXPECT_EQ(g, 10);
    // The key outlives this test, so the value set last is the one that later code in the process
    // finds.
    ZipUtils::setOVZKey(0, 0, 0, 0);
}

TEST(Base64, DecodeTable) {
    // Four digits of six bits make three bytes: QUJD is 16, 20, 9, 3, or 010000 010100 001001
    // 000011, which regroups to 41 42 43, "ABC". Characters outside the alphabet are skipped, and
    // '=' is accepted after two or three digits of a group.
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"QUJD", true, "ABC"},
        {"QU\nJD\r\n", true, "ABC"},
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"QUJDRA==trailing ignored", true, "ABCD"},
        {"Q=", false, ""},      // '=' after a single digit
        {"QUJDQQ", false, ""},  // ends after two digits without '='
        {"Q", false, ""},
        {"", true, ""},
        {"!!!!", true, ""},  // nothing but skipped characters
        {"/+/+", true, "\xff\xef\xfe"},
    };
    for (const Case& c : cases) {
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        int32_t n = orvel::base64Decode(bytesOf(c.in), c.in.size(), &out);
        // A null pointer alone marks failure. Empty input succeeds with length 0 and a pointer
        // that can be freed.
        EXPECT_EQ(out != nullptr, c.ok) << c.in;
        if (out) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.out) << c.in;
            free(out);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
}

TEST(Base64, EncodeAndRoundTrip) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""}, {"\xff\xef\xfe", "/+/+"}};
    for (const auto& c : cases) {
        char* out = nullptr;
        int32_t n = orvel::base64Encode(reinterpret_cast<const unsigned char*>(c.in), strlen(c.in), &out);
        ASSERT_NE(out, nullptr);
        // The returned length leaves out the terminating zero, which EXPECT_STREQ below relies on.
        // Empty input too must give an allocated, empty string.
        EXPECT_EQ(n, static_cast<int32_t>(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
        free(out);
    }
    uint32_t seed = std::random_device()();
    // The seed differs on each run, so it is attached to failure messages to let a failing run be
    // repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 to 299, so all three remainders of a division by 3, and with them the
        // three forms of padding, can occur.
        std::string bytes = testutil::randomBytes(rng() % 300, rng());
        char* text = nullptr;
        int32_t n = orvel::base64Encode(bytesOf(bytes), bytes.size(), &text);
        unsigned char* back = nullptr;
        int32_t m = orvel::base64Decode(reinterpret_cast<unsigned char*>(text), static_cast<size_t>(n), &back);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(m)), bytes);
        free(text);
        free(back);
    }
}

TEST(Base64, AgreesWithPython) {
    TempDir tmp;
    std::string bytes = testutil::randomBytes(1000, 6);
    writeFile(tmp / "in.bin", bytes);
    // sys.stdout.write adds no newline, so the output can be compared as it is. 1000 bytes are 333
    // groups of three and one byte over, giving 334 * 4 = 1336 characters that end in "==".
    std::string expected = testutil::capture(
        "/usr/bin/python3 -c " +
        quote("import base64,sys;sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())") + " " +
        quote(tmp / "in.bin"));
    char* text = nullptr;
    orvel::base64Encode(bytesOf(bytes), bytes.size(), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), expected);
    free(text);
}

TEST(ZipUtils, InflatesIntoCallersBuffer) {
    TempDir tmp;
    std::string data = testutil::pseudoRandomText(1024 * 1024 + 3, 4);
    std::string gz = gzipWithTool(tmp, data);
    std::string z = zlibCompress(data);
    // The last four bytes size the output; bytes after the stream make that a wrong
    // guess, which only costs growing or shrinking. A changed trailer fails its check.
    auto withTail = [&](uint32_t size) {
        std::string g = gz;
        // Appends the number low byte first, as gzip stores its length: withTail(1) adds 01 00 00
        // 00.
        for (int i = 0; i < 4; ++i) g += static_cast<char>(size >> (8 * i));
        return g;
    };
    std::string badTrailer = gz;
    // This is the top byte of the stored length, so the flip shifts it by 16777216 while the
    // compressed data stays intact.
    badTrailer[badTrailer.size() - 1] ^= 0x01;
    std::string zeros = std::string(4 << 20, '\0');
    std::string zerosGz = gzipWithTool(tmp, zeros);
    struct Case {
        const char* name;
        std::string in;
        size_t cap;
        bool ok;
        const std::string* expected;
    };
    // Expected result of a failed call as well: the target must end up empty. The table holds
    // pointers, so this string, data and zeros must outlive it.
    const std::string nothing;
    const Case cases[] = {
        {"gzip", gz, ZipUtils::kMaxInflatedSize, true, &data},
        {"zlib", z, ZipUtils::kMaxInflatedSize, true, &data},
        {"gzip, exactly at the cap", gz, data.size(), true, &data},
        {"gzip, one byte over the cap", gz, data.size() - 1, false, &nothing},
        {"guess of 1 byte", withTail(1), ZipUtils::kMaxInflatedSize, true, &data},
        {"guess of 64 MiB", withTail(64u << 20), ZipUtils::kMaxInflatedSize, true, &data},
        {"guess too large to trust", withTail(0xFFFFFFF0u), ZipUtils::kMaxInflatedSize, true, &data},
        {"changed trailer", badTrailer, ZipUtils::kMaxInflatedSize, false, &nothing},
        {"cut inside the stream", gz.substr(0, gz.size() / 2), ZipUtils::kMaxInflatedSize, false, &nothing},
        {"not compressed", "plain text, not compressed at all", ZipUtils::kMaxInflatedSize, false, &nothing},
        {"empty", "", ZipUtils::kMaxInflatedSize, false, &nothing},
        {"empty stream", zlibCompress(""), ZipUtils::kMaxInflatedSize, true, &nothing},
        {"zeros under a small cap", zerosGz, 1 << 20, false, &nothing},
        {"zeros", zerosGz, ZipUtils::kMaxInflatedSize, true, &zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Old content in the target shows whether a failure clears it and a success replaces it.
        std::string text = "left over";
        orvel::ResizableBufferAdapter<std::string> textOut(&text);
        EXPECT_EQ(ZipUtils::inflateMemoryToBuffer(bytesOf(c.in), c.in.size(), &textOut, c.cap), c.ok);
        // EXPECT_TRUE with the size keeps a mismatch from printing megabytes of text.
        EXPECT_TRUE(text == *c.expected) << text.size();

        // The same case through the other target type, since growing and shrinking go through the
        // adapter.
        orvel::Data bytes;
        orvel::ResizableBufferAdapter<orvel::Data> dataOut(&bytes);
        EXPECT_EQ(ZipUtils::inflateMemoryToBuffer(bytesOf(c.in), c.in.size(), &dataOut, c.cap), c.ok);
        EXPECT_EQ(static_cast<size_t>(bytes.getSize()), c.expected->size());
        // An empty result may have no buffer, and memcmp must not be given a null pointer.
        if (c.ok && !c.expected->empty()) {
            EXPECT_EQ(memcmp(bytes.getBytes(), c.expected->data(), c.expected->size()), 0);
        }
    }
    EXPECT_FALSE(ZipUtils::inflateMemoryToBuffer(bytesOf(gz), gz.size(), nullptr));
}
