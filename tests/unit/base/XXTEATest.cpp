// XXTEA: published and reference vectors (tests/data/xxtea_vectors.txt), the byte
// format's edge cases, round trips against a small Python cipher written here, and the
// in-place decipher against the copying one (fresh seed each run, ORVEL_TEST_SEED
// replays one).
#include "base/xxtea.h"

#include "base/Data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The cipher functions' results are released with free(), not delete. A unique_ptr does not call
// its deleter for null, so a refused call needs no special case.
struct FreeDeleter {
    void operator()(unsigned char* p) const { free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// The variable is read as decimal, and text that is no number gives seed 0. Without it each call
// draws a new seed, which the tests print so that a failing run can be repeated.
uint32_t testSeed() {
    if (const char* s = std::getenv("ORVEL_TEST_SEED")) return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

std::filesystem::path dataDir() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    // The fallback is a relative path, so it works only when the tests are started from the
    // directory that holds tests/data.
    return data ? data : "tests/data";
}

// Reads two digits per byte, so "0aff" gives 0x0A, 0xFF. An odd last digit is dropped, and a pair
// that does not start with a hex digit makes stoul throw.
Bytes unhex(const std::string& hex) {
    Bytes out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexOf(const unsigned char* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    // An empty string is written as "-" so that it still counts as a field when a line is split at
    // whitespace, here and in the Python script. unhex() reverses this.
    return out.empty() ? "-" : out;
}
std::string hexOf(const Bytes& b) { return hexOf(b.data(), b.size()); }

// Packs bytes into little-endian words: 01 02 03 04 becomes 0x04030201. The size must be a
// multiple of four, because the word count is rounded down while every byte is still stored; the
// Python words() pads instead.
std::vector<uint32_t> words(const Bytes& b) {
    std::vector<uint32_t> w(b.size() / 4);
    for (size_t i = 0; i < b.size(); ++i) w[i / 4] |= uint32_t(b[i]) << (8 * (i % 4));
    return w;
}

Bytes bytesOf(const std::vector<uint32_t>& w) {
    Bytes b(w.size() * 4);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(w[i / 4] >> (8 * (i % 4)));
    return b;
}

// Runs a cipher call; the result as hex, or "null". Checks the out-length contract.
std::string call(unsigned char* (*fn)(const unsigned char*, uint32_t, const unsigned char*, uint32_t, uint32_t*),
                 const Bytes& data, const Bytes& key) {
    // A starting value no result here should have, so a call that fails without setting the length
    // to 0 is noticed.
    uint32_t outLength = 12345;
    Buffer out(
        fn(data.data(), static_cast<uint32_t>(data.size()), key.data(), static_cast<uint32_t>(key.size()), &outLength));
    if (!out) {
        EXPECT_EQ(outLength, 0u);
        return "null";
    }
    // Reads one byte past the reported length, so the buffer must be at least outLength + 1 bytes
    // long.
    EXPECT_EQ(out.get()[outLength], 0) << "no 0 byte after the result";
    return hexOf(out.get(), outLength);
}

std::string encrypt(const Bytes& data, const Bytes& key) { return call(xxtea_encrypt, data, key); }
std::string decrypt(const Bytes& data, const Bytes& key) { return call(xxtea_decrypt, data, key); }

// An independent XXTEA with the same byte format, in a few lines of Python.
const char* const kPythonCipher = R"PY(
import sys
D, M = 0x9E3779B9, 0xFFFFFFFF
def words(b):
    b = b + bytes(-len(b) % 4)
    return [int.from_bytes(b[i:i + 4], 'little') for i in range(0, len(b), 4)]
def raw(v): return b''.join(x.to_bytes(4, 'little') for x in v)
def mx(s, y, z, p, e, k):
    return ((((z >> 5) ^ ((y << 2) & M)) + ((y >> 3) ^ ((z << 4) & M))) ^ ((s ^ y) + (k[(p & 3) ^ e] ^ z))) & M
def enc(v, k):
    n = len(v)
    if n < 2: return v
    s, z = 0, v[-1]
    for _ in range(6 + 52 // n):
        s = (s + D) & M; e = (s >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]; v[p] = (v[p] + mx(s, y, z, p, e, k)) & M; z = v[p]
    return v
def dec(v, k):
    n = len(v)
    if n < 2: return v
    r = 6 + 52 // n; s = (r * D) & M; y = v[0]
    for _ in range(r):
        e = (s >> 2) & 3
        for p in range(n - 1, -1, -1):
            z = v[p - 1]; v[p] = (v[p] - mx(s, y, z, p, e, k)) & M; y = v[p]
        s = (s - D) & M
    return v
def key16(k): return words((k + bytes(16))[:16])
def encrypt(d, k): return raw(enc(words(d) + [len(d)], key16(k)))
def decrypt(c, k):
    v = dec(words(c), key16(k)); n = len(v)
    if n < 2 or not 4 * n - 7 <= v[-1] <= 4 * n - 4: return None
    return raw(v)[:v[-1]]
unhex = lambda h: b'' if h == '-' else bytes.fromhex(h)
for line in sys.stdin:
    op, key, data = line.split()
    r = encrypt(unhex(data), unhex(key)) if op == 'E' else decrypt(unhex(data), unhex(key))
    print('null' if r is None else (r.hex() or '-'))
)PY";

}  // namespace

TEST(XXTEA, BlockVectors) {
    std::ifstream file(dataDir() / "xxtea_vectors.txt");
    ASSERT_TRUE(file) << "missing xxtea_vectors.txt";
    std::string line, kind, keyHex, plainHex, cipherHex;
    int blocks = 0, wrapped = 0;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        // Skips blank lines, where no kind can be read, and comment lines. The others hold kind,
        // key, plain and cipher, separated by whitespace.
        if (!(in >> kind) || kind[0] == '#') continue;
        ASSERT_TRUE(in >> keyHex >> plainHex >> cipherHex) << line;
        const Bytes key = unhex(keyHex), plain = unhex(plainHex), cipher = unhex(cipherHex);
        if (kind == "block") {
            ASSERT_EQ(key.size(), 16u) << line;
            const std::vector<uint32_t> k = words(key);
            std::vector<uint32_t> v = words(plain);
            // Block vectors test the bare word cipher, which takes exactly four key words and adds
            // neither padding nor a length word. Wrap vectors go through the byte format instead.
            orvel::xxtea::encipherWords(v.data(), v.size(), k.data());
            EXPECT_EQ(hexOf(bytesOf(v)), cipherHex) << line;
            // v now holds the ciphertext just made, so this deciphers our own output back in
            // place.
            orvel::xxtea::decipherWords(v.data(), v.size(), k.data());
            EXPECT_EQ(hexOf(bytesOf(v)), plainHex) << line;
            ++blocks;
        } else if (kind == "wrap") {
            EXPECT_EQ(encrypt(plain, key), cipherHex) << line.substr(0, 200);
            EXPECT_EQ(decrypt(cipher, key), plainHex) << line.substr(0, 200);
            ++wrapped;
        } else {
            FAIL() << "unknown vector kind: " << line;
        }
    }
    // Without these two checks, a file holding only comments would pass.
    EXPECT_GT(blocks, 0);
    EXPECT_GT(wrapped, 0);
}

TEST(XXTEA, ByteFormatEdges) {
    const Bytes key = {'k', 'e', 'y'};
    // The empty input is the length word alone, left as it is.
    EXPECT_EQ(encrypt({}, key), "00000000");
    struct Size {
        size_t in, out;
    } sizes[] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}};
    for (const Size& s : sizes) {
        const Bytes data(s.in, 0xA5);
        const std::string out = encrypt(data, key);
        EXPECT_EQ(out.size(), 2 * s.out) << s.in;
        EXPECT_EQ(decrypt(unhex(out), key), hexOf(data)) << s.in;
    }
    // One word never deciphers, whatever length it claims.
    for (uint32_t word : {0u, 1u, 4u, 0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
        EXPECT_EQ(decrypt(bytesOf({word}), key), "null") << word;
    }
    EXPECT_EQ(decrypt({}, key), "null");
    EXPECT_EQ(decrypt({1, 2, 3}, key), "null");

    // Keys: short ones are zero-padded, long ones cut at 16 bytes.
    const Bytes data = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'};
    const Bytes five = {1, 2, 3, 4, 5};
    Bytes fivePadded = five;
    fivePadded.resize(16, 0);
    EXPECT_EQ(encrypt(data, five), encrypt(data, fivePadded));
    Bytes twenty(20);
    // Gives twenty different values from 1 to 134, so the key's last four bytes are not zero and
    // using them would change the result.
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(encrypt(data, twenty), encrypt(data, Bytes(twenty.begin(), twenty.begin() + 16)));
    EXPECT_EQ(encrypt(data, {}), encrypt(data, Bytes(16, 0)));
    // Guards the equalities above: they would also hold for a cipher that ignored its key.
    EXPECT_NE(encrypt(data, five), encrypt(data, twenty));

    // A wrong key or damaged data fails the length test.
    const Bytes cipher = unhex(encrypt(data, five));
    // Data and keys are fixed, so the length that a wrong key yields is the same in each run and
    // this refusal does not depend on luck.
    EXPECT_EQ(decrypt(cipher, twenty), "null");
    Bytes damaged = cipher;
    damaged[3] ^= 0x01;
    EXPECT_EQ(decrypt(damaged, five), "null");
    Bytes longer = cipher;
    // Twelve data bytes encipher to 16, so this makes 17, which is no whole number of words.
    longer.push_back(0);
    EXPECT_EQ(decrypt(longer, five), "null");
}

