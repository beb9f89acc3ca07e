// The checks of a script's text bound for a request head. Any thread.
#include "network/RequestHead.h"

#include "network/Uri.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace orvel {
namespace network {
namespace requesthead {

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;
// Constants, not static strings: a thread may still run here while statics go.
constexpr const char* kTokenSymbols = "!#$%&'*+-.^_`|~";
constexpr const char* kFramingHeaders[] = {
    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te", "trailer", "expect"};
constexpr const char* kNul = "a NUL byte";
constexpr const char* kControl = "a control character";
constexpr const char* kSpace = "a space";

// What libcurl adds to a head besides the caller's lines and the url: the request line's
// words, Host, Accept, the body's framing and type, and cookies (libcurl sends at most
// 8 KiB of them).
constexpr size_t kLibcurlLinesRoom = 16 * 1024;
constexpr size_t kLineEndBytes = 2;

bool isControl(unsigned char c) { return c < kFirstPrintable || c == kDelete; }

bool isTokenChar(char c) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alphanumeric || (c != '\0' && std::strchr(kTokenSymbols, c) != nullptr);
}

bool isOptionalWhitespace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool equalsIgnoringCase(const std::string& text, const char* lower) {
    const size_t size = std::strlen(lower);
    if (text.size() != size) return false;
    for (size_t i = 0; i < size; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    }
    return true;
}

const char* urlProblem(const std::string& url) {
    const char* problem = nullptr;
    for (char c : url) {
        if (c == '\0') return kNul;  // named first: the rest of the text was never seen
        if (!problem && isControl(static_cast<unsigned char>(c))) problem = kControl;
        if (!problem && c == ' ') problem = kSpace;
    }
    return problem;
}

bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

bool isFramingHeader(const std::string& name) {
    for (const char* framing : kFramingHeaders) {
        if (equalsIgnoringCase(name, framing)) return true;
    }
    return false;
}

bool hasLineBreakOrNul(const std::string& value) {
    static constexpr char kRefused[] = {'\r', '\n', '\0'};
    return value.find_first_of(kRefused, 0, sizeof(kRefused)) != std::string::npos;
}

std::string trimmedValue(const std::string& value) {
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && isOptionalWhitespace(value[begin])) ++begin;
    while (end > begin && isOptionalWhitespace(value[end - 1])) --end;
    return value.substr(begin, end - begin);
}

std::string headerOverflowingHead(const std::string& url, const std::vector<std::string>& lines) {
    size_t head = url.size() + kLibcurlLinesRoom;
    const std::string* largest = nullptr;
    for (const std::string& line : lines) {
        head += line.size() + kLineEndBytes;
        if (!largest || line.size() > largest->size()) largest = &line;
    }
    if (head <= kMaxRequestHeadBytes || !largest) return std::string();
    // "Name: value", or libcurl's "Name;" for an empty value.
    return largest->substr(0, largest->find_first_of(":;"));
}

std::string hostOf(const Uri& uri, int defaultPort) {
    // getHost keeps an IPv6 address's brackets, which the Host line needs.
    std::string host = uri.getHost();
    if (uri.getPort() != 0 && uri.getPort() != defaultPort) host += ":" + std::to_string(uri.getPort());
    return host;
}

std::string serverText(const char* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && i < kMaxLoggedServerText; ++i) {
        const char c = text[i];
        out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return out;
}

std::string loggableUrl(const std::string& url) {
    size_t end = 0;
    while (end < url.size() && !isControl(static_cast<unsigned char>(url[end])) && url[end] != ' ') ++end;
    Uri uri = Uri::parse(url.substr(0, end));
    if (!uri.isValid()) return "an unparsable url";
    std::string out = uri.getScheme().empty() ? std::string() : uri.getScheme() + "://";
    out += uri.getHost();
    if (uri.getPort() != 0) out += ":" + std::to_string(uri.getPort());
    return shownText(out);
}

std::string shownText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!isControl(byte)) {
            shown += c;
            continue;
        }
        switch (c) {
            case '\0': shown += "\\0"; break;
            case '\r': shown += "\\r"; break;
            case '\n': shown += "\\n"; break;
            case '\t': shown += "\\t"; break;
            default: {
                char escaped[5];
                std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned>(byte));
                shown += escaped;
            }
        }
    }
    return shown;
}

}  // namespace requesthead
}  // namespace network
}  // namespace orvel
