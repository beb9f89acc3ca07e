// Text layout: glyph quads placed by freetype-py's advances, bearings and kerning;
// carriage returns, line feeds, wrapping, shrinking, alignment, underline and
// clipping; the quads written into the render groups (shadow, italic, shrink).
#include "../GLTestSupport.h"
#include "LabelTestSupport.h"

#include "editor-support/middleware/MeshBuffer.h"
#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "label/LabelLayout.h"
#include "label/TextRenderGroup.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/scene/AssemblerBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using labeltest::initialInfo;
using labeltest::kSans;
using labeltest::kSerif;
using orvel::GlyphQuad;
using orvel::LabelLayout;
using orvel::LabelLayoutInfo;
using orvel::LetterDefinition;
using orvel::Rect;
using orvel::TextLine;
using orvel::TextRenderGroup;
using orvel::TextRenderGroupItem;
using orvel::testsupport::GLTest;

// Neither fixture adds members to GLTest. This one is for tests that read the laid out lines and
// glyph rectangles, the next for tests that read the vertices and indices written from them.
class LabelLayoutTest : public GLTest {};
class TextRenderGroupTest : public GLTest {};

// In layout units. It absorbs the rounding that builds up when advances and offsets are summed as
// floats in a different order here and in the layout.
constexpr float kTolerance = 1e-3f;

// A failed init is reported without ending the test, and the layout is returned all the same. Size
// and retina come last because few tests need to change them.
std::unique_ptr<LabelLayout> layOut(const char* font, const std::string& text, const LabelLayoutInfo* info,
                                    float size = 20.0f, float retina = 0.0f) {
    auto layout = std::make_unique<LabelLayout>();
    EXPECT_TRUE(layout->init(font, text, size, retina, info)) << text;
    return layout;
}

// Flattens the lines in reading order, culled glyphs included, so the count tells what was laid
// out and not what will be drawn. The pointers lead into the layout's own lines and must not be
// used after its string changes.
std::vector<const GlyphQuad*> allGlyphs(const LabelLayout& layout) {
    std::vector<const GlyphQuad*> out;
    for (const TextLine& line : layout.getLines()) {
        for (const GlyphQuad& g : line.glyphs) out.push_back(&g);
    }
    return out;
}

// The origin is the lower left corner, with y growing upwards. The four checks do not stop the
// test, so one run shows every side that is off.
void expectRect(const Rect& actual, float x, float y, float w, float h, const std::string& what) {
    EXPECT_NEAR(actual.origin.x, x, kTolerance) << what;
    EXPECT_NEAR(actual.origin.y, y, kTolerance) << what;
    EXPECT_NEAR(actual.size.width, w, kTolerance) << what;
    EXPECT_NEAR(actual.size.height, h, kTolerance) << what;
}

// The font is rasterised at the larger of size and retina, and the metrics are then scaled back to
// size. Of the two fields, only size sets how large the text comes out.
struct PlacementCase {
    const char* font;
    float size;
    float retina;
    float spaceX;
    const char* text;
};

// Pairs that DejaVu kerns at these sizes (AV, Ay, ky, y., r,, ka, ft), spaces and
// glyphs that hang below the baseline.
const PlacementCase kPlacementCases[] = {
    {kSans, 20.0f, 0.0f, 0.0f, "AVAWAy ky."},
    {kSerif, 40.0f, 0.0f, 1.5f, "Av y. r, gp"},
    {kSans, 20.0f, 40.0f, 0.0f, "ka ft f."},  // rasterised at 40, every metric halved
};

