// The canvas's script-facing state and its calls into the compositor.
#include "platform/CanvasRenderingContext2D.h"

#include "base/CssColorParser.h"
#include "base/Log.h"
#include "platform/CanvasGradient.h"
#include "platform/CanvasRenderingContext2DImpl.h"

#include <algorithm>

namespace orvel {

namespace {

// The family and size used when the font text does not match.
constexpr const char* kDefaultFontFamily = "Arial";
// Kept as text because it stands in for parseFont's size output, which is a string too; set_font
// turns either one into a float.
constexpr const char* kDefaultFontSize = "30";

// The one place the canvas reads a CSS colour.
Color4F parseStyleColor(const std::string& css) {
    // The colour channels come in 0 to 255 and are scaled to 0 to 1, so 51 becomes 0.2. Alpha is
    // passed on undivided.
    const CssColor c = parseCssColor(css);
    return Color4F(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a);
}

// Plain ASCII tests, independent of the locale and defined for negative char values. A byte of a
// multi-byte UTF-8 character is neither blank, digit nor word, so it ends a family name.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

// Written out instead of std::regex, whose matcher recurses once per character
// and overflows the stack on long script strings. Same leftmost-first result.
bool CanvasRenderingContext2D::parseFont(const std::string& font, bool& bold, std::string& size, std::string& family) {
    // Looks anywhere in the text for an optional "bold", blanks, a size in px, at least one blank
    // and a family. The leftmost start that fits wins. The outputs are written only on a match, so
    // the caller's defaults survive a failure.
    const size_t n = font.size();
    size_t p = 0;
    while (p < n) {
        // Bold counts only with nothing but blanks before the digits: "bold 20px Arial" is bold,
        // while "bold italic 20px Arial" first matches at the blank before 20 and is not.
        const bool withBold = font.compare(p, 4, "bold") == 0;
        size_t i = withBold ? p + 4 : p;
        while (i < n && isSpace(font[i])) ++i;
        const size_t digits = i;
        while (i < n && isDigit(font[i])) ++i;
        // Any start inside the blanks and digits just read reaches the same
        // digits and the same rest, so it fails the same way.
        const size_t prefixEnd = i;
        if (i > digits) {
            size_t sizeEnd = i;
            // A fraction joins the size only when "px" follows it: in "12.5px Arial" sizeEnd moves
            // from 2 to 4 and the size is "12.5". Otherwise sizeEnd stays at the point and the
            // "px" test below fails.
            if (i + 1 < n && font[i] == '.' && isDigit(font[i + 1])) {
                size_t j = i + 1;
                while (j < n && isDigit(font[j])) ++j;
                if (font.compare(j, 2, "px") == 0) sizeEnd = j;
            }
            // May lie past the end of the text, hence the k < n test before font[k] is read. The
            // compare itself is fine at sizeEnd == n, where it sees an empty piece.
            size_t k = sizeEnd + 2;
            if (font.compare(sizeEnd, 2, "px") == 0 && k < n && isSpace(font[k])) {
                while (k < n && isSpace(font[k])) ++k;
                size_t end = k;
                bool matched = false;
                // An unquoted family ends at the first character that is not a word character or
                // hyphen: "20px Times New Roman" gives "Times".
                if (k < n && (isWord(font[k]) || font[k] == '-')) {
                    while (end < n && (isWord(font[end]) || font[end] == '-')) ++end;
                    matched = true;
                } else if (k < n && font[k] == '"') {
                    end = k + 1;
                    while (end < n && (isWord(font[end]) || font[end] == ' ' || font[end] == '-')) ++end;
                    // A quoted name must not be empty, and its closing quote must be the last
                    // character of the text. In 20px "My Font" k is 5, end stops at 13 and n is
                    // 14, so it matches; the family keeps both quotes.
                    if (end > k + 1 && end + 1 == n && font[end] == '"') {
                        ++end;
                        matched = true;
                    }
                }
                if (matched) {
                    bold = withBold;
                    size = font.substr(digits, sizeEnd - digits);
                    family = font.substr(k, end - k);
                    return true;
                }
            }
        }
        // p + 1 keeps the loop moving when no blank or digit was read and prefixEnd is still p.
        p = std::max(p + 1, prefixEnd);
    }
    return false;
}

CanvasRenderingContext2D::CanvasRenderingContext2D(float width, float height)
    : _width(width), _height(height), _impl(new CanvasRenderingContext2DImpl()) {
    recreateBufferIfNeeded();
}

CanvasRenderingContext2D::~CanvasRenderingContext2D() = default;

void CanvasRenderingContext2D::recreateBufferIfNeeded() {
    if (!_isBufferSizeDirty) return;
    // Cleared before the callback runs, so a draw or another call made from inside it does not
    // rebuild the buffer again.
    _isBufferSizeDirty = false;
    _impl->recreateBuffer(_width, _height);
    if (_canvasBufferUpdatedCB) _canvasBufferUpdatedCB(_impl->getDataRef());
}

void CanvasRenderingContext2D::setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback& callback) {
    // Only stored: the present buffer is not handed over. The callback first runs at the next
    // resize or draw that reports one.
    _canvasBufferUpdatedCB = callback;
}

// Rebuilds at once, even for an unchanged value. Going from 100x50 to 200x80 through both setters
// makes a 200x50 buffer first, then the 200x80 one, and reports each.
void CanvasRenderingContext2D::set__width(float width) {
    _width = width;
    _isBufferSizeDirty = true;
    recreateBufferIfNeeded();
}

void CanvasRenderingContext2D::set__height(float height) {
    _height = height;
    _isBufferSizeDirty = true;
    recreateBufferIfNeeded();
}

void CanvasRenderingContext2D::clearRect(float /*x*/, float /*y*/, float width, float height) {
    recreateBufferIfNeeded();
    if (_impl->getBufferWidth() >= 1.0f && _impl->getBufferHeight() >= 1.0f && !_impl->getDataRef().isNull()) {
        _impl->recreateBuffer(width, height);
    }
}

// Drawing follows one order: bring the buffer up to size, draw, then hand the data to the
// callback. Called earlier, the callback would get the pixels from before the draw.
void CanvasRenderingContext2D::fillRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    _impl->fillRect(x, y, width, height);
    if (_canvasBufferUpdatedCB) _canvasBufferUpdatedCB(_impl->getDataRef());
}

