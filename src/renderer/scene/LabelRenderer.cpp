// The label's hold on its node, effect and shared records. Laying the text out
// and filling the node's assembler belong to the label layout. Main thread only.
#include "renderer/scene/LabelRenderer.h"

#include "renderer/core/EffectVariant.h"
#include "renderer/scene/NodeProxy.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

namespace orvel {

LabelRenderer::~LabelRenderer() = default;

void LabelRenderer::init(se::Object* scriptObj, const SharedBufferView& config, const SharedBufferView& layoutInfo) {
    _scriptObj = scriptObj;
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

std::string LabelRenderer::readScriptString(const char* name) const {
    se::Value value;
    if (!_scriptObj || !_scriptObj->getProperty(name, &value) || !value.isString()) return std::string();
    return value.toString();
}

void LabelRenderer::render() {
    LabelConfig* config = getConfig();
    if (!_scriptObj || !config) return;
    const std::string text = readScriptString("string");
    const std::string fontPath = readScriptString("fontPath");
    if (!_effect || text.empty() || fontPath.empty()) return;
    // Without a label layout the text cannot be laid out yet: the flags stay
    // set so that the first render able to build it sees every change.
    if (!_layout) return;
    config->updateFlags = 0;
}

}  // namespace orvel
