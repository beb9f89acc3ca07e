// Pipeline state records: the defaults a draw starts from, and the references held.
// Main thread only.
#include "renderer/device/State.h"

#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/Texture.h"
#include "renderer/device/VertexBuffer.h"

namespace orvel {
namespace renderer {

namespace {
// Holds one record of pipeline state: plain blend, depth, stencil and cull values, plus counted
// references to buffers, textures and a program. The setters grow their lists on demand and, for
// vertex buffers and textures, raise a mark of how far the list was written. reset() uses those
// marks to release just the written entries through releaseFirst, and the destructor ends with the
// same reset.
template <class T>
void releaseFirst(std::vector<RefPtr<T>>& list, size_t count) {
    for (size_t i = 0; i < count && i < list.size(); ++i) list[i].reset();
}
}  // namespace

// Parentheses matter here: each list starts with kInitialSlots entries, null references or zero
// offsets, so the first ten indices never cause a resize.
State::State() : vertexBuffers(kInitialSlots), vertexBufferOffsets(kInitialSlots, 0), textureUnits(kInitialSlots) {}

State::~State() { reset(); }

void State::reset() {
    blend = false;
    blendSeparation = false;
    blendColor = 0xFFFFFFFF;
    blendEq = blend::kFuncAdd;
    blendAlphaEq = blend::kFuncAdd;
    blendSrc = blend::kOne;
    blendDst = blend::kZero;
    blendSrcAlpha = blend::kOne;
    blendDstAlpha = blend::kZero;

    depthTest = false;
    depthWrite = false;
    depthFunc = compare::kLess;

    stencilTest = false;
    stencilSeparation = false;
    stencilFuncFront = compare::kAlways;
    stencilRefFront = 0;
    stencilMaskFront = 0xFF;
    stencilFailOpFront = stencil::kKeep;
    stencilZFailOpFront = stencil::kKeep;
    stencilZPassOpFront = stencil::kKeep;
    stencilWriteMaskFront = 0xFF;
    stencilFuncBack = compare::kAlways;
    stencilRefBack = 0;
    stencilMaskBack = 0xFF;
    stencilFailOpBack = stencil::kKeep;
    stencilZFailOpBack = stencil::kKeep;
    stencilZPassOpBack = stencil::kKeep;
    stencilWriteMaskBack = 0xFF;

    cullMode = cull::kBack;
    primitiveType = 0x0004;
    maxStream = -1;

    // Slots at or past the mark were not written since the last reset and are already null, so the
    // marks may drop to zero only after the release.
    releaseFirst(vertexBuffers, usedVertexBuffers);
    usedVertexBuffers = 0;
    indexBuffer.reset();
    releaseFirst(textureUnits, usedTextureUnits);
    usedTextureUnits = 0;
    program.reset();
}

// The mark rises even when buffer is null, and clearing a slot does not lower it. Slots below the
// mark can therefore be null.
void State::setVertexBuffer(size_t index, VertexBuffer* buffer) {
    if (index >= vertexBuffers.size()) vertexBuffers.resize(index + 1);
    if (index >= usedVertexBuffers) usedVertexBuffers = index + 1;
    vertexBuffers[index] = buffer;
}

// An index past the list reads as null, so callers may probe slots that were never set.
VertexBuffer* State::getVertexBuffer(size_t index) const {
    return index < vertexBuffers.size() ? vertexBuffers[index].get() : nullptr;
}

void State::setVertexBufferOffset(size_t index, int32_t offset) {
    // Writing index 12 into a list of 10 makes 13 entries, with 10 and 11 reading as 0.
    if (index >= vertexBufferOffsets.size()) vertexBufferOffsets.resize(index + 1, 0);
    vertexBufferOffsets[index] = offset;
}

int32_t State::getVertexBufferOffset(size_t index) const {
    return index < vertexBufferOffsets.size() ? vertexBufferOffsets[index] : 0;
}

void State::setIndexBuffer(IndexBuffer* buffer) { indexBuffer = buffer; }

void State::setTexture(size_t index, Texture* texture) {
    if (index >= textureUnits.size()) textureUnits.resize(index + 1);
    if (index >= usedTextureUnits) usedTextureUnits = index + 1;
    textureUnits[index] = texture;
}

Texture* State::getTexture(size_t index) const {
    return index < textureUnits.size() ? textureUnits[index].get() : nullptr;
}

void State::setTextureUnitCount(size_t count) {
    // Shrinking destroys the references past count and so releases those textures.
    textureUnits.resize(count);
    // Keeps the mark inside the list: with 5 used units and a count of 3 it becomes 3. Growing
    // leaves it alone, since the added units are null.
    if (usedTextureUnits > count) usedTextureUnits = count;
}

void State::setProgram(Program* program) { this->program = program; }

}  // namespace renderer
}  // namespace orvel
