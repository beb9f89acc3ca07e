// Particle3DAssembler: 3D particles (range 0, the assembler's vertex format) and
// their trails (every other range, a second vertex format), copied into the batch
// as they are: the simulation writes them in the space it chose. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "renderer/scene/Assembler.h"

namespace orvel {
namespace renderer {

class Particle3DAssembler : public Assembler {
public:
    Particle3DAssembler() = default;
    ~Particle3DAssembler() override;

    void fillBuffers(NodeProxy* node, ModelBatcher* batcher, uint32_t index) override;
    // Trail colours are found through the trail format.
    void updateOpacity(uint32_t index, uint8_t opacity) override;

    // Kept for the scripts; nothing native reads them.
    void setParticleSpace(int32_t space) { _particleSpace = static_cast<int8_t>(space); }
    void setTrailSpace(int32_t space) { _trailSpace = static_cast<int8_t>(space); }
    void setTrailModuleEnable(bool enable) { _trailModuleEnable = enable; }
    int8_t getParticleSpace() const { return _particleSpace; }
    int8_t getTrailSpace() const { return _trailSpace; }
    bool getTrailModuleEnable() const { return _trailModuleEnable; }

    void setTrailVertexFormat(VertexFormat* format);
    VertexFormat* getTrailVertexFormat() const { return _trailVfmt.get(); }

private:
    int8_t _particleSpace = 1;
    int8_t _trailSpace = 1;
    uint32_t _trailBytesPerVertex = 0;
    bool _trailModuleEnable = false;
    RefPtr<VertexFormat> _trailVfmt;
    const VertexFormat::Element* _trailColorElement = nullptr;
};

}  // namespace renderer
}  // namespace orvel