// Walks a pen along the text with metrics from a reference independent of the layout, and expects
// each glyph's rectangle where the pen puts it.
TEST_F(LabelLayoutTest, GlyphsSitAtTheFontsAdvancesBearingsAndKerning) {
    for (const PlacementCase& c : kPlacementCases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.text);
        LabelLayoutInfo info = initialInfo();
        info.spaceX = c.spaceX;
        // For size 20 and retina 40 the atlas is made at 40, so the scale is 20 / 40 = 0.5. With
        // retina 0 the size itself wins and the scale is 1.
        const float atlasSize = std::max(c.size, c.retina);
        const std::string text(c.text);
        // Widening byte by byte is right only because the texts are ASCII, where each byte is one
        // character.
        const std::u32string text32(text.begin(), text.end());
        const labeltest::Reference ref = labeltest::makeReference(c.font, atlasSize, text32, false);
        auto layout = layOut(c.font, text, &info, c.size, c.retina);
        EXPECT_FLOAT_EQ(layout->getScale(), c.size / atlasSize);
        ASSERT_EQ(layout->getLines().size(), 1u);
        const TextLine& line = layout->getLines()[0];
        // Spaces count too: each of them has a glyph entry even though it shows nothing.
        ASSERT_EQ(line.glyphs.size(), text32.size());
        const float s = c.size / atlasSize;
        float pen = 0.0f;
        int kerned = 0;
        for (size_t i = 0; i < text32.size(); ++i) {
            const labeltest::RefGlyph& g = ref.glyphs.at(text32[i]);
            if (i > 0) {
                // Kerning belongs to a pair, so the first glyph has none, and it must move the pen
                // before the second glyph of the pair is placed.
                const int k = ref.kerning.at({text32[i - 1], text32[i]});
                pen += float(k) * s;
                kerned += k != 0;
            }
            // Rectangles are relative to the line: the pen starts at 0 and the baseline is y = 0,
            // whatever the alignment, which is held in the line's offset. A glyph with top 15 and
            // height 20 at scale 0.5 would have its lower edge at (15 - 20) * 0.5 = -2.5.
            expectRect(line.glyphs[i].rect, float(g.left) * s + pen, float(g.top - g.glyphHeight) * s,
                       float(g.glyphWidth) * s, float(g.glyphHeight) * s, "glyph " + std::to_string(i));
            // The advance is scaled with the font, but spaceX is already in layout units and is
            // added as it stands.
            pen += float(g.advance) * s + c.spaceX;
        }
        // Guards the test itself: if no pair in the text were kerned, a layout that ignored
        // kerning would pass.
        EXPECT_GT(kerned, 0) << "the text should be kerned";
    }
}

TEST_F(LabelLayoutTest, CarriageReturnsOverprintAndLineFeedsStartLines) {
    LabelLayoutInfo info = initialInfo();
    auto overprint = layOut(kSans, "ab\rcd", &info);
    auto alone = layOut(kSans, "cd", &info);
    ASSERT_EQ(overprint->getLines().size(), 1u);
    // The return makes neither a line nor a glyph, so five characters give four glyphs on one
    // line.
    ASSERT_EQ(overprint->getLines()[0].glyphs.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        // Glyphs 2 and 3 are "cd". They must sit exactly where they do in a text of their own, so
        // the pen goes back to 0 and the "b" before the return does not kern the "c".
        const Rect& got = overprint->getLines()[0].glyphs[2 + i].rect;
        const Rect& want = alone->getLines()[0].glyphs[i].rect;
        expectRect(got, want.origin.x, want.origin.y, want.size.width, want.size.height, "after the return");
    }

    auto trailing = layOut(kSans, "ab\n", &info);
    ASSERT_EQ(trailing->getLines().size(), 2u);
    EXPECT_TRUE(trailing->getLines()[1].empty()) << "a final empty line";
    EXPECT_EQ(trailing->getLines()[1].offsetX, 0.0f);

    // Two lines a line height apart, both centred on x = 0 (CENTER, anchor 0.5).
    auto two = layOut(kSans, "ab\nab", &info);
    ASSERT_EQ(two->getLines().size(), 2u);
    const Rect first = two->getLines()[0].rect();
    const Rect second = two->getLines()[1].rect();
    // With y growing upwards the first line is the higher one, which makes this difference
    // positive.
    EXPECT_NEAR(first.getMidY() - second.getMidY(), info.lineHeight, kTolerance);
    EXPECT_NEAR(first.getMidX(), 0.0f, kTolerance);
    EXPECT_NEAR(second.getMidX(), 0.0f, kTolerance);
}

// Each case states whether its mode may break lines; the text is one word without spaces, so a
// break can only fall between glyphs.
TEST_F(LabelLayoutTest, WrappingBreaksPerGlyphOnlyWhenClampedWithWrapOrResizingHeight) {
    struct WrapCase {
        int8_t overflow;
        bool wrap;
        float width;
        const char* text;
        bool wraps;
        bool leadingEmptyLine;
    };
    const WrapCase cases[] = {
        {1, true, 50.0f, "abcdefghij", true, false},    // CLAMP + wrap
        {3, false, 50.0f, "abcdefghij", true, false},   // RESIZE_HEIGHT wraps without wrap
        {1, false, 50.0f, "abcdefghij", false, false},  // CLAMP alone clips, no wrap
        {2, true, 50.0f, "abcdefghij", false, false},   // SHRINK ignores wrap
        {0, true, 50.0f, "abcdefghij", false, false},   // NONE ignores wrap
        {1, true, 5.0f, "W", true, true},               // wider than the box: an empty line first
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " overflow " + std::to_string(c.overflow) + " wrap " +
                     std::to_string(c.wrap));
        LabelLayoutInfo info = initialInfo();
        info.overflow = c.overflow;
        info.wrap = c.wrap ? 1 : 0;
        info.width = c.width;
        info.height = 400.0f;
        auto layout = layOut(kSans, c.text, &info);
        const auto& lines = layout->getLines();
        // Wrapping moves glyphs to other lines without dropping or adding one, and clipped glyphs
        // stay in the list, so the count matches in every case.
        EXPECT_EQ(allGlyphs(*layout).size(), std::strlen(c.text));
        if (!c.wraps) {
            EXPECT_EQ(lines.size(), 1u);
            continue;
        }
        EXPECT_GT(lines.size(), 1u);
        EXPECT_EQ(lines[0].empty(), c.leadingEmptyLine);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;
            // A single glyph wider than the box stands alone on its line.
            if (lines[i].glyphs.size() > 1) {
                EXPECT_LE(lines[i].width(), c.width) << "line " << i;
            }
        }
    }
}

