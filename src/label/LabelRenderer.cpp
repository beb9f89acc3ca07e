// The label's hold on its node, effect and shared records, and the update pass
// that rebuilds or relays its layout and refills the node's assembler. Main
// thread only.
#include "label/LabelRenderer.h"

#include "base/Log.h"
#include "label/LabelLayout.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeProxy.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ObjectHandle.h"
#include "scripting/js-bindings/jswrapper/v8/PathText.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

namespace orvel {

namespace {
constexpr char kNotCustomAssembler[] =
    "LabelRenderer: the node's assembler takes no text meshes; the label is not drawn";
}  // namespace

LabelRenderer::LabelRenderer() = default;

LabelRenderer::~LabelRenderer() = default;

void LabelRenderer::init(const SharedBufferView& config, const SharedBufferView& layoutInfo) {
    // The layout reads the record it was built from.
    _layout.reset();
    _config = config.as<LabelConfig>() ? config : SharedBufferView();
    _layoutInfo = layoutInfo.as<LabelLayoutInfo>() ? layoutInfo : SharedBufferView();
}

void LabelRenderer::bindNodeProxy(renderer::NodeProxy* node) {
    if (_nodeProxy == node) return;
    _nodeProxy = node;
}

void LabelRenderer::setEffect(renderer::EffectVariant* effect) {
    if (_effect == effect) return;
    _effect = effect;
    // Before init there is no record to flag; init's initial flags ask for everything.
    if (LabelConfig* config = getConfig()) config->updateFlags |= kUpdateEffect;
}

namespace {

std::string readString(se::Object* object, const char* name) {
    se::Value value;
    if (!object || !object->getProperty(name, &value) || !value.isString()) return std::string();
    return value.toString();
}

}  // namespace

void LabelRenderer::readScriptStrings(std::string* text, std::string* fontPath) {
    // Found again at each layout: the label must not keep its own script object alive.
    // The look-up adds a reference, which the handle gives back.
    const se::ObjectHandle scriptObj = se::ObjectHandle::adopt(se::Object::getObjectWithPtr(this));
    *text = readString(scriptObj.get(), "string");
    *fontPath = readString(scriptObj.get(), "fontPath");
    // The font file is opened: a path holding a NUL byte would open another file.
    if (*fontPath == _refusedFontPath) {
        fontPath->clear();
    } else if (!se::acceptPathText(*fontPath)) {
        _refusedFontPath = *fontPath;
        fontPath->clear();
    }
}

void LabelRenderer::buildLayout(const std::string& fontPath, const std::string& text) {
    const LabelConfig* config = getConfig();
    _layout.reset(new LabelLayout());
    // A layout whose font failed stays and lays out nothing.
    _layout->init(fontPath, text, config->fontSize, config->fontSizeRetina, getLayoutInfo());
}

void LabelRenderer::fillAssembler() {
    if (!_layout || !_effect || !_nodeProxy) return;
    renderer::AssemblerBase* assembler = _nodeProxy->getAssembler();
    if (!assembler) return;
    if (!dynamic_cast<renderer::CustomAssembler*>(assembler)) {
        log(kNotCustomAssembler);
        return;
    }
    _layout->fillAssembler(assembler, _effect.get());
}

void LabelRenderer::render() {
    LabelConfig* config = getConfig();
    if (!config || !getLayoutInfo()) return;
    // A laid-out label with nothing flagged has nothing to do this frame.
    if (_layout && config->updateFlags == 0) return;
    std::string text, fontPath;
    readScriptStrings(&text, &fontPath);
    // Until all three are there the flags stay set, so the first render able to
    // lay the text out sees every change.
    if (!_effect || text.empty() || fontPath.empty()) return;
    const int32_t flags = config->updateFlags;
    const bool rebuild = (flags & (kUpdateLayout | kUpdateEffect)) != 0;
    // A layout made here and rebuilt at once (a new label's flags ask for everything)
    // would double the first frame's work, its atlas rasterised again too.
    if (!_layout && !rebuild) buildLayout(fontPath, text);

    if (rebuild) {
        buildLayout(fontPath, text);
        fillAssembler();
    } else if (flags & kUpdateString) {
        if (_layout->isInitialized()) {
            _layout->setString(text, true);
            fillAssembler();
        }
    }
    config->updateFlags = 0;
}

}  // namespace orvel