TEST(XXTEA, RefusesBadArguments) {
    // Only eight bytes exist behind the huge lengths claimed below, so the calls must refuse from
    // the length alone.
    const unsigned char small[8] = {};
    uint32_t outLength = 99;
    // Lengths above INT32_MAX are refused before the data is read.
    EXPECT_EQ(xxtea_encrypt(small, 0x80000000u, small, 8, &outLength), nullptr);
    EXPECT_EQ(outLength, 0u);
    // Reset before the next call, so that the 0 checked afterwards must have been written by that
    // call.
    outLength = 99;
    EXPECT_EQ(xxtea_decrypt(small, 0xFFFFFFFFu, small, 8, &outLength), nullptr);
    EXPECT_EQ(outLength, 0u);
    // An enciphered form that would pass INT32_MAX bytes is refused too.
    outLength = 99;
    // This length is itself below INT32_MAX, but rounding it up to whole words gives 0x7FFFFFFC,
    // and the length word brings that to 0x80000000.
    EXPECT_EQ(xxtea_encrypt(small, 0x7FFFFFF9u, small, 8, &outLength), nullptr);
    EXPECT_EQ(outLength, 0u);
    // A null pointer is refused when its length is not 0. A null key with length 0 is accepted, as
    // the last case shows.
    EXPECT_EQ(xxtea_encrypt(nullptr, 4, small, 8, &outLength), nullptr);
    EXPECT_EQ(xxtea_encrypt(small, 4, nullptr, 8, &outLength), nullptr);
    EXPECT_EQ(xxtea_encrypt(small, 4, small, 8, nullptr), nullptr);
    EXPECT_EQ(xxtea_decrypt(small, 8, small, 8, nullptr), nullptr);
    // No key at all is the all-zero key.
    Buffer out(xxtea_encrypt(small, 4, nullptr, 0, &outLength));
    ASSERT_TRUE(out);
    EXPECT_EQ(hexOf(out.get(), outLength), encrypt(Bytes(4, 0), Bytes(16, 0)));
}

