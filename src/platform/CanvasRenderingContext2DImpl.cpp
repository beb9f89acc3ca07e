// The canvas compositor. The coverage plane plays the off-screen bitmap: text and
// pen lines add white to it, and every copy writes all its non-zero pixels into
// the RGBA buffer in the current fill colour (the plane is only cleared when it
// is made anew).
#include "platform/CanvasRenderingContext2DImpl.h"

#include "base/Log.h"
#include "base/Narrow.h"
#include "base/StringUtils.h"
#include "os/FontLookup.h"
#include "platform/FontFace.h"
#include "platform/FontFamilyNameMap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace orvel {

namespace {

// The stock GUI font drawn before any font is set: 8 points at 96 dpi.
constexpr const char* kStockFontFamily = "sans-serif";
constexpr int kStockFontPixelSize = 11;
// A 0 height asks the font mapper for its default: 12 points at 96 dpi.
constexpr int kDefaultFontPixelSize = 16;
// Coordinates are kept within this so that line arithmetic cannot overflow.
constexpr int64_t kCoordinateLimit = int64_t(1) << 28;
// Characters remembered per font as drawn by a fallback face (or by none).
constexpr size_t kMaxFallbackEntries = 4096;

constexpr int kRestoreFailedLine = 134;
constexpr const char* kRestoreFailedMessage =
    "D/jswrapper (%d): CanvasRenderingContext2DImpl restore context failed.\n";
constexpr int kFontFailedLine = 276;
constexpr const char* kFontFailedMessage =
    "E/jswrapper (%d): Failed to create custom font(font name: %s, font size: %f), use default font.\n";

// A coordinate truncated toward zero as a pixel index (NaN gives 0).
int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    double t = std::trunc(v);
    t = std::max(std::min(t, double(kCoordinateLimit)), -double(kCoordinateLimit));
    return static_cast<int>(t);
}

// A colour channel times 255, truncated, low 8 bits.
uint8_t channelByte(float value) { return static_cast<uint8_t>(toUint32(double(value * 255.0f))); }

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The system's font lookup takes bare family names; a CSS-quoted one is
// unquoted for it.
std::string systemFamilyName(const std::string& name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return name;
}

bool isLineBreak(char32_t c) { return c == U'\n' || c == U'\r'; }
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

std::shared_ptr<FontFace> openFace(const os::FontFileRef& ref, int pixelSize, bool bold) {
    std::shared_ptr<FontFace> face = FontFace::createFromFile(ref.path, ref.faceIndex, pixelSize);
    if (face && bold && !face->isBold()) face->setSyntheticBold(true);
    return face;
}

}  // namespace

struct CanvasRenderingContext2DImpl::CanvasFont {
    std::shared_ptr<FontFace> face;
    std::string file;
    std::string family;  // for fallback lookups
    bool bold = false;
    std::unordered_map<std::string, std::shared_ptr<FontFace>> fallbackFaces;  // by file and face index
    std::unordered_map<char32_t, FontFace*> fallbackFor;                       // null: no face has it

    // The face that draws ch and its glyph; the main face's missing glyph when
    // no installed font has the character.
    Glyph glyphFor(char32_t ch) {
        uint32_t index = face->getGlyphIndex(ch);
        if (index != 0) return {face.get(), index};
        auto known = fallbackFor.find(ch);
        if (known != fallbackFor.end()) {
            FontFace* other = known->second;
            return other ? Glyph{other, other->getGlyphIndex(ch)} : Glyph{face.get(), 0};
        }
        if (fallbackFor.size() >= kMaxFallbackEntries) fallbackFor.clear();
        FontFace* found = nullptr;
        for (auto& entry : fallbackFaces) {
            if (entry.second->hasGlyph(ch)) {
                found = entry.second.get();
                break;
            }
        }
        os::FontFileRef ref;
        if (!found && os::findFontFileForCharacter(family, bold, ch, ref)) {
            const std::string key = ref.path + "#" + std::to_string(ref.faceIndex);
            auto it = fallbackFaces.find(key);
            if (it == fallbackFaces.end()) {
                std::shared_ptr<FontFace> opened = openFace(ref, face->getPixelSize(), bold);
                it = fallbackFaces.emplace(key, std::move(opened)).first;
            }
            if (it->second && it->second->hasGlyph(ch)) found = it->second.get();
            if (!it->second) fallbackFaces.erase(it);
        }
        fallbackFor[ch] = found;
        return found ? Glyph{found, found->getGlyphIndex(ch)} : Glyph{face.get(), 0};
    }
};

