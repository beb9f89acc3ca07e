// FreeType behind the label fonts: the shared library, loading a face from the
// file's bytes, rendering glyphs at 72 dpi and kerning. Main thread only.
#include "label/FontFreeType.h"

#include "base/Log.h"
#include "platform/FileUtils.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Turns a font file's bytes into one-byte glyph bitmaps and kerning in whole pixels. A font starts
// without a face; until loadFont has read the bytes, chosen a character map and set the size,
// getGlyphBitmap gives null and getKerning 0. A glyph is loaded, measured by its metrics, rendered
// into the face's slot, copied out as coverage and, if asked, turned into a distance field. Fonts
// share one FreeType library through gLibrary, and each face has to be closed while that library
// still exists.
constexpr char kParseFailed[] = "[error] failed to parse font %s";
constexpr char kBadSize[] = "[error] font %s cannot be used at size %g (sizes from %g up to %g only)";
constexpr char kNoLibrary[] = "[error] FreeType could not be initialised for font %s";
constexpr char kGlyphTooLarge[] =
    "W/renderer: Font %s: glyph U+%04X would be %.0f x %.0f pixels at size %g, more than %d a side; it and any other "
    "glyph of this font that large are not drawn\n";

// Loaded without FT_LOAD_RENDER: the size is checked first, then the glyph is rendered
// as FT_LOAD_RENDER would (FT_RENDER_MODE_NORMAL).
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_AUTOHINT;
constexpr double kPaddingFraction = 0.2;
constexpr int32_t kMinPadding = 3;
constexpr float kUnitsPer26Dot6 = 64.0f;
constexpr int kFixedShift = 6;
constexpr int kFullCoverage = 255;

// Weak, so this global does not keep the library alive: the fonts' shared pointers do.
std::weak_ptr<FontFreeTypeLibrary> gLibrary;

// The shift rounds down, also below zero: 70 (26.6 units) gives 1 and -70 gives -2.
int32_t toPixels(FT_Pos value) { return static_cast<int32_t>(value >> kFixedShift); }

// Whole pixels the glyph's bitmap spans along one axis, from its 26.6 metrics: its
// start rounded down and its end rounded up. In doubles: a damaged font's metrics may
// be any size.
double pixelSpan(FT_Pos start, FT_Pos length) {
    const double unit = kUnitsPer26Dot6;
    // Start 10 and length 64 touch two pixels although the length is exactly one: ceil(74/64) -
    // floor(10/64) = 2 - 0.
    return std::ceil((double(start) + double(length)) / unit) - std::floor(double(start) / unit);
}

// The margin of a distance field around a w x h bitmap.
int32_t distanceFieldPadding(double width, double rows) {
    // A fifth of the longer side, cut to whole pixels, but at least 3: 30 x 40 gives 8, while 10 x
    // 12 gives 2.4, cut to 2 and raised to 3.
    return std::max(kMinPadding, static_cast<int32_t>(std::max(kPaddingFraction * rows, kPaddingFraction * width)));
}

// Row y of a bitmap, top row first, whichever way its rows flow in memory.
const unsigned char* bitmapRow(const FT_Bitmap& bitmap, unsigned y) {
    if (bitmap.pitch >= 0) return bitmap.buffer + size_t(y) * size_t(bitmap.pitch);
    // With a negative pitch the bottom row comes first in memory: of 3 rows at pitch -8, row 0
    // starts at byte 16.
    return bitmap.buffer + size_t(bitmap.rows - 1 - y) * size_t(-bitmap.pitch);
}

