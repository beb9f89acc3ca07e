// Glyph atlases: row packing and dirty-row uploads of a frame, new frames, glyphs
// no frame can hold, the atlas texture read back from GL against freetype-py's
// bitmaps and the numpy distance-field reference, and atlases shared between labels.
#include "../GLTestSupport.h"
#include "LabelTestSupport.h"

#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "renderer/device/Texture2D.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using labeltest::kSans;
using labeltest::kSerif;
using orvel::FontAtlas;
using orvel::FontAtlasFrame;
using orvel::FontFreeType;
using orvel::GlyphBitmap;
using orvel::GlyphPixelMode;
using orvel::LabelAtlasRegistry;
using orvel::LabelLayoutInfo;
using orvel::LetterDefinition;
using orvel::Rect;
using orvel::TTFLabelAtals;
using orvel::testsupport::GLRecording;
using orvel::testsupport::GLTest;

// The three fixtures add nothing to GLTest, so every test here runs on its set-up and they differ
// in name alone.
class FontAtlasFrameTest : public GLTest {};
class FontAtlasTest : public GLTest {};
class LabelAtlasRegistryTest : public GLTest {};

// A bitmap whose every byte tells which glyph it is.
std::vector<uint8_t> filled(int w, int h, uint8_t value) { return std::vector<uint8_t>(size_t(w) * size_t(h), value); }

// Makes a glyph whose quad hangs from its top at -h down to the baseline, one pixel right of the
// pen: 40 x 28 gives the rect (1, -28, 40, 28) and an advance of 41. The pixel mode stays at its
// default, which the GRAY atlases below have to accept.
std::shared_ptr<GlyphBitmap> glyphOf(int w, int h, uint8_t value) {
    auto g = std::make_shared<GlyphBitmap>();
    g->width = w;
    g->height = h;
    g->data = filled(w, h, value);
    g->rect.setRect(1, float(-h), float(w), float(h));
    g->xAdvance = w + 1;
    return g;
}

// One step of the packing table. The position is compared for PLACED steps alone, so NO_ROOM steps
// carry zeros there.
struct Placement {
    int w, h;
    int result;  // FontAtlasFrame::AppendResult
    int x, y;
};

// The steps share one frame, so each position follows from those before it and the order matters.
// The second bitmap lands at x 2 + 20 + 2 = 24; the third would end at 36 + 30 = 66 of 64, so it
// opens a row at y 2 + 10 + 2 = 14. The 40 x 12 one would need a row at y 14 + 6 + 2 = 22 ending
// at 34 of 32. That refusal must leave the row as it was, or the next bitmap would not land at 44.
TEST_F(FontAtlasFrameTest, PacksBitmapsInRowsWithTwoPixelGaps) {
    // 64 x 32 pixels: rows start two pixels below the tallest bitmap of the row above.
    const Placement steps[] = {
        {20, 10, FontAtlasFrame::PLACED, 2, 2},
        {10, 10, FontAtlasFrame::PLACED, 24, 2},  // after a first of width 20
        {30, 6, FontAtlasFrame::PLACED, 2, 14},   // not in the row's rest: a new row
        {8, 4, FontAtlasFrame::PLACED, 34, 14},
        {40, 12, FontAtlasFrame::NO_ROOM, 0, 0},  // neither the row nor a new row
        {16, 2, FontAtlasFrame::PLACED, 44, 14},  // the row still takes small ones
        {2, 14, FontAtlasFrame::NO_ROOM, 0, 0},   // right edge keeps its 2 pixels
    };
    FontAtlasFrame frame;
    frame.reset(GlyphPixelMode::GRAY, 64, 32);
    // A second copy of the frame's pixels, kept by the test and zero wherever no bitmap was
    // placed.
    std::vector<uint8_t> expected(64 * 32, 0);
    uint8_t value = 1;
    for (const Placement& p : steps) {
        SCOPED_TRACE(std::to_string(p.w) + "x" + std::to_string(p.h));
        const std::vector<uint8_t> bytes = filled(p.w, p.h, value);
        // Starts at values no placement can have, so a position that append fails to write is
        // noticed.
        Rect place(-1, -1, -1, -1);
        ASSERT_EQ(frame.append(p.w, p.h, bytes.data(), &place), p.result);
        if (p.result == FontAtlasFrame::PLACED) {
            EXPECT_EQ(place.origin.x, p.x);
            EXPECT_EQ(place.origin.y, p.y);
            EXPECT_EQ(place.size.width, p.w);
            EXPECT_EQ(place.size.height, p.h);
            // The frame stores its rows 64 bytes apart, so the 30 x 6 bitmap at (2, 14) starts at
            // byte 14 * 64 + 2 = 898.
            for (int y = 0; y < p.h; ++y) {
                for (int x = 0; x < p.w; ++x) expected[size_t(p.y + y) * 64 + size_t(p.x + x)] = value;
            }
        }
        // The value also rises after a refused bitmap, so any byte written by a refused append
        // shows up as a number that the expected pixels do not contain.
        ++value;
    }
    // Comparing the whole frame also checks that the gaps stay zero and that no bitmap overwrites
    // another.
    EXPECT_EQ(frame.getPixels(), expected);
    // Everything written reaches the texture.
    orvel::renderer::Texture2D* texture = frame.getTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(labeltest::readAlphaTexture(texture->getHandle(), 64, 32), expected);
}

