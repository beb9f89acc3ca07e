// Packing glyphs into atlas frames and uploading the rows they touched. Main
// thread only (GL).
#include "label/FontAtlas.h"

#include "base/Log.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/ResourceEnums.h"
#include "renderer/device/Texture2D.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvel {

namespace {

constexpr int32_t kBitsPerByte = 8;

// Takes the code point, the bitmap's width and height, then the frame's width and height, in the
// order prepareLetter passes them.
constexpr char kNeverFits[] =
    "W/renderer: Glyph U+%04X of %d x %d pixels is larger than a %d x %d label atlas frame; it is not drawn\n";
constexpr char kWrongPixelMode[] =
    "W/renderer: Glyph U+%04X is not stored as one coverage byte per pixel; it is not drawn\n";

}  // namespace

// ---------------------------------------------------------------------------
// FontAtlasFrame

FontAtlasFrame::~FontAtlasFrame() { releaseTexture(); }

FontAtlasFrame::FontAtlasFrame(FontAtlasFrame&& other) noexcept { *this = std::move(other); }

// Takes over the pixels and the texture together, so the frame keeps its picture when
// prepareLetter files it among the full ones. The source keeps its old pen and sizes but no longer
// has the pixels, so it must be replaced or reset before the next append.
FontAtlasFrame& FontAtlasFrame::operator=(FontAtlasFrame&& other) noexcept {
    if (this == &other) return *this;
    releaseTexture();
    _pixels = std::move(other._pixels);
    _dirty = other._dirty;
    _dirtyRect = other._dirtyRect;
    _width = other._width;
    _height = other._height;
    _penY = other._penY;
    _penX = other._penX;
    _rowHeight = other._rowHeight;
    _pixelMode = other._pixelMode;
    _texture = std::move(other._texture);
    // The rectangle still to be uploaded now belongs to this frame; the source has no pixels left
    // to upload from.
    other._dirty = false;
    return *this;
}

void FontAtlasFrame::releaseTexture() { _texture.reset(); }

void FontAtlasFrame::reset(GlyphPixelMode mode, int32_t width, int32_t height) {
    _rowHeight = 0;
    _penX = kGap;
    _penY = kGap;
    _pixelMode = mode;
    _width = std::max(width, 0);
    _height = std::max(height, 0);
    _pixels.assign(size_t(_width) * size_t(_height) * size_t(bytesPerPixel(mode)), 0);
    _dirty = false;
    _dirtyRect = Rect();
    // Creates the texture at once from the zeroed pixels. Should that fail, the next getTexture
    // tries again.
    getTexture();
}

bool FontAtlasFrame::canHold(int32_t w, int32_t h, int32_t frameWidth, int32_t frameHeight) {
    // A fresh frame's pen is at (gap, gap) with an empty row: the row test, then the new-row test.
    if (w < 0 || h < 0) return false;
    // The width needs one gap, not two, because append can open a new row for a bitmap that misses
    // the first one. With a gap of 1 and a frame 512 wide, a bitmap 511 wide needs 512: more than
    // the 511 right of the pen, but within the new-row test's full width.
    return int64_t(w) + kGap <= int64_t(frameWidth) && int64_t(h) + 2 * kGap <= int64_t(frameHeight);
}

