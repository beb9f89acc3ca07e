// Passes: the parent chain for defines, properties, stage and render state, the
// define key, and the texture property with its alpha-atlas define. Main thread only.
#include "renderer/core/Pass.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "math/MathUtil.h"
#include "renderer/device/StateEnums.h"
#include "renderer/device/Texture.h"

#include <algorithm>

namespace orvel {
namespace renderer {

namespace {

// Stores a pass's program name, stage, defines, properties and render-state slots, and resolves
// each lookup through its parents. A pass keeps only what was set on it: reads start there, climb
// to the nearest ancestor with a value, and for state slots end at a table of defaults. State
// setters go through setState, which skips unchanged values and otherwise advances a counter
// shared by all passes. Defines are tracked by a separate key, recomputed when they change and
// combined along the chain by extractDefines.
constexpr char kParentCycle[] =
    "W/renderer: Pass of %s cannot fall back to a pass that falls back to it; it keeps no parent\n";
// Completed with the property's name, so a property called "texture" uses the define
// OV_USE_ALPHA_ATLAS_texture.
constexpr char kAlphaAtlasDefine[] = "OV_USE_ALPHA_ATLAS_";
constexpr uint32_t kByteMask = 0xFF;

// The value a slot has when no pass of a chain sets it; built once, never changed.
constexpr int32_t kDefaultStates[Pass::STATE_COUNT] = {
    cull::kBack,               // cullMode
    0,                         // blend
    blend::kFuncAdd,           // blendEq
    blend::kSrcAlpha,          // blendSrc
    blend::kOneMinusSrcAlpha,  // blendDst
    blend::kFuncAdd,           // blendAlphaEq
    blend::kSrcAlpha,          // blendSrcAlpha
    blend::kOneMinusSrcAlpha,  // blendDstAlpha
    -1,                        // blendColor 0xFFFFFFFF
    0,                         // depthTest
    0,                         // depthWrite
    compare::kLess,            // depthFunc
    2,                         // stencilTest (non-zero: on)
    compare::kAlways,          // stencilFuncFront
    0,                         // stencilRefFront
    255,                       // stencilMaskFront
    stencil::kKeep,            // stencilFailOpFront
    stencil::kKeep,            // stencilZFailOpFront
    stencil::kKeep,            // stencilZPassOpFront
    255,                       // stencilWriteMaskFront
    compare::kAlways,          // stencilFuncBack
    0,                         // stencilRefBack
    255,                       // stencilMaskBack
    stencil::kKeep,            // stencilFailOpBack
    stencil::kKeep,            // stencilZFailOpBack
    stencil::kKeep,            // stencilZPassOpBack
    255,                       // stencilWriteMaskBack
};

// Moves on with every change a pass's draw cache depends on; starts past 0.
uint64_t changeCount = 1;

}  // namespace

// A cache that remembers this number can tell that no counted change has happened to any pass
// while the number stays the same.
uint64_t Pass::getChangeCount() { return changeCount; }

// One counter serves all passes because a change in a parent also changes what its children
// resolve, and the parent holds no list of them here.
void Pass::noteChange() { ++changeCount; }

// The slot is not range-checked here, unlike in getState, so it must be below STATE_COUNT.
void Pass::setState(uint32_t slot, int32_t value) {
    // The stencil manager rewrites the same values before every model it emits:
    // only a real change may invalidate the draw caches.
    if (_states[slot] == value) return;
    _states[slot] = value;
    noteChange();
}

// An out-of-range slot yields kUnset instead of reading past the table.
int32_t Pass::getDefaultState(uint32_t slot) { return slot < STATE_COUNT ? kDefaultStates[slot] : kUnset; }

uint32_t Pass::computeDefinesKey(const DefineMap& defines) {
    std::string text;
    for (const auto& entry : defines) {
        // Names and values are joined into one text in the map's order, so A = 1 followed by B = 0
        // hashes "A1B0". Changing either a name or its number changes the text.
        text += entry.first;
        text += std::to_string(entry.second.asUnsignedInt());
    }
    unsigned key = 0;
    hashCombine(key, hashName(text));
    return key;
}

// kUnset marks a slot as inherited, so a new pass takes each state from its parents or the default
// table until a setter writes it.
Pass::Pass() { std::fill(std::begin(_states), std::end(_states), kUnset); }

Pass::Pass(const std::string& programName, const Properties& properties, const DefineMap& defines)
    : _programName(programName),
      _programNameHash(hashName(programName)),
      _properties(properties),
      _defines(defines),
      _definesKey(computeDefinesKey(defines)) {
    std::fill(std::begin(_states), std::end(_states), kUnset);
}

Pass::Pass(const std::string& programName, Pass* parent)
    : _programName(programName), _programNameHash(hashName(programName)) {
    std::fill(std::begin(_states), std::end(_states), kUnset);
    // Goes through setParent, so the cycle check and the change count apply here as well.
    setParent(parent);
}

Pass::~Pass() {
    // The parent goes before this pass's own properties.
    _parent.reset();
}

void Pass::setParent(Pass* parent) {
    // Walks up from the candidate parent looking for this pass. If B is the parent of A, then
    // B.setParent(A) visits A, then B, and finds itself; B ends up with no parent, losing any it
    // had before. Every chain walk in this class relies on this check to terminate.
    for (const Pass* p = parent; p; p = p->_parent.get()) {
        if (p == this) {
            printDebugLog(kParentCycle, _programName.c_str());
            parent = nullptr;
            break;
        }
    }
    _parent.reset(parent);
    noteChange();
}

void Pass::copy(const Pass& other) {
    if (&other == this) return;
    _programName = other._programName;
    _programNameHash = other._programNameHash;
    // The parent is shared, not cloned, and still passes the cycle check: copying a pass that
    // descends from this one leaves this one without a parent.
    setParent(other._parent.get());
    _stage = other._stage;
    _defines = other._defines;
    _properties = other._properties;
    _definesKey = other._definesKey;
    std::copy(std::begin(other._states), std::end(other._states), std::begin(_states));
    noteChange();
}

// Sets the define on this pass only, hiding a parent's define of the same name. The change count
// is not moved; the change shows in the define key, which is recomputed from the whole map.
void Pass::define(const std::string& name, const Value& value) {
    Value& entry = _defines[name];
    if (entry == value) return;
    entry = value;
    _definesKey = computeDefinesKey(_defines);
}

const Value* Pass::getDefine(const std::string& name) const {
    // The nearest pass wins, and null means that no pass in the chain has the define. The pointer
    // refers into that pass's map, so it must not be kept across changes to it.
    for (const Pass* p = this; p; p = p->_parent.get()) {
        auto it = p->_defines.find(name);
        if (it != p->_defines.end()) return &it->second;
    }
    return nullptr;
}

const Technique::Parameter* Pass::getProperty(const std::string& name) const { return getProperty(hashName(name)); }

const Technique::Parameter* Pass::getProperty(uint32_t hash) const {
    for (const Pass* p = this; p; p = p->_parent.get()) {
        // Saves a lookup in passes that have no properties of their own.
        if (p->_properties.empty()) continue;
        auto it = p->_properties.find(hash);
        if (it != p->_properties.end()) return &it->second;
    }
    return nullptr;
}

void Pass::setProperty(const std::string& name, const Technique::Parameter& parameter) {
    // Written to this pass only: the parent's value stays as it was, while children without their
    // own entry see the new one.
    _properties[hashName(name)] = parameter;
    noteChange();
}

void Pass::setProperty(const std::string& name, Texture* texture) {
    noteChange();
    uint32_t hash = hashName(name);
    auto it = _properties.find(hash);
    if (it == _properties.end()) {
        // A name that neither this pass nor its chain knows is ignored, since there is no
        // parameter to take the type and name from.
        if (!_parent) return;
        const Technique::Parameter* inherited = _parent->getProperty(hash);
        if (!inherited) return;
        // The inherited parameter is copied here before it is changed, so the parent and its other
        // children keep their texture.
        it = _properties.emplace(hash, *inherited).first;
    }
    Technique::Parameter& own = it->second;
    own.setValue(texture);
    if (own.getType() != Technique::Parameter::Type::TEXTURE_2D || !own.getTexture()) return;
    bool alphaAtlas = own.getTexture()->isAlphaAtlas();
    std::string defineName = kAlphaAtlasDefine + own.getName();
    // The define is written only when the texture is an alpha atlas or the chain already has the
    // define. A plain texture on a pass that never used an atlas therefore leaves the key alone,
    // while one replacing an atlas stores false, which also overrides a parent's true.
    if (alphaAtlas || getDefine(defineName)) define(defineName, Value(alphaAtlas));
}

const std::string& Pass::getStage() const {
    for (const Pass* p = this; p; p = p->_parent.get()) {
        if (!p->_stage.empty()) return p->_stage;
    }
    // When the whole chain has no stage this returns the pass's own empty string, so the reference
    // does not point at a temporary.
    return _stage;
}

int32_t Pass::getState(uint32_t slot) const {
    if (slot >= STATE_COUNT) return kUnset;
    for (const Pass* p = this; p; p = p->_parent.get()) {
        // The first set slot wins: with this pass unset, its parent at 0 and its grandparent at 1,
        // the result is 0.
        if (p->_states[slot] != kUnset) return p->_states[slot];
    }
    return kDefaultStates[slot];
}

void Pass::getStates(int32_t out[STATE_COUNT]) const {
    // Branch-free per slot: the walk runs on every draw.
    std::copy(std::begin(_states), std::end(_states), out);
    // Gives the same result as getState for each slot. Going from nearest to farthest, a parent
    // fills only slots still unset, so a closer pass is never overwritten.
    for (const Pass* p = _parent.get(); p; p = p->_parent.get()) {
        for (uint32_t i = 0; i < STATE_COUNT; ++i) out[i] = out[i] == kUnset ? p->_states[i] : out[i];
    }
    // Defaults must come last, or they would hide values set further up the chain.
    for (uint32_t i = 0; i < STATE_COUNT; ++i) out[i] = out[i] == kUnset ? kDefaultStates[i] : out[i];
}

void Pass::setCullMode(uint16_t mode) { setState(CULL_MODE, mode); }

void Pass::setBlend(bool enabled, uint16_t blendEq, uint16_t blendSrc, uint16_t blendDst, uint16_t blendAlphaEq,
                    uint16_t blendSrcAlpha, uint16_t blendDstAlpha, uint32_t blendColor) {
    // All eight slots are written even when blending is disabled, so none of them is inherited
    // afterwards.
    setState(BLEND, enabled ? 1 : 0);
    setState(BLEND_EQ, blendEq);
    setState(BLEND_SRC, blendSrc);
    setState(BLEND_DST, blendDst);
    setState(BLEND_ALPHA_EQ, blendAlphaEq);
    setState(BLEND_SRC_ALPHA, blendSrcAlpha);
    setState(BLEND_DST_ALPHA, blendDstAlpha);
    // Slots are signed, so the colour keeps its bits but may read as negative: 0xFFFFFFFF is
    // stored as -1, as in the default table.
    setState(BLEND_COLOR, static_cast<int32_t>(blendColor));
}

void Pass::setDepth(bool depthTest, bool depthWrite, uint16_t depthFunc) {
    setState(DEPTH_TEST, depthTest ? 1 : 0);
    setState(DEPTH_WRITE, depthWrite ? 1 : 0);
    setState(DEPTH_FUNC, depthFunc);
}

void Pass::setStencilTest(uint8_t on) { setState(STENCIL_TEST, on); }

void Pass::setStencilFront(uint16_t func, uint32_t ref, uint32_t mask, uint16_t failOp, uint16_t zFailOp,
                           uint16_t zPassOp, uint32_t writeMask) {
    // Configuring one face also switches the test on and leaves the other face's slots alone. To
    // have settings stored but the test off, call setStencilTest(0) afterwards.
    setState(STENCIL_TEST, 1);
    setState(STENCIL_FUNC_FRONT, func);
    setState(STENCIL_REF_FRONT, static_cast<int32_t>(ref));
    // Only the low 8 bits of the masks are kept, so 0x1FF becomes 0xFF; the reference value is
    // stored uncut.
    setState(STENCIL_MASK_FRONT, static_cast<int32_t>(mask & kByteMask));
    setState(STENCIL_FAIL_OP_FRONT, failOp);
    setState(STENCIL_ZFAIL_OP_FRONT, zFailOp);
    setState(STENCIL_ZPASS_OP_FRONT, zPassOp);
    setState(STENCIL_WRITE_MASK_FRONT, static_cast<int32_t>(writeMask & kByteMask));
}

void Pass::setStencilBack(uint16_t func, uint32_t ref, uint32_t mask, uint16_t failOp, uint16_t zFailOp,
                          uint16_t zPassOp, uint32_t writeMask) {
    // The test slot is shared by both faces, so setting the back face alone turns it on for the
    // pass as a whole.
    setState(STENCIL_TEST, 1);
    setState(STENCIL_FUNC_BACK, func);
    setState(STENCIL_REF_BACK, static_cast<int32_t>(ref));
    setState(STENCIL_MASK_BACK, static_cast<int32_t>(mask & kByteMask));
    setState(STENCIL_FAIL_OP_BACK, failOp);
    setState(STENCIL_ZFAIL_OP_BACK, zFailOp);
    setState(STENCIL_ZPASS_OP_BACK, zPassOp);
    setState(STENCIL_WRITE_MASK_BACK, static_cast<int32_t>(writeMask & kByteMask));
}

// Folds each pass's define key into the caller's key and appends its define map to the stack,
// which is not cleared first. With a parent P and this pass C, P is combined and pushed before C,
// so later entries are the ones that override. The stack holds pointers to the maps, so the passes
// must outlive its use.
void Pass::extractDefines(uint32_t& key, DefineStack& stack) const {
    // Root first; chains are short and never cyclic (setParent refuses cycles).
    if (_parent) _parent->extractDefines(key, stack);
    unsigned combined = key;
    hashCombine(combined, _definesKey);
    key = combined;
    stack.push_back(&_defines);
}

}  // namespace renderer
}  // namespace orvel