// Brings the texture up to date, appends one more bitmap, and then counts the GL calls of the next
// two getTexture calls: the first must send the new rows, the second nothing.
TEST_F(FontAtlasFrameTest, SendsTheRowsWrittenSinceTheLastUploadOnce) {
    FontAtlasFrame frame;
    frame.reset(GlyphPixelMode::GRAY, 64, 64);
    // Creates the texture before anything is appended, so that its creation is not mixed up with
    // the upload measured below.
    ASSERT_NE(frame.getTexture(), nullptr);
    const std::vector<uint8_t> tall = filled(20, 26, 7);
    const std::vector<uint8_t> wide = filled(50, 12, 9);
    Rect place;
    ASSERT_EQ(frame.append(20, 26, tall.data(), &place), FontAtlasFrame::PLACED);
    EXPECT_TRUE(frame.isDirty());
    // Sends the first bitmap's rows. Without this call the dirty rows would still start at y 2 and
    // the check for 30 below would fail.
    frame.getTexture();
    // A 12-pixel-high bitmap at y 30 marks rows 30 to 41.
    ASSERT_EQ(frame.append(50, 12, wide.data(), &place), FontAtlasFrame::PLACED);
    // Beside the first bitmap the second would end at 24 + 50 = 74 of 64, so it opens a row at 2 +
    // 26 + 2 = 30.
    ASSERT_EQ(place.origin.y, 30);
    EXPECT_EQ(frame.getDirtyRect().origin.y, 30);
    EXPECT_EQ(frame.getDirtyRect().size.height, 12);
    // Recording starts after both appends and the earlier uploads, so the single upload expected
    // is the one made by the getTexture call that follows.
    GLRecording rec;
    orvel::renderer::Texture2D* texture = frame.getTexture();
    const auto uploads = rec.callsOf("TexSubImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    // (target, level, x, y, width, height, ...): whole rows 30 to 41.
    EXPECT_EQ(uploads[0].args[2], 0);
    EXPECT_EQ(uploads[0].args[3], 30);
    EXPECT_EQ(uploads[0].args[4], 64);
    EXPECT_EQ(uploads[0].args[5], 12);
    EXPECT_FALSE(frame.isDirty());
    rec.clear();
    EXPECT_EQ(frame.getTexture(), texture);
    EXPECT_EQ(rec.count("TexSubImage2D"), 0u) << "nothing new, nothing sent";
    // The partial upload must leave the rows sent earlier in place, so the texture has to equal
    // both bitmaps together.
    EXPECT_EQ(labeltest::readAlphaTexture(texture->getHandle(), 64, 64), frame.getPixels());
}

// In a 64 x 64 frame the second glyph cannot stand beside the first (44 + 40 = 84), so it goes to
// y 2 + 28 + 2 = 32 and ends at 60. A third row would start at 62 and end at 90, which forces a
// new frame.
TEST_F(FontAtlasTest, AGlyphThatDoesNotFitStartsANewFrameAtTheTopLeft) {
    FontAtlas atlas(GlyphPixelMode::GRAY, 64, 64, false);
    ASSERT_TRUE(atlas.init());
    // Two 40 x 28 glyphs fill the frame's height; the third starts frame 1.
    ASSERT_TRUE(atlas.prepareLetter(U'a', glyphOf(40, 28, 1)));
    ASSERT_TRUE(atlas.prepareLetter(U'b', glyphOf(40, 28, 2)));
    ASSERT_TRUE(atlas.prepareLetter(U'c', glyphOf(40, 28, 3)));
    EXPECT_EQ(atlas.getFrameIndex(), 1);
    // With a null font the lookup has nothing to render from, so it finds letters that
    // prepareLetter has already stored.
    const LetterDefinition* a = atlas.getLetter(U'a', nullptr);
    const LetterDefinition* c = atlas.getLetter(U'c', nullptr);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a->frameIndex, 0);
    EXPECT_EQ(c->frameIndex, 1);
    // uv: the bitmap's place in the new frame, edge to edge.
    EXPECT_FLOAT_EQ(c->uv.origin.x, 2.0f / 64);
    EXPECT_FLOAT_EQ(c->uv.origin.y, 2.0f / 64);
    EXPECT_FLOAT_EQ(c->uv.size.width, 40.0f / 64);
    EXPECT_FLOAT_EQ(c->uv.size.height, 28.0f / 64);
    EXPECT_EQ(c->rect.size.width, 40);
    EXPECT_EQ(c->xAdvance, 41);
    EXPECT_TRUE(c->valid);
    FontAtlasFrame* full = atlas.getFrame(0);
    FontAtlasFrame* current = atlas.getFrame(1);
    ASSERT_TRUE(full && current);
    EXPECT_EQ(atlas.getFrame(2), nullptr);
    // Samples the top left byte of each glyph: (2, 2) and (2, 32) in the full frame, (2, 2) again
    // in the new one. The fill values 1, 2 and 3 tell which glyph lies there.
    EXPECT_EQ(full->getPixels()[2 * 64 + 2], 1);
    EXPECT_EQ(full->getPixels()[32 * 64 + 2], 2);
    EXPECT_EQ(current->getPixels()[2 * 64 + 2], 3);
    // Each frame has a texture of its own, and the full one still uploads its rows.
    ASSERT_NE(full->getTexture(), nullptr);
    EXPECT_NE(full->getTexture(), current->getTexture());
    EXPECT_EQ(labeltest::readAlphaTexture(full->getTexture()->getHandle(), 64, 64), full->getPixels());
    // A letter already there is not packed again.
    EXPECT_TRUE(atlas.prepareLetter(U'a', glyphOf(10, 10, 4)));
    // The 10 x 10 glyph would have fitted in frame 1, so an index still at 0 shows that the stored
    // letter was kept and not replaced.
    EXPECT_EQ(atlas.getLetter(U'a', nullptr)->frameIndex, 0);
}

