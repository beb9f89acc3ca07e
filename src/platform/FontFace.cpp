// FreeType behind FontFace. Each face owns its FreeType library instance, so two
// faces may be used on two threads at once; one face is never shared that way.
#include "platform/FontFace.h"

#include "base/Log.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>

namespace orvel {

namespace {

// Rendered glyphs kept per face; the cache is emptied when it reaches this.
constexpr size_t kMaxCachedGlyphs = 1024;

// FT_Pos counts 64ths of a pixel, so adding 32 before the shift rounds to the nearest pixel, with
// halves going up: 96 (1.5 px) gives 2, and -96 gives -1.
int roundedPixels(FT_Pos value26_6) { return static_cast<int>((value26_6 + 32) >> 6); }

}  // namespace

// Owns both FreeType handles through _ft. The null checks let it clean up a font whose creation
// stopped halfway.
struct FontFace::Handles {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Handles() {
        // The face goes first: FT_Done_FreeType also destroys the faces still open in its library,
        // so the reverse order would release the face twice.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

std::shared_ptr<FontFace> FontFace::createFromFile(const std::string& path, int faceIndex, int pixelSize) {
    std::shared_ptr<FontFace> font(new FontFace());
    // Attached before anything is opened, so each early return below releases whatever FreeType
    // has handed out so far when the shared_ptr drops the font.
    font->_ft.reset(new Handles());
    if (FT_Init_FreeType(&font->_ft->library) != 0) {
        log("FontFace: FreeType could not be initialised");
        return nullptr;
    }
    if (FT_New_Face(font->_ft->library, path.c_str(), faceIndex, &font->_ft->face) != 0) {
        log("FontFace: cannot open font file %s (face %d)", path.c_str(), faceIndex);
        return nullptr;
    }
    return open(std::move(font), pixelSize, path);
}

std::shared_ptr<FontFace> FontFace::createFromMemory(const unsigned char* bytes, size_t size, int faceIndex,
                                                     int pixelSize) {
    // The upper bound keeps the later cast to FT_Long lossless, since that type is only 32 bits
    // wide on some platforms.
    if (!bytes || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
        log("FontFace: no font data (%zu bytes)", size);
        return nullptr;
    }
    std::shared_ptr<FontFace> font(new FontFace());
    // FreeType does not copy a memory font but keeps reading from this buffer, so _bytes must not
    // be resized or changed once the face is open.
    font->_bytes.assign(bytes, bytes + size);
    font->_ft.reset(new Handles());
    if (FT_Init_FreeType(&font->_ft->library) != 0) {
        log("FontFace: FreeType could not be initialised");
        return nullptr;
    }
    if (FT_New_Memory_Face(font->_ft->library, font->_bytes.data(), static_cast<FT_Long>(font->_bytes.size()),
                           faceIndex, &font->_ft->face) != 0) {
        log("FontFace: font data of %zu bytes is not a font (face %d)", size, faceIndex);
        return nullptr;
    }
    return open(std::move(font), pixelSize, "<memory>");
}

// Shared last step of both create functions: expects an open face in font->_ft, and fills in size,
// name and metrics. Returning null drops the font passed in, which closes its handles.
std::shared_ptr<FontFace> FontFace::open(std::shared_ptr<FontFace> font, int pixelSize, const std::string& what) {
    FT_Face face = font->_ft->face;
    if (pixelSize < 1 || pixelSize > kMaxPixelSize) {
        log("FontFace: pixel size %d of %s is outside 1..%d", pixelSize, what.c_str(), kMaxPixelSize);
        return nullptr;
    }
    // Text is Unicode throughout; a face without a Unicode map still opens and
    // finds what its default map gives.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // A width of 0 means "same as the height". The size has to be set before face->size->metrics
    // is read below, as those values belong to the current size.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        log("FontFace: %s cannot be set to %d pixels", what.c_str(), pixelSize);
        return nullptr;
    }
    font->_pixelSize = pixelSize;
    font->_familyName = face->family_name ? face->family_name : "";
    font->_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;

    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Bitmap-only faces can have no units per EM, which would divide by zero, and a table with
    // both values 0 would give a line of no height; both cases take the fallback.
    if (os2 && face->units_per_EM > 0 && (os2->usWinAscent != 0 || os2->usWinDescent != 0)) {
        const int64_t upem = face->units_per_EM;
        // Adding half of upem rounds to nearest: usWinAscent 1900 at 16 px with 2048 units is
        // (30400 + 1024) / 2048 = 15.
        font->_ascent = static_cast<int>((int64_t(os2->usWinAscent) * pixelSize + upem / 2) / upem);
        font->_descent = static_cast<int>((int64_t(os2->usWinDescent) * pixelSize + upem / 2) / upem);
    } else {
        font->_ascent = roundedPixels(face->size->metrics.ascender);
        // FreeType's descender is negative below the baseline, while _descent is a positive
        // distance like usWinDescent: -256 becomes 4.
        font->_descent = -roundedPixels(face->size->metrics.descender);
    }
    return font;
}

FontFace::~FontFace() = default;

void FontFace::setSyntheticBold(bool on) {
    if (on == _syntheticBold) return;
    _syntheticBold = on;
    // Cached bitmaps and advances were made with the old setting. Clearing them also invalidates
    // every pointer getGlyph has handed out.
    _glyphs.clear();
}

uint32_t FontFace::getGlyphIndex(char32_t ch) const { return FT_Get_Char_Index(_ft->face, static_cast<FT_ULong>(ch)); }

int FontFace::getAdvance(uint32_t glyphIndex) {
    // Measuring renders and caches the glyph too, so this call can empty the cache and end the
    // life of an earlier getGlyph pointer.
    const FaceGlyph* glyph = getGlyph(glyphIndex);
    return glyph ? glyph->advance : 0;
}

int FontFace::getKerning(uint32_t leftGlyph, uint32_t rightGlyph) const {
    // Index 0 is the missing-glyph shape, which takes no part in pairs.
    if (!FT_HAS_KERNING(_ft->face) || leftGlyph == 0 || rightGlyph == 0) return 0;
    FT_Vector delta{0, 0};
    if (FT_Get_Kerning(_ft->face, leftGlyph, rightGlyph, FT_KERNING_DEFAULT, &delta) != 0) return 0;
    return roundedPixels(delta.x);
}

const FaceGlyph* FontFace::getGlyph(uint32_t glyphIndex) {
    auto it = _glyphs.find(glyphIndex);
    if (it != _glyphs.end()) return &it->second;
    // Rendered into a local first, so a failure leaves the cache untouched and the next request
    // tries again.
    FaceGlyph glyph;
    if (!renderGlyph(glyphIndex, glyph)) return nullptr;
    // Emptied only when a new glyph is about to go in. Plain insertion leaves earlier pointers
    // valid, because unordered_map does not move its elements when it rehashes.
    if (_glyphs.size() >= kMaxCachedGlyphs) _glyphs.clear();
    return &_glyphs.emplace(glyphIndex, std::move(glyph)).first->second;
}

// Loads the glyph into the face's single slot and copies the result to out, because the next load
// overwrites that slot.
bool FontFace::renderGlyph(uint32_t glyphIndex, FaceGlyph& out) {
    FT_Face face = _ft->face;
    if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    // Must come before rendering, so that the outline itself is thickened, and before
    // slot->advance is read, since emboldening widens it.
    if (_syntheticBold) FT_GlyphSlot_Embolden(slot);
    // An embedded bitmap arrives already drawn; only outlines need rendering.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;

    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.advance = roundedPixels(slot->advance.x);
    const FT_Bitmap& bitmap = slot->bitmap;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    // The zero fill matters to the one-bit branch, which writes covered pixels only. A space ends
    // just below with no pixels but a valid advance.
    out.coverage.assign(size_t(out.width) * size_t(out.height), 0);
    if (out.width == 0 || out.height == 0) return true;

    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.num_grays == 256) {
        for (int y = 0; y < out.height; ++y) {
            // pitch is the byte distance between rows and can exceed the width through padding, so
            // rows are copied one by one into the tightly packed coverage.
            const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
            std::memcpy(&out.coverage[size_t(y) * size_t(out.width)], row, size_t(out.width));
        }
        return true;
    }
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        for (int y = 0; y < out.height; ++y) {
            const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
            for (int x = 0; x < out.width; ++x) {
                // Eight pixels to a byte, leftmost in the highest bit: x = 10 tests byte 1 with
                // mask 0x20.
                if (row[x >> 3] & (0x80 >> (x & 7))) out.coverage[size_t(y) * size_t(out.width) + size_t(x)] = 255;
            }
        }
        return true;
    }
    // Other depths (embedded 2- and 4-bit or colour bitmaps): converted to one
    // byte per pixel, then scaled to 0..255.
    FT_Bitmap converted;
    FT_Bitmap_Init(&converted);
    // The size check protects the loop below, which writes into coverage sized from the
    // unconverted bitmap.
    bool ok = FT_Bitmap_Convert(_ft->library, &bitmap, &converted, 1) == 0 && int(converted.width) == out.width &&
              int(converted.rows) == out.height;
    if (ok) {
        // With 4 grays levels is 3, so a value of 2 becomes 2 * 255 / 3 = 170. The fallback of 1
        // avoids dividing by zero.
        const int levels = converted.num_grays > 1 ? converted.num_grays - 1 : 1;
        for (int y = 0; y < out.height; ++y) {
            const unsigned char* row = converted.buffer + std::ptrdiff_t(y) * converted.pitch;
            for (int x = 0; x < out.width; ++x) {
                out.coverage[size_t(y) * size_t(out.width) + size_t(x)] =
                    static_cast<uint8_t>(std::min(255, row[x] * 255 / levels));
            }
        }
    }
    // Reached on failure as well; FT_Bitmap_Init left the bitmap in a state that can be released
    // even if nothing was converted.
    FT_Bitmap_Done(_ft->library, &converted);
    return ok;
}

}  // namespace orvel