// The text is measured at its natural width first, and the boxes are then derived from that, so
// the expected scales do not depend on the font's exact metrics.
TEST_F(LabelLayoutTest, ShrinkScalesTheTextIntoTheBoxAndKeepsItsAlignment) {
    LabelLayoutInfo natural = initialInfo();
    auto measured = layOut(kSans, "Shrink me", &natural);
    const float width = measured->getLines()[0].width();

    struct ShrinkCase {
        float boxWidth;
        float boxHeight;
        int8_t halign;
        float expectedScale;  // 0: width / text width
    };
    // A whole number, because the layout truncates the box size. A text 95.5 wide gives a box of
    // 47.
    const float half = std::trunc(width / 2.0f);
    const ShrinkCase cases[] = {
        {half, 400.0f, 1, 0.0f},
        {half, 400.0f, 0, 0.0f},
        {half, 400.0f, 2, 0.0f},
        {width * 3.0f, 400.0f, 1, 1.0f},  // a smaller text keeps scale 1
    };
    for (const ShrinkCase& c : cases) {
        SCOPED_TRACE("box " + std::to_string(c.boxWidth) + " halign " + std::to_string(c.halign));
        LabelLayoutInfo info = initialInfo();
        info.overflow = 2;
        info.width = c.boxWidth;
        info.height = c.boxHeight;
        info.halign = c.halign;
        auto layout = layOut(kSans, "Shrink me", &info);
        // Box over text: 47 / 95.5 is about 0.492. The box three times as wide would give 3, but
        // the scale only ever shrinks, so that case expects 1.
        const float expected = c.expectedScale > 0.0f ? c.expectedScale : std::trunc(c.boxWidth) / width;
        EXPECT_NEAR(layout->getShrinkScale(), expected, 1e-5f);
        // A text that was not shrunk leaves room in its box, so the edge checks below do not apply
        // to it.
        if (c.expectedScale > 0.0f) continue;
        // Scaled by k as the quads are written, the text fills the box's width.
        const float k = layout->getShrinkScale();
        // The line's rectangle is still in unshrunk units. The scale is applied when quads are
        // written, so it has to be multiplied in here to get the drawn edges.
        const Rect r = layout->getLines()[0].rect();
        const float left = r.getMinX() * k;
        const float right = r.getMaxX() * k;
        EXPECT_NEAR(right - left, c.boxWidth, 1e-2f);
        // With an anchor of 0.5 and a box of 47 the left edge is at -23.5. The same holds for all
        // three alignments, since a text that fills its box has no slack to be moved in.
        EXPECT_NEAR(left, -c.boxWidth * info.anchorX, 1e-2f) << "the text fills the box edge to edge";
    }

    // A box never given a size leaves nothing to draw rather than infinite offsets.
    LabelLayoutInfo empty = initialInfo();
    empty.overflow = 2;
    auto none = layOut(kSans, "Shrink me", &empty);
    for (const TextLine& line : none->getLines()) {
        EXPECT_TRUE(line.culled);
        // Offsets are divided by the scale, so a scale of 0 would otherwise put infinities or NaN
        // into them.
        EXPECT_TRUE(std::isfinite(line.offsetX) && std::isfinite(line.offsetY));
    }
}

