// FontFreeType: one TrueType face at one size for the native labels, loaded from
// the font file's bytes, with plain and distance-field glyph bitmaps and kerning.
// Every font alive shares one FreeType library. Main thread only (the distance
// field's scratch memory is per thread).
#pragma once

#include "base/Data.h"
#include "math/Rect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace orvel {

// How a glyph bitmap's pixels are stored; the label atlas stores GRAY only.
enum class GlyphPixelMode : int32_t {
    GRAY_ALPHA = 0,  // 2 bytes per pixel (never produced)
    GRAY = 1,        // 1 byte of coverage per pixel
    LCD = 2,         // 3 bytes per pixel
    BGRA = 3,        // 4 bytes per pixel
    INVALID = 4,     // anything else: no bytes
};

int32_t bytesPerPixel(GlyphPixelMode mode);

// One rendered glyph.
struct GlyphBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t padding = 0;        // empty margin on every side (distance fields)
    std::vector<uint8_t> data;  // height rows of width pixels, top row first, no gaps
    // (left bearing, -top bearing, glyph width + 2 padding, glyph height + 2 padding)
    // from the glyph metrics in whole pixels.
    Rect rect;
    int32_t xAdvance = 0;
    GlyphPixelMode pixelMode = GlyphPixelMode::GRAY;
};

// The FreeType library every live font uses; it goes with the last font.
class FontFreeTypeLibrary {
public:
    FontFreeTypeLibrary();
    ~FontFreeTypeLibrary();
    FontFreeTypeLibrary(const FontFreeTypeLibrary&) = delete;
    FontFreeTypeLibrary& operator=(const FontFreeTypeLibrary&) = delete;

    // The library in use, or a new one when no font holds one.
    static std::shared_ptr<FontFreeTypeLibrary> acquire();

    FT_LibraryRec_* get() const { return _library; }

private:
    FT_LibraryRec_* _library = nullptr;
};

class FontFreeType {
public:
    static constexpr int32_t kDpi = 72;
    // Sizes outside [kMinFontSize, kMaxFontSize] are refused. The smallest is one unit
    // of FreeType's 26.6 sizes: below it the size is 0, which FreeType draws at one
    // pixel. Glyphs above the largest fit no atlas frame.
    static constexpr float kMinFontSize = 1.0f / 64.0f;
    static constexpr float kMaxFontSize = 1024.0f;
    // A glyph bitmap wider or taller than this (a distance field with its padding) is
    // refused, as no atlas frame holds it; the size is known before it is rendered.
    static constexpr int32_t kMaxGlyphSide = 1024;
    // Distance-field levels per pixel of distance, and the level of the edge.
    static constexpr double kLevelsPerPixel = 16.0;
    static constexpr double kEdgeLevel = 128.0;

    // No file access yet.
    FontFreeType(const std::string& fontPath, float fontSize);
    virtual ~FontFreeType();
    FontFreeType(const FontFreeType&) = delete;
    FontFreeType& operator=(const FontFreeType&) = delete;

    // Reads the file and prepares the face at the size; false when the file is
    // missing or no font (logged), or the face has no usable character map or
    // refuses the size.
    bool loadFont();
    // The size is one a font can be loaded at; otherwise logs why not.
    static bool checkSize(const std::string& fontPath, float fontSize);

    // The plain or distance-field rendering of one character; null without a face,
    // when FreeType cannot load it, or when its bitmap is of no supported kind or too
    // large (the first such glyph of the font logs; none is loaded twice).
    std::shared_ptr<GlyphBitmap> getGlyphBitmap(char32_t ch, bool distanceField);
    // Horizontal kerning in whole pixels (0 without a face or a glyph).
    int32_t getKerning(char32_t left, char32_t right) const;
    // Entry i (from 1): the kerning of text[i-1] and text[i]; entry 0 is 0. Null
    // without a face or when the face has no kerning.
    std::unique_ptr<std::vector<int32_t>> getKerningList(const std::u32string& text) const;

    // The signed distance field of a w x h coverage bitmap with padding p on every
    // side: (w + 2p) x (h + 2p) bytes, 128 on the edge, 16 levels per pixel, higher inside.
    static std::vector<uint8_t> buildDistanceField(const uint8_t* coverage, int32_t width, int32_t height,
                                                   int32_t padding);

    float getFontSize() const { return _fontSize; }
    const std::string& getFontPath() const { return _fontPath; }
    // FreeType's tag of the selected character map.
    uint32_t getEncoding() const { return _encoding; }
    bool isLoaded() const { return _face != nullptr; }

private:
    void refuseTooLarge(char32_t ch, double width, double height);

    std::shared_ptr<FontFreeTypeLibrary> _library;
    float _fontSize = 0.0f;
    std::string _fontPath;
    Data _fontData;  // the face reads from these bytes for as long as it lives
    FT_FaceRec_* _face = nullptr;
    uint32_t _encoding;
    int32_t _dpi = kDpi;
    std::unordered_set<char32_t> _tooLarge;  // refused by size, never loaded again
};

}  // namespace orvel
