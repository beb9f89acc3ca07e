// The 1.x packet's type numbers and argument array. Any thread.
#include "network/SocketIOPacketV10x.h"

#include <algorithm>

namespace orvel {
namespace network {

namespace {
// Socket.IO packet types travel inside the engine.io message type 4.
constexpr int kMessageTypeBase = 40;
}  // namespace

SocketIOPacketV10x::SocketIOPacketV10x()
    : _typesMessage{"connect", "disconnect", "event", "ack", "error", "binarevent", "binaryack"} {
    _separator = "";
    _endpointseparator = ",";
    _types = {"disconnected", "connected", "heartbeat", "pong", "message", "upgrade", "noop"};
}

SocketIOPacketV10x::~SocketIOPacketV10x() = default;

int SocketIOPacketV10x::typeAsNumber() const {
    auto message = std::find(_typesMessage.begin(), _typesMessage.end(), _type);
    if (message != _typesMessage.end()) return kMessageTypeBase + static_cast<int>(message - _typesMessage.begin());
    auto engine = std::find(_types.begin(), _types.end(), _type);
    return engine == _types.end() ? 0 : static_cast<int>(engine - _types.begin());
}

std::string SocketIOPacketV10x::stringify() const {
    std::string out = "[";
    appendJsonString(&out, _name);
    for (const std::string& arg : _args) {
        out += ',';
        appendJsonString(&out, arg);
    }
    out += ']';
    return out;
}

}  // namespace network
}  // namespace orvel
