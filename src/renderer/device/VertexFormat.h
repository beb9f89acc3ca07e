// The layout of one vertex: named attributes with their offsets, component types and
// counts, looked up by the name hash that programs use. Main thread only.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace renderer {

class VertexFormat : public Ref {
public:
    // One attribute as the caller describes it.
    struct Info {
        Info(const std::string& name, uint16_t type, uint32_t num, bool normalize = false)
            : name(name), num(num), type(type), normalize(normalize) {}
        std::string name;
        uint32_t num = 0;
        uint16_t type = 0;
        bool normalize = false;
    };

    // One attribute as the format lays it out; type 0 marks an unusable attribute.
    struct Element {
        std::string name;
        uint32_t offset = 0;
        uint32_t stride = 0;
        int32_t stream = -1;
        uint32_t num = 0;
        uint32_t bytes = 0;
        uint16_t type = 0;
        bool normalize = false;
    };

    explicit VertexFormat(const std::vector<Info>& infos);
    ~VertexFormat() override = default;

    // The element whose name hashes to nameHash, or null.
    const Element* getElement(uint32_t nameHash) const;
    uint32_t getBytes() const { return _bytes; }
    const std::vector<std::string>& getNames() const { return _names; }

    // The renderer's built-in formats, made on first use and kept for the life of the
    // process: position (2 floats) and colour (4 normalised bytes); position, uv0 and
    // colour; position, uv0, colour and a second colour a_color0.
    static VertexFormat* posColor();
    static VertexFormat* posUvColor();
    static VertexFormat* posUvTwoColor();

    // Bytes of one component of a GL attribute type; 0 (with a warning) for others.
    static uint32_t attributeTypeBytes(uint16_t type);

private:
    std::vector<std::string> _names;
    std::unordered_map<uint32_t, Element> _elements;
    uint32_t _bytes = 0;
};

}  // namespace renderer
}  // namespace orvel