namespace {

std::shared_ptr<CanvasRenderingContext2DImpl::CanvasFont> makeFont(std::shared_ptr<FontFace> face,
                                                                   const std::string& file, const std::string& family,
                                                                   bool bold) {
    auto font = std::make_shared<CanvasRenderingContext2DImpl::CanvasFont>();
    font->face = std::move(face);
    font->file = file;
    font->family = family;
    font->bold = bold;
    return font;
}

// Shared by every canvas; null when no font is installed at all.
const std::shared_ptr<CanvasRenderingContext2DImpl::CanvasFont>& stockFont() {
    static const std::shared_ptr<CanvasRenderingContext2DImpl::CanvasFont> font = [] {
        std::shared_ptr<CanvasRenderingContext2DImpl::CanvasFont> made;
        os::FontFileRef ref;
        if (os::findFontFile(kStockFontFamily, false, ref)) {
            if (auto face = openFace(ref, kStockFontPixelSize, false)) {
                made = makeFont(std::move(face), ref.path, kStockFontFamily, false);
            }
        }
        if (!made) log("Canvas: no default font could be opened; text will not be drawn");
        return made;
    }();
    return font;
}

const std::string kNoFile;

}  // namespace

CanvasRenderingContext2DImpl::CanvasRenderingContext2DImpl() { _state.font = stockFont(); }

CanvasRenderingContext2DImpl::~CanvasRenderingContext2DImpl() = default;

const FontFace* CanvasRenderingContext2DImpl::getSelectedFace() const {
    return _state.font ? _state.font->face.get() : nullptr;
}

const std::string& CanvasRenderingContext2DImpl::getSelectedFontFile() const {
    return _state.font ? _state.font->file : kNoFile;
}

void CanvasRenderingContext2DImpl::FreeDeleter::operator()(uint8_t* p) const { free(p); }

void CanvasRenderingContext2DImpl::deletePlane() {
    _coverage.reset();
    _planeWidth = _planeHeight = 0;
    _inkLeft = _inkTop = _inkRight = _inkBottom = 0;
}

void CanvasRenderingContext2DImpl::recreateBuffer(float w, float h) {
    _bufferWidth = w;
    _bufferHeight = h;
    deletePlane();
    if (!(w >= 1.0f) || !(h >= 1.0f)) return;

    // Sizes come from script: checked against what one buffer can hold.
    const double bytes = double(w) * double(h) * 4.0;
    const double planeBytes = std::floor(double(w)) * std::floor(double(h));  // at most bytes / 4
    unsigned char* data = nullptr;
    uint8_t* plane = nullptr;
    if (bytes <= double(INT32_MAX)) {
        data = static_cast<unsigned char*>(calloc(size_t(bytes), 1));
        plane = static_cast<uint8_t*>(calloc(size_t(planeBytes), 1));
    }
    if (!data || !plane) {
        free(data);
        free(plane);
        log("Canvas: a buffer of %g x %g pixels cannot be made; nothing will be drawn", double(w), double(h));
        _bufferWidth = _bufferHeight = 0.0f;
        return;
    }
    _imageData.fastSet(data, static_cast<int32_t>(bytes));
    _coverage.reset(plane);
    _planeWidth = static_cast<int>(w);
    _planeHeight = static_cast<int>(h);
}

void CanvasRenderingContext2DImpl::markInk(int left, int top, int right, int bottom) {
    if (left >= right || top >= bottom) return;
    if (_inkLeft >= _inkRight || _inkTop >= _inkBottom) {
        _inkLeft = left;
        _inkTop = top;
        _inkRight = right;
        _inkBottom = bottom;
        return;
    }
    _inkLeft = std::min(_inkLeft, left);
    _inkTop = std::min(_inkTop, top);
    _inkRight = std::max(_inkRight, right);
    _inkBottom = std::max(_inkBottom, bottom);
}