// Fills rows from left to right and top to bottom, never going back to an earlier row. NO_ROOM
// leaves pen, pixels and dirty area as they were. Null bytes still reserve the place.
int32_t FontAtlasFrame::append(int32_t w, int32_t h, const uint8_t* bytes, Rect* place) {
    if (w < 0 || h < 0) return NO_ROOM;
    const int64_t needW = int64_t(w) + kGap;
    const int64_t needH = int64_t(h) + kGap;
    if (!(needW <= int64_t(_width) - _penX && needH <= int64_t(_height) - _penY)) {
        // The gap counted in needH is the one put between the rows, so a bitmap in a new row may
        // end exactly at the frame's bottom edge.
        if (needW <= _width && needH <= int64_t(_height) - _rowHeight - _penY) {
            _penX = kGap;
            _penY += _rowHeight + kGap;
            _rowHeight = 0;
        } else {
            return NO_ROOM;
        }
    }
    const int32_t bpp = bytesPerPixel(_pixelMode);
    // Both tests keep the place inside the frame; never write past it anyway.
    if (int64_t(_penX) + w > _width || int64_t(_penY) + h > _height) return NO_ROOM;
    const size_t rowBytes = size_t(w) * size_t(bpp);
    if (bytes && rowBytes > 0) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* dst = _pixels.data() + (size_t(_penY + y) * size_t(_width) + size_t(_penX)) * size_t(bpp);
            std::memcpy(dst, bytes + size_t(y) * rowBytes, rowBytes);
        }
    }
    const Rect written(static_cast<float>(_penX), static_cast<float>(_penY), static_cast<float>(w),
                       static_cast<float>(h));
    if (place) *place = written;
    if (!_dirty) {
        _dirtyRect = written;
    } else {
        // Grows the dirty area to the box around both places: (1, 1) sized 10 x 12 and (12, 1)
        // sized 8 x 15 give (1, 1) sized 19 x 15.
        const float minX = std::min(_dirtyRect.getMinX(), written.getMinX());
        const float minY = std::min(_dirtyRect.getMinY(), written.getMinY());
        const float maxX = std::max(_dirtyRect.getMaxX(), written.getMaxX());
        const float maxY = std::max(_dirtyRect.getMaxY(), written.getMaxY());
        _dirtyRect.setRect(minX, minY, maxX - minX, maxY - minY);
    }
    _dirty = true;
    // The tallest bitmap of the row decides where the next row starts, so rows cannot overlap.
    _rowHeight = std::max(_rowHeight, h);
    _penX += w + kGap;
    return PLACED;
}

// Appended glyphs reach the GPU only here, so several appends share one upload. Returns null when
// the texture cannot be created; the dirty flag then stays set.
renderer::Texture2D* FontAtlasFrame::getTexture() {
    const int32_t bpp = bytesPerPixel(_pixelMode);
    if (!_texture) {
        auto texture = RefPtr<renderer::Texture2D>::adopt(new renderer::Texture2D());
        renderer::Texture::Options options;
        options.width = static_cast<uint16_t>(_width);
        options.height = static_cast<uint16_t>(_height);
        options.glInternalFormat = renderer::pixel::kAlpha;
        options.glFormat = renderer::pixel::kAlpha;
        options.glType = renderer::pixel::kUnsignedByte;
        options.bpp = static_cast<uint8_t>(kBitsPerByte * bpp);
        options.images.push_back({_pixels.data(), static_cast<uint32_t>(_pixels.size())});
        if (!texture->init(renderer::DeviceGraphics::getInstance(), options)) return nullptr;
        _texture = std::move(texture);
    }
    if (_dirty) {
        const auto y = static_cast<int32_t>(_dirtyRect.getMinY());
        const auto height = static_cast<int32_t>(_dirtyRect.size.height);
        // A bitmap without rows, such as an empty glyph, marks the frame dirty but has nothing to
        // upload.
        if (height > 0 && y >= 0 && y + height <= _height) {
            renderer::Texture::SubImageOption sub;
            // Uploads whole rows because those lie in one unbroken run in _pixels. For y 1 and
            // height 15 in a 512-wide frame at one byte per pixel, the run starts at byte 512 and
            // is 7680 bytes long.
            sub.x = 0;
            sub.y = static_cast<uint16_t>(y);
            sub.width = static_cast<uint16_t>(_width);
            sub.height = static_cast<uint16_t>(height);
            sub.data = _pixels.data() + size_t(y) * size_t(_width) * size_t(bpp);
            sub.length = static_cast<uint32_t>(size_t(bpp) * size_t(_width) * size_t(height));
            sub.flipY = false;
            sub.premultiplyAlpha = false;
            _texture->updateSubImage(sub);
        }
        _dirty = false;
    }
    return _texture.get();
}

// ---------------------------------------------------------------------------
// FontAtlas

FontAtlas::FontAtlas(GlyphPixelMode pixelMode, int32_t width, int32_t height, bool distanceField)
    : _frameWidth(width), _frameHeight(height), _pixelMode(pixelMode), _distanceField(distanceField) {}