// The bitmap as one coverage byte per pixel (0..255); false for colour and
// sub-pixel bitmaps, which the one-byte atlas cannot hold.
bool coverageOf(const FT_Bitmap& bitmap, std::vector<uint8_t>* out) {
    // Fonts may carry embedded bitmaps, which FreeType hands over in their own format, so packed
    // formats are unpacked here besides the usual 256-level grey. A bitmap without pixels, such as
    // a space's, succeeds with no data.
    const size_t w = bitmap.width;
    const size_t h = bitmap.rows;
    out->assign(w * h, 0);
    if (w == 0 || h == 0) return true;
    if (!bitmap.buffer) return false;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* row = bitmapRow(bitmap, y);
        uint8_t* dst = out->data() + size_t(y) * w;
        switch (bitmap.pixel_mode) {
            case FT_PIXEL_MODE_GRAY: {
                // Fewer grey levels are stretched to 0..255: with 17 of them, value 8 becomes 8 *
                // 255 / 16 = 127. The min below keeps a value above the top level from wrapping
                // round in the byte.
                const int levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : kFullCoverage;
                if (levels == kFullCoverage) {
                    std::copy(row, row + w, dst);
                } else {
                    for (size_t x = 0; x < w; ++x)
                        dst[x] = uint8_t(std::min(kFullCoverage, row[x] * kFullCoverage / levels));
                }
                break;
            }
            case FT_PIXEL_MODE_MONO:
                // Eight pixels a byte, the leftmost in the highest bit: x = 10 is bit 0x20 of byte
                // 1.
                for (size_t x = 0; x < w; ++x) dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? kFullCoverage : 0;
                break;
            case FT_PIXEL_MODE_GRAY2:
                // Four pixels a byte, leftmost highest: x = 5 is byte 1 shifted right by 4, and a
                // value of 2 becomes 2 * 255 / 3 = 170.
                for (size_t x = 0; x < w; ++x)
                    dst[x] = uint8_t(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * kFullCoverage / 3);
                break;
            case FT_PIXEL_MODE_GRAY4:
                // Two pixels a byte: an even x takes the high half, an odd x the low half, and 8
                // becomes 8 * 255 / 15 = 136.
                for (size_t x = 0; x < w; ++x)
                    dst[x] = uint8_t(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * kFullCoverage / 15);
                break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

int32_t bytesPerPixel(GlyphPixelMode mode) {
    switch (mode) {
        case GlyphPixelMode::GRAY_ALPHA: return 2;
        case GlyphPixelMode::GRAY: return 1;
        case GlyphPixelMode::LCD: return 3;
        case GlyphPixelMode::BGRA: return 4;
        default: return 0;
    }
}

FontFreeTypeLibrary::FontFreeTypeLibrary() {
    FT_Library library = nullptr;
    // On failure _library stays null, which loadFont tests before it opens a face.
    if (FT_Init_FreeType(&library) == 0) _library = library;
}

FontFreeTypeLibrary::~FontFreeTypeLibrary() {
    if (_library) FT_Done_FreeType(_library);
}

std::shared_ptr<FontFreeTypeLibrary> FontFreeTypeLibrary::acquire() {
    std::shared_ptr<FontFreeTypeLibrary> library = gLibrary.lock();
    if (!library) {
        library = std::make_shared<FontFreeTypeLibrary>();
        // Callers own the library; the global only lets the next acquire find it while one of them
        // still does.
        gLibrary = library;
    }
    return library;
}

FontFreeType::FontFreeType(const std::string& fontPath, float fontSize)
    : _library(FontFreeTypeLibrary::acquire()),
      _fontSize(fontSize),
      _fontPath(fontPath),
      _encoding(FT_ENCODING_UNICODE) {}

FontFreeType::~FontFreeType() {
    // This runs before the members are destroyed, so the face is closed while _library and the
    // bytes in _fontData still exist.
    if (_face) FT_Done_Face(_face);
}

bool FontFreeType::checkSize(const std::string& fontPath, float fontSize) {
    // NaN fails both tests.
    if (fontSize >= kMinFontSize && fontSize <= kMaxFontSize) return true;
    log(kBadSize, fontPath.c_str(), static_cast<double>(fontSize), static_cast<double>(kMinFontSize),
        static_cast<double>(kMaxFontSize));
    return false;
}

// Once a face is loaded, further calls return true at once. A failure leaves _face null, so a
// later call tries again from the file.
bool FontFreeType::loadFont() {
    if (_face) return true;
    if (!checkSize(_fontPath, _fontSize)) return false;
    if (!_library || !_library->get()) {
        log(kNoLibrary, _fontPath.c_str());
        return false;
    }
    _fontData = FileUtils::getInstance()->getDataFromFile(_fontPath);
    FT_Face face = nullptr;
    if (_fontData.isNull() ||
        FT_New_Memory_Face(_library->get(), _fontData.getBytes(), _fontData.getSize(), 0, &face) != 0) {
        log(kParseFailed, _fontPath.c_str());
        _fontData.clear();
        return false;
    }
    bool ok = true;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        // Fonts without a Unicode map use their first real one for every code.
        FT_Encoding fallback = FT_ENCODING_NONE;
        for (FT_Int i = 0; i < face->num_charmaps; ++i) {
            if (face->charmaps[i] && face->charmaps[i]->encoding != FT_ENCODING_NONE) {
                fallback = face->charmaps[i]->encoding;
                break;
            }
        }
        // FT_Select_Charmap takes the encoding tag, not the index found above. A face whose maps
        // all lack a tag cannot be used.
        ok = fallback != FT_ENCODING_NONE && FT_Select_Charmap(face, fallback) == 0;
        if (ok) _encoding = fallback;
    }
    if (ok) {
        // FreeType takes the size in 64ths of a point, and at 72 dpi a point is a pixel: 12.5
        // becomes 800. The range checked above keeps this between 1 and 65536.
        const auto size = static_cast<FT_F26Dot6>(static_cast<int32_t>(_fontSize * kUnitsPer26Dot6));
        ok = FT_Set_Char_Size(face, size, size, kDpi, kDpi) == 0;
    }
    if (!ok) {
        // The face goes first, as it reads from the bytes cleared next.
        FT_Done_Face(face);
        _fontData.clear();
        return false;
    }
    _face = face;
    return true;
}

// The face has a single glyph slot that the next load overwrites, so whatever the result needs is
// copied into the GlyphBitmap before returning.
std::shared_ptr<GlyphBitmap> FontFreeType::getGlyphBitmap(char32_t ch, bool distanceField) {
    if (!_face || _tooLarge.count(ch)) return nullptr;
    if (FT_Load_Char(_face, static_cast<FT_ULong>(ch), kLoadFlags) != 0) return nullptr;
    const FT_GlyphSlot slot = _face->glyph;
    // Rendering a glyph no atlas frame holds could take seconds and gigabytes (a
    // damaged font's units per em make every glyph huge): its size comes from its
    // metrics before anything is rendered.
    const double spanX = pixelSpan(slot->metrics.horiBearingX, slot->metrics.width);
    // Bearings count upwards and bitmap rows downwards, so the top edge is the negated bearing.
    const double spanY = pixelSpan(-slot->metrics.horiBearingY, slot->metrics.height);
    // An 800 x 500 glyph passes as a plain bitmap, but as a distance field its padding of 160 on
    // both sides makes it 1120 wide and it is refused.
    const double margin = distanceField ? 2.0 * distanceFieldPadding(spanX, spanY) : 0.0;
    if (!(spanX + margin <= kMaxGlyphSide && spanY + margin <= kMaxGlyphSide)) {
        refuseTooLarge(ch, spanX + margin, spanY + margin);
        return nullptr;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The earlier test went by the metrics; this one goes by the bitmap really produced, before
    // its pixels are copied.
    if (bitmap.width > unsigned(kMaxGlyphSide) || bitmap.rows > unsigned(kMaxGlyphSide)) return nullptr;

    auto glyph = std::make_shared<GlyphBitmap>();
    if (!coverageOf(bitmap, &glyph->data)) return nullptr;
    // The rect comes from the metrics rounded down, while width and height come from the bitmap,
    // so the two can differ: a metrics width of 100 is 1 pixel in the rect, though its bitmap may
    // span 2.
    const int32_t left = toPixels(slot->metrics.horiBearingX);
    const int32_t top = toPixels(slot->metrics.horiBearingY);
    const int32_t glyphWidth = toPixels(slot->metrics.width);
    const int32_t glyphHeight = toPixels(slot->metrics.height);
    glyph->xAdvance = toPixels(slot->metrics.horiAdvance);
    glyph->pixelMode = GlyphPixelMode::GRAY;
    const auto width = static_cast<int32_t>(bitmap.width);
    const auto rows = static_cast<int32_t>(bitmap.rows);

    if (!distanceField) {
        glyph->width = width;
        glyph->height = rows;
        glyph->padding = 0;
        glyph->rect.setRect(float(left), float(-top), float(glyphWidth), float(glyphHeight));
        return glyph;
    }
    // The field is built from the coverage in glyph->data, which can be replaced only afterwards.
    // A 20 x 30 bitmap gets p = 6 and a field of 32 x 42 bytes.
    const int32_t p = distanceFieldPadding(width, rows);
    std::vector<uint8_t> field = buildDistanceField(glyph->data.data(), width, rows, p);
    if (field.size() != size_t(width + 2 * p) * size_t(rows + 2 * p)) return nullptr;
    glyph->data = std::move(field);
    glyph->width = width + 2 * p;
    glyph->height = rows + 2 * p;
    glyph->padding = p;
    // Only the size includes the padding; the origin stays at the unpadded glyph's corner.
    // LabelLayout::doLayout moves the quad by the padding to make up for it.
    glyph->rect.setRect(float(left), float(-top), float(glyphWidth + 2 * p), float(glyphHeight + 2 * p));
    return glyph;
}

void FontFreeType::refuseTooLarge(char32_t ch, double width, double height) {
    _tooLarge.insert(ch);
    // The character was just inserted, so a size of 1 marks the font's first refusal, the one that
    // is logged.
    if (_tooLarge.size() > 1) return;
    printDebugLog(kGlyphTooLarge, _fontPath.c_str(), static_cast<unsigned>(ch), width, height,
                  static_cast<double>(_fontSize), kMaxGlyphSide);
}

int32_t FontFreeType::getKerning(char32_t left, char32_t right) const {
    if (!_face) return 0;
    const FT_UInt i = FT_Get_Char_Index(_face, static_cast<FT_ULong>(left));
    // Index 0 is FreeType's missing glyph, which has no kerning of its own.
    if (i == 0) return 0;
    const FT_UInt j = FT_Get_Char_Index(_face, static_cast<FT_ULong>(right));
    if (j == 0) return 0;
    FT_Vector delta{0, 0};
    if (FT_Get_Kerning(_face, i, j, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return toPixels(delta.x);
}

std::unique_ptr<std::vector<int32_t>> FontFreeType::getKerningList(const std::u32string& text) const {
    if (!_face || !FT_HAS_KERNING(_face)) return nullptr;
    auto list = std::make_unique<std::vector<int32_t>>(text.size(), 0);
    // Entries follow the text's own indices, so doLayout can read entry i for character i even
    // when it skips characters in between.
    for (size_t i = 1; i < text.size(); ++i) (*list)[i] = getKerning(text[i - 1], text[i]);
    return list;
}

}  // namespace orvel
