// What the Socket.IO client reads from a server: the handshake answer and each received
// frame, split into type, endpoint, payload and event. Every position is checked against
// the text, so a malformed answer or frame is reported as such and never read past its
// end. Pure functions; any thread.
#pragma once

#include "network/SocketIOPacket.h"

#include <string>

namespace orvel {
namespace network {

struct SocketIOHandshake {
    bool valid = false;
    SocketIOPacket::SocketIOVersion version = SocketIOPacket::SocketIOVersion::V09x;
    std::string sid;
    int heartbeat = 0;   // seconds
    std::string error;   // why the answer was refused
    std::string unread;  // the part of the answer that could not be read, as a log line shows it
};

// A body without "}" is a 0.9.x answer (sid:heartbeat:timeout:transports), any other a
// 1.x JSON object (from its first "{") with "sid" and "pingInterval" (milliseconds).
SocketIOHandshake parseSocketIOHandshake(const std::string& body);

struct SocketIOFrame {
    // The first character's decimal value (0 for anything but a digit): the 0.9.x packet
    // type, or the 1.x engine.io packet type.
    int control = 0;
    // 1.x, control 4: the Socket.IO packet type (the next character's digit), else -1.
    int messageType = -1;
    // The frame without its first character.
    std::string data;
    // "/" when the frame names none.
    std::string endpoint = "/";
    std::string payload;
    // Events (0.9.x control 5, 1.x message types 2 and 5, binary events): the name and the text of the
    // arguments (the JSON values after the name, as sent, comma-separated).
    std::string eventName;
    std::string eventArgs;
    // False when an event's payload is not the expected JSON shape; the name and
    // arguments are then empty and error says why.
    bool eventValid = true;
    std::string error;
};

// Reads the frame up to its first NUL character.
SocketIOFrame splitSocketIOFrame(const std::string& frame, SocketIOPacket::SocketIOVersion version);

}  // namespace network
}  // namespace orvel