// Each pair of cases sits on a limit of the 64 x 64 frame: 62 wide is accepted and 63 is not, 60
// high is accepted and 61 is not. Across, 2 pixels are lost to gaps; down, 4 are.
TEST_F(FontAtlasTest, AGlyphNoFrameCanHoldIsRefusedOnceAndStartsNoFrame) {
    struct Case {
        int w, h;
        bool fits;
    } cases[] = {{62, 10, true}, {63, 10, false}, {10, 60, true}, {10, 61, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // A new atlas for each case. Both refused cases use the same letter and both must log, so
        // the memory of having logged has to belong to the atlas.
        FontAtlas atlas(GlyphPixelMode::GRAY, 64, 64, false);
        atlas.init();
        bool placed = false;
        const std::string log = labeltest::stdoutOf([&] { placed = atlas.prepareLetter(U'x', glyphOf(c.w, c.h, 5)); });
        EXPECT_EQ(placed, c.fits);
        // Holds for refused glyphs too: a new frame would be no larger, so starting one could not
        // help.
        EXPECT_EQ(atlas.getFrameIndex(), 0);
        if (c.fits) {
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_NE(log.find("W/renderer: Glyph U+0078 of"), std::string::npos) << log;
        EXPECT_EQ(labeltest::stdoutOf([&] { atlas.prepareLetter(U'x', glyphOf(c.w, c.h, 5)); }), "") << "logged once";
        // A refused glyph leaves no letter behind, not even an invalid one.
        EXPECT_EQ(atlas.getLetter(U'x', nullptr), nullptr);
    }
}

// Covers two kinds of unusable glyph: one with another pixel mode, and one whose data is shorter
// than its size claims. Both must be turned away before any byte is copied.
TEST_F(FontAtlasTest, AGlyphOfAnotherPixelKindIsRefused) {
    FontAtlas atlas(GlyphPixelMode::GRAY, 64, 64, false);
    atlas.init();
    auto lcd = glyphOf(4, 4, 1);
    lcd->pixelMode = GlyphPixelMode::LCD;
    std::string log = labeltest::stdoutOf([&] { EXPECT_FALSE(atlas.prepareLetter(U'q', lcd)); });
    EXPECT_NE(log.find("not stored as one coverage byte per pixel"), std::string::npos) << log;
    auto shortData = glyphOf(4, 4, 1);
    // The glyph still claims 4 x 4 pixels but holds 3 of the 16 bytes, so copying it by its size
    // would read past the end of the data.
    shortData->data.resize(3);
    log = labeltest::stdoutOf([&] { EXPECT_FALSE(atlas.prepareLetter(U'r', shortData)); });
    EXPECT_NE(log.find("U+0072"), std::string::npos) << log;
    EXPECT_EQ(atlas.getLetterCount(), 0u);
}

// One font, size and text to compare. The distanceField flag picks the kind of glyph for both the
// reference and the atlas, which have to agree.
struct AtlasCase {
    const char* font;
    float size;
    bool distanceField;
    const char32_t* text;
};

// Plain glyphs are FreeType's bytes exactly; distance fields within the tolerance
// the font tests state for the numpy reference.
const AtlasCase kAtlasCases[] = {
    {kSans, 20.0f, false, U"Hello, atlas! AVATAR \u00e9\u20ac 0123456789"},
    {kSerif, 40.0f, false, U"Glyph Wg&Q"},
    {kSans, 24.0f, true, U"Outline Bold"},
};

// Works backwards from the texture: each letter's uv says where its glyph should be, the reference
// bytes are painted there into an empty image, and the image is compared with the texels read from
// GL. A wrong uv, a wrong bitmap and a stray write all show up as a difference.
TEST_F(FontAtlasTest, TheAtlasTextureHoldsFreeTypesGlyphsWhereTheLettersSay) {
    for (const AtlasCase& c : kAtlasCases) {
        SCOPED_TRACE(std::string(c.font) + (c.distanceField ? " distance field" : " plain"));
        const std::u32string text(c.text);
        const labeltest::Reference ref = labeltest::makeReference(c.font, c.size, text, c.distanceField);
        FontFreeType font(c.font, c.size);
        ASSERT_TRUE(font.loadFont());
        FontAtlas atlas(GlyphPixelMode::GRAY, FontAtlas::kFrameSize, FontAtlas::kFrameSize, c.distanceField);
        atlas.init();
        ASSERT_TRUE(atlas.prepareLetters(text, &font));
        // The comparison below reads frame 0 alone, so the whole text has to fit in it.
        ASSERT_EQ(atlas.getFrameIndex(), 0);
        FontAtlasFrame* frame = atlas.getFrame(0);
        // The frame was made square, so W serves as its height as well.
        const int W = frame->getWidth();
        const std::vector<uint8_t> texels = labeltest::readAlphaTexture(frame->getTexture()->getHandle(), W, W);

        // The texture rebuilt from the references at the places the letters report:
        // the glyph blocks and nothing else.
        std::vector<uint8_t> expected(size_t(W) * size_t(W), 0);
        // Marks the texels that belong to a glyph. The expected image cannot tell them apart,
        // since a glyph may contain zeros too; inside, a tolerance applies, outside, the texel
        // must be exactly 0.
        std::vector<uint8_t> mask(expected.size(), 0);
        for (const auto& [code, g] : ref.glyphs) {
            SCOPED_TRACE("U+" + std::to_string(unsigned(code)));
            const LetterDefinition* letter = atlas.getLetter(code, nullptr);
            ASSERT_NE(letter, nullptr);
            // The uv rectangle lies on whole texel edges and spans the bitmap exactly.
            const float ux = letter->uv.origin.x * W, uy = letter->uv.origin.y * W;
            const float uw = letter->uv.size.width * W, uh = letter->uv.size.height * W;
            const int x = int(std::lround(ux));
            const int y = int(std::lround(uy));
            const int w = int(std::lround(uw));
            const int h = int(std::lround(uh));
            // Rounding alone would hide a uv that is off the texel grid. With an inset of half a
            // texel, ux would be 2.5 and x 3, and this check would fail.
            EXPECT_FLOAT_EQ(ux, float(x));
            EXPECT_FLOAT_EQ(uy, float(y));
            EXPECT_FLOAT_EQ(uw, float(w));
            EXPECT_FLOAT_EQ(uh, float(h));
            const int bw = c.distanceField ? g.fieldWidth : g.width;
            const int bh = c.distanceField ? g.fieldHeight : g.rows;
            // Asserted and not just expected, because the copy below steps through the reference
            // bytes with this width and height.
            ASSERT_EQ(w, bw);
            ASSERT_EQ(h, bh);
            // The quad drawn for it at scale 1 is as large, so texels map 1:1 onto pixels.
            EXPECT_EQ(letter->rect.size.width, float(bw));
            EXPECT_EQ(letter->rect.size.height, float(bh));
            EXPECT_EQ(letter->xAdvance, float(g.advance));
            EXPECT_EQ(letter->padding, c.distanceField ? g.padding : 0);
            EXPECT_EQ(letter->rect.origin.x, float(g.left));
            // The reference measures top upwards from the baseline while the rect's y grows
            // downwards, hence the minus sign.
            EXPECT_EQ(letter->rect.origin.y, float(-g.top));
            const std::vector<uint8_t>& bytes = c.distanceField ? g.field : g.bitmap;
            for (int r = 0; r < bh; ++r) {
                for (int col = 0; col < bw; ++col) {
                    expected[size_t(y + r) * size_t(W) + size_t(x + col)] = bytes[size_t(r) * size_t(bw) + size_t(col)];
                    mask[size_t(y + r) * size_t(W) + size_t(x + col)] = 1;
                }
            }
        }
        int worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < texels.size(); ++i) {
            const int d = std::abs(int(texels[i]) - int(expected[i]));
            if (!mask[i]) {
                ASSERT_EQ(texels[i], 0) << "outside every glyph at (" << i % W << ", " << i / W << ")";
            } else if (d > worst) {
                worst = d;
                worstAt = i;
            }
        }
        // Reports the worst texel instead of one failure per texel. At 16 levels per pixel of
        // distance, 24 levels are one and a half pixels; plain glyphs get no tolerance.
        EXPECT_LE(worst, c.distanceField ? 24 : 0) << "at (" << worstAt % W << ", " << worstAt / W << ")";
    }
}

// The braces zero every field, so a layout differs from a plain one by nothing but the bold flag
// and the outline size.
LabelLayoutInfo layoutInfo(bool bold, float outline) {
    LabelLayoutInfo info{};
    info.bold = bold ? 1 : 0;
    info.outlineSize = outline;
    return info;
}

// The atlases are held in local variables throughout, because the registry does not keep them
// alive and a dropped one could not be shared. Equal pointers mean a shared atlas.
TEST_F(LabelAtlasRegistryTest, LabelsShareAnAtlasByFontWholeSizeAndGlyphKind) {
    LabelAtlasRegistry* registry = LabelAtlasRegistry::getInstance();
    const LabelLayoutInfo plain = layoutInfo(false, 0.0f);
    const LabelLayoutInfo bold = layoutInfo(true, 0.0f);
    const LabelLayoutInfo outlined = layoutInfo(false, 1.5f);
    const LabelLayoutInfo strangeBold = [] {
        LabelLayoutInfo info{};
        info.bold = 2;  // any non-zero byte a script writes
        return info;
    }();
    // Both sizes are cut down to 20 for the key, not rounded: 20.9 would otherwise become 21 and
    // get an atlas of its own.
    auto first = registry->load(kSans, 20.3f, &plain);
    auto second = registry->load(kSans, 20.9f, &plain);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, second) << "key size 20";
    EXPECT_EQ(second->getFontSize(), 20.3f) << "rasterised at the first label's size";
    auto boldAtlas = registry->load(kSans, 20.0f, &bold);
    ASSERT_NE(boldAtlas, nullptr);
    EXPECT_NE(boldAtlas, first);
    EXPECT_TRUE(boldAtlas->isDistanceField());
    EXPECT_FALSE(first->isDistanceField());
    // An outline needs distance-field glyphs just as bold does, so both share the atlas made for
    // bold at the same whole size.
    EXPECT_EQ(registry->load(kSans, 20.5f, &outlined), boldAtlas);
    EXPECT_EQ(registry->load(kSans, 20.5f, &strangeBold), boldAtlas);
    auto serif = registry->load(kSerif, 20.0f, &plain);
    EXPECT_NE(serif, first);
    auto larger = registry->load(kSans, 21.0f, &plain);
    EXPECT_NE(larger, first);
    EXPECT_EQ(LabelAtlasRegistry::makeKey("/fonts/a.ttf", 20.9f, false), "s:20/sdf:0/p:/fonts/a.ttf");
    EXPECT_EQ(LabelAtlasRegistry::makeKey("/fonts/a.ttf", 40.0f, true), "s:40/sdf:1/p:/fonts/a.ttf");
    // The prefix s:20/sdf:0/p: takes 13 characters, so the full key would have 613; keys stop at
    // 510.
    EXPECT_EQ(LabelAtlasRegistry::makeKey(std::string(600, 'p'), 20.0f, false).size(), 510u);
}

