// One FreeType face at one pixel size: glyph lookup, hinted advances, kerning,
// grayscale glyph coverage (cached) and the ascent/descent GDI reports, as the
// canvas draws text. The labels' fonts (label/FontFreeType.h) render with other
// FreeType settings and share one library. One thread at a time per face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {

// A glyph's coverage, 0 to 255 per pixel, rows top first. left/top place the
// bitmap relative to the pen position on the baseline (top counts upward).
struct FaceGlyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int advance = 0;  // pixels to the next pen position
    std::vector<uint8_t> coverage;
};

class FontFace {
public:
    // Sizes beyond this are refused: a glyph bitmap grows with its square.
    static constexpr int kMaxPixelSize = 2048;

    // Null (after a log line) when the file cannot be read as a font or the size
    // is not 1..kMaxPixelSize.
    static std::shared_ptr<FontFace> createFromFile(const std::string& path, int faceIndex, int pixelSize);
    // Copies the bytes; the caller's buffer may go away afterwards.
    static std::shared_ptr<FontFace> createFromMemory(const unsigned char* bytes, size_t size, int faceIndex,
                                                      int pixelSize);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    int getPixelSize() const { return _pixelSize; }
    const std::string& getFamilyName() const { return _familyName; }
    // The face is a bold design (not counting synthetic emboldening).
    bool isBold() const { return _bold; }
    // Emboldens outlines the way GDI does for a bold request on a regular face;
    // changes advances too.
    void setSyntheticBold(bool on);
    bool getSyntheticBold() const { return _syntheticBold; }

    // OS/2 winAscent / winDescent scaled to the size and rounded (the hhea values
    // when a font has no OS/2 table); ascent + descent is the line height.
    int getAscent() const { return _ascent; }
    int getDescent() const { return _descent; }
    int getLineHeight() const { return _ascent + _descent; }

    // 0 when the face has no glyph for ch.
    uint32_t getGlyphIndex(char32_t ch) const;
    bool hasGlyph(char32_t ch) const { return getGlyphIndex(ch) != 0; }
    // Hinted advance in whole pixels (0 for a glyph that fails to load).
    int getAdvance(uint32_t glyphIndex);
    // Pair adjustment from the font's kern table, in pixels; 0 without one.
    int getKerning(uint32_t leftGlyph, uint32_t rightGlyph) const;
    // The glyph's coverage; null when it cannot be loaded. Valid until the next
    // call that renders a glyph (the cache may be emptied then).
    const FaceGlyph* getGlyph(uint32_t glyphIndex);

private:
    struct Handles;
    FontFace() = default;
    static std::shared_ptr<FontFace> open(std::shared_ptr<FontFace> face, int pixelSize, const std::string& what);
    bool renderGlyph(uint32_t glyphIndex, FaceGlyph& out);

    std::unique_ptr<Handles> _ft;
    std::vector<unsigned char> _bytes;  // backing store of a face made from memory
    std::string _familyName;
    int _pixelSize = 0;
    int _ascent = 0;
    int _descent = 0;
    bool _bold = false;
    bool _syntheticBold = false;
    std::unordered_map<uint32_t, FaceGlyph> _glyphs;
};

}  // namespace orvel
