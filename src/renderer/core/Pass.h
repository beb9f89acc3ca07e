// One draw of a material: shader template name, define values, properties (uniform
// values), render state in 27 slots and the stage it is drawn in. A child pass
// falls back to its parent for every unset item and retains it, so the parent lives
// as long as any child. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "renderer/core/DefineMap.h"
#include "renderer/core/TechniqueParameter.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace renderer {

class Texture;

class Pass : public Ref {
public:
    // Render-state slots; -1 in a slot means unset.
    enum State : uint32_t {
        CULL_MODE = 0,
        BLEND,
        BLEND_EQ,
        BLEND_SRC,
        BLEND_DST,
        BLEND_ALPHA_EQ,
        BLEND_SRC_ALPHA,
        BLEND_DST_ALPHA,
        BLEND_COLOR,
        DEPTH_TEST,
        DEPTH_WRITE,
        DEPTH_FUNC,
        STENCIL_TEST,
        STENCIL_FUNC_FRONT,
        STENCIL_REF_FRONT,
        STENCIL_MASK_FRONT,
        STENCIL_FAIL_OP_FRONT,
        STENCIL_ZFAIL_OP_FRONT,
        STENCIL_ZPASS_OP_FRONT,
        STENCIL_WRITE_MASK_FRONT,
        STENCIL_FUNC_BACK,
        STENCIL_REF_BACK,
        STENCIL_MASK_BACK,
        STENCIL_FAIL_OP_BACK,
        STENCIL_ZFAIL_OP_BACK,
        STENCIL_ZPASS_OP_BACK,
        STENCIL_WRITE_MASK_BACK,
        STATE_COUNT
    };
    static constexpr int32_t kUnset = -1;

    using Properties = std::unordered_map<uint32_t, Technique::Parameter>;

    // What a draw reads of the chain, kept with the pass and valid while the
    // process-wide change count stays where it was when it was filled: any pass
    // changing a state, a property or its parent moves the count on.
    struct DrawCache {
        uint64_t changes = 0;  // 0 never matches
        uint32_t programId = UINT32_MAX;
        int32_t states[STATE_COUNT];
        std::vector<const Technique::Parameter*> properties;  // one per uniform of programId
    };
    static uint64_t getChangeCount();

    // The value of a slot that no pass of a chain sets.
    static int32_t getDefaultState(uint32_t slot);

    // Empty: the target of copy.
    Pass();
    // A top-level pass: copies of the properties and defines, definesKey computed.
    Pass(const std::string& programName, const Properties& properties, const DefineMap& defines);
    // A child pass falling back to parent (retained).
    Pass(const std::string& programName, Pass* parent);
    ~Pass() override;

    // Takes everything of other: names, parent (retained), stage, defines, deep
    // copies of the properties, definesKey and the slots.
    void copy(const Pass& other);

    // Sets one define; the key is recomputed only when the value changes.
    void define(const std::string& name, const Value& value);
    // The value of the first pass of the chain that defines name, or null.
    const Value* getDefine(const std::string& name) const;
    // The parameter of the first pass of the chain that has it, or null.
    const Technique::Parameter* getProperty(const std::string& name) const;
    const Technique::Parameter* getProperty(uint32_t hashName) const;
    // Stores a copy of parameter under name's hash.
    void setProperty(const std::string& name, const Technique::Parameter& parameter);
    // Puts texture into the chain's TEXTURE_2D property of that name (copied into
    // this pass first when a parent holds it), and keeps the alpha-atlas define.
    void setProperty(const std::string& name, Texture* texture);

    // The first non-empty stage of the chain; this pass's own otherwise.
    const std::string& getStage() const;
    void setStage(const std::string& stage) { _stage = stage; }
    // The slot of the first pass of the chain that sets it, else the default.
    int32_t getState(uint32_t slot) const;

    void setCullMode(uint16_t mode);
    void setBlend(bool enabled, uint16_t blendEq, uint16_t blendSrc, uint16_t blendDst, uint16_t blendAlphaEq,
                  uint16_t blendSrcAlpha, uint16_t blendDstAlpha, uint32_t blendColor);
    void setDepth(bool depthTest, bool depthWrite, uint16_t depthFunc);
    void setStencilTest(uint8_t on);
    // Masks keep their low 8 bits; both switch the stencil test on.
    void setStencilFront(uint16_t func, uint32_t ref, uint32_t mask, uint16_t failOp, uint16_t zFailOp,
                         uint16_t zPassOp, uint32_t writeMask);
    void setStencilBack(uint16_t func, uint32_t ref, uint32_t mask, uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp,
                        uint32_t writeMask);

    // Combines the chain's define keys into key (root first) and appends the chain's
    // define maps to stack (root first, this pass last).
    void extractDefines(uint32_t& key, DefineStack& stack) const;

    const std::string& getProgramName() const { return _programName; }
    uint32_t getProgramNameHash() const { return _programNameHash; }
    Pass* getParent() const { return _parent.get(); }
    const Properties& getProperties() const { return _properties; }
    const DefineMap& getDefines() const { return _defines; }
    uint32_t getDefinesKey() const { return _definesKey; }
    // Every slot as getState gives it, in one walk of the chain.
    void getStates(int32_t out[STATE_COUNT]) const;
    // The renderer's cache of this pass's resolved states and properties.
    DrawCache& getDrawCache() const { return _drawCache; }
    // This pass's own slot (-1 when unset).
    int32_t getOwnState(uint32_t slot) const { return slot < STATE_COUNT ? _states[slot] : kUnset; }

    // The key of a define map: FNV-1a over name + decimal value of each entry, combined into 0.
    static uint32_t computeDefinesKey(const DefineMap& defines);

private:
    void setParent(Pass* parent);
    void setState(uint32_t slot, int32_t value);
    static void noteChange();

    std::string _programName;
    uint32_t _programNameHash = 0;
    RefPtr<Pass> _parent;
    Properties _properties;
    DefineMap _defines;
    uint32_t _definesKey = 0;
    int32_t _states[STATE_COUNT];
    std::string _stage;
    mutable DrawCache _drawCache;
};

}  // namespace renderer
}  // namespace orvel
