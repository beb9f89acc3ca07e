// Per-pass operations of every material: select the passes of an index (or all),
// report a bad index on the debug log. Main thread only.
#include "renderer/core/EffectBase.h"

#include "base/Log.h"
#include "renderer/core/Pass.h"

namespace orvel {
namespace renderer {

namespace {

// Applies one material operation to one pass or to all passes of whatever list getPasses returns.
// Each public method wraps its Pass call in a lambda and hands it to forPasses, which asks
// selectPasses for a range and runs the lambda over it in pass order. Because getPasses is
// virtual, the same call changes the current technique's passes on an Effect but the child passes
// on an EffectVariant. A bad index logs the method's own message and changes nothing.
constexpr char kDefineIndex[] = "D/renderer (66): EffectBase::define error passIdx [%d]\n";
constexpr char kGetDefineIndex[] = "D/renderer (43): EffectBase::getDefine error passIdx [%d]\n";
constexpr char kGetPropertyIndex[] = "D/renderer (86): EffectBase::getProperty error passIdx [%d]\n";
constexpr char kSetPropertyIndex[] = "D/renderer (109): EffectBase::setProperty error passIdx [%d]\n";
constexpr char kSetTextureIndex[] = "D/renderer (129): EffectBase::setProperty error passIdx [%d]\n";
constexpr char kSetCullModeIndex[] = "D/renderer (149): EffectBase::setCullMode error passIdx [%d]\n";
constexpr char kSetBlendIndex[] = "D/renderer (167): EffectBase::setBlend error passIdx [%d]\n";
constexpr char kSetStencilTestIndex[] = "D/renderer (185): EffectBase::setStencilTest error passIdx [%d]\n";
constexpr char kSetStencilIndex[] = "D/renderer (203): EffectBase::setStencil error passIdx [%d]\n";
constexpr char kSetDepthIndex[] = "D/renderer (222): EffectBase::setDepth error passIdx [%d]\n";

// The passes an index selects as [first, last); false (after the message) for a bad index.
bool selectPasses(const Vector<Pass*>& passes, int32_t passIdx, const char* message, size_t* first, size_t* last) {
    // Tested before the range check, which would reject -1 as negative. An empty list gives the
    // range [0, 0) and still succeeds, so nothing runs and nothing is logged.
    if (passIdx == EffectBase::kAllPasses) {
        *first = 0;
        *last = passes.size();
        return true;
    }
    // The negative test comes first because the cast would turn a negative index into a huge one.
    // With two passes, index 1 selects [1, 2) and index 2 fails.
    if (passIdx < 0 || static_cast<size_t>(passIdx) >= passes.size()) {
        // The message serves as the format string, so each constant above needs exactly one %d for
        // passIdx.
        printDebugLog(message, passIdx);
        return false;
    }
    *first = static_cast<size_t>(passIdx);
    *last = *first + 1;
    return true;
}

// f runs before this returns and is not kept, which is why the callers' lambdas can capture their
// arguments by reference.
template <class F>
void forPasses(const Vector<Pass*>& passes, int32_t passIdx, const char* message, F f) {
    size_t first = 0;
    size_t last = 0;
    if (!selectPasses(passes, passIdx, message, &first, &last)) return;
    for (size_t i = first; i < last; ++i) f(passes[i]);
}

}  // namespace

void EffectBase::define(const std::string& name, const Value& value, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kDefineIndex, [&](Pass* pass) { pass->define(name, value); });
}

const Value* EffectBase::getDefine(const std::string& name, int32_t passIdx) const {
    const Value* found = nullptr;
    forPasses(getPasses(), passIdx, kGetDefineIndex, [&](Pass* pass) {
        // The loop cannot stop early, so the null test keeps the first hit: if passes 1 and 2 both
        // define name, the value from pass 1 is returned. A bad index leaves found null, the same
        // answer as an undefined name.
        if (!found) found = pass->getDefine(name);
    });
    return found;
}

const Technique::Parameter* EffectBase::getProperty(const std::string& name, int32_t passIdx) const {
    const Technique::Parameter* found = nullptr;
    forPasses(getPasses(), passIdx, kGetPropertyIndex, [&](Pass* pass) {
        // First hit wins here too, and null means either a bad index or no such property.
        if (!found) found = pass->getProperty(name);
    });
    return found;
}

void EffectBase::setProperty(const std::string& name, const Technique::Parameter& value, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetPropertyIndex, [&](Pass* pass) { pass->setProperty(name, value); });
}

// The texture overload differs from the one above in its log message and in the Pass overload it
// reaches.
void EffectBase::setProperty(const std::string& name, Texture* texture, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetTextureIndex, [&](Pass* pass) { pass->setProperty(name, texture); });
}

void EffectBase::setCullMode(uint16_t cullMode, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetCullModeIndex, [&](Pass* pass) { pass->setCullMode(cullMode); });
}

void EffectBase::setBlend(bool enabled, uint16_t blendEq, uint16_t blendSrc, uint16_t blendDst, uint16_t blendAlphaEq,
                          uint16_t blendSrcAlpha, uint16_t blendDstAlpha, uint32_t blendColor, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetBlendIndex, [&](Pass* pass) {
        pass->setBlend(enabled, blendEq, blendSrc, blendDst, blendAlphaEq, blendSrcAlpha, blendDstAlpha, blendColor);
    });
}

void EffectBase::setStencilTest(uint8_t on, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetStencilTestIndex, [&](Pass* pass) { pass->setStencilTest(on); });
}

void EffectBase::setStencil(uint16_t func, uint32_t ref, uint32_t mask, uint16_t failOp, uint16_t zFailOp,
                            uint16_t zPassOp, uint32_t writeMask, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetStencilIndex, [&](Pass* pass) {
        // Pass keeps separate calls for the two faces, so both get the same values here. Switching
        // the test on or off is left to setStencilTest.
        pass->setStencilFront(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
        pass->setStencilBack(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
    });
}

void EffectBase::setDepth(bool depthTest, bool depthWrite, uint16_t depthFunc, int32_t passIdx) {
    forPasses(getPasses(), passIdx, kSetDepthIndex,
              [&](Pass* pass) { pass->setDepth(depthTest, depthWrite, depthFunc); });
}

}  // namespace renderer
}  // namespace orvel