void CanvasRenderingContext2D::fillText(const std::string& text, float x, float y, float maxWidth) {
    // Empty text draws nothing, so no update is reported either.
    if (text.empty()) return;
    recreateBufferIfNeeded();
    _impl->fillText(text, x, y, maxWidth);
    if (_canvasBufferUpdatedCB) _canvasBufferUpdatedCB(_impl->getDataRef());
}

void CanvasRenderingContext2D::strokeText(const std::string& text, float /*x*/, float /*y*/, float /*maxWidth*/) {
    if (text.empty()) return;
    recreateBufferIfNeeded();
    if (_canvasBufferUpdatedCB) _canvasBufferUpdatedCB(_impl->getDataRef());
}

Size CanvasRenderingContext2D::measureText(const std::string& text) {
    if (text.empty()) return Size(0.0f, 0.0f);
    return _impl->measureText(text);
}

// Path calls report no update; the callback waits for stroke.
void CanvasRenderingContext2D::beginPath() { _impl->beginPath(); }

void CanvasRenderingContext2D::moveTo(float x, float y) { _impl->moveTo(x, y); }

void CanvasRenderingContext2D::lineTo(float x, float y) { _impl->lineTo(x, y); }

void CanvasRenderingContext2D::stroke() {
    _impl->stroke();
    if (_canvasBufferUpdatedCB) _canvasBufferUpdatedCB(_impl->getDataRef());
}

void CanvasRenderingContext2D::save() { _impl->saveContext(); }

void CanvasRenderingContext2D::restore() { _impl->restoreContext(); }

void CanvasRenderingContext2D::set_font(const std::string& fontText) {
    if (font == fontText) return;
    font = fontText;
    bool bold = false;
    std::string size = kDefaultFontSize;
    std::string family = kDefaultFontFamily;
    // The result can be ignored because the defaults are already in place: "24 Arial" lacks the px
    // and yields 30, Arial, not bold. The font member still keeps the text as given.
    parseFont(font, bold, size, family);
    _impl->updateFont(family, static_cast<float>(utils::atof(size.c_str())), bold);
}

void CanvasRenderingContext2D::set_fillStyle(const std::string& css) { _impl->setFillStyle(parseStyleColor(css)); }

void CanvasRenderingContext2D::set_strokeStyle(const std::string& css) { _impl->setStrokeStyle(parseStyleColor(css)); }

void CanvasRenderingContext2D::set_lineWidth(float width) {
    lineWidth = width;
    _impl->setLineWidth(width);
}

// Words are matched exactly, case included. Any other value, such as "start" or "end", leaves the
// alignment as it was.
void CanvasRenderingContext2D::set_textAlign(const std::string& align) {
    if (align == "left") _impl->setTextAlign(CanvasTextAlign::LEFT);
    else if (align == "center" || align == "middle") _impl->setTextAlign(CanvasTextAlign::CENTER);
    else if (align == "right") _impl->setTextAlign(CanvasTextAlign::RIGHT);
}

// "alphabetic" is treated as the bottom of the text; an unlisted value such as "hanging" changes
// nothing.
void CanvasRenderingContext2D::set_textBaseline(const std::string& baseline) {
    if (baseline == "top") _impl->setTextBaseline(CanvasTextBaseline::TOP);
    else if (baseline == "middle") _impl->setTextBaseline(CanvasTextBaseline::MIDDLE);
    else if (baseline == "bottom" || baseline == "alphabetic") _impl->setTextBaseline(CanvasTextBaseline::BOTTOM);
}

void CanvasRenderingContext2D::setPremultiply(bool premultiply) {
    _premultiply = premultiply;
    _impl->setPremultiply(premultiply);
}

// From here to _fillImageData the arguments are dropped. Later draws therefore use their
// coordinates untransformed, closePath adds no closing line, and none of these calls reports an
// update.
void CanvasRenderingContext2D::set_lineCap(const std::string&) {}
void CanvasRenderingContext2D::set_lineJoin(const std::string&) {}
void CanvasRenderingContext2D::set_globalCompositeOperation(const std::string&) {}
void CanvasRenderingContext2D::closePath() {}
void CanvasRenderingContext2D::fill() {}
void CanvasRenderingContext2D::rect(float, float, float, float) {}
void CanvasRenderingContext2D::rotate(float) {}
void CanvasRenderingContext2D::scale(float, float) {}
void CanvasRenderingContext2D::translate(float, float) {}
void CanvasRenderingContext2D::transform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::setTransform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::_fillImageData(const Data&, float, float, float, float) {}

// Always null, so a caller must check the result before adding stops to it.
CanvasGradient* CanvasRenderingContext2D::createLinearGradient(float, float, float, float) { return nullptr; }

}  // namespace orvel
