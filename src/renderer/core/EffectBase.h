// The material interface the renderer, assemblers and scripts use: per-pass
// operations over an effect's pass list, where a pass index of -1 means every pass.
// Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/Value.h"
#include "base/Vector.h"
#include "renderer/core/TechniqueParameter.h"

#include <cstdint>
#include <string>

namespace orvel {
namespace renderer {

class Pass;
class Texture;

class EffectBase : public Ref {
public:
    static constexpr int32_t kAllPasses = -1;

    ~EffectBase() override = default;

    virtual const Vector<Pass*>& getPasses() const = 0;
    virtual Vector<Pass*>& getPasses() = 0;

    void define(const std::string& name, const Value& value, int32_t passIdx = kAllPasses);
    // The first selected pass (in pass order) whose chain defines name, or null.
    const Value* getDefine(const std::string& name, int32_t passIdx = kAllPasses) const;
    const Technique::Parameter* getProperty(const std::string& name, int32_t passIdx = kAllPasses) const;
    void setProperty(const std::string& name, const Technique::Parameter& value, int32_t passIdx = kAllPasses);
    void setProperty(const std::string& name, Texture* texture, int32_t passIdx = kAllPasses);
    void setCullMode(uint16_t cullMode, int32_t passIdx = kAllPasses);
    void setBlend(bool enabled, uint16_t blendEq, uint16_t blendSrc, uint16_t blendDst, uint16_t blendAlphaEq,
                  uint16_t blendSrcAlpha, uint16_t blendDstAlpha, uint32_t blendColor, int32_t passIdx = kAllPasses);
    void setStencilTest(uint8_t on, int32_t passIdx = kAllPasses);
    // The same values for the front and the back face.
    void setStencil(uint16_t func, uint32_t ref, uint32_t mask, uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp,
                    uint32_t writeMask, int32_t passIdx = kAllPasses);
    void setDepth(bool depthTest, bool depthWrite, uint16_t depthFunc, int32_t passIdx = kAllPasses);

protected:
    EffectBase() = default;
};

}  // namespace renderer
}  // namespace orvel