// Follows an atlas and its font through weak pointers, which do not keep them alive, while the one
// owning pointer is dropped.
TEST_F(LabelAtlasRegistryTest, AnAtlasLivesWhileALabelHoldsItAndIsBuiltAfresh) {
    LabelAtlasRegistry* registry = LabelAtlasRegistry::getInstance();
    const LabelLayoutInfo plain = layoutInfo(false, 0.0f);
    auto atlas = registry->load(kSerif, 33.0f, &plain);
    ASSERT_NE(atlas, nullptr);
    // Packs a letter, so that the count of 0 at the end proves a new atlas and not the old one
    // handed out again.
    ASSERT_NE(atlas->getFontAtlas()->getLetter(U'A', atlas->getTTF().get()), nullptr);
    std::weak_ptr<TTFLabelAtals> watch = atlas;
    std::weak_ptr<FontFreeType> font = atlas->getTTF();
    atlas.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(font.expired()) << "the font goes with its atlas";
    auto again = registry->load(kSerif, 33.0f, &plain);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getFontAtlas()->getLetterCount(), 0u);
}

// The file appears between two loads of the same path and size, so the second succeeds only if the
// first failure was not remembered.
TEST_F(LabelAtlasRegistryTest, AFontThatFailsGivesNullAndIsTriedAgainLater) {
    testutil::TempDir dir;
    const std::string path = dir / "later.ttf";
    const LabelLayoutInfo plain = layoutInfo(false, 0.0f);
    std::shared_ptr<TTFLabelAtals> atlas;
    const std::string log =
        labeltest::stdoutOf([&] { atlas = LabelAtlasRegistry::getInstance()->load(path, 20.0f, &plain); });
    EXPECT_EQ(atlas, nullptr);
    EXPECT_NE(log.find("[error] failed to parse font " + path), std::string::npos) << log;
    testutil::writeFile(path, testutil::readFile(kSans));
    atlas = LabelAtlasRegistry::getInstance()->load(path, 20.0f, &plain);
    EXPECT_NE(atlas, nullptr);
    // The font file itself is good here, so each null result comes from the size: zero, negative
    // or too large.
    for (float size : {0.0f, -5.0f, 4096.0f}) {
        std::shared_ptr<TTFLabelAtals> none;
        const std::string sizeLog =
            labeltest::stdoutOf([&] { none = LabelAtlasRegistry::getInstance()->load(kSans, size, &plain); });
        EXPECT_EQ(none, nullptr) << size;
        EXPECT_NE(sizeLog.find("cannot be used at size"), std::string::npos) << sizeLog;
    }
}

}  // namespace
