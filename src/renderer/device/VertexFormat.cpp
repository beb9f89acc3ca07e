// Vertex layouts: attributes packed one after another in the order given.
// Main thread only.
#include "renderer/device/VertexFormat.h"

#include "base/Log.h"
#include "base/NameHash.h"

#include <GL/glew.h>

#include <cstdint>

namespace orvel {
namespace renderer {

namespace {
// Lays out interleaved vertices: an attribute's size comes from its GL component type and count,
// and its offset is the sum of the sizes before it. The constructor builds the whole table once,
// keyed by name hash, and getElement then only reads it. The built-in formats are shared instances
// made through the same constructor.
constexpr char kUnknownAttrType[] = "W/renderer (47): Unknown ATTR_TYPE: %u\n";
constexpr char kAttributeTooLarge[] = "W/renderer: Vertex attribute %s is too large: %u components\n";
// A vertex larger than a GL stride can describe is unusable.
constexpr size_t kMaxVertexBytes = INT32_MAX;
}  // namespace

VertexFormat* VertexFormat::posColor() {
    static VertexFormat* format =
        new VertexFormat({{"a_position", GL_FLOAT, 2}, {"a_color", GL_UNSIGNED_BYTE, 4, true}});
    return format;
}

VertexFormat* VertexFormat::posUvColor() {
    static VertexFormat* format =
        new VertexFormat({{"a_position", GL_FLOAT, 2}, {"a_uv0", GL_FLOAT, 2}, {"a_color", GL_UNSIGNED_BYTE, 4, true}});
    return format;
}

// Offsets come out as 0, 8, 16 and 20, with a stride of 24 bytes.
VertexFormat* VertexFormat::posUvTwoColor() {
    static VertexFormat* format = new VertexFormat({{"a_position", GL_FLOAT, 2},
                                                    {"a_uv0", GL_FLOAT, 2},
                                                    {"a_color", GL_UNSIGNED_BYTE, 4, true},
                                                    {"a_color0", GL_UNSIGNED_BYTE, 4, true}});
    return format;
}

uint32_t VertexFormat::attributeTypeBytes(uint16_t type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: return 2;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT: return 4;
        default: printDebugLog(kUnknownAttrType, static_cast<unsigned>(type)); return 0;
    }
}

VertexFormat::VertexFormat(const std::vector<Info>& infos) {
    size_t offset = 0;
    for (const Info& info : infos) {
        size_t bytes = static_cast<size_t>(attributeTypeBytes(info.type)) * info.num;
        // Tested before the narrowing casts below, so offset and size fit in 32 bits; a rejected
        // attribute takes no room and the next one starts at the same offset.
        if (offset + bytes > kMaxVertexBytes) {
            printDebugLog(kAttributeTooLarge, info.name.c_str(), info.num);
            bytes = 0;
        }
        Element element;
        element.name = info.name;
        element.offset = static_cast<uint32_t>(offset);
        element.num = info.num;
        element.bytes = static_cast<uint32_t>(bytes);
        element.type = info.type;
        element.normalize = info.normalize;
        _names.push_back(info.name);
        // A repeated name replaces the earlier element here, though both keep their room in the
        // vertex and their entry in _names.
        _elements[hashName(info.name)] = element;
        offset += bytes;
    }
    _bytes = static_cast<uint32_t>(offset);
    // The stride is the full vertex size, known only once the last attribute is placed.
    for (auto& entry : _elements) entry.second.stride = _bytes;
}

// The pointer goes into the map, so it is valid only while the format lives.
const VertexFormat::Element* VertexFormat::getElement(uint32_t nameHash) const {
    auto it = _elements.find(nameHash);
    return it == _elements.end() ? nullptr : &it->second;
}

}  // namespace renderer
}  // namespace orvel