TEST_F(LabelLayoutTest, AlignmentWithoutOverflowCentresTheTextOnItsOwnBox) {
    // NONE: every halign gives the same place, the text's box centred at
    // (0.5 - anchorX) times its own width; TOP and BOTTOM centre on the text's own
    // height while CENTER uses the record's height.
    std::vector<Rect> byHalign;
    for (int8_t halign : {0, 1, 2}) {
        LabelLayoutInfo info = initialInfo();
        info.halign = halign;
        // An anchor away from the middle makes the text's centre differ from 0, so an offset that
        // was never applied would be noticed.
        info.anchorX = 0.2f;
        auto layout = layOut(kSans, "Wide line", &info);
        byHalign.push_back(layout->getLines()[0].rect());
    }
    for (size_t i = 1; i < byHalign.size(); ++i) {
        expectRect(byHalign[i], byHalign[0].origin.x, byHalign[0].origin.y, byHalign[0].size.width,
                   byHalign[0].size.height, "halign " + std::to_string(i));
    }
    EXPECT_NEAR(byHalign[0].getMidX(), 0.3f * byHalign[0].size.width, kTolerance);

    LabelLayoutInfo top = initialInfo();
    top.valign = 0;
    top.height = 300.0f;
    LabelLayoutInfo bottom = top;
    bottom.valign = 2;
    LabelLayoutInfo centre = top;
    centre.valign = 1;
    // With the anchor at the bottom, the centred line is expected at half the record's height:
    // (0.5 - 0) * 300 = 150.
    centre.anchorY = 0.0f;
    auto t = layOut(kSans, "Hy", &top);
    auto b = layOut(kSans, "Hy", &bottom);
    auto m = layOut(kSans, "Hy", &centre);
    // Only agreement between TOP and BOTTOM is checked, since the text's own height takes the
    // place of the record's 300 in both.
    EXPECT_NEAR(t->getLines()[0].rect().getMidY(), b->getLines()[0].rect().getMidY(), kTolerance);
    EXPECT_NEAR(m->getLines()[0].rect().getMidY(), 0.5f * centre.height, kTolerance);
}

TEST_F(LabelLayoutTest, UnderlinesSpanEachLineFromThreePiecesOfTheUnderscore) {
    LabelLayoutInfo info = initialInfo();
    info.underline = 7;  // any non-zero byte
    const std::string lines[] = {"Under", "lined twice"};
    // The same text without an underline gives each line's own extent and glyph count, which the
    // underlined lines are measured against.
    auto plain = std::make_unique<LabelLayout>();
    LabelLayoutInfo plainInfo = initialInfo();
    ASSERT_TRUE(plain->init(kSans, lines[0] + "\n" + lines[1], 20.0f, 0.0f, &plainInfo));
    auto layout = layOut(kSans, lines[0] + "\n" + lines[1], &info);
    const LetterDefinition* underscore = layout->getAtlas()->getFontAtlas()->getLetter(U'_', nullptr);
    ASSERT_NE(underscore, nullptr);
    const float uw = underscore->rect.size.width;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const TextLine& under = layout->getLines()[i];
        const TextLine& bare = plain->getLines()[i];
        // The three pieces are appended after the line's text glyphs, so they start at the index
        // that equals the bare line's glyph count.
        ASSERT_EQ(under.glyphs.size(), bare.glyphs.size() + 3);
        const GlyphQuad& left = under.glyphs[bare.glyphs.size()];
        const GlyphQuad& middle = under.glyphs[bare.glyphs.size() + 1];
        const GlyphQuad& right = under.glyphs[bare.glyphs.size() + 2];
        // Starts to the left of the text by the padding, because the underscore's rectangle in the
        // atlas includes an empty margin that wide.
        EXPECT_NEAR(left.rect.origin.x, bare.minX - float(underscore->padding), kTolerance);
        EXPECT_NEAR(left.rect.size.width, 0.3f * uw, kTolerance);
        EXPECT_NEAR(right.rect.size.width, 0.3f * uw, kTolerance);
        // The end pieces keep their size and the middle one takes up the rest. For an underscore
        // 12 wide under a line of 50, the ends are 3.6 each and the middle is 42.8.
        EXPECT_NEAR(right.rect.getMaxX() - left.rect.getMinX(), bare.width(), kTolerance) << "joint span";
        EXPECT_NEAR(middle.rect.getMinX(), left.rect.getMaxX(), kTolerance);
        // The pieces must meet exactly; a gap or an overlap at a joint would show in the line.
        EXPECT_NEAR(right.rect.getMinX(), middle.rect.getMaxX(), kTolerance);
        const Rect& uv = underscore->uv;
        EXPECT_NEAR(left.uv.size.width, 0.3f * uv.size.width, 1e-6f);
        // The texture is cut at the same tenths as the underscore: 0 to 0.3 for the left piece,
        // 0.3 to 0.7 for the middle, 0.7 to 1 for the right. Only the middle is stretched, so the
        // rounded ends are not distorted.
        EXPECT_NEAR(middle.uv.origin.x, uv.origin.x + 0.3f * uv.size.width, 1e-6f);
        EXPECT_NEAR(right.uv.origin.x, uv.origin.x + 0.70000005f * uv.size.width, 1e-6f);
        EXPECT_FLOAT_EQ(middle.uv.size.height, uv.size.height);
    }
}

