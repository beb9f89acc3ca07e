// Particle3DAssembler: particle and trail ranges into their formats' mesh
// buffers. Main thread only.
#include "renderer/scene/Particle3DAssembler.h"

#include "renderer/core/BuiltinNames.h"
#include "renderer/scene/ModelBatcher.h"

namespace orvel {
namespace renderer {

Particle3DAssembler::~Particle3DAssembler() = default;

void Particle3DAssembler::setTrailVertexFormat(VertexFormat* format) {
    _trailVfmt = format;
    _trailBytesPerVertex = format ? format->getBytes() : 0;
    _trailColorElement = format ? format->getElement(builtin::kColor) : nullptr;
    rangesChanged();
}

void Particle3DAssembler::updateOpacity(uint32_t index, uint8_t opacity) {
    // Read with the particle format, a trail's colour bytes would land in its positions.
    if (index == 0) {
        Assembler::updateOpacity(index, opacity);
    } else {
        writeOpacity(index, opacity, _trailBytesPerVertex, _trailColorElement);
    }
}

void Particle3DAssembler::fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) {
    VertexFormat* format = index == 0 ? _vfmt.get() : _trailVfmt.get();
    const uint32_t bytesPerVertex = index == 0 ? _bytesPerVertex : _trailBytesPerVertex;
    if (!_datas || !format || !batcher) return;
    Range range;
    if (!resolveRange(index, bytesPerVertex, &range)) return;
    uint32_t byteOffset = 0;
    copyRange(batcher->getBuffer(format), index, range, bytesPerVertex, &byteOffset);
}

}  // namespace renderer
}  // namespace orvel