void CanvasRenderingContext2DImpl::copyCoverage() {
    if (!hasPlane() || _inkLeft >= _inkRight || _inkTop >= _inkBottom) return;
    // One RGBA value per coverage level, in the buffer's byte order.
    uint8_t table[256][4];
    const Color4F& c = _fillStyle;
    for (int v = 1; v < 256; ++v) {
        if (_premultiply) {
            const float fv = float(v);
            table[v][0] = static_cast<uint8_t>(toUint32(double(fv * c.r * c.a)));
            table[v][1] = static_cast<uint8_t>(toUint32(double(fv * c.g * c.a)));
            table[v][2] = static_cast<uint8_t>(toUint32(double(fv * c.b * c.a)));
            table[v][3] = static_cast<uint8_t>(toUint32(double(fv * c.a)));
        } else {
            table[v][0] = channelByte(c.r);
            table[v][1] = channelByte(c.g);
            table[v][2] = channelByte(c.b);
            table[v][3] = static_cast<uint8_t>(v);
        }
    }
    unsigned char* out = _imageData.getBytes();
    for (int y = _inkTop; y < _inkBottom; ++y) {
        const uint8_t* row = &_coverage.get()[size_t(y) * size_t(_planeWidth)];
        unsigned char* dst = out + (size_t(y) * size_t(_planeWidth)) * 4;
        for (int x = _inkLeft; x < _inkRight; ++x) {
            const uint8_t v = row[x];
            if (v) std::memcpy(dst + size_t(x) * 4, table[v], 4);
        }
    }
}

void CanvasRenderingContext2DImpl::beginPath() {
    _state.pen.value = 255;
    // GDI draws a width of 0 or 1 as a one-pixel line.
    const int width = toPixel(double(_lineWidth));
    _state.pen.width = std::max(1, width);
}

void CanvasRenderingContext2DImpl::moveTo(float x, float y) {
    _state.penX = toPixel(double(x));
    _state.penY = toPixel(double(_bufferHeight) + double(_fontSize) - double(y));
}

void CanvasRenderingContext2DImpl::lineTo(float x, float y) {
    const int nx = toPixel(double(x));
    const int ny = toPixel(double(_bufferHeight) + double(_fontSize) - double(y));
    if (hasPlane()) drawLine(_state.penX, _state.penY, nx, ny);
    _state.penX = nx;
    _state.penY = ny;
}

void CanvasRenderingContext2DImpl::stroke() {
    // The pen stays selected (GDI refuses to delete a selected pen).
    if (_bufferWidth >= 1.0f && _bufferHeight >= 1.0f) copyCoverage();
}

void CanvasRenderingContext2DImpl::drawLine(int x0, int y0, int x1, int y1) {
    const uint8_t value = _state.pen.value;
    const int64_t W = _planeWidth, H = _planeHeight;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    if (dx == 0 && dy == 0) return;
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    auto plot = [&](int64_t x, int64_t y) {
        _coverage.get()[size_t(y * W + x)] = value;
        minX = std::min(minX, int(x));
        maxX = std::max(maxX, int(x));
        minY = std::min(minY, int(y));
        maxY = std::max(maxY, int(y));
    };

    if (_state.pen.width <= 1) {
        // One pixel per step along the major axis; the end point is not drawn.
        const bool xMajor = std::llabs(dx) >= std::llabs(dy);
        const int64_t major = xMajor ? std::llabs(dx) : std::llabs(dy);
        const int64_t minorDelta = xMajor ? dy : dx;
        const int64_t start = xMajor ? x0 : y0, minorStart = xMajor ? y0 : x0;
        const int64_t limit = xMajor ? W : H, minorLimit = xMajor ? H : W;
        const int64_t step = (xMajor ? dx : dy) > 0 ? 1 : -1;
        int64_t lo, hi;  // steps whose major coordinate lies in [0, limit)
        if (step > 0) {
            lo = std::max<int64_t>(0, -start);
            hi = std::min<int64_t>(major, limit - start);
        } else {
            lo = std::max<int64_t>(0, start - (limit - 1));
            hi = std::min<int64_t>(major, start + 1);
        }
        for (int64_t i = lo; i < hi; ++i) {
            const int64_t m = start + step * i;
            const int64_t n = minorStart + floorDiv(2 * i * minorDelta + major, 2 * major);
            if (n < 0 || n >= minorLimit) continue;
            if (xMajor) plot(m, n);
            else plot(n, m);
        }
    } else {
        // A wide pen: every pixel whose centre lies within half the width of the
        // segment (round ends). Odd widths centre on pixels, even on pixel edges.
        const double r = _state.pen.width / 2.0;
        const double offset = (_state.pen.width % 2) ? 0.5 : 0.0;
        const double ax = x0 + offset, ay = y0 + offset, bx = x1 + offset, by = y1 + offset;
        const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
        const int64_t left = std::max<int64_t>(0, int64_t(std::floor(std::min(ax, bx) - r)));
        const int64_t right = std::min<int64_t>(W, int64_t(std::ceil(std::max(ax, bx) + r)) + 1);
        const int64_t top = std::max<int64_t>(0, int64_t(std::floor(std::min(ay, by) - r)));
        const int64_t bottom = std::min<int64_t>(H, int64_t(std::ceil(std::max(ay, by) + r)) + 1);
        for (int64_t y = top; y < bottom; ++y) {
            for (int64_t x = left; x < right; ++x) {
                const double px = x + 0.5 - ax, py = y + 0.5 - ay;
                const double t = std::clamp((px * ex + py * ey) / len2, 0.0, 1.0);
                const double qx = px - t * ex, qy = py - t * ey;
                if (qx * qx + qy * qy < r * r) plot(x, y);
            }
        }
    }
    if (value != 0 && minX <= maxX) markInk(minX, minY, maxX + 1, maxY + 1);
}