TEST(XXTEA, MatchesPythonCipher) {
    const uint32_t seed = testSeed();
    std::printf("XXTEA.MatchesPythonCipher seed %u (replay: ORVEL_TEST_SEED=%u)\n", seed, seed);
    std::mt19937 rng(seed);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        return b;
    };
    // Forged ciphertexts claim a length near the edges of what their size allows,
    // or carry a stray byte past the last whole word.
    auto forge = [&](const Bytes& key, size_t length) {
        // At least two words, since a single one is never deciphered; this also keeps 4 * n - 8
        // from wrapping below zero.
        const size_t n = length / 4 + 2;
        // A length is acceptable from 4n - 7 to 4n - 4, as the last data word holds one to four
        // bytes. For n = 4 that is 9 to 12, so the claims 8 and 13 fall just outside and 9, 11 and
        // 12 inside.
        const uint32_t claims[] = {uint32_t(4 * n - 8), uint32_t(4 * n - 7), uint32_t(4 * n - 5),
                                   uint32_t(4 * n - 4), uint32_t(4 * n - 3), 0u,
                                   0xFFFFFFFFu};
        Bytes k = key;
        // Pads short keys and cuts long ones, because encipherWords() takes the four key words as
        // they are.
        k.resize(16, 0);
        std::vector<uint32_t> v = words(randomBytes(4 * n));
        // The claim replaces the last word before enciphering, so a decipher with the same key
        // finds exactly this length.
        v.back() = claims[rng() % 7];
        orvel::xxtea::encipherWords(v.data(), v.size(), words(k).data());
        Bytes b = bytesOf(v);
        if (rng() % 4 == 0) b.push_back(static_cast<unsigned char>(rng()));
        return b;
    };
    struct Case {
        Bytes key, data, forged;
    };
    std::vector<Case> cases;
    auto add = [&](size_t length) {
        // Key lengths run from 0 to 20, which covers no key, padded keys, exact ones and ones that
        // are cut. Separate statements fix the order of the random draws, which a replayed seed
        // depends on.
        Bytes key = randomBytes(rng() % 21);
        Bytes data = randomBytes(length);
        cases.push_back({key, data, forge(key, length)});
    };
    for (size_t length = 0; length <= 80; ++length) add(length);
    // The cipher makes 6 + 52 / n rounds, so long inputs reach the minimum of 6: 211 bytes give 53
    // data words and a length word, and 52 / 54 is 0.
    for (size_t length : {127u, 128u, 129u, 211u, 1000u, 4099u}) add(length);

    // Ask Python to encipher our data, decipher our ciphertext, and decipher
    // forged ciphertexts (which must fail or succeed exactly as ours do).
    const std::string tag = std::to_string(seed) + "_" + std::to_string(std::random_device{}());
    const auto dir = std::filesystem::temp_directory_path();
    const auto script = dir / ("orvel_xxtea_" + tag + ".py");
    const auto input = dir / ("orvel_xxtea_" + tag + ".in");
    const auto output = dir / ("orvel_xxtea_" + tag + ".out");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python starts.
    std::ofstream(script) << kPythonCipher;
    std::vector<std::string> ours;
    {
        // The enclosing block closes this stream before the command reads the file. Each case
        // writes three lines, so its answers are found at 3 * i, 3 * i + 1 and 3 * i + 2.
        std::ofstream in(input);
        for (const Case& c : cases) {
            const std::string cipher = encrypt(c.data, c.key);
            ours.push_back(cipher);
            in << "E " << hexOf(c.key) << ' ' << hexOf(c.data) << '\n';
            in << "D " << hexOf(c.key) << ' ' << cipher << '\n';
            in << "D " << hexOf(c.key) << ' ' << hexOf(c.forged) << '\n';
        }
    }
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' < '" + input.string() + "' > '" + output.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream out(output);
    std::vector<std::string> theirs;
    for (std::string line; std::getline(out, line);) theirs.push_back(line);
    // Removed before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the files behind.
    for (const auto& p : {script, input, output}) std::filesystem::remove(p);
    ASSERT_EQ(status, 0) << command;
    // A missing line would shift all later answers, and the indexing below would run past the end.
    ASSERT_EQ(theirs.size(), 3 * cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("data length " + std::to_string(c.data.size()) + ", key " + hexOf(c.key));
        // the empty input's single length word is never deciphered, on either side
        const std::string plain = c.data.empty() ? "null" : hexOf(c.data);
        EXPECT_EQ(ours[i], theirs[3 * i]) << "ciphertexts differ";
        EXPECT_EQ(theirs[3 * i + 1], plain) << "Python cannot decipher ours";
        EXPECT_EQ(decrypt(unhex(theirs[3 * i]), c.key), plain) << "we cannot decipher Python's";
        // The expected verdict comes from Python rather than from the claim, so both the refusals
        // and the bytes of accepted forgeries are compared.
        EXPECT_EQ(decrypt(c.forged, c.key), theirs[3 * i + 2]) << "forged " << hexOf(c.forged);
    }
}

