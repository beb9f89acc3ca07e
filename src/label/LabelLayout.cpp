// Laying a label's text out: lines of glyph quads, underline, line and box
// placement by alignment and overflow, clipping. Main thread only.
#include "label/LabelLayout.h"

#include "base/Log.h"
#include "base/StringUtils.h"
#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "label/TextRenderGroup.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvel {

namespace {

// Lays a label's text out as lines of textured glyph quads. init obtains the shared atlas and the
// scale from atlas pixels to label units, and must succeed before setString has any effect on the
// lines. doLayout then walks the characters with a pen, breaks lines, adds underlines, places the
// lines around the anchor at the origin and, for CLAMP, clips them to the box. Glyph rects are
// relative to their line, whose offset carries the placement until clipping folds it into the
// rects.
constexpr char32_t kCarriageReturn = 13;
constexpr char32_t kLineFeed = 10;
constexpr char32_t kUnderscore = 95;
constexpr float kHalf = 0.5f;
// As a float this is 2147483648, the nearest value it can hold.
constexpr float kLargestBox = 2147483647.0f;

constexpr char kBadFontSize[] = "W/renderer: Label font size %g is not a positive number; the label draws nothing\n";
constexpr char kTextTooLong[] =
    "W/renderer: Label text of %zu characters (%zu bytes) refused: a label lays out at most %zu characters\n";

// Characters of UTF-8 text: its bytes that start one. Exact for valid text; invalid
// text fails its conversion anyway.
size_t characterCount(const std::string& text) {
    constexpr uint8_t kContinuationMask = 0xC0;
    constexpr uint8_t kContinuation = 0x80;
    size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are left out: the two bytes C3 A9 count as one
    // character.
    for (char c : text) count += (uint8_t(c) & kContinuationMask) != kContinuation;
    return count;
}

// The text is short enough to lay out; otherwise logs its length.
bool acceptsText(const std::string& text) {
    if (text.size() <= LabelLayout::kMaxCharacters) return true;  // never more characters than bytes
    const size_t characters = characterCount(text);
    if (characters <= LabelLayout::kMaxCharacters) return true;
    printDebugLog(kTextTooLong, characters, text.size(), LabelLayout::kMaxCharacters);
    return false;
}

// A box side of the layout record truncated to a whole number; NaN counts as 0.
float boxSide(float value) {
    if (std::isnan(value)) return 0.0f;
    // Clamped first, so an infinite side becomes finite; the cut is towards zero, so -12.7 gives
    // -12.
    return std::trunc(std::max(-kLargestBox, std::min(kLargestBox, value)));
}

bool intersects(const Rect& a, const Rect& b) { return a.intersectsRect(b); }

Rect intersection(const Rect& a, const Rect& b) {
    // Callers have to test for overlap first: rects that are apart would give a negative width or
    // height.
    const float minX = std::max(a.getMinX(), b.getMinX());
    const float minY = std::max(a.getMinY(), b.getMinY());
    const float maxX = std::min(a.getMaxX(), b.getMaxX());
    const float maxY = std::min(a.getMaxY(), b.getMaxY());
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

// The current line becomes a finished one.
void finishLine(TextLine& current, std::vector<TextLine>& lines, float& widest) {
    // An empty line is still pushed, so a blank line keeps its place in the line count and its
    // line height.
    if (!current.empty()) widest = std::max(widest, current.width());
    lines.push_back(std::move(current));
    current = TextLine();
}

}  // namespace

void TextLine::add(GlyphQuad&& glyph) {
    // The line's box grows with each quad, and the rect is read before the quad is moved away.
    minX = std::min(minX, glyph.rect.getMinX());
    minY = std::min(minY, glyph.rect.getMinY());
    maxX = std::max(maxX, glyph.rect.getMaxX());
    maxY = std::max(maxY, glyph.rect.getMaxY());
    glyphs.push_back(std::move(glyph));
}

LabelLayout::LabelLayout() = default;

LabelLayout::~LabelLayout() = default;

bool LabelLayout::init(const std::string& fontPath, const std::string& text, float fontSize, float retinaFontSize,
                       const LabelLayoutInfo* info) {
    _initialized = true;
    // The pointer is kept, not the record, and each later layout reads it again; the record has to
    // outlive this object or its last layout.
    _info = info;
    // Glyphs are rendered at the larger size and scaled down: font size 20 with a retina size of
    // 40 gives _scale 0.5.
    _atlasFontSize = retinaFontSize > fontSize ? retinaFontSize : fontSize;
    // A size of 0 or less (or NaN) would scale every glyph by 0/0.
    if (!(fontSize > 0.0f) || std::isinf(fontSize)) {
        printDebugLog(kBadFontSize, static_cast<double>(fontSize));
        return false;
    }
    _atlas = LabelAtlasRegistry::getInstance()->load(fontPath, _atlasFontSize, info);
    if (!_atlas) return false;
    // Divided by the atlas's own size, not the requested one: the registry shares atlases by whole
    // pixels, so a request for 24.7 may get an atlas made at 24.2.
    _scale = fontSize / _atlas->getFontSize();
    _textGroup = std::make_shared<TextRenderGroup>();
    if (info && hasShadow(*info)) _shadowGroup = std::make_shared<TextRenderGroup>();
    _fontPath = fontPath;
    _fontSize = fontSize;
    // A refused text does not fail init: the label then starts with no characters.
    if (acceptsText(text)) {
        _text = text;
        // Invalid UTF-8 leaves the previous (here empty) text.
        StringUtils::UTF8ToUTF32(_text, _text32);
    }
    _lines.clear();
    doLayout();
    return true;
}

void LabelLayout::setString(const std::string& text, bool force) {
    if (text == _text && !force) return;
    // A refused text leaves the held one, laid out again: a fill follows every layout.
    if (text != _text && acceptsText(text)) {
        _text = text;
        // Converted into a local, so that text which is not valid UTF-8 leaves the former
        // characters in place.
        std::u32string converted;
        if (StringUtils::UTF8ToUTF32(_text, converted)) _text32 = std::move(converted);
    }
    doLayout();
}

bool LabelLayout::doLayout() {
    if (!_atlas || !_info) return false;
    const LabelLayoutInfo& info = *_info;
    FontFreeType* font = _atlas->getTTF().get();
    FontAtlas* atlas = _atlas->getFontAtlas().get();
    const float boxWidth = boxSide(info.width);
    const float boxHeight = boxSide(info.height);
    const auto overflow = static_cast<LabelOverflow>(info.overflow);
    // RESIZE_HEIGHT wraps whatever the wrap flag says; CLAMP wraps only with the flag set.
    const bool wrapping =
        overflow == LabelOverflow::RESIZE_HEIGHT || (isSet(info.wrap) && overflow == LabelOverflow::CLAMP);
    const float s = _scale;

    std::unique_ptr<std::vector<int32_t>> kerning = _kerning ? font->getKerningList(_text32) : nullptr;
    // Packs the whole text up front; the result is not needed, as a character that could not be
    // packed gives null from getLetter below and is skipped.
    atlas->prepareLetters(_text32, font);

    std::vector<TextLine> lines;
    TextLine current;
    float widest = 0.0f;
    float x = 0.0f;
    for (size_t i = 0; i < _text32.size(); ++i) {
        const char32_t ch = _text32[i];
        if (ch == kCarriageReturn) {
            // Only the pen goes back; the line is not finished, so "\r\n" makes one line break and
            // not two.
            x = 0.0f;
            continue;
        }
        if (ch == kLineFeed) {
            finishLine(current, lines, widest);
            x = 0.0f;
            continue;
        }
        const LetterDefinition* letter = atlas->getLetter(ch, font);
        if (!letter) continue;
        const Rect r(letter->rect.origin.x * s, letter->rect.origin.y * s, letter->rect.size.width * s,
                     letter->rect.size.height * s);
        const float p = float(letter->padding) * s;
        if (kerning && i < kerning->size()) x += float((*kerning)[i]) * s;
        float left = r.origin.x + x - p;
        // The rect's y runs downwards from the baseline and the quad's upwards. With top bearing
        // 10, glyph height 12, padding 3 and scale 1, the rect has y -10 and height 18, so bottom
        // is 3 - 8 = -5: the glyph's own bottom at -2, less the padding.
        const float bottom = p - (r.origin.y + r.size.height);
        if (wrapping) {
            // The width the line's box would have with this glyph, not the pen position, so the
            // trailing advance and spacing do not count. In a box 100 wide, a line from 0 to 90
            // and a glyph from 92 to 104 give 104 and wrap.
            const float widened = current.empty()
                                      ? r.size.width
                                      : std::max(current.maxX, left + r.size.width) - std::min(current.minX, left);
            if (widened > boxWidth) {
                // Per glyph, no word logic; the kerning just added is dropped.
                finishLine(current, lines, widest);
                x = 0.0f;
                // The glyph goes on the new line without a second test, so one wider than the box
                // is still placed.
                left = r.origin.x - p;
            }
        }
        GlyphQuad glyph;
        glyph.rect.setRect(left, bottom, r.size.width, r.size.height);
        glyph.uv = letter->uv;
        glyph.frameIndex = letter->frameIndex;
        current.add(std::move(glyph));
        // The advance is in atlas pixels and is scaled; spaceX is added as it stands, in label
        // units.
        x += letter->xAdvance * s + info.spaceX;
    }
    // The last line has no line feed to finish it. Empty text thus still gives one empty line.
    finishLine(current, lines, widest);

    // The order matters: underlines enlarge the line boxes that placeLines centres, and clipLines
    // needs the offsets placeLines sets. _lines is replaced only once all of it is done.
    if (isSet(info.underline)) addUnderlines(lines);
    placeLines(lines, widest);
    if (overflow == LabelOverflow::CLAMP) clipLines(lines, boxWidth, boxHeight);
    _lines = std::move(lines);
    return true;
}

void LabelLayout::addUnderlines(std::vector<TextLine>& lines) {
    const LetterDefinition* underscore = _atlas->getFontAtlas()->getLetter(kUnderscore, _atlas->getTTF().get());
    if (!underscore) return;
    const float s = _scale;
    const Rect u(underscore->rect.origin.x * s, underscore->rect.origin.y * s, underscore->rect.size.width * s,
                 underscore->rect.size.height * s);
    const float pu = float(underscore->padding) * s;
    const Rect& uv = underscore->uv;
    for (TextLine& line : lines) {
        if (line.empty()) continue;
        // Taken before any piece is added, because line.add changes the box these values come
        // from.
        const Rect lr(line.minX - pu, pu - (u.origin.y + u.size.height), line.width(), u.size.height);
        const float cap = kUnderlineCap * u.size.width;
        // The underscore is cut into three so that only its middle stretches with the line; both
        // end caps keep their width and their share of the texture.
        const float pieces[3][4] = {
            // x, width, uv start and uv width as fractions of the underscore's uv width
            {lr.origin.x, cap, 0.0f, kUnderlineCap},
            {lr.origin.x + cap, lr.size.width - 2.0f * cap, kUnderlineCap, kUnderlineRightCapStart - kUnderlineCap},
            {lr.origin.x + lr.size.width - cap, cap, kUnderlineRightCapStart, kUnderlineCap},
        };
        for (const auto& piece : pieces) {
            GlyphQuad glyph;
            glyph.rect.setRect(piece[0], lr.origin.y, piece[1], lr.size.height);
            glyph.uv.setRect(uv.origin.x + piece[2] * uv.size.width, uv.origin.y, piece[3] * uv.size.width,
                             uv.size.height);
            glyph.frameIndex = underscore->frameIndex;
            line.add(std::move(glyph));
        }
    }
}

// Places in two passes: first the lines relative to each other, then the box around them all
// relative to the label's box. Both passes add to the line offsets and leave the glyph rects
// alone.
void LabelLayout::placeLines(std::vector<TextLine>& lines, float maxLineWidth) {
    const LabelLayoutInfo& info = *_info;
    const float boxWidth = boxSide(info.width);
    const float boxHeight = boxSide(info.height);
    const float ax = info.anchorX;
    const float ay = info.anchorY;
    const float lh = info.lineHeight;
    const auto halign = static_cast<LabelHAlign>(info.halign);
    const auto valign = static_cast<LabelVAlign>(info.valign);
    const auto overflow = static_cast<LabelOverflow>(info.overflow);
    const float n = float(lines.size());

    // Each line by the centre of its glyph box; the box of all of them always holds the origin.
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    for (size_t i = 0; i < lines.size(); ++i) {
        TextLine& line = lines[i];
        if (line.empty()) continue;
        const float lw = line.width();
        float tx;
        if (halign == LabelHAlign::LEFT) {
            // LEFT and the last case line up the edges within the widest line. For a widest line
            // of 100, a line of 60 and anchor 0.5, LEFT centres it at -20 (from -50 to 10) and the
            // last case at 20 (from -10 to 50).
            tx = lw * kHalf - maxLineWidth * ax;
        } else if (halign == LabelHAlign::CENTER) {
            tx = (kHalf - ax) * boxWidth;
        } else {
            tx = (1.0f - ax) * maxLineWidth - lw * kHalf;
        }
        // Lines go down by lh each, the anchor choosing which one lies at 0: three lines with lh
        // 20 get 40, 20, 0 for anchor 0 and 0, -20, -40 for anchor 1. Skipped empty lines still
        // count in n and i.
        const float ty = (n - 1.0f) * lh * (1.0f - ay) - float(i) * lh;
        line.offsetX += tx - (line.minX + line.maxX) * kHalf;
        line.offsetY += ty - (line.minY + line.maxY) * kHalf;
        const Rect r = line.rect();
        minX = std::min(minX, r.getMinX());
        minY = std::min(minY, r.getMinY());
        maxX = std::max(maxX, r.getMaxX());
        maxY = std::max(maxY, r.getMaxY());
    }
    const float cx = (minX + maxX) * kHalf;
    const float cy = (minY + maxY) * kHalf;
    const float bw = maxX - minX;
    const float bh = maxY - minY;

    if (overflow == LabelOverflow::SHRINK) {
        // Starting from 1 means text is never enlarged. A text box of 200 x 30 in a label box of
        // 100 x 40 gives k = 0.5, the tighter of the two sides.
        float k = 1.0f;
        if (bh > 0.0f) k = std::min(k, boxHeight / bh);
        if (bw > 0.0f) k = std::min(k, boxWidth / bw);
        _shrinkScale = k;
        // A box of no size (or a negative one) leaves nothing to draw, rather than
        // dividing by a zero scale.
        if (!(k > 0.0f) || !std::isfinite(k)) {
            for (TextLine& line : lines) line.culled = true;
            return;
        }
        float tx;
        if (halign == LabelHAlign::LEFT) {
            tx = bw * kHalf * k - boxWidth * ax;
        } else if (halign == LabelHAlign::CENTER) {
            tx = (kHalf - ax) * boxWidth;
        } else {
            tx = (1.0f - ax) * boxWidth - bw * kHalf * k;
        }
        float ty;
        if (valign == LabelVAlign::TOP) {
            ty = boxHeight * (1.0f - ay) - bh * kHalf * k;
        } else if (valign == LabelVAlign::CENTER) {
            ty = (kHalf - ay) * boxHeight;
        } else {
            ty = bh * kHalf * k - boxHeight * ay;
        }
        for (TextLine& line : lines) {
            // Offsets are in units before shrinking, so the target is divided by k to land on tx
            // once scaled. With k = 0.5, a text box 200 wide, LEFT and anchor 0, tx is 50 and the
            // centre goes to 100; scaled, the text starts at 0.
            line.offsetX += tx / k - cx;
            line.offsetY += ty / k - cy;
        }
        return;
    }
    if (overflow != LabelOverflow::NONE && overflow != LabelOverflow::CLAMP &&
        overflow != LabelOverflow::RESIZE_HEIGHT) {
        // An overflow value outside the known ones keeps the first pass's placement.
        return;
    }
    // Without overflow handling the text's own box stands in for the label's, so the anchor refers
    // to the text itself.
    const float refWidth = overflow == LabelOverflow::NONE ? bw : boxWidth;
    const float refHeight = overflow == LabelOverflow::NONE ? bh : boxHeight;
    float tx;
    if (halign == LabelHAlign::LEFT) {
        tx = bw * kHalf - refWidth * ax;
    } else if (halign == LabelHAlign::CENTER) {
        tx = (kHalf - ax) * refWidth;
    } else {
        tx = (1.0f - ax) * refWidth - bw * kHalf;
    }
    float ty;
    if (valign == LabelVAlign::TOP) {
        ty = refHeight * (1.0f - ay) - bh * kHalf;
    } else if (valign == LabelVAlign::CENTER) {
        ty = (kHalf - ay) * boxHeight;  // the record's height in every mode
    } else {
        ty = bh * kHalf - refHeight * ay;
    }
    for (TextLine& line : lines) {
        line.offsetX += tx - cx;
        line.offsetY += ty - cy;
    }
}

void LabelLayout::clipLines(std::vector<TextLine>& lines, float boxWidth, float boxHeight) {
    const LabelLayoutInfo& info = *_info;
    // The label's box with its anchor at the origin: 100 x 40 at anchor 0.5 runs from (-50, -20)
    // to (50, 20).
    const Rect box(-boxWidth * info.anchorX, -boxHeight * info.anchorY, boxWidth, boxHeight);
    for (TextLine& line : lines) {
        if (line.culled) continue;
        if (line.empty() || !intersects(line.rect(), box)) {
            line.culled = true;
            continue;
        }
        for (GlyphQuad& glyph : line.glyphs) {
            // The quad in label coordinates, with its line's offset added. A quad that is kept
            // stores this position, as the offset is zeroed at the end.
            const Rect g(glyph.rect.origin.x + line.offsetX, glyph.rect.origin.y + line.offsetY, glyph.rect.size.width,
                         glyph.rect.size.height);
            if (!intersects(g, box)) {
                glyph.culled = true;
                continue;
            }
            if (box.containsPoint(Vec2(g.getMinX(), g.getMinY())) &&
                box.containsPoint(Vec2(g.getMaxX(), g.getMaxY()))) {
                glyph.rect.origin = g.origin;
                continue;
            }
            // Cut in proportion; a quad without area shows nothing and is not divided by.
            if (!(g.size.width > 0.0f && g.size.height > 0.0f)) {
                glyph.culled = true;
                continue;
            }
            // The overlap was tested above, so the cut has no negative side.
            const Rect cut = intersection(g, box);
            Rect& uv = glyph.uv;
            // A quad 20 wide starting at -60, cut at a box edge of -50, loses its left half: u
            // moves on by half the uv width and uw is half of it.
            const float u = uv.origin.x + (cut.origin.x - g.origin.x) / g.size.width * uv.size.width;
            // v grows downwards while y grows upwards, so what is cut off below comes off the end
            // of the uv range. A quad 10 high that loses its lower 4 keeps v at the start: 1 - 0.6
            // - 0.4 = 0 of the uv height is skipped.
            const float v = uv.origin.y + uv.size.height - cut.size.height / g.size.height * uv.size.height -
                            (cut.origin.y - g.origin.y) / g.size.height * uv.size.height;
            const float uw = cut.size.width / g.size.width * uv.size.width;
            const float vh = cut.size.height / g.size.height * uv.size.height;
            uv.setRect(u, v, uw, vh);
            glyph.rect = cut;
        }
        // The kept quads now include the offset; leaving it set would apply it twice.
        line.offsetX = 0.0f;
        line.offsetY = 0.0f;
    }
}

}  // namespace orvel
