// The 0.9.x packet and the encoding shared by both generations. Any thread.
#include "network/SocketIOPacket.h"

#include "network/SocketIOPacketV10x.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace orvel {
namespace network {

namespace {
constexpr const char* kAckWithData = "data";
}  // namespace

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
    if (_type == "message") return _args.empty() ? std::string() : _args.front();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writer.String(_name.data(), static_cast<rapidjson::SizeType>(_name.size()));
    writer.Key("args");
    writer.StartArray();
    for (const std::string& arg : _args) writer.String(arg.data(), static_cast<rapidjson::SizeType>(arg.size()));
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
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
