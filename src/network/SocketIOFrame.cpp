// Reading the handshake answer and the received frames of both protocol generations.
// Positions are found with bounded scans; JSON spans are located by a scanner that
// never reads past the text and keeps no recursion. Any thread.
#include "network/SocketIOFrame.h"

#include "base/Wtf8.h"
#include "network/RequestHead.h"

#include <rapidjson/document.h>

#include <cctype>
#include <cstdint>
#include <vector>

namespace orvel {
namespace network {

namespace {

constexpr size_t kNone = std::string::npos;
// More digits than this do not fit the heartbeat's int.
constexpr size_t kMaxHeartbeatDigits = 9;
constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kMaxPingIntervalMs = INT32_MAX;
// engine.io messages carry the Socket.IO packets.
constexpr int kEngineMessage = 4;
constexpr int kEvent09x = 5;
constexpr int kEvent10x = 2;
constexpr int kBinaryEvent10x = 5;
constexpr int kBinaryAck10x = 6;

constexpr const char* kErrorNotHandshake = "Malformed handshake response";
constexpr const char* kErrorBadSid = "Malformed handshake response: bad session id";
constexpr const char* kErrorBadHeartbeat = "Malformed handshake response: bad heartbeat";
constexpr const char* kErrorBadEvent = "Malformed event packet";
constexpr const char* kErrorLaterGeneration =
    "Handshake response holds packets after the open packet, as a Socket.IO server of a later generation (2.x or "
    "newer) sends: not supported";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipBlanks(const std::string& t, size_t pos) {
    while (pos < t.size() && isBlank(t[pos])) ++pos;
    return pos;
}

// A session id goes into the transport URL: only characters that need no escaping there.
bool isSessionId(const std::string& sid) {
    if (sid.empty()) return false;
    for (char c : sid) {
        const bool unreserved =
            std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
        if (!unreserved) return false;
    }
    return true;
}

// pos is at a '"'; the position after the closing quote, or kNone.
size_t skipString(const std::string& t, size_t pos) {
    for (size_t i = pos + 1; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            return i + 1;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return kNone;
        }
    }
    return kNone;
}

// The position after the JSON value that starts at pos (after blanks), or kNone.
// Containers are matched with an explicit stack, strings skipped whole.
size_t skipValue(const std::string& t, size_t pos) {
    pos = skipBlanks(t, pos);
    if (pos >= t.size()) return kNone;
    const char first = t[pos];
    if (first == '"') return skipString(t, pos);
    if (first == '{' || first == '[') {
        std::vector<char> closers;
        size_t i = pos;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = skipString(t, i);
                if (i == kNone) return kNone;
                continue;
            }
            if (c == '{') {
                closers.push_back('}');
            } else if (c == '[') {
                closers.push_back(']');
            } else if (c == '}' || c == ']') {
                if (closers.empty() || closers.back() != c) return kNone;
                closers.pop_back();
                if (closers.empty()) return i + 1;
            }
            ++i;
        }
        return kNone;
    }
    size_t i = pos;
    while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ':' && !isBlank(t[i])) ++i;
    return i == pos ? kNone : i;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The unit of the \uXXXX escape whose four digits start at pos, or -1.
