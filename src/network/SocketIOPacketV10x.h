// The 1.x packet: engine.io types, with the Socket.IO packet types inside the engine.io
// message type (wire numbers 40 and up). Plain value; any thread, one packet per thread.
#pragma once

#include "network/SocketIOPacket.h"

#include <string>
#include <vector>

namespace orvel {
namespace network {

class SocketIOPacketV10x : public SocketIOPacket {
public:
    SocketIOPacketV10x();
    ~SocketIOPacketV10x() override;

    int typeAsNumber() const override;
    std::string stringify() const override;

private:
    std::vector<std::string> _typesMessage;
};

}  // namespace network
}  // namespace orvel