TEST_F(LabelLayoutTest, ClampCutsStraddlingGlyphsAndTheirTextureAndCullsTheRest) {
    LabelLayoutInfo natural = initialInfo();
    // With the anchor and the alignment both at the left, the text starts at x = 0 for any box
    // width, so the glyphs of the wide and the narrow box can be compared directly.
    natural.anchorX = 0.0f;
    natural.halign = 0;
    natural.overflow = 1;
    natural.width = 1000.0f;
    natural.height = 100.0f;
    auto whole = layOut(kSans, "MMMM", &natural);
    ASSERT_EQ(whole->getLines().size(), 1u);
    // Reference rectangles from a box wide enough to cut nothing.
    const Rect firstWhole = whole->getLines()[0].glyphs[0].rect;
    const Rect secondWhole = whole->getLines()[0].glyphs[1].rect;
    const Rect secondUv = whole->getLines()[0].glyphs[1].uv;

    // Left-aligned from x = 0: the box ends inside the second glyph.
    LabelLayoutInfo info = natural;
    // Truncated to a whole number so that the layout's own truncation of the box width does not
    // move the edge.
    const float cut = std::trunc(secondWhole.getMidX());
    info.width = cut;
    auto clipped = layOut(kSans, "MMMM", &info);
    const TextLine& line = clipped->getLines()[0];
    EXPECT_EQ(line.offsetX, 0.0f) << "offsets folded into the glyphs";
    EXPECT_FALSE(line.glyphs[0].culled);
    expectRect(line.glyphs[0].rect, firstWhole.origin.x, firstWhole.origin.y, firstWhole.size.width,
               firstWhole.size.height, "whole glyph");
    const GlyphQuad& straddling = line.glyphs[1];
    ASSERT_FALSE(straddling.culled);
    // The part of the glyph left of the box edge. For a glyph from 17 to 33 the edge is at 25 and
    // 8 of its 16 units remain.
    const float kept = cut - secondWhole.getMinX();
    EXPECT_NEAR(straddling.rect.size.width, kept, kTolerance);
    // The texture must shrink by the same share as the rectangle, here 8 / 16 of its width, or the
    // letter would be squeezed instead of cut.
    EXPECT_NEAR(straddling.uv.size.width, kept / secondWhole.size.width * secondUv.size.width, 1e-6f);
    // Only the right side was cut, so the texture's left edge stays where it was.
    EXPECT_NEAR(straddling.uv.origin.x, secondUv.origin.x, 1e-6f);
    EXPECT_TRUE(line.glyphs[3].culled) << "wholly outside";

    // Lines far outside a short box are culled whole.
    LabelLayoutInfo shortBox = natural;
    shortBox.height = 20.0f;
    shortBox.valign = 0;
    shortBox.lineHeight = 60.0f;
    auto tall = layOut(kSans, "a\nb\nc\nd", &shortBox);
    ASSERT_EQ(tall->getLines().size(), 4u);
    EXPECT_FALSE(tall->getLines()[0].culled);
    EXPECT_TRUE(tall->getLines()[3].culled);
}

// Each unusable font or size must make init fail, print its reason and leave a layout that can
// still be called without harm.
TEST_F(LabelLayoutTest, AFontOrSizeThatCannotBeUsedLaysOutNothing) {
    LabelLayoutInfo info = initialInfo();
    struct BadCase {
        const char* font;
        float size;
        const char* line;
    };
    // For the last case, 0.0001 * 64 = 0.0064 units of 1/64, which comes to 0 in whole units
    // although the size passes the check for a positive number.
    const BadCase cases[] = {
        {"/nonexistent/font.ttf", 20.0f, "[error] failed to parse font /nonexistent/font.ttf"},
        {kSans, 0.0f, "is not a positive number"},
        {kSans, std::nanf(""), "is not a positive number"},
        // Positive, but 0 in FreeType's 26.6 units: no font at that size, no stray dot.
        {kSans, 0.0001f, "cannot be used at size 0.0001"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.font);
        LabelLayout layout;
        // Starts as true so that the false expected below can only have come from init.
        bool ok = true;
        const std::string log = labeltest::stdoutOf([&] { ok = layout.init(c.font, "text", c.size, 0.0f, &info); });
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // A failed init still counts as done, so this flag does not tell whether there is anything
        // to show; doLayout's result and the empty lines do.
        EXPECT_TRUE(layout.isInitialized());
        EXPECT_FALSE(layout.doLayout());
        EXPECT_TRUE(layout.getLines().empty());
        orvel::renderer::AssemblerBase assembler;
        // The effect is null, so the fill has to find that there is nothing to draw before it
        // touches the effect.
        layout.fillAssembler(&assembler, nullptr);
    }
}

