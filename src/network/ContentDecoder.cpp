// Content codings undone with zlib, one stream per coding, each checked for its end;
// gzip members one after the other. A transfer's worker thread only.
#include "network/ContentDecoder.h"

#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace orvel {
namespace network {

namespace {

constexpr const char* kAcceptedCodings = "gzip, deflate";
// What one stream writes at a time: small pieces, so a large body is never held twice.
constexpr size_t kOutputBytes = 16 * 1024;
// zlib counts its input in unsigned ints.
constexpr size_t kLargestInput = UINT_MAX;
// More codings than any server applies; each one holds a stream of its own.
constexpr size_t kMaxCodings = 5;
constexpr size_t kLongestShownCoding = 32;
// A zlib stream (what the deflate coding names) starts with two bytes whose value is a
// multiple of 31, the first naming the deflate method; raw deflate data, which some
// servers send instead, does not.
constexpr unsigned kZlibMethodDeflate = 8;
constexpr unsigned kZlibLargestWindowInfo = 7;
constexpr unsigned kZlibHeaderCheck = 31;
constexpr size_t kZlibHeaderBytes = 2;
// Every gzip member starts with these two bytes.
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr size_t kGzipMagicBytes = sizeof(kGzipMagic);
// zlib's window bits: add 32 to take a gzip or a zlib header; negative for raw data.
constexpr int kWindowBits = MAX_WBITS;
constexpr int kDetectGzipOrZlib = 32;

constexpr const char* kTextUnknownCoding = "Response content coding \"%s\" cannot be decoded: refused";
constexpr const char* kTextTooManyCodings = "Response has more than %zu content codings: refused";
constexpr const char* kTextNotValid = "Response body is not valid %s data (%s): refused";
constexpr const char* kTextAfterEnd = "Response body goes on after the end of its %s stream: refused";
constexpr const char* kTextCutShort = "Response body is cut short: its %s stream does not end";
constexpr const char* kTextNoMemory = "Out of memory for the response body";

std::string format(const char* pattern, const char* a, const char* b = "") {
    char text[256];
    std::snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A coding as a log may show it: a short token, or "?".
std::string shown(const std::string& coding) {
    if (coding.empty() || coding.size() > kLongestShownCoding) return "?";
    for (char c : coding) {
        if (!isTokenChar(c)) return "?";
    }
    return coding;
}

std::string trimmedLower(const std::string& text, size_t from, size_t to) {
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    std::string out = text.substr(from, to - from);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

class ContentDecoder::Stage {
public:
    enum class Kind { Gzip, Deflate };

    explicit Stage(Kind kind) : _kind(kind) {}
    ~Stage() {
        if (_started) inflateEnd(&_z);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const char* name() const { return _kind == Kind::Gzip ? "gzip" : "deflate"; }
    // Bytes arrived and the stream has not ended.
    bool unfinished() const { return _sawBytes && !_ended; }
    // Bytes after the end of a checked stream, taken for no member: dropped.
    size_t droppedBytes() const { return _dropped + (_dropping ? 0 : _magicSize); }

    // Decodes the bytes; out(bytes, size) takes each decoded piece and may refuse it.
    template <typename Out>
    bool decode(const char* bytes, size_t size, const Out& out, std::string* error) {
        if (size == 0) return true;
        _sawBytes = true;
        if (!_started) {
            if (_kind == Kind::Gzip) {
                if (!start(kWindowBits + kDetectGzipOrZlib, error)) return false;
                _checked = true;
            } else {
                // Deflate: the first two bytes tell a zlib stream from raw deflate data.
                while (size > 0 && _headSize < kZlibHeaderBytes) {
                    _head[_headSize++] = static_cast<unsigned char>(*bytes++);
                    --size;
                }
                if (_headSize < kZlibHeaderBytes) return true;
                const unsigned value = (static_cast<unsigned>(_head[0]) << 8) | _head[1];
                const bool zlib = (_head[0] & 0x0F) == kZlibMethodDeflate &&
                                  (_head[0] >> 4) <= kZlibLargestWindowInfo && value % kZlibHeaderCheck == 0;
                if (!start(zlib ? kWindowBits : -kWindowBits, error)) return false;
                _checked = zlib;  // raw deflate data carries no check of its own
                size_t used = 0;
                if (!inflatePiece(_head, kZlibHeaderBytes, out, error, &used)) return false;
            }
        }
        while (size > 0) {
            if (_ended) {
                size_t used = 0;
                switch (afterEnd(reinterpret_cast<const unsigned char*>(bytes), size, &used, error)) {
                    case Next::Fail: return false;
                    case Next::Done: return true;
                    case Next::Member: break;
                }
                // The next gzip member: its magic bytes first, then the rest.
                bytes += used;
                size -= used;
                inflateReset(&_z);
                _ended = false;
                _magicSize = 0;
                size_t magicUsed = 0;
                if (!inflatePiece(kGzipMagic, kGzipMagicBytes, out, error, &magicUsed)) return false;
                continue;
            }
            const size_t piece = size < kLargestInput ? size : kLargestInput;
            size_t used = 0;
            if (!inflatePiece(reinterpret_cast<const unsigned char*>(bytes), piece, out, error, &used)) return false;
            bytes += used;
            size -= used;
        }
        return true;
    }

private:
    enum class Next { Fail, Done, Member };

    bool start(int windowBits, std::string* error) {
        if (inflateInit2(&_z, windowBits) != Z_OK) {
            *error = kTextNoMemory;
            return false;
        }
        _started = true;
        return true;
    }

    // Bytes after the end of the stream: another gzip member (as gunzip and zlib
    // readers take them), or bytes after a checked stream, dropped and counted (the
    // body before them is whole). Raw deflate data has no check: more of it is refused.
    Next afterEnd(const unsigned char* bytes, size_t size, size_t* used, std::string* error) {
        if (!_checked) {
            *error = format(kTextAfterEnd, name());
            return Next::Fail;
        }
        if (_dropping || _kind != Kind::Gzip) {
            _dropping = true;
            _dropped += size;
            *used = size;
            return Next::Done;
        }
        while (*used < size && _magicSize < kGzipMagicBytes) {
            const unsigned char byte = bytes[(*used)++];
            if (byte != kGzipMagic[_magicSize]) {
                // Not a member: these and all later bytes are dropped.
                _dropping = true;
                _dropped += _magicSize + 1 + (size - *used);
                _magicSize = 0;
                *used = size;
                return Next::Done;
            }
            ++_magicSize;
        }
        return _magicSize == kGzipMagicBytes ? Next::Member : Next::Done;
    }

    // Inflates until the piece is used up or the stream ends; `used` tells how much of it
    // the stream took.
    template <typename Out>
    bool inflatePiece(const unsigned char* bytes, size_t size, const Out& out, std::string* error, size_t* used) {
        _z.next_in = const_cast<Bytef*>(bytes);
        _z.avail_in = static_cast<uInt>(size);
        bool outputFull = false;
        for (;;) {
            if (_ended || (_z.avail_in == 0 && !outputFull)) {
                *used = size - _z.avail_in;
                return true;
            }
            _z.next_out = reinterpret_cast<Bytef*>(_out);
            _z.avail_out = static_cast<uInt>(kOutputBytes);
            const int rc = inflate(&_z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                *error = format(kTextNotValid, name(), _z.msg ? _z.msg : "unreadable");
                return false;
            }
            const size_t produced = kOutputBytes - _z.avail_out;
            if (produced > 0 && !out(_out, produced)) return false;
            if (rc == Z_STREAM_END) _ended = true;
            // No progress is possible with what was given.
            if (rc == Z_BUF_ERROR) {
                *used = size - _z.avail_in;
                return true;
            }
            outputFull = _z.avail_out == 0;
        }
    }

    Kind _kind;
    z_stream _z{};
    bool _started = false;
    bool _checked = false;  // the stream ends with a check of what it held (gzip, zlib)
    bool _ended = false;
    bool _sawBytes = false;
    bool _dropping = false;  // bytes after the end that are no member
    unsigned char _head[kZlibHeaderBytes] = {};
    size_t _headSize = 0;
    size_t _magicSize = 0;  // of the next member's magic bytes, seen so far
    size_t _dropped = 0;
    char _out[kOutputBytes];
};

ContentDecoder::ContentDecoder() = default;
ContentDecoder::~ContentDecoder() = default;

const char* ContentDecoder::acceptedCodings() { return kAcceptedCodings; }

void ContentDecoder::reset() {
    _stages.clear();
    _error.clear();
}

bool ContentDecoder::addCodings(const std::string& value) {
    size_t from = 0;
    while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        const std::string coding = trimmedLower(value, from, comma);
        from = comma + 1;
        if (coding.empty() || coding == "identity") continue;
        Stage::Kind kind;
        if (coding == "gzip" || coding == "x-gzip") {
            kind = Stage::Kind::Gzip;
        } else if (coding == "deflate") {
            kind = Stage::Kind::Deflate;
        } else {
            _error = format(kTextUnknownCoding, shown(coding).c_str());
            return false;
        }
        if (_stages.size() >= kMaxCodings) {
            char text[128];
            std::snprintf(text, sizeof(text), kTextTooManyCodings, kMaxCodings);
            _error = text;
            return false;
        }
        // The coding applied last is undone first.
        _stages.insert(_stages.begin(), std::unique_ptr<Stage>(new Stage(kind)));
    }
    return true;
}

bool ContentDecoder::feed(size_t stage, const char* bytes, size_t size) {
    if (stage == _stages.size()) return _sink(bytes, size, _userdata);
    return _stages[stage]->decode(
        bytes, size, [this, stage](const char* out, size_t n) { return feed(stage + 1, out, n); }, &_error);
}

bool ContentDecoder::write(const char* bytes, size_t size, Sink sink, void* userdata) {
    _sink = sink;
    _userdata = userdata;
    return feed(0, bytes, size);
}

size_t ContentDecoder::droppedBytes() const {
    size_t total = 0;
    for (const auto& stage : _stages) total += stage->droppedBytes();
    return total;
}

const char* ContentDecoder::droppedAfter() const {
    for (const auto& stage : _stages) {
        if (stage->droppedBytes() != 0) return stage->name();
    }
    return "";
}

bool ContentDecoder::finish() {
    for (const auto& stage : _stages) {
        if (stage->unfinished()) {
            _error = format(kTextCutShort, stage->name());
            return false;
        }
    }
    return true;
}

}  // namespace network
}  // namespace orvel
