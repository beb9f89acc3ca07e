// The label's hold on its node, effect and shared records. Laying the text out
// and filling the node's assembler belong to the label layout. Main thread only.
#include "renderer/scene/LabelRenderer.h"

#include "renderer/core/EffectVariant.h"
#include "renderer/scene/NodeProxy.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

namespace orvel {

LabelRenderer::~LabelRenderer() {
    releaseBuffers();
    if (_effect) _effect->release();
    if (_nodeProxy) _nodeProxy->release();
}

void LabelRenderer::init(se::Object* scriptObj, se::Object* configBuffer, uint8_t* config, se::Object* layoutBuffer,
                         uint8_t* layoutInfo) {
    for (se::Object* buffer : {configBuffer, layoutBuffer}) {
        if (!buffer) continue;
        buffer->incRef();
        buffer->root();
    }
    releaseBuffers();
    _scriptObj = scriptObj;
    _configBuffer = configBuffer;
    _layoutBuffer = layoutBuffer;
    _config = reinterpret_cast<LabelConfig*>(config);
    _layoutInfo = reinterpret_cast<LabelLayoutInfo*>(layoutInfo);
}

void LabelRenderer::releaseBuffers() {
    for (se::Object** buffer : {&_configBuffer, &_layoutBuffer}) {
        if (!*buffer) continue;
        (*buffer)->unroot();
        (*buffer)->decRef();
        *buffer = nullptr;
    }
    _config = nullptr;
    _layoutInfo = nullptr;
}

void LabelRenderer::bindNodeProxy(renderer::NodeProxy* node) {
    if (node == _nodeProxy) return;
    if (_nodeProxy) _nodeProxy->release();
    _nodeProxy = node;
    if (_nodeProxy) _nodeProxy->retain();
}

void LabelRenderer::setEffect(renderer::EffectVariant* effect) {
    if (effect == _effect) return;
    if (_effect) _effect->release();
    _effect = effect;
    if (_effect) _effect->retain();
    // Before init there is no record to flag; init's initial flags ask for everything.
    if (_config) _config->updateFlags |= kUpdateEffect;
}

std::string LabelRenderer::readScriptString(const char* name) const {
    se::Value value;
    if (!_scriptObj || !_scriptObj->getProperty(name, &value) || !value.isString()) return std::string();
    return value.toString();
}

void LabelRenderer::render() {
    if (!_scriptObj || !_config) return;
    const std::string text = readScriptString("string");
    const std::string fontPath = readScriptString("fontPath");
    if (!_effect || text.empty() || fontPath.empty()) return;
    // Without a label layout the text cannot be laid out yet: the flags stay
    // set so that the first render able to build it sees every change.
    if (!_layout) return;
    _config->updateFlags = 0;
}

}  // namespace orvel