void CanvasRenderingContext2DImpl::saveContext() { _saved.reset(new DrawState(_state)); }

void CanvasRenderingContext2DImpl::restoreContext() {
    if (!_saved) {
        printDebugLog(kRestoreFailedMessage, kRestoreFailedLine);
        return;
    }
    _state = *_saved;
    _saved.reset();
}

void CanvasRenderingContext2DImpl::fillRect(float x, float y, float w, float h) {
    if (!(_bufferWidth >= 1.0f) || !(_bufferHeight >= 1.0f) || !hasPlane() || _imageData.isNull()) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
    const double x0 = std::trunc(double(x)), y0 = std::trunc(double(y));
    const int64_t left = int64_t(std::max(x0, 0.0)), top = int64_t(std::max(y0, 0.0));
    const int64_t right = int64_t(std::min(x0 + std::trunc(double(w)), double(_planeWidth)));
    const int64_t bottom = int64_t(std::min(y0 + std::trunc(double(h)), double(_planeHeight)));
    if (left >= right || top >= bottom) return;
    const uint8_t rgba[4] = {channelByte(_fillStyle.r), channelByte(_fillStyle.g), channelByte(_fillStyle.b),
                             channelByte(_fillStyle.a)};
    unsigned char* out = _imageData.getBytes();
    for (int64_t row = top; row < bottom; ++row) {
        unsigned char* dst = out + size_t(row * _planeWidth + left) * 4;
        for (int64_t col = left; col < right; ++col, dst += 4) std::memcpy(dst, rgba, 4);
    }
}

void CanvasRenderingContext2DImpl::layout(const std::u32string& text, std::vector<std::vector<Glyph>>& lines) {
    lines.assign(1, {});
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (isLineBreak(c)) {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            lines.emplace_back();
            continue;
        }
        if (isControl(c)) continue;
        lines.back().push_back(_state.font->glyphFor(c));
    }
    // A break at the very end starts no line of its own.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
}

int CanvasRenderingContext2DImpl::lineWidth(const std::vector<Glyph>& line) {
    int width = 0;
    for (const Glyph& g : line) width += g.face->getAdvance(g.index);
    return width;
}

namespace {

std::u32string toUTF32(const std::string& text) {
    // Ill-formed bytes are dropped rather than failing the whole text.
    std::string fixed;
    StringUtils::fixUTF8(text, fixed);
    std::u32string out;
    StringUtils::UTF8ToUTF32(fixed, out);
    return out;
}

}  // namespace

Size CanvasRenderingContext2DImpl::measureText(const std::string& text) {
    if (text.empty() || !_state.font) return Size(0.0f, 0.0f);
    const std::u32string chars = toUTF32(text);
    if (chars.empty()) return Size(0.0f, 0.0f);
    std::vector<std::vector<Glyph>> lines;
    layout(chars, lines);
    int width = 0;
    for (const auto& line : lines) width = std::max(width, lineWidth(line));
    const int height = int(lines.size()) * _state.font->face->getLineHeight();
    return Size(float(width), float(height));
}

