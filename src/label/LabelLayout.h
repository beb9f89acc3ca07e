// LabelLayout: a label's text laid out in lines of glyph quads from its shared
// layout record and its atlas: kerning, per-glyph wrapping, underline, alignment,
// overflow (clip, shrink) and clipping of quads and their texture rectangles.
// Owned by its LabelRenderer. Main thread only.
#pragma once

#include "label/LabelRecords.h"
#include "math/Rect.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

namespace renderer {
class AssemblerBase;
class EffectVariant;
}  // namespace renderer

class TTFLabelAtals;
class TextRenderGroup;

// One glyph: its quad in layout space (y up, before the line offset), its texture
// rectangle (v down the atlas) and the atlas frame that holds it.
struct GlyphQuad {
    Rect rect;
    Rect uv;
    int32_t frameIndex = 0;
    bool culled = false;
};

// One line of glyphs with the bounds of their quads.
struct TextLine {
    float minX = FLT_MAX;
    float minY = FLT_MAX;
    float maxX = -FLT_MAX;
    float maxY = -FLT_MAX;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::vector<GlyphQuad> glyphs;
    bool culled = false;

    bool empty() const { return glyphs.empty(); }
    float width() const { return glyphs.empty() ? 0.0f : maxX - minX; }
    // (minX + offsetX, minY + offsetY, maxX - minX, maxY - minY)
    Rect rect() const { return Rect(minX + offsetX, minY + offsetY, maxX - minX, maxY - minY); }
    void add(GlyphQuad&& glyph);
};

class LabelLayout {
public:
    LabelLayout();
    ~LabelLayout();
    LabelLayout(const LabelLayout&) = delete;
    LabelLayout& operator=(const LabelLayout&) = delete;

    // Takes the shared atlas for the font and the larger of the two sizes, makes
    // the render groups and lays text out. False (nothing laid out, ever) when the
    // font cannot be loaded or a size is unusable. info must outlive the layout. A
    // text longer than kMaxCharacters is refused (logged): nothing is laid out.
    bool init(const std::string& fontPath, const std::string& text, float fontSize, float retinaFontSize,
              const LabelLayoutInfo* info);
    // Lays text out again when it differs from the held text, or when forced. A text
    // longer than kMaxCharacters is refused (logged) and the held one laid out again.
    void setString(const std::string& text, bool force);
    // Rebuilds every line from the text and the layout record; false without an atlas.
    bool doLayout();
    // Turns the lines into one input assembler per atlas texture on assembler (a
    // custom assembler; any other kind is left alone), each with its own copy of
    // effect; call once after each layout pass.
    void fillAssembler(renderer::AssemblerBase* assembler, renderer::EffectVariant* effect);

    bool isInitialized() const { return _initialized; }
    const std::vector<TextLine>& getLines() const { return _lines; }
    const std::string& getText() const { return _text; }
    const std::u32string& getText32() const { return _text32; }
    float getScale() const { return _scale; }
    float getShrinkScale() const { return _shrinkScale; }
    float getAtlasFontSize() const { return _atlasFontSize; }
    const std::shared_ptr<TTFLabelAtals>& getAtlas() const { return _atlas; }
    TextRenderGroup* getTextGroup() const { return _textGroup.get(); }
    TextRenderGroup* getShadowGroup() const { return _shadowGroup.get(); }

    // Characters a label lays out at most. Each costs about 230 bytes (its quad in the
    // lines, its vertices and indices, the driver's copy of them) and its share of the
    // layout and of every frame's draw: 10 MB of chat or server text would hold
    // gigabytes and stall for seconds. A longer text is refused whole, with a line.
    static constexpr size_t kMaxCharacters = 65536;

    // The underline's end caps, as fractions of the underscore glyph's width and texture width.
    static constexpr float kUnderlineCap = 0.3f;
    static constexpr float kUnderlineRightCapStart = 0.70000005f;

private:
    // The shadow and the text quads, at their final places, into the render groups.
    void writeShadowQuads();
    void writeTextQuads();
    void addUnderlines(std::vector<TextLine>& lines);
    void placeLines(std::vector<TextLine>& lines, float maxLineWidth);
    void clipLines(std::vector<TextLine>& lines, float boxWidth, float boxHeight);

    std::string _text;
    std::u32string _text32;
    std::string _fontPath;
    float _fontSize = 0.0f;
    float _atlasFontSize = 0.0f;
    float _scale = 1.0f;
    float _shrinkScale = 1.0f;
    const LabelLayoutInfo* _info = nullptr;
    std::shared_ptr<TTFLabelAtals> _atlas;
    bool _kerning = true;
    bool _initialized = false;
    std::vector<TextLine> _lines;
    std::shared_ptr<TextRenderGroup> _textGroup;
    std::shared_ptr<TextRenderGroup> _shadowGroup;
};

}  // namespace orvel
