// The packets the Socket.IO client builds for sending, in the 0.9.x form (this class)
// and the 1.x form (SocketIOPacketV10x): their type tables and their text encoding.
// Plain values; any thread, one packet per thread.
#pragma once

#include <string>
#include <vector>

namespace orvel {
namespace network {

// Appends a JSON string of script text (WTF-8, base/Wtf8.h): a lone surrogate as its
// \uXXXX escape, as script's JSON.stringify writes it (no UTF-8 can carry it); '"', '\\'
// and control characters escaped, everything else as it is.
void appendJsonString(std::string* out, const std::string& text);

class SocketIOPacket {
public:
    // The protocol generation a connection speaks, found by its handshake.
    enum class SocketIOVersion : int { V09x = 0, V10x = 1 };

    SocketIOPacket();
    virtual ~SocketIOPacket();

    // A new packet of the version's class (the caller deletes it).
    static SocketIOPacket* createPacketWithType(const std::string& type, SocketIOVersion version);
    // The type is types[index]; an index outside the table, and every 1.x packet, give
    // an empty type.
    static SocketIOPacket* createPacketWithTypeIndex(int index, SocketIOVersion version);

    void setType(const std::string& type) { _type = type; }
    void setEndpoint(const std::string& endpoint) { _endpoint = endpoint; }
    // Event names and arguments are script text (WTF-8): sent in JSON, exactly.
    void setEvent(const std::string& name) { _name = name; }
    void addData(const std::string& data) { _args.push_back(data); }

    const std::string& getType() const { return _type; }
    const std::string& getEndpoint() const { return _endpoint; }
    const std::string& getEvent() const { return _name; }
    const std::vector<std::string>& getData() const { return _args; }

    // The wire number of the type.
    virtual int typeAsNumber() const;
    // The argument part of the frame. A 0.9.x message goes as its text, in UTF-8 (a lone
    // surrogate as U+FFFD, as a browser's WebSocket sends it).
    virtual std::string stringify() const;
    // The whole frame.
    std::string toString() const;

protected:
    std::string _pId;
    std::string _ack;
    std::string _name;
    std::vector<std::string> _args;
    std::string _endpoint;
    std::string _endpointseparator;
    std::string _type;
    std::string _separator;
    std::vector<std::string> _types;
};

}  // namespace network
}  // namespace orvel