FontAtlas::~FontAtlas() = default;

// The constructor only stores the sizes; the first frame gets its pixels here, so this comes
// before any letter.
bool FontAtlas::init() {
    _currentFrame.reset(_pixelMode, _frameWidth, _frameHeight);
    _letters.clear();
    return true;
}

// Fetch the pointer again after adding letters: once a frame fills up, the current frame's address
// holds the next frame, while the index still finds the old one.
FontAtlasFrame* FontAtlas::getFrame(int32_t index) {
    if (index == _frameIndex) return &_currentFrame;
    if (index < 0 || size_t(index) >= _fullFrames.size()) return nullptr;
    return &_fullFrames[size_t(index)];
}

// Returns true with the letter in _letters, or false without an entry for it; getLetter relies on
// this.
bool FontAtlas::prepareLetter(char32_t ch, const std::shared_ptr<GlyphBitmap>& glyph) {
    if (_letters.count(ch)) return true;
    if (!glyph) return false;
    const int32_t w = glyph->width;
    const int32_t h = glyph->height;
    if (glyph->pixelMode != _pixelMode || w < 0 || h < 0 ||
        glyph->data.size() < size_t(w) * size_t(h) * size_t(bytesPerPixel(_pixelMode))) {
        printDebugLog(kWrongPixelMode, static_cast<unsigned>(ch));
        return false;
    }
    // A bitmap no empty frame can hold would start new frames for ever.
    if (!FontAtlasFrame::canHold(w, h, _frameWidth, _frameHeight)) {
        // Remembering the character logs the warning once and lets getLetter and prepareLetters
        // skip rendering it again.
        if (_refused.insert(ch).second) {
            printDebugLog(kNeverFits, static_cast<unsigned>(ch), w, h, _frameWidth, _frameHeight);
        }
        return false;
    }
    Rect place;
    if (_currentFrame.append(w, h, glyph->data.data(), &place) != FontAtlasFrame::PLACED) {
        // The full frame is filed before the index moves on, so letters placed earlier still find
        // it by their frameIndex.
        _fullFrames.push_back(std::move(_currentFrame));
        ++_frameIndex;
        _currentFrame = FontAtlasFrame();
        _currentFrame.reset(_pixelMode, _frameWidth, _frameHeight);
        if (_currentFrame.append(w, h, glyph->data.data(), &place) != FontAtlasFrame::PLACED) return false;
    }
    LetterDefinition& letter = _letters[ch];
    const float fw = float(_frameWidth);
    const float fh = float(_frameHeight);
    // On the bitmap's outer texel edges: a quad of the bitmap's size at a whole-pixel
    // place then samples every texel at its centre, so the glyph is drawn 1:1.
    letter.uv.setRect(place.origin.x / fw, place.origin.y / fh, place.size.width / fw, place.size.height / fh);
    letter.rect = glyph->rect;
    // Read after a possible change of frame, so it names the frame that took the bitmap.
    letter.frameIndex = _frameIndex;
    letter.xAdvance = float(glyph->xAdvance);
    letter.padding = glyph->padding;
    letter.valid = true;
    return true;
}

const LetterDefinition* FontAtlas::getLetter(char32_t ch, FontFreeType* font) {
    auto it = _letters.find(ch);
    if (it != _letters.end()) return &it->second;
    if (!font || _refused.count(ch)) return nullptr;
    if (!prepareLetter(ch, font->getGlyphBitmap(ch, _distanceField))) return nullptr;
    return &_letters[ch];
}

// Goes on after a failure so that the remaining characters still get placed. Empty text gives
// true, and a null font fails only for characters not yet in the atlas.
bool FontAtlas::prepareLetters(const std::u32string& text, FontFreeType* font) {
    bool all = true;
    for (char32_t ch : text) {
        if (_letters.count(ch)) continue;
        if (!font || _refused.count(ch) || !prepareLetter(ch, font->getGlyphBitmap(ch, _distanceField))) all = false;
    }
    return all;
}

}  // namespace orvel
