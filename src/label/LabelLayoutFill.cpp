// LabelLayout: the laid-out lines written as quads into the render groups and
// committed to the label node's assembler, shadow first. Main thread only (GL).
#include "label/LabelLayout.h"

#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "label/TextRenderGroup.h"
#include "renderer/scene/AssemblerBase.h"

namespace orvel {

namespace {

// The texture of the atlas frame a glyph lies in; null when there is none.
renderer::Texture2D* frameTexture(FontAtlas* atlas, int32_t frameIndex) {
    FontAtlasFrame* frame = atlas->getFrame(frameIndex);
    return frame ? frame->getTexture() : nullptr;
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
    int32_t next = 0;
    if (_shadowGroup && hasShadow(*_info)) {
        writeShadowQuads();
        next = _shadowGroup->commit(nullptr, next, effect);
    }
    writeTextQuads();
    _textGroup->commit(nullptr, next, effect);
}

}  // namespace orvel
