// The material interface the renderer, assemblers and scripts use: per-pass
// operations over an effect's pass list, where a pass index of -1 means every pass.
// Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/Value.h"
#include "base/Vector.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/device/StateEnums.h"

#include <cstdint>
#include <string>

namespace orvel {
namespace renderer {

class Pass;
class Texture;

class EffectBase : public Ref {
public:
    static constexpr int32_t kAllPasses = -1;
    // What a setting left out by a caller becomes, not the pass's current state.
    static constexpr uint32_t kAllBits8 = 0xFF;
    static constexpr uint32_t kWhite = 0xFFFFFFFF;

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
    void setBlend(bool enabled = false, uint16_t blendEq = blend::kFuncAdd, uint16_t blendSrc = blend::kOne,
                  uint16_t blendDst = blend::kZero, uint16_t blendAlphaEq = blend::kFuncAdd,
                  uint16_t blendSrcAlpha = blend::kOne, uint16_t blendDstAlpha = blend::kZero,
                  uint32_t blendColor = kWhite, int32_t passIdx = kAllPasses);
    void setStencilTest(uint8_t on, int32_t passIdx = kAllPasses);
    // The same values for the front and the back face.
    void setStencil(uint16_t func = compare::kAlways, uint32_t ref = 0, uint32_t mask = kAllBits8,
                    uint16_t failOp = stencil::kKeep, uint16_t zFailOp = stencil::kKeep,
                    uint16_t zPassOp = stencil::kKeep, uint32_t writeMask = kAllBits8, int32_t passIdx = kAllPasses);
    void setDepth(bool depthTest = false, bool depthWrite = false, uint16_t depthFunc = compare::kLess,
                  int32_t passIdx = kAllPasses);

protected:
    EffectBase() = default;
};

}  // namespace renderer
}  // namespace orvel