TEST_F(LabelLayoutTest, ChangingTheStringRelaysOnlyThatLabelAndKeepsTheSharedAtlas) {
    LabelLayoutInfo info = initialInfo();
    auto one = layOut(kSans, "first", &info);
    auto two = layOut(kSans, "second", &info);
    EXPECT_EQ(one->getAtlas(), two->getAtlas()) << "one atlas for one font and size";
    // A copy, so that a change to the second label's lines cannot change what they are compared
    // with.
    const std::vector<TextLine> before = two->getLines();
    const size_t letters = one->getAtlas()->getFontAtlas()->getLetterCount();
    // Adds a letter that "first" already holds, so the atlas has no reason to grow and the letter
    // count below must stay as it is.
    one->setString("firsts", false);
    EXPECT_EQ(allGlyphs(*one).size(), 6u);
    ASSERT_EQ(two->getLines().size(), before.size());
    for (size_t i = 0; i < before[0].glyphs.size(); ++i) {
        const Rect& r = before[0].glyphs[i].rect;
        expectRect(two->getLines()[0].glyphs[i].rect, r.origin.x, r.origin.y, r.size.width, r.size.height,
                   "untouched label");
    }
    EXPECT_EQ(one->getAtlas()->getFontAtlas()->getLetterCount(), letters) << "no glyph rasterised twice";
    // Invalid UTF-8 keeps the previous text.
    one->setString("bad \xC3\x28", false);
    EXPECT_EQ(one->getText32(), U"firsts");
}

// The limit counts characters and not bytes. Each case is tried both on a new layout, which stays
// empty, and on one that already shows a text, which keeps it.
TEST_F(LabelLayoutTest, ATextLongerThanALabelLaysOutIsRefusedWithItsLengthAndTheHeldTextStays) {
    LabelLayoutInfo info = initialInfo();
    const size_t limit = LabelLayout::kMaxCharacters;
    struct LongCase {
        const char* name;
        std::string text;
        size_t glyphs;     // laid out
        const char* line;  // part of the refusal, or null
    };
    std::string twoByteLetters;
    // Two bytes a letter: 65536 letters take 131072 bytes and are still accepted, and one "l" more
    // makes the 65537 characters and 131073 bytes of the last case.
    for (size_t i = 0; i < limit; ++i) twoByteLetters += "\xC3\xA9";  // U+00E9
    const LongCase cases[] = {
        {"at the limit, counted in characters", twoByteLetters, limit, nullptr},
        {"one past it", std::string(limit + 1, 'l'), 0, "Label text of 65537 characters (65537 bytes) refused"},
        {"one past it in characters", twoByteLetters + "l", 0, "Label text of 65537 characters (131073 bytes)"},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LabelLayout> layout;
        // The helper expects init to succeed, so a refused text is not a failed font: the layout
        // is usable and merely holds no text.
        std::string log = labeltest::stdoutOf([&] { layout = layOut(kSans, c.text, &info); });
        EXPECT_EQ(allGlyphs(*layout).size(), c.glyphs);
        if (!c.line) {
            EXPECT_EQ(log.find("refused"), std::string::npos) << log;
            continue;
        }
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_TRUE(layout->getText32().empty());
        // A label showing a text keeps it, laid out as before.
        layout->setString("Hello", false);
        log = labeltest::stdoutOf([&] { layout->setString(c.text, true); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The held string is checked as well as the glyphs, since keeping one and losing the other
        // would show up only at the next layout.
        EXPECT_TRUE(layout->getText() == "Hello");
        EXPECT_EQ(allGlyphs(*layout).size(), 5u);
    }
}

// The four vertices of quad q of an item: x, y, u, v and the colour bytes.
struct Vertex {
    // Four floats and four bytes make 20 bytes, 80 for a quad. The struct has to match the written
    // vertex byte for byte, because quads are copied into it whole.
    float x, y, u, v;
    uint8_t rgba[4];
};

// Copies the quad out, so the result stays valid when the mesh is written again. The index is not
// checked against the item's quad count; callers must do that first.
std::vector<Vertex> quadOf(const TextRenderGroupItem& item, int q) {
    std::vector<Vertex> out(4);
    std::memcpy(out.data(), item.getMeshBuffer()->getVB().getBuffer() + size_t(q) * TextRenderGroupItem::kBytesPerQuad,
                TextRenderGroupItem::kBytesPerQuad);
    return out;
}

TEST_F(TextRenderGroupTest, QuadsAreWrittenAsFourVerticesWithItalicShearAndSixIndices) {
    TextRenderGroup group;
    // The group only uses the texture to tell quads apart here, so any distinct address will do as
    // long as nothing reads through it.
    auto* texture = reinterpret_cast<orvel::renderer::Texture2D*>(uintptr_t(0x1000));
    const Rect rect(10.0f, 20.0f, 8.0f, 10.0f);
    const Rect uv(0.25f, 0.5f, 0.125f, 0.0625f);
    group.addQuad(texture, rect, uv, {1, 2, 3, 4}, false);
    group.addQuad(texture, rect, uv, {1, 2, 3, 4}, true);
    // There is no assembler to fill; the call is made so that the meshes can be read back below.
    group.commit(nullptr, 0, nullptr);
    const auto items = group.getItems();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0]->getQuadCount(), 2);
    struct Corner {
        float x, y, u, v;
    };
    // The shear for a quad 10 high: 0.21255 * 10 = 2.1255. The top corners move right by it and
    // the bottom corners left, so the slanted quad keeps its centre.
    const float o = 0.21255f * 10.0f;
    // Corners run top left, top right, bottom left, bottom right. Position y grows upwards while v
    // grows downwards, so the top at y = 30 has v = 0.5 and the bottom at y = 20 has 0.5 + 0.0625.
    const Corner upright[4] = {
        {10, 30, 0.25f, 0.5f}, {18, 30, 0.375f, 0.5f}, {10, 20, 0.25f, 0.5625f}, {18, 20, 0.375f, 0.5625f}};
    const Corner slanted[4] = {{10 + o, 30, 0.25f, 0.5f},
                               {18 + o, 30, 0.375f, 0.5f},
                               {10 - o, 20, 0.25f, 0.5625f},
                               {18 - o, 20, 0.375f, 0.5625f}};
    for (int q = 0; q < 2; ++q) {
        const std::vector<Vertex> vs = quadOf(*items[0], q);
        const Corner* want = q == 0 ? upright : slanted;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(vs[i].x, want[i].x, 1e-5f) << q << "/" << i;
            EXPECT_NEAR(vs[i].y, want[i].y, 1e-5f) << q << "/" << i;
            EXPECT_FLOAT_EQ(vs[i].u, want[i].u);
            EXPECT_FLOAT_EQ(vs[i].v, want[i].v);
            EXPECT_EQ(vs[i].rgba[0], 1);
            EXPECT_EQ(vs[i].rgba[3], 4);
        }
    }
    const auto& ib = items[0]->getMeshBuffer()->getIB();
    uint16_t indices[12];
    // Twelve indices must have been written before they are copied out, or the comparison would
    // read past the data.
    ASSERT_GE(ib.getCurPos(), sizeof indices);
    std::memcpy(indices, ib.getBuffer(), sizeof indices);
    // The triangles 0, 1, 2 and 1, 3, 2 share the edge from 1 to 2. The second quad repeats the
    // pattern with 4 added, because each quad owns four vertices.
    const uint16_t expected[12] = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(indices[i], expected[i]) << i;
    EXPECT_EQ(items[0]->getMeshBuffer()->getVB().getCurPos(), 2 * TextRenderGroupItem::kBytesPerQuad);
}