int escapedUnit(const std::string& t, size_t pos) {
    if (pos + 4 > t.size()) return -1;
    int unit = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const int digit = hexValue(t[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The text of a JSON string token, escapes resolved, as script text (WTF-8): a lone
// surrogate's escape, which JSON.stringify writes, stays that unit, so the name matches
// the one script listens for. False when the token is not a JSON string.
bool decodeString(const std::string& token, std::string* out) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    std::string text;
    const size_t end = token.size() - 1;
    for (size_t i = 1; i < end; ++i) {
        const char c = token[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (++i >= end) return false;
        switch (token[i]) {
            case '"': text.push_back('"'); break;
            case '\\': text.push_back('\\'); break;
            case '/': text.push_back('/'); break;
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case 'u': {
                const int unit = escapedUnit(token, i + 1);
                if (unit < 0) return false;
                i += 4;
                char32_t cp = static_cast<char32_t>(unit);
                // A high half followed by the escape of a low half is one character.
                const bool high = unit >= 0xD800 && unit <= 0xDBFF;
                if (high && i + 6 < end && token[i + 1] == '\\' && token[i + 2] == 'u') {
                    const int low = escapedUnit(token, i + 3);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
                        i += 6;
                    }
                }
                orvel::wtf8::appendCodePoint(&text, cp);
                break;
            }
            default: return false;
        }
    }
    *out = std::move(text);
    return true;
}

std::string trimmed(const std::string& t, size_t begin, size_t end) {
    while (begin < end && isBlank(t[begin])) ++begin;
    while (end > begin && isBlank(t[end - 1])) --end;
    return t.substr(begin, end - begin);
}

// {"name":"...","args":[...]}: the name, and the text between the brackets of args.
bool readEvent09x(const std::string& t, std::string* name, std::string* args) {
    size_t pos = skipBlanks(t, 0);
    if (pos >= t.size() || t[pos] != '{') return false;
    ++pos;
    bool hasName = false;
    std::string argsText;
    pos = skipBlanks(t, pos);
    if (pos < t.size() && t[pos] == '}') return false;
    while (true) {
        pos = skipBlanks(t, pos);
        if (pos >= t.size() || t[pos] != '"') return false;
        const size_t keyEnd = skipString(t, pos);
        std::string key;
        if (keyEnd == kNone || !decodeString(t.substr(pos, keyEnd - pos), &key)) return false;
        pos = skipBlanks(t, keyEnd);
        if (pos >= t.size() || t[pos] != ':') return false;
        const size_t valueStart = skipBlanks(t, pos + 1);
        const size_t valueEnd = skipValue(t, valueStart);
        if (valueEnd == kNone) return false;
        if (key == "name") {
            if (t[valueStart] != '"' || !decodeString(t.substr(valueStart, valueEnd - valueStart), name)) return false;
            hasName = true;
        } else if (key == "args") {
            if (t[valueStart] != '[') return false;
            argsText = trimmed(t, valueStart + 1, valueEnd - 1);
        }
        pos = skipBlanks(t, valueEnd);
        if (pos >= t.size()) return false;
        if (t[pos] == ',') {
            ++pos;
            continue;
        }
        if (t[pos] != '}') return false;
        break;
    }
    if (!hasName || skipBlanks(t, pos + 1) != t.size()) return false;
    *args = argsText;
    return true;
}

// [ack id]["name",args...]: the name, and the text of the values after it.
bool readEvent10x(const std::string& t, std::string* name, std::string* args) {
    size_t pos = 0;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) ++pos;  // an ack id
    pos = skipBlanks(t, pos);
    if (pos >= t.size() || t[pos] != '[') return false;
    pos = skipBlanks(t, pos + 1);
    if (pos >= t.size() || t[pos] != '"') return false;
    const size_t nameEnd = skipString(t, pos);
    if (nameEnd == kNone || !decodeString(t.substr(pos, nameEnd - pos), name)) return false;
    pos = skipBlanks(t, nameEnd);
    if (pos >= t.size()) return false;
    size_t close = kNone;
    size_t argsStart = pos;
    if (t[pos] == ']') {
        close = pos;
    } else if (t[pos] == ',') {
        argsStart = pos + 1;
        size_t cursor = argsStart;
        while (true) {
            const size_t valueEnd = skipValue(t, cursor);
            if (valueEnd == kNone) return false;
            cursor = skipBlanks(t, valueEnd);
            if (cursor >= t.size()) return false;
            if (t[cursor] == ',') {
                ++cursor;
                continue;
            }
            if (t[cursor] != ']') return false;
            close = cursor;
            break;
        }
    } else {
        return false;
    }
    if (skipBlanks(t, close + 1) != t.size()) return false;
    *args = close > argsStart ? trimmed(t, argsStart, close) : std::string();
    return true;
}

void readEvent(SocketIOFrame* frame, bool (*reader)(const std::string&, std::string*, std::string*)) {
    std::string name;
    std::string args;
    if (reader(frame->payload, &name, &args)) {
        frame->eventName = name;
        frame->eventArgs = args;
        return;
    }
    frame->eventValid = false;
    frame->error = kErrorBadEvent;
}

// type ":" id ":" endpoint ":" payload, fields cut one by one.
void split09x(SocketIOFrame* frame) {
    std::string rest = frame->data;
    for (int field = 0; field < 2; ++field) {
        const size_t colon = rest.find(':');
        if (colon != kNone) rest.erase(0, colon + 1);
    }
    std::string endpoint;
    const size_t colon = rest.find(':');
    if (colon != kNone) {
        endpoint = rest.substr(0, colon);
        frame->payload = rest.substr(colon + 1);
    } else {
        endpoint = rest;
        frame->payload = rest;
    }
    frame->endpoint = endpoint.empty() ? "/" : endpoint;
    if (frame->control == kEvent09x) readEvent(frame, readEvent09x);
}

// The length of the "count-" that starts text, or 0 when it has none.
size_t attachmentCountLength(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    return digits > 0 && digits < text.size() && text[digits] == '-' ? digits + 1 : 0;
}

// type [Socket.IO type] [attachments "-"] ["/" endpoint ","] payload: the count of
// attachments of a packet with binary data comes before its endpoint.
void split10x(SocketIOFrame* frame) {
    const std::string& data = frame->data;
    if (frame->control == kEngineMessage && !data.empty() && std::isdigit(static_cast<unsigned char>(data[0]))) {
        frame->messageType = data[0] - '0';
    }
    std::string rest = data.empty() ? std::string() : data.substr(1);
    const bool binary = frame->control == kEngineMessage &&
                        (frame->messageType == kBinaryEvent10x || frame->messageType == kBinaryAck10x);
    const size_t count = binary ? attachmentCountLength(rest) : 0;
    rest.erase(0, count);
    if (!rest.empty() && rest[0] == '/') {
        size_t end = rest.find_first_of(",[");
        if (end == kNone) end = rest.size();
        frame->endpoint = rest.substr(0, end);
        frame->payload = rest.substr(end < rest.size() && rest[end] == ',' ? end + 1 : end);
    } else {
        frame->payload = rest;
    }
    if (frame->control != kEngineMessage) return;
    if (frame->messageType == kEvent10x) readEvent(frame, readEvent10x);
    if (frame->messageType == kBinaryEvent10x) {
        if (count == 0) {
            frame->eventValid = false;
            frame->error = kErrorBadEvent;
        } else {
            readEvent(frame, readEvent10x);
        }
    }
}

}  // namespace

