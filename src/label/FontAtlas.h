// The glyph atlas of one label font: glyph bitmaps packed in rows into frames of
// one-byte pixels, each frame with the GL texture it is uploaded to, and where
// every character's glyph lies. Main thread only (GL).
#pragma once

#include "base/RefPtr.h"
#include "label/FontFreeType.h"
#include "math/Rect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvel {

namespace renderer {
class Texture2D;
}

// Where one character's glyph lies in its atlas.
struct LetterDefinition {
    // Normalised texture rectangle: the bitmap's place, from its first texel's outer
    // edge to its last one's.
    Rect uv;
    // The glyph's metrics rect (GlyphBitmap::rect).
    Rect rect;
    int32_t frameIndex = 0;
    float xAdvance = 0.0f;
    int32_t padding = 0;
    bool valid = false;
};

class FontAtlasFrame {
public:
    enum AppendResult : int32_t { PLACED = 0, NO_ROOM = 1 };
    // Space kept free around every bitmap and at the frame's top and left.
    static constexpr int32_t kGap = 2;

    FontAtlasFrame() = default;
    virtual ~FontAtlasFrame();
    FontAtlasFrame(FontAtlasFrame&& other) noexcept;
    FontAtlasFrame& operator=(FontAtlasFrame&& other) noexcept;
    FontAtlasFrame(const FontAtlasFrame&) = delete;
    FontAtlasFrame& operator=(const FontAtlasFrame&) = delete;

    // Empties the frame (pen at the top left) and creates its texture if it has none.
    void reset(GlyphPixelMode mode, int32_t width, int32_t height);
    // Copies a w x h bitmap (w * h * bytes per pixel bytes) to the pen and moves
    // the pen on; NO_ROOM when the frame cannot take it.
    int32_t append(int32_t w, int32_t h, const uint8_t* bytes, Rect* place);
    // The texture with every place written so far uploaded; null when GL refused it.
    renderer::Texture2D* getTexture();

    // An empty frame of this size can take a w x h bitmap.
    static bool canHold(int32_t w, int32_t h, int32_t frameWidth, int32_t frameHeight);

    const std::vector<uint8_t>& getPixels() const { return _pixels; }
    int32_t getWidth() const { return _width; }
    int32_t getHeight() const { return _height; }
    bool isDirty() const { return _dirty; }
    const Rect& getDirtyRect() const { return _dirtyRect; }
    GlyphPixelMode getPixelMode() const { return _pixelMode; }

private:
    void releaseTexture();

    std::vector<uint8_t> _pixels;
    bool _dirty = false;
    Rect _dirtyRect;
    int32_t _width = 0;
    int32_t _height = 0;
    int32_t _penY = 0;
    int32_t _penX = 0;
    int32_t _rowHeight = 0;
    GlyphPixelMode _pixelMode = GlyphPixelMode::GRAY;
    RefPtr<renderer::Texture2D> _texture;
};

class FontAtlas {
public:
    static constexpr int32_t kFrameSize = 1024;

    FontAtlas(GlyphPixelMode pixelMode, int32_t width, int32_t height, bool distanceField);
    virtual ~FontAtlas();
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;

    // Starts the first frame with no letters. Always true.
    bool init();

    // The character's definition; with a font, a character not in the atlas yet is
    // rendered and packed first. Null when it cannot be.
    const LetterDefinition* getLetter(char32_t ch, FontFreeType* font);
    // Packs every character of text not in the atlas yet; true when all could be.
    bool prepareLetters(const std::u32string& text, FontFreeType* font);
    // Packs one rendered glyph; true when it is in the atlas afterwards.
    bool prepareLetter(char32_t ch, const std::shared_ptr<GlyphBitmap>& glyph);

    // The current frame for the frame index, else that full frame; null past them.
    FontAtlasFrame* getFrame(int32_t index);
    int32_t getFrameIndex() const { return _frameIndex; }
    bool isDistanceField() const { return _distanceField; }
    size_t getLetterCount() const { return _letters.size(); }

private:
    std::unordered_map<char32_t, LetterDefinition> _letters;
    FontAtlasFrame _currentFrame;
    std::vector<FontAtlasFrame> _fullFrames;
    int32_t _frameIndex = 0;
    int32_t _frameWidth;
    int32_t _frameHeight;
    GlyphPixelMode _pixelMode;
    bool _distanceField;
    // Characters whose glyph no frame can hold: refused once, not rendered again.
    std::unordered_set<char32_t> _refused;
};

}  // namespace orvel