TEST_F(TextRenderGroupTest, MoreQuadsThanSixteenBitIndicesReachGoToAnotherMesh) {
    TextRenderGroup group;
    auto* texture = reinterpret_cast<orvel::renderer::Texture2D*>(uintptr_t(0x2000));
    const int total = TextRenderGroupItem::kMaxQuads + 5;
    // Each quad's x is its own number, so a position read back tells which quad it was.
    for (int q = 0; q < total; ++q) group.addQuad(texture, Rect(float(q), 0, 1, 1), Rect(0, 0, 1, 1), {}, false);
    group.commit(nullptr, 0, nullptr);
    const auto items = group.getItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->getQuadCount(), TextRenderGroupItem::kMaxQuads);
    EXPECT_EQ(items[1]->getQuadCount(), 5);
    // Quads are numbered from 0, so the first mesh ends with kMaxQuads - 1 and the next quad opens
    // the second mesh. A lost or reordered quad would show here.
    EXPECT_FLOAT_EQ(quadOf(*items[1], 0)[0].x, float(TextRenderGroupItem::kMaxQuads));
    // After a reset the group reports no items, so quads from an earlier fill cannot be drawn with
    // the next one.
    group.reset();
    EXPECT_TRUE(group.getItems().empty());
}

// Reads back the vertices of real fills: a shadow beside its text, a shrunk text beside the full
// one, and a clipped text whose hidden glyphs must be missing.
TEST_F(TextRenderGroupTest, TheFillWritesShadowAndShrunkTextQuadsAndSkipsCulledGlyphs) {
    LabelLayoutInfo info = initialInfo();
    info.shadowBlur = 0;
    info.shadowX = 2.0f;
    info.shadowY = -2.0f;
    info.shadowColor = {10, 20, 30, 40};
    info.color = {200, 210, 220, 230};
    auto layout = layOut(kSans, "Hi", &info);
    // The ASSERT comes before the fill because the group is dereferenced below; it exists as soon
    // as the layout is made with a shadow.
    ASSERT_NE(layout->getShadowGroup(), nullptr);
    orvel::renderer::AssemblerBase assembler;
    orvel::renderer::EffectVariant effect;
    layout->fillAssembler(&assembler, &effect);
    EXPECT_TRUE(assembler.getUseModel());
    const auto shadow = layout->getShadowGroup()->getItems();
    const auto text = layout->getTextGroup()->getItems();
    ASSERT_EQ(shadow.size(), 1u) << "one atlas frame, one mesh";
    ASSERT_EQ(text.size(), 1u);
    ASSERT_EQ(shadow[0]->getQuadCount(), 2);
    ASSERT_EQ(text[0]->getQuadCount(), 2);
    for (int q = 0; q < 2; ++q) {
        const auto s = quadOf(*shadow[0], q);
        const auto t = quadOf(*text[0], q);
        for (int i = 0; i < 4; ++i) {
            // Both groups hold the glyphs in the same order, so quad q of the shadow is quad q of
            // the text moved by (2, -2), in the shadow's own colour.
            EXPECT_NEAR(s[i].x - t[i].x, 2.0f, kTolerance);
            EXPECT_NEAR(s[i].y - t[i].y, -2.0f, kTolerance);
            EXPECT_EQ(s[i].rgba[0], 10);
            EXPECT_EQ(t[i].rgba[0], 200);
        }
    }

    // No shadow at creation: no shadow group, whatever the record says later.
    LabelLayoutInfo later = initialInfo();
    auto plain = layOut(kSans, "Hi", &later);
    EXPECT_EQ(plain->getShadowGroup(), nullptr);

    // Shrunk by a half: every written quad is halved.
    LabelLayoutInfo natural = initialInfo();
    auto full = layOut(kSans, "Hi", &natural);
    full->fillAssembler(&assembler, &effect);
    LabelLayoutInfo shrink = initialInfo();
    shrink.overflow = 2;
    shrink.height = 400.0f;
    const TextLine& wholeLine = full->getLines()[0];
    shrink.width = wholeLine.width() / 2.0f;
    auto halved = layOut(kSans, "Hi", &shrink);
    // Read from the layout and not assumed to be 0.5: the box width is truncated to a whole
    // number, so half of a text 25 wide is 12 and the scale 0.48.
    const float k = halved->getShrinkScale();
    ASSERT_GT(k, 0.0f);
    ASSERT_LT(k, 1.0f);
    halved->fillAssembler(&assembler, &effect);
    const auto fullQuad = quadOf(*full->getTextGroup()->getItems()[0], 0);
    const auto halfQuad = quadOf(*halved->getTextGroup()->getItems()[0], 0);
    // Vertices 0 and 1 are the top corners and 2 is the bottom left one, so these differences are
    // the quad's width and height. Comparing sizes leaves out the offsets of the two layouts.
    EXPECT_NEAR(halfQuad[1].x - halfQuad[0].x, (fullQuad[1].x - fullQuad[0].x) * k, kTolerance);
    EXPECT_NEAR(halfQuad[0].y - halfQuad[2].y, (fullQuad[0].y - fullQuad[2].y) * k, kTolerance);

    // Clamped: culled lines and glyphs make no quads.
    LabelLayoutInfo clamp = initialInfo();
    clamp.overflow = 1;
    clamp.width = 30.0f;
    clamp.height = 20.0f;
    clamp.valign = 0;
    clamp.lineHeight = 60.0f;
    auto culled = layOut(kSans, "MMMMMM\nb\nc", &clamp);
    int visible = 0;
    int hidden = 0;
    for (const TextLine& line : culled->getLines()) {
        // The conditional picks which counter to raise. A glyph is hidden if its line is culled or
        // if it is itself, since a culled line need not mark its glyphs.
        for (const GlyphQuad& g : line.glyphs) (line.culled || g.culled ? hidden : visible) += 1;
    }
    // Both counts must be above zero, or the comparison at the end would hold for a fill that
    // writes everything or nothing.
    ASSERT_GT(hidden, 0);
    ASSERT_GT(visible, 0);
    culled->fillAssembler(&assembler, &effect);
    int written = 0;
    // Summed over all items, because a group may spread its quads over several meshes.
    for (const TextRenderGroupItem* item : culled->getTextGroup()->getItems()) written += item->getQuadCount();
    EXPECT_EQ(written, visible);
}

}  // namespace
