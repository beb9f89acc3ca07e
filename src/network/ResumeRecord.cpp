// The record beside a partial download file, and the validators that decide whether a
// range of a body continues the bytes it keeps (RFC 9110 8.8, 13.1.5, 14.4). Any thread.
#include "network/ResumeRecord.h"

#include "network/CurlSupport.h"
#include "network/ResponseHead.h"
#include "os/OS.h"

#include <cstring>
#include <utility>

namespace orvel {
namespace network {

namespace {

constexpr char kRecordSuffix[] = ".resume";
constexpr char kMagicLine[] = "orvel download record 1";
constexpr char kUrlKey[] = "url=";
constexpr char kValidatorKey[] = "validator=";
constexpr char kLengthKey[] = "length=";
// A record holds one URL; libcurl takes URLs of up to 8 MB, a record of more is no record
// of ours, and such a URL is fetched from the start each time.
constexpr size_t kMaxRecordBytes = 1024 * 1024;
constexpr char kBytesUnit[] = "bytes ";

// Text a line of the record can hold, and a header value can carry.
bool isLineText(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE; etagc = %x21 / %x23-7E / obs-text.
bool isStrongEntityTag(const std::string& tag) {
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    for (size_t i = 1; i + 1 < tag.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        if (c == '"' || c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// What If-Range may name (RFC 9110 13.1.5): a strong entity tag, or a date. The two forms
// part at their first character, so anything that starts as a tag must be a strong one.
bool isValidator(const std::string& text) {
    if (text.empty() || !isLineText(text)) return false;
    if (text.front() == '"' || text.compare(0, 2, "W/") == 0) return isStrongEntityTag(text);
    return curlApi().getdate(text.c_str(), nullptr) >= 0;
}

// Plain digits no larger than a signed 64-bit count.
bool readCount(const char* text, size_t size, int64_t* out) {
    if (size == 0 || size > 19) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

bool takeLine(const std::string& text, size_t* at, const char* key, std::string* value) {
    const size_t end = text.find('\n', *at);
    const size_t keySize = std::strlen(key);
    if (end == std::string::npos || text.compare(*at, keySize, key) != 0) return false;
    value->assign(text, *at + keySize, end - *at - keySize);
    *at = end + 1;
    return isLineText(*value);
}

}  // namespace

std::string ResumeRecord::pathFor(const std::string& partialPath) {
    const size_t slash = partialPath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return partialPath.substr(0, nameStart) + "." + partialPath.substr(nameStart) + kRecordSuffix;
}

bool ResumeRecord::read(const std::string& path, ResumeRecord* out) {
    std::string text;
    // Never through a link: the folder may be one others write to.
    const os::ReadStatus status = os::readFileInto(
        path, kMaxRecordBytes,
        [&text](size_t size) -> void* {
            text.resize(size);
            return &text[0];
        },
        os::Links::Refuse);
    if (status != os::ReadStatus::Ok) return false;
    size_t at = 0;
    std::string magic, length;
    ResumeRecord record;
    if (!takeLine(text, &at, "", &magic) || magic != kMagicLine || !takeLine(text, &at, kUrlKey, &record.url) ||
        !takeLine(text, &at, kValidatorKey, &record.validator) || !takeLine(text, &at, kLengthKey, &length) ||
        at != text.size() || record.url.empty() || !isValidator(record.validator)) {
        return false;
    }
    if (length != "-1" && !readCount(length.data(), length.size(), &record.length)) return false;
    *out = std::move(record);
    return true;
}

bool ResumeRecord::write(const std::string& path) const {
    if (url.empty() || !isLineText(url) || !isValidator(validator) || length < -1) return false;
    std::string text = std::string(kMagicLine) + "\n" + kUrlKey + url + "\n" + kValidatorKey + validator + "\n" +
                       kLengthKey + std::to_string(length) + "\n";
    return text.size() <= kMaxRecordBytes && os::writeFileAtomic(path, text.data(), text.size(), false);
}

std::string ResumeRecord::validatorOf(const ResponseHead& head) {
    // With an entity tag, only the tag may name the version, weak or not (RFC 9110 13.1.5).
    if (head.hasEtag()) return isStrongEntityTag(head.etag()) ? head.etag() : std::string();
    const std::string& modified = head.lastModified();
    const std::string& date = head.date();
    if (modified.empty() || date.empty() || !isLineText(modified)) return std::string();
    const time_t modifiedAt = curlApi().getdate(modified.c_str(), nullptr);
    const time_t answeredAt = curlApi().getdate(date.c_str(), nullptr);
    if (modifiedAt < 0 || answeredAt < 0 || answeredAt - modifiedAt < 1) return std::string();
    return modified;
}

bool ResumeRecord::sameVersion(const ResponseHead& head, const std::string& validator) {
    if (isStrongEntityTag(validator)) return head.etag() == validator;
    // A 206 without the date may be another version's range, from a server that ignored
    // If-Range: refusing it costs a download from the start, taking it a spliced file.
    return !head.hasEtag() && !validator.empty() && head.lastModified() == validator;
}

bool ResumeRecord::parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* complete) {
    const size_t unit = sizeof(kBytesUnit) - 1;
    if (value.compare(0, unit, kBytesUnit) != 0) return false;
    const size_t dash = value.find('-', unit);
    const size_t slash = value.find('/', unit);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
    int64_t from = 0, to = 0, whole = -1;
    // A range up to byte `last` holds last + 1 bytes from the body's start: ending at the
    // largest count, it names more bytes than any count holds.
    if (!readCount(value.data() + unit, dash - unit, &from) ||
        !readCount(value.data() + dash + 1, slash - dash - 1, &to) || to < from || to == INT64_MAX) {
        return false;
    }
    const std::string rest = value.substr(slash + 1);
    if (rest != "*" && (!readCount(rest.data(), rest.size(), &whole) || to >= whole)) return false;
    *first = from;
    *last = to;
    *complete = whole;
    return true;
}

}  // namespace network
}  // namespace orvel
