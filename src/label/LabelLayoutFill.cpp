// LabelLayout: the laid-out lines written as quads into the render groups and
// committed to the label node's assembler, shadow first. Main thread only (GL).
#include "label/LabelLayout.h"

#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "label/TextRenderGroup.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/scene/CustomAssembler.h"

#include <string>

namespace orvel {

namespace {

// The texture of the atlas frame a glyph lies in; null when there is none.
renderer::Texture2D* frameTexture(FontAtlas* atlas, int32_t frameIndex) {
    FontAtlasFrame* frame = atlas->getFrame(frameIndex);
    return frame ? frame->getTexture() : nullptr;
}

// Effect properties the label effects draw outlines with.
const std::string& outlineSizeName() {
    static const std::string name("outlineSize");
    return name;
}
const std::string& outlineColorName() {
    static const std::string name("outlineColor");
    return name;
}

constexpr float kByteScale = 255.0f;

// Input assemblers [first, last) of assembler get the outline size, and the
// outline colour first when there is an outline.
void setOutline(renderer::CustomAssembler* assembler, int32_t first, int32_t last, float outlineSize,
                const Color4B& outlineColor) {
    using Parameter = renderer::Technique::Parameter;
    const Parameter size(outlineSizeName(), Parameter::Type::FLOAT, &outlineSize, 1);
    const float rgba[4] = {outlineColor.r / kByteScale, outlineColor.g / kByteScale, outlineColor.b / kByteScale,
                           outlineColor.a / kByteScale};
    const Parameter colour(outlineColorName(), Parameter::Type::COLOR4, rgba, 1);
    for (int32_t i = first; i < last; ++i) {
        renderer::EffectVariant* effect = assembler->getEffect(static_cast<uint32_t>(i));
        if (!effect) continue;
        if (outlineSize > 0.0f) effect->setProperty(outlineColorName(), colour);
        effect->setProperty(outlineSizeName(), size);
    }
}

}  // namespace

void LabelLayout::writeShadowQuads() {
    const LabelLayoutInfo& info = *_info;
    FontAtlas* atlas = _atlas->getFontAtlas().get();
    const float k = _shrinkScale;
    const bool italic = isSet(info.italic);
    for (const TextLine& line : _lines) {
        if (line.culled) continue;
        for (const GlyphQuad& glyph : line.glyphs) {
            if (glyph.culled) continue;
            renderer::Texture2D* texture = frameTexture(atlas, glyph.frameIndex);
            if (!texture) continue;
            const Rect rect((glyph.rect.origin.x + line.offsetX + info.shadowX) * k,
                            (glyph.rect.origin.y + line.offsetY + info.shadowY) * k, glyph.rect.size.width * k,
                            glyph.rect.size.height * k);
            _shadowGroup->addQuad(texture, rect, glyph.uv, info.shadowColor, italic);
        }
    }
}

void LabelLayout::writeTextQuads() {
    const LabelLayoutInfo& info = *_info;
    FontAtlas* atlas = _atlas->getFontAtlas().get();
    const float k = _shrinkScale;
    const bool italic = isSet(info.italic);
    for (TextLine& line : _lines) {
        if (line.culled) continue;
        for (GlyphQuad& glyph : line.glyphs) {
            if (glyph.culled) continue;
            // The final place goes into the glyph record itself.
            glyph.rect.setRect((glyph.rect.origin.x + line.offsetX) * k, (glyph.rect.origin.y + line.offsetY) * k,
                               glyph.rect.size.width * k, glyph.rect.size.height * k);
            renderer::Texture2D* texture = frameTexture(atlas, glyph.frameIndex);
            if (!texture) continue;
            _textGroup->addQuad(texture, glyph.rect, glyph.uv, info.color, italic);
        }
    }
}

void LabelLayout::fillAssembler(renderer::AssemblerBase* assembler, renderer::EffectVariant* effect) {
    if (!assembler || !effect) return;
    assembler->reset();
    if (!_textGroup || !_info) return;
    _textGroup->reset();
    if (_lines.empty()) return;
    if (_shadowGroup) _shadowGroup->reset();
    assembler->setUseModel(true);
    // Another kind of assembler has no input assemblers to take: the meshes are
    // still written and uploaded, but nothing is handed over.
    auto* custom = dynamic_cast<renderer::CustomAssembler*>(assembler);
    const LabelLayoutInfo& info = *_info;
    int32_t shadowEnd = 0;
    if (_shadowGroup && hasShadow(info)) {
        writeShadowQuads();
        shadowEnd = _shadowGroup->commit(custom, 0, effect);
        if (custom) setOutline(custom, 0, shadowEnd, info.outlineSize, info.shadowColor);
    }
    writeTextQuads();
    const int32_t textEnd = _textGroup->commit(custom, shadowEnd, effect);
    if (custom) setOutline(custom, shadowEnd, textEnd, info.outlineSize, info.outlineColor);
}

}  // namespace orvel
