// Header lines sorted into responses, and the length rule of the latest one. A
// transfer's worker thread only.
#include "network/ResponseHead.h"

#include "network/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvel {
namespace network {

namespace {

constexpr char kStatusLineStart[] = "HTTP/";
constexpr char kContentLength[] = "content-length";
constexpr char kContentEncoding[] = "content-encoding";
constexpr char kAcceptRanges[] = "accept-ranges";
constexpr char kBytesUnit[] = "bytes";
// The fields read as one value each, in the order of SingleField.
constexpr const char* kSingleFieldNames[] = {"etag", "last-modified", "date", "content-range"};

// The largest length a signed 64-bit count holds (curl_off_t, the sizes of files).
constexpr char kLargestLength[] = "9223372036854775807";

constexpr char kTextNotPlain[] = "Response Content-Length is not one plain decimal number: refused";
constexpr char kTextDiffering[] = "Response Content-Length has differing values: refused";
constexpr char kTextTooLarge[] = "Response Content-Length is larger than 9223372036854775807 bytes: refused";

bool isOptionalWhitespace(char c) { return c == ' ' || c == '\t'; }

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Whether the line is the header `name` (lower case), and its value then.
bool headerValue(const char* line, size_t size, const char* name, std::string* value) {
    const size_t nameSize = std::strlen(name);
    if (size <= nameSize || line[nameSize] != ':') return false;
    for (size_t i = 0; i < nameSize; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    size_t from = nameSize + 1;
    size_t to = size;
    while (to > from && (isLineEnd(line[to - 1]) || isOptionalWhitespace(line[to - 1]))) --to;
    while (from < to && isOptionalWhitespace(line[from])) ++from;
    value->assign(line + from, to - from);
    return true;
}

bool isPlainDecimal(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Digits without leading zeros, compared as numbers.
bool isLargerThanLargestLength(const std::string& digits) {
    const size_t largest = sizeof(kLargestLength) - 1;
    return digits.size() > largest || (digits.size() == largest && digits > kLargestLength);
}

}  // namespace

const char* ResponseHead::notPlainLengthText() { return kTextNotPlain; }

void ResponseHead::reset() {
    startResponse();
    _inHeaders = false;
}

void ResponseHead::startResponse() {
    _lengthError.clear();
    _length.clear();
    _sawLength = false;
    _codings.clear();
    _inHeaders = true;
    _status = 0;
    _byteRanges = false;
    for (Single& single : _single) single = Single();
}

int64_t ResponseHead::contentLength() const {
    if (!_sawLength || !_lengthError.empty()) return -1;
    // The rule let through only plain digits that a signed 64-bit count holds.
    int64_t length = 0;
    for (char c : _length) length = length * 10 + (c - '0');
    return length;
}

void ResponseHead::addLine(const char* line, size_t size) {
    const size_t start = sizeof(kStatusLineStart) - 1;
    // No header name holds a '/': a line that starts so is a status line.
    if (size >= start && std::memcmp(line, kStatusLineStart, start) == 0) {
        startResponse();
        // "HTTP/1.1 200 OK", "HTTP/2 200": three digits after the version.
        const char* space = static_cast<const char*>(std::memchr(line, ' ', size));
        const size_t at = space ? static_cast<size_t>(space - line) + 1 : size;
        if (at + 3 <= size && std::isdigit(static_cast<unsigned char>(line[at])) &&
            std::isdigit(static_cast<unsigned char>(line[at + 1])) &&
            std::isdigit(static_cast<unsigned char>(line[at + 2])) &&
            (at + 3 == size || !std::isdigit(static_cast<unsigned char>(line[at + 3])))) {
            _status = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
        }
        return;
    }
    size_t content = size;
    while (content > 0 && isLineEnd(line[content - 1])) --content;
    if (content == 0) {
        _inHeaders = false;  // the blank line: what comes before the next status line is trailers
        return;
    }
    // Trailers and the lines of answers before the latest say nothing of its body.
    if (!_inHeaders) return;
    std::string value;
    if (headerValue(line, size, kContentLength, &value)) {
        readLength(value);
    } else if (headerValue(line, size, kContentEncoding, &value)) {
        _codings.push_back(value);
    } else if (headerValue(line, size, kAcceptRanges, &value)) {
        readAcceptRanges(value);
    } else {
        for (int field = 0; field < kSingleFieldCount; ++field) {
            if (!headerValue(line, size, kSingleFieldNames[field], &value)) continue;
            Single& single = _single[field];
            // A second, differing value leaves the field with none: neither can be trusted.
            if (single.seen && single.value != value) value.clear();
            single.value = value;
            single.seen = true;
            break;
        }
    }
}

void ResponseHead::readAcceptRanges(const std::string& value) {
    size_t from = 0;
    while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        const std::string unit = requesthead::trimmedValue(value.substr(from, comma - from));
        if (requesthead::equalsIgnoringCase(unit, kBytesUnit)) _byteRanges = true;
        from = comma + 1;
    }
}

void ResponseHead::readLength(const std::string& value) {
    if (!_lengthError.empty()) return;
    // A list is one value repeated ("5, 5"), on one line or over several.
    size_t from = 0;
    for (;;) {
        size_t comma = value.find(',', from);
        const size_t end = comma == std::string::npos ? value.size() : comma;
        size_t first = from;
        size_t last = end;
        while (first < last && isOptionalWhitespace(value[first])) ++first;
        while (last > first && isOptionalWhitespace(value[last - 1])) --last;
        std::string element = value.substr(first, last - first);
        if (!isPlainDecimal(element)) {
            _lengthError = kTextNotPlain;
            return;
        }
        element.erase(0, std::min(element.find_first_not_of('0'), element.size() - 1));
        if (_sawLength && element != _length) {
            _lengthError = kTextDiffering;
            return;
        }
        // libcurl takes such a length for none and reads on to the connection's end, so a
        // body cut anywhere would pass for whole: a length no count holds is refused
        // (RFC 9110 8.6).
        if (isLargerThanLargestLength(element)) {
            _lengthError = kTextTooLarge;
            return;
        }
        _length = element;
        _sawLength = true;
        if (comma == std::string::npos) return;
        from = comma + 1;
    }
}

}  // namespace network
}  // namespace orvel