SocketIOHandshake parseSocketIOHandshake(const std::string& body) {
    SocketIOHandshake result;
    if (body.find('}') == kNone) {
        result.version = SocketIOPacket::SocketIOVersion::V09x;
        const size_t first = body.find(':');
        if (first == kNone) {
            result.error = kErrorNotHandshake;
            return result;
        }
        result.sid = body.substr(0, first);
        size_t second = body.find(':', first + 1);
        if (second == kNone) second = body.size();
        const std::string heartbeat = body.substr(first + 1, second - first - 1);
        if (!isSessionId(result.sid)) {
            result.error = kErrorBadSid;
            return result;
        }
        // An empty field is a server with heartbeats switched off.
        if (heartbeat.size() > kMaxHeartbeatDigits) {
            result.error = kErrorBadHeartbeat;
            return result;
        }
        int value = 0;
        for (char c : heartbeat) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                result.error = kErrorBadHeartbeat;
                return result;
            }
            value = value * 10 + (c - '0');
        }
        result.heartbeat = value;
        result.valid = true;
        return result;
    }

    result.version = SocketIOPacket::SocketIOVersion::V10x;
    const size_t open = body.find('{');
    rapidjson::Document doc;
    if (open != kNone) {
        doc.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(body.data() + open,
                                                                                      body.size() - open);
    }
    if (open == kNone || doc.HasParseError() || !doc.IsObject()) {
        result.error = kErrorNotHandshake;
        return result;
    }
    auto sid = doc.FindMember("sid");
    if (sid == doc.MemberEnd() || !sid->value.IsString()) {
        result.error = kErrorBadSid;
        return result;
    }
    result.sid.assign(sid->value.GetString(), sid->value.GetStringLength());
    if (!isSessionId(result.sid)) {
        result.error = kErrorBadSid;
        return result;
    }
    auto ping = doc.FindMember("pingInterval");
    if (ping == doc.MemberEnd() || !ping->value.IsInt64() || ping->value.GetInt64() < 0 ||
        ping->value.GetInt64() > kMaxPingIntervalMs) {
        result.error = kErrorBadHeartbeat;
        return result;
    }
    result.heartbeat = static_cast<int>(ping->value.GetInt64() / kMillisecondsPerSecond);
    // A later generation puts the root namespace's connect packet ("2:40") into this
    // answer and never sends it again: a client that skipped it would wait for ever.
    const size_t end = skipValue(body, open);
    const std::string rest = end == kNone ? std::string() : trimmed(body, end, body.size());
    if (!rest.empty()) {
        result.error = kErrorLaterGeneration;
        result.unread = requesthead::serverText(rest);
        return result;
    }
    result.valid = true;
    return result;
}

SocketIOFrame splitSocketIOFrame(const std::string& text, SocketIOPacket::SocketIOVersion version) {
    SocketIOFrame frame;
    const std::string run = text.substr(0, text.find('\0'));
    if (!run.empty()) {
        const char first = run[0];
        frame.control = std::isdigit(static_cast<unsigned char>(first)) ? first - '0' : 0;
        frame.data = run.substr(1);
    }
    if (version == SocketIOPacket::SocketIOVersion::V10x) {
        split10x(&frame);
    } else {
        split09x(&frame);
    }
    return frame;
}

}  // namespace network
}  // namespace orvel
