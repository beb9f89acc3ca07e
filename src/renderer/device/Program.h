// Shader program: compiles and links a vertex and a fragment shader and records the
// active attributes and uniforms by name hash, each uniform with the setter that
// pushes a stored value in the type the program declares. Main thread only.
#pragma once

#include "renderer/device/GraphicsHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class DeviceGraphics;

class Program : public GraphicsHandle {
public:
    // Element types of stored uniform values.
    static constexpr uint8_t kElementFloat = 0;
    static constexpr uint8_t kElementInt = 1;

    // Pushes count elements read from value (elementType says whether it holds floats
    // or 32-bit integers), converting them to the GL type of the uniform.
    using Setter = void (*)(int32_t location, int32_t count, const void* value, uint8_t elementType);

    struct Attribute {
        std::string name;
        uint32_t hash = 0;
        int32_t size = 0;
        int32_t location = -1;
        uint32_t type = 0;
    };

    struct Uniform {
        std::string name;  // arrays without their "[...]"
        uint32_t hash = 0;
        int32_t size = -1;  // GL array size, -1 for a single value
        int32_t location = -1;
        uint32_t type = 0;
        Setter setter = nullptr;  // null for a GL type no setter handles
        uint32_t components = 0;  // 32-bit values per element of the type

        // Pushes a stored value of `bytes` bytes; never reads past them.
        void setUniform(const void* value, size_t bytes, uint8_t elementType, uint32_t count) const;
    };

    Program() = default;
    // Deletes the GL program.
    ~Program() override;

    // Stores the sources and takes the next id; the GL program is made by link.
    bool init(DeviceGraphics* device, const std::string& vertexSource, const std::string& fragmentSource);
    // Compiles, links and reflects once; success shows in isLinked.
    void link();

    uint32_t getID() const { return _id; }
    bool isLinked() const { return _linked; }
    const std::vector<Attribute>& getAttributes() const { return _attributes; }
    const std::vector<Uniform>& getUniforms() const { return _uniforms; }
    // The sources as given to init.
    const std::string& getVertexSource() const { return _vertexSource; }
    const std::string& getFragmentSource() const { return _fragmentSource; }

    // The setter and component count for a GL uniform type; false for other types.
    static bool setterFor(uint32_t glType, bool array, Setter* setter, uint32_t* components);

private:
    DeviceGraphics* _device = nullptr;
    std::vector<Attribute> _attributes;
    std::vector<Uniform> _uniforms;
    std::string _vertexSource;
    std::string _fragmentSource;
    uint32_t _id = 0;
    bool _linked = false;
};

}  // namespace renderer
}  // namespace orvel
