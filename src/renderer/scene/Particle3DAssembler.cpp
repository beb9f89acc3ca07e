// Particle3DAssembler: particle and trail ranges into their formats' mesh
// buffers. Main thread only.
#include "renderer/scene/Particle3DAssembler.h"

#include "renderer/scene/ModelBatcher.h"

namespace orvel {
namespace renderer {

Particle3DAssembler::~Particle3DAssembler() = default;

void Particle3DAssembler::setTrailVertexFormat(VertexFormat* format) {
    _trailVfmt = format;
    _trailBytesPerVertex = format ? format->getBytes() : 0;
    rangesChanged();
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
