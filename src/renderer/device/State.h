// One pipeline state record of the device: what the next draw wants, or what the last
// draw committed to GL. Holds references to its buffers, textures and program.
// Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/device/StateEnums.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {
namespace renderer {

class IndexBuffer;
class Program;
class Texture;
class VertexBuffer;

class State {
public:
    static constexpr size_t kInitialSlots = 10;

    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Back to the defaults; releases every reference and keeps the list sizes.
    void reset();

    // Each setter retains the new object, releases the old one and grows the list
    // to index + 1 when needed.
    void setVertexBuffer(size_t index, VertexBuffer* buffer);
    VertexBuffer* getVertexBuffer(size_t index) const;
    void setVertexBufferOffset(size_t index, int32_t offset);
    int32_t getVertexBufferOffset(size_t index) const;
    void setIndexBuffer(IndexBuffer* buffer);
    IndexBuffer* getIndexBuffer() const { return indexBuffer.get(); }
    void setTexture(size_t index, Texture* texture);
    Texture* getTexture(size_t index) const;
    const std::vector<RefPtr<Texture>>& getTextureUnits() const { return textureUnits; }
    // Units below this may hold a texture; the rest are empty.
    size_t getUsedTextureUnits() const { return usedTextureUnits; }
    void setProgram(Program* program);
    Program* getProgram() const { return program.get(); }
    void setTextureUnitCount(size_t count);

    bool blend = false;
    bool blendSeparation = false;
    uint32_t blendColor = 0xFFFFFFFF;  // red in the top byte, alpha in the low byte
    uint16_t blendEq = blend::kFuncAdd;
    uint16_t blendAlphaEq = blend::kFuncAdd;
    uint16_t blendSrc = blend::kOne;
    uint16_t blendDst = blend::kZero;
    uint16_t blendSrcAlpha = blend::kOne;
    uint16_t blendDstAlpha = blend::kZero;

    bool depthTest = false;
    bool depthWrite = false;
    uint16_t depthFunc = compare::kLess;

    bool stencilTest = false;
    bool stencilSeparation = false;
    uint16_t stencilFuncFront = compare::kAlways;
    int32_t stencilRefFront = 0;
    uint32_t stencilMaskFront = 0xFF;
    uint16_t stencilFailOpFront = stencil::kKeep;
    uint16_t stencilZFailOpFront = stencil::kKeep;
    uint16_t stencilZPassOpFront = stencil::kKeep;
    uint32_t stencilWriteMaskFront = 0xFF;
    uint16_t stencilFuncBack = compare::kAlways;
    int32_t stencilRefBack = 0;
    uint32_t stencilMaskBack = 0xFF;
    uint16_t stencilFailOpBack = stencil::kKeep;
    uint16_t stencilZFailOpBack = stencil::kKeep;
    uint16_t stencilZPassOpBack = stencil::kKeep;
    uint32_t stencilWriteMaskBack = 0xFF;

    uint16_t cullMode = cull::kBack;
    uint16_t primitiveType = 0x0004;  // GL_TRIANGLES
    int32_t maxStream = -1;

private:
    std::vector<RefPtr<VertexBuffer>> vertexBuffers;
    std::vector<int32_t> vertexBufferOffsets;
    RefPtr<IndexBuffer> indexBuffer;
    std::vector<RefPtr<Texture>> textureUnits;
    RefPtr<Program> program;
    // How far the lists were written since the last reset, so a reset and a commit
    // touch only those entries.
    size_t usedVertexBuffers = 0;
    size_t usedTextureUnits = 0;
};

}  // namespace renderer
}  // namespace orvel
