// The 0.9.x packet and the encoding shared by both generations. Any thread.
#include "network/SocketIOPacket.h"

#include "base/Wtf8.h"
#include "network/SocketIOPacketV10x.h"

#include <algorithm>
#include <cstdint>

namespace orvel {
namespace network {

namespace {
constexpr const char* kAckWithData = "data";
constexpr char kHexDigits[] = "0123456789abcdef";

// \uXXXX, lower case as JSON.stringify writes it.
void appendEscape(std::string* out, unsigned unit) {
    out->append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHexDigits[(unit >> shift) & 0xF]);
}
}  // namespace

void appendJsonString(std::string* out, const std::string& text) {
    out->push_back('"');
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        // A surrogate's three-byte form (ED A0..BF xx): its unit.
        if (c == 0xED && n - i >= 3 && orvel::wtf8::hasSurrogate(text.data() + i, 3)) {
            const unsigned unit = 0xD000u | ((static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<uint8_t>(text[i + 2]) & 0x3Fu);
            appendEscape(out, unit);
            i += 2;
            continue;
        }
        switch (c) {
            case '"': out->append("\\\""); break;
            case '\\': out->append("\\\\"); break;
            case '\b': out->append("\\b"); break;
            case '\f': out->append("\\f"); break;
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            default:
                if (c < 0x20) {
                    appendEscape(out, c);
                } else {
                    out->push_back(static_cast<char>(c));
                }
        }
    }
    out->push_back('"');
}

SocketIOPacket::SocketIOPacket()
    : _separator(":"), _types{"disconnect", "connect", "heartbeat", "message", "json",
                              "event",      "ack",     "error",     "noop"} {}

SocketIOPacket::~SocketIOPacket() = default;

SocketIOPacket* SocketIOPacket::createPacketWithType(const std::string& type, SocketIOVersion version) {
    SocketIOPacket* packet = version == SocketIOVersion::V10x ? new SocketIOPacketV10x() : new SocketIOPacket();
    packet->setType(type);
    return packet;
}

SocketIOPacket* SocketIOPacket::createPacketWithTypeIndex(int index, SocketIOVersion version) {
    if (version == SocketIOVersion::V10x) return new SocketIOPacketV10x();
    auto* packet = new SocketIOPacket();
    if (index >= 0 && static_cast<size_t>(index) < packet->_types.size()) {
        packet->setType(packet->_types[static_cast<size_t>(index)]);
    }
    return packet;
}

int SocketIOPacket::typeAsNumber() const {
    auto it = std::find(_types.begin(), _types.end(), _type);
    return it == _types.end() ? 0 : static_cast<int>(it - _types.begin());
}

std::string SocketIOPacket::stringify() const {
    if (_type == "message") return _args.empty() ? std::string() : orvel::wtf8::toUtf8(_args.front());
    std::string out = "{\"name\":";
    appendJsonString(&out, _name);
    out += ",\"args\":[";
    for (size_t i = 0; i < _args.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(&out, _args[i]);
    }
    out += "]}";
    return out;
}

std::string SocketIOPacket::toString() const {
    const bool isAck = _type == "ack";
    std::string out = std::to_string(typeAsNumber());
    out += _separator;
    if (!isAck) {
        out += _pId;
        if (_ack == kAckWithData) out += "+";
    }
    out += _separator;
    const bool namesEndpoint = !_endpoint.empty() && _endpoint != "/";
    if (namesEndpoint && !isAck && _type != "heartbeat" && _type != "disconnect") {
        out += _endpoint;
        out += _endpointseparator;
    }
    out += _separator;
    if (!_args.empty()) {
        if (isAck) {
            out += _pId;
            out += "+";
        }
        out += stringify();
    }
    return out;
}

}  // namespace network
}  // namespace orvel