void CanvasRenderingContext2DImpl::fillText(const std::string& text, float x, float y, float /*maxWidth*/) {
    if (text.empty() || !(_bufferWidth >= 1.0f) || !(_bufferHeight >= 1.0f) || !hasPlane() || !_state.font) return;
    const std::u32string chars = toUTF32(text);
    if (chars.empty()) return;
    FontFace& face = *_state.font->face;
    std::vector<std::vector<Glyph>> lines;
    layout(chars, lines);
    int textWidth = 0;
    for (const auto& line : lines) textWidth = std::max(textWidth, lineWidth(line));
    const int textHeight = int(lines.size()) * face.getLineHeight();

    double ox = x, oy = y;
    if (_textAlign == CanvasTextAlign::CENTER) ox -= textWidth / 2.0;
    else if (_textAlign == CanvasTextAlign::RIGHT) ox -= textWidth;
    if (_textBaseline == CanvasTextBaseline::TOP) oy += _fontSize;
    else if (_textBaseline == CanvasTextBaseline::MIDDLE) oy += _fontSize / 2;
    oy -= face.getAscent();

    // Drawn as one line into the text's rectangle, clipped to it and the plane.
    const int left = toPixel(ox), top = toPixel(oy);
    const int clipLeft = std::max(0, left), clipTop = std::max(0, top);
    const int clipRight = int(std::min<int64_t>(_planeWidth, int64_t(left) + textWidth));
    const int clipBottom = int(std::min<int64_t>(_planeHeight, int64_t(top) + textHeight));
    if (clipLeft >= clipRight || clipTop >= clipBottom) return;

    int64_t penX = left;
    const int64_t baseline = int64_t(top) + face.getAscent();
    int inkLeft = INT_MAX, inkTop = INT_MAX, inkRight = INT_MIN, inkBottom = INT_MIN;
    for (const auto& line : lines) {
        for (const Glyph& g : line) {
            const FaceGlyph* bitmap = g.face->getGlyph(g.index);
            if (!bitmap) continue;
            const int64_t gx = penX + bitmap->left, gy = baseline - bitmap->top;
            penX += bitmap->advance;
            const int64_t x0 = std::max<int64_t>(gx, clipLeft), x1 = std::min<int64_t>(gx + bitmap->width, clipRight);
            const int64_t y0 = std::max<int64_t>(gy, clipTop), y1 = std::min<int64_t>(gy + bitmap->height, clipBottom);
            if (x0 >= x1 || y0 >= y1) continue;
            for (int64_t py = y0; py < y1; ++py) {
                const uint8_t* src = &bitmap->coverage[size_t(py - gy) * size_t(bitmap->width) + size_t(x0 - gx)];
                uint8_t* dst = &_coverage.get()[size_t(py) * size_t(_planeWidth) + size_t(x0)];
                for (int64_t px = x0; px < x1; ++px, ++src, ++dst) {
                    const unsigned v = *src;
                    if (v) *dst = static_cast<uint8_t>(*dst + ((255u - *dst) * v + 127u) / 255u);
                }
            }
            inkLeft = std::min(inkLeft, int(x0));
            inkTop = std::min(inkTop, int(y0));
            inkRight = std::max(inkRight, int(x1));
            inkBottom = std::max(inkBottom, int(y1));
        }
    }
    if (inkLeft < inkRight) markInk(inkLeft, inkTop, inkRight, inkBottom);
    copyCoverage();
}

void CanvasRenderingContext2DImpl::updateFont(const std::string& fontName, float fontSize, bool bold) {
    _fontName = fontName;
    _fontSize = toPixel(double(fontSize));
    std::string fontPath;
    if (!_fontName.empty()) {
        const FontFamilyNameMap& map = getFontFamilyNameMap();
        auto found = map.find(_fontName);
        if (found == map.end()) {
            const size_t slash = _fontName.rfind('/');
            if (slash != std::string::npos) _fontName = _fontName.substr(slash + 1);
        } else {
            fontPath = found->second;
            const size_t slash = fontPath.rfind('/');
            std::string fileName = slash == std::string::npos ? fontPath : fontPath.substr(slash + 1);
            const size_t dot = fileName.rfind('.');
            if (dot != std::string::npos) fileName.erase(dot);
            _fontName = fileName;
        }
    }
    const int pixelSize = _fontSize != 0 ? std::abs(_fontSize) : kDefaultFontPixelSize;

    // The previous font goes; the stock font stays selected if the new one fails.
    _state.font = stockFont();
    _curFontPath.clear();
    if (!fontPath.empty()) _curFontPath = fontPath;

    std::shared_ptr<FontFace> face;
    os::FontFileRef ref;
    if (!fontPath.empty()) {
        ref.path = fontPath;
        face = openFace(ref, pixelSize, bold);
    } else if (os::findFontFile(systemFamilyName(_fontName), bold, ref)) {
        face = openFace(ref, pixelSize, bold);
    }
    if (!face) {
        printErrorLog(kFontFailedMessage, kFontFailedLine, _fontName.c_str(), double(fontSize));
        return;
    }
    // Fallbacks for missing characters are looked up near the face's real family.
    const std::string family = fontPath.empty() ? systemFamilyName(_fontName) : face->getFamilyName();
    _state.font = makeFont(std::move(face), ref.path, family, bold);
}

}  // namespace orvel