TEST(XXTEA, DecryptInPlaceAgreesWithDecrypt) {
    const uint32_t seed = testSeed();
    std::printf("XXTEA.DecryptInPlaceAgreesWithDecrypt seed %u (replay: ORVEL_TEST_SEED=%u)\n", seed, seed);
    std::mt19937 rng(seed);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        return b;
    };
    // Works on a copy of the data and reports in the same form as decrypt(), hex or "null", so the
    // two can be compared directly.
    auto inPlace = [](const Bytes& data, const Bytes& key) {
        orvel::Data buffer;
        if (!data.empty()) buffer.copy(data.data(), static_cast<int32_t>(data.size()));
        size_t length = 12345;
        if (!orvel::xxtea::decryptInPlace(&buffer, key.data(), static_cast<uint32_t>(key.size()), &length)) {
            EXPECT_EQ(length, 0u);
            return std::string("null");
        }
        // On success the plain bytes stand at the start of the same buffer, and length tells how
        // many of them count.
        return hexOf(buffer.getBytes(), length);
    };
    for (size_t length = 0; length <= 70; ++length) {
        SCOPED_TRACE(length);
        const Bytes key = randomBytes(rng() % 21);
        const Bytes data = randomBytes(length);
        const Bytes cipher = unhex(encrypt(data, key));
        // The empty input's one-word form never deciphers, in place or not.
        EXPECT_EQ(inPlace(cipher, key), length ? hexOf(data) : "null");
        // Wrong key, damage, a stray byte past the last word, a cut, noise: the same verdict.
        Bytes damaged = cipher;
        // Flips one random bit. The cipher is never empty, since even empty data yields the
        // four-byte length word, so neither the modulo here nor the cut below can go wrong.
        damaged[rng() % damaged.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
        Bytes stray = cipher;
        stray.push_back(static_cast<unsigned char>(rng()));
        const Bytes variants[] = {damaged, stray, Bytes(cipher.begin(), cipher.end() - 1), randomBytes(length + 5)};
        // Compared with decrypt() rather than with "null", because random bytes may by chance
        // decipher to an acceptable length.
        for (const Bytes& v : variants) EXPECT_EQ(inPlace(v, key), decrypt(v, key));
        const Bytes wrongKey = randomBytes(16);
        EXPECT_EQ(inPlace(cipher, wrongKey), decrypt(cipher, wrongKey));
    }
    size_t length = 0;
    // A null buffer and one that was never filled must both return false, even with no key given.
    EXPECT_FALSE(orvel::xxtea::decryptInPlace(nullptr, nullptr, 0, &length));
    orvel::Data empty;
    EXPECT_FALSE(orvel::xxtea::decryptInPlace(&empty, nullptr, 0, &length));
}
