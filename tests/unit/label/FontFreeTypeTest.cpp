// FontFreeType against outside references: glyph bitmaps, metrics and kerning
// from freetype-py with the same load flags and size, distance fields against a
// signed distance to the glyph edge computed with numpy, straight and slanted
// edges against their exact distances, and fonts that cannot be used.
#include "LabelTestSupport.h"

#include "label/FontFreeType.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using labeltest::kMono;
using labeltest::kSans;
using labeltest::kSerif;
using orvel::FontFreeType;
using orvel::GlyphBitmap;
using orvel::GlyphPixelMode;

constexpr uint32_t kUnicodeTag = 0x756E6963;  // 'unic'
constexpr uint32_t kSymbolTag = 0x73796D62;   // 'symb'

struct FontCase {
    const char* font;
    float size;
    const char32_t* text;
    bool hasKerning;
};

const FontCase kFontCases[] = {
    {kSans, 20.0f, U"AVATAR To WAVY glyphs, 0123 !? \u00e9\u20ac\u00df\u03a9 J^q cK Jv", true},
    {kSerif, 40.0f, U"Hello, W\u00f6rld! {fi} Typography @", true},
    {kSans, 13.5f, U"small: jigsaw 9.5px ~|", true},
    {kMono, 11.0f, U"mono {code} = 42;", false},
};

TEST(FontFreeType, GlyphBitmapsMetricsAndKerningEqualFreeTypes) {
    for (const FontCase& c : kFontCases) {
        SCOPED_TRACE(std::string(c.font) + " at " + std::to_string(c.size));
        const std::u32string text(c.text);
        const labeltest::Reference ref = labeltest::makeReference(c.font, c.size, text, false);
        ASSERT_FALSE(ref.glyphs.empty());
        FontFreeType font(c.font, c.size);
        ASSERT_TRUE(font.loadFont());
        EXPECT_EQ(font.getEncoding(), kUnicodeTag);
        for (const auto& [code, g] : ref.glyphs) {
            SCOPED_TRACE("U+" + std::to_string(unsigned(code)));
            std::shared_ptr<GlyphBitmap> b = font.getGlyphBitmap(code, false);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->width, g.width);
            EXPECT_EQ(b->height, g.rows);
            EXPECT_EQ(b->padding, 0);
            EXPECT_EQ(b->pixelMode, GlyphPixelMode::GRAY);
            EXPECT_EQ(b->data, g.bitmap);
            EXPECT_EQ(b->rect.origin.x, float(g.left));
            EXPECT_EQ(b->rect.origin.y, float(-g.top));
            EXPECT_EQ(b->rect.size.width, float(g.glyphWidth));
            EXPECT_EQ(b->rect.size.height, float(g.glyphHeight));
            EXPECT_EQ(b->xAdvance, g.advance);
        }
        std::unique_ptr<std::vector<int32_t>> list = font.getKerningList(text);
        if (!c.hasKerning) {
            EXPECT_EQ(list, nullptr) << "a face without a kerning table gives no list";
            continue;
        }
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), text.size());
        EXPECT_EQ((*list)[0], 0);
        int nonZero = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            const int expected = ref.kerning.at({text[i - 1], text[i]});
            EXPECT_EQ((*list)[i], expected) << "pair " << i;
            EXPECT_EQ(font.getKerning(text[i - 1], text[i]), expected);
            nonZero += expected != 0;
        }
        if (c.size >= 20.0f) {
            EXPECT_GT(nonZero, 0) << "the text should exercise kerning";
        }
    }
}

struct FieldCase {
    const char* font;
    float size;
    const char32_t* text;
};

const FieldCase kFieldCases[] = {
    {kSans, 20.0f, U"AgW@ eQs%M"},
    {kSerif, 40.0f, U"Q&s8W"},
    {kSans, 11.0f, U"Mwe8@"},
};

// The engine estimates the edge inside each pixel from its coverage and gradient;
// the reference takes the half-coverage line of the bilinearly interpolated
// coverage. Over a glyph's field the two differ by at most 3 levels on average
// (under a fifth of a pixel); at most 1 pixel in 20 is more than half a pixel (8
// levels) apart, and none more than one and a half (24 levels), which happens at
// sharp corners and in strokes about a pixel thin.
constexpr int kFieldMaxDifference = 24;
constexpr double kFieldMeanDifference = 3.0;
constexpr int kFieldHalfPixel = 8;
constexpr double kFieldShareBeyondHalfPixel = 0.05;

TEST(FontFreeType, DistanceFieldGlyphsFollowTheDistanceToTheGlyphEdge) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(std::string(c.font) + " at " + std::to_string(c.size));
        const labeltest::Reference ref = labeltest::makeReference(c.font, c.size, c.text, true);
        FontFreeType font(c.font, c.size);
        ASSERT_TRUE(font.loadFont());
        for (const auto& [code, g] : ref.glyphs) {
            SCOPED_TRACE("U+" + std::to_string(unsigned(code)));
            ASSERT_TRUE(g.hasField);
            std::shared_ptr<GlyphBitmap> b = font.getGlyphBitmap(code, true);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->padding, g.padding);
            ASSERT_EQ(b->width, g.fieldWidth);
            ASSERT_EQ(b->height, g.fieldHeight);
            EXPECT_EQ(b->rect.origin.x, float(g.left));
            EXPECT_EQ(b->rect.origin.y, float(-g.top));
            EXPECT_EQ(b->rect.size.width, float(g.glyphWidth + 2 * g.padding));
            EXPECT_EQ(b->rect.size.height, float(g.glyphHeight + 2 * g.padding));
            EXPECT_EQ(b->xAdvance, g.advance);
            ASSERT_EQ(b->data.size(), g.field.size());
            int worst = 0;
            int beyondHalf = 0;
            double sum = 0;
            size_t worstAt = 0;
            for (size_t i = 0; i < g.field.size(); ++i) {
                const int d = std::abs(int(b->data[i]) - int(g.field[i]));
                sum += d;
                beyondHalf += d > kFieldHalfPixel;
                if (d > worst) {
                    worst = d;
                    worstAt = i;
                }
            }
            const double mean = g.field.empty() ? 0.0 : sum / double(g.field.size());
            EXPECT_LE(worst, kFieldMaxDifference)
                << "at (" << worstAt % size_t(g.fieldWidth) << ", " << worstAt / size_t(g.fieldWidth) << ")";
            EXPECT_LE(mean, kFieldMeanDifference);
            EXPECT_LE(double(beyondHalf) / double(g.field.size()), kFieldShareBeyondHalfPixel);
            if (g.width == 0) {
                // No ink: padding 3 all round and nothing inside.
                EXPECT_EQ(b->padding, 3);
                EXPECT_EQ(b->data, std::vector<uint8_t>(36, 0));
            }
        }
    }
}

// A coverage image of a half-plane: pixels right of a line through (cx, cy) with
// normal (nx, ny) are inside; each pixel's coverage is the area inside it, from
// 16 x 16 samples, so the edge's true distance is known at every pixel centre.
std::vector<uint8_t> halfPlane(int w, int h, double cx, double cy, double nx, double ny) {
    constexpr int kSamples = 16;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int in = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double px = x + (sx + 0.5) / kSamples;
                    const double py = y + (sy + 0.5) / kSamples;
                    in += (px - cx) * nx + (py - cy) * ny >= 0.0;
                }
            }
            out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::lround(255.0 * in / (kSamples * kSamples)));
        }
    }
    return out;
}

struct EdgeCase {
    const char* name;
    double angleDegrees;  // direction of the inside normal
    int tolerance;        // levels
};

// A pixel's level is 128 + 16 x (signed distance of its centre from the edge,
// positive inside). A straight edge along the pixel grid is exact; slanted edges
// within the estimate's known error of a few hundredths of a pixel, plus the
// coverage's rounding to 8 bits.
const EdgeCase kEdgeCases[] = {
    {"vertical", 0.0, 1},
    {"slanted 30 degrees", 30.0, 3},
    {"diagonal", 45.0, 3},
    {"slanted 100 degrees", 100.0, 3},
};

TEST(FontFreeType, DistanceFieldLevelsAreSixteenPerPixelFromAStraightEdge) {
    constexpr int kSize = 24;
    constexpr int kPadding = 4;
    const double cx = kSize / 2.0 + 0.3;
    const double cy = kSize / 2.0 - 0.2;
    for (const EdgeCase& e : kEdgeCases) {
        SCOPED_TRACE(e.name);
        const double a = e.angleDegrees * M_PI / 180.0;
        const double nx = std::cos(a);
        const double ny = std::sin(a);
        const std::vector<uint8_t> coverage = halfPlane(kSize, kSize, cx, cy, nx, ny);
        const std::vector<uint8_t> field = FontFreeType::buildDistanceField(coverage.data(), kSize, kSize, kPadding);
        constexpr int kW = kSize + 2 * kPadding;
        ASSERT_EQ(field.size(), size_t(kW * kW));
        int checked = 0;
        // Pixels whose nearest edge point lies inside the glyph's own area (the
        // padding around it is empty, so the half-plane ends there).
        for (int y = kPadding + 6; y < kPadding + kSize - 6; ++y) {
            for (int x = kPadding + 6; x < kPadding + kSize - 6; ++x) {
                const double px = x - kPadding + 0.5;
                const double py = y - kPadding + 0.5;
                const double d = (px - cx) * nx + (py - cy) * ny;
                if (std::fabs(d) > 5.0) continue;
                const double expected = std::min(255.0, std::max(0.0, 128.0 + 16.0 * d));
                EXPECT_NEAR(double(field[size_t(y) * kW + size_t(x)]), expected, e.tolerance + 1.0)
                    << "pixel (" << x << ", " << y << ") at distance " << d;
                ++checked;
            }
        }
        EXPECT_GT(checked, 40);
    }
}

TEST(FontFreeType, DistanceFieldOfABlockSaturatesFromEightPixelsAndKeepsItsSize) {
    struct SizeCase {
        int w, h, padding;
    } cases[] = {{10, 12, 3}, {30, 40, 8}, {0, 0, 3}};
    for (const SizeCase& c : cases) {
        // A solid block: inside values rise 16 per pixel from the edge, outside fall.
        std::vector<uint8_t> block(size_t(c.w) * size_t(c.h), 255);
        const std::vector<uint8_t> field = FontFreeType::buildDistanceField(block.data(), c.w, c.h, c.padding);
        const int W = c.w + 2 * c.padding;
        const int H = c.h + 2 * c.padding;
        ASSERT_EQ(field.size(), size_t(W) * size_t(H)) << c.w << "x" << c.h;
        if (c.w == 0) {
            EXPECT_EQ(field, std::vector<uint8_t>(size_t(W) * size_t(H), 0));
            continue;
        }
        const int row = c.padding + c.h / 2;
        for (int x = 0; x < W; ++x) {
            // Distance of the pixel centre from the block's left or right side.
            const double inside = std::min(x - c.padding + 0.5, c.padding + c.w - x - 0.5);
            const double verticalRoom = std::min(row - c.padding + 0.5, c.padding + c.h - row - 0.5);
            if (inside > 0 && inside >= verticalRoom) continue;  // nearer the top or bottom
            const double expected = std::min(255.0, std::max(0.0, 128.0 + 16.0 * inside));
            EXPECT_NEAR(double(field[size_t(row) * size_t(W) + size_t(x)]), expected, 1.0)
                << c.w << "x" << c.h << " at x " << x;
        }
    }
}

std::string patchedWithoutUnicodeMaps(const testutil::TempDir& dir) {
    // Every character-map record but the Mac Roman one becomes Microsoft Symbol.
    std::string font = testutil::readFile(kSans);
    auto u16 = [&](size_t at) { return (uint8_t(font[at]) << 8) | uint8_t(font[at + 1]); };
    auto u32 = [&](size_t at) { return (uint32_t(u16(at)) << 16) | uint32_t(u16(at + 2)); };
    const size_t tables = u16(4);
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = 12 + 16 * i;
        if (font.compare(record, 4, "cmap") != 0) continue;
        const size_t cmap = u32(record + 8);
        const size_t maps = u16(cmap + 2);
        for (size_t j = 0; j < maps; ++j) {
            const size_t entry = cmap + 4 + 8 * j;
            if (u16(entry) == 1) continue;
            const char symbol[4] = {0, 3, 0, 0};
            font.replace(entry, 4, symbol, 4);
        }
    }
    const std::string path = dir / "no-unicode.ttf";
    testutil::writeFile(path, font);
    return path;
}

TEST(FontFreeType, AFaceWithoutAUnicodeMapUsesItsFirstOtherMapForEveryCode) {
    testutil::TempDir dir;
    const std::string path = patchedWithoutUnicodeMaps(dir);
    const std::u32string text = U"AB\uF041\uF042 z";
    const labeltest::Reference ref = labeltest::makeReference(path, 20.0f, text, false, "--cmap symbol");
    EXPECT_EQ(ref.encoding, "FT_ENCODING_MS_SYMBOL");
    FontFreeType font(path, 20.0f);
    ASSERT_TRUE(font.loadFont());
    EXPECT_EQ(font.getEncoding(), kSymbolTag);
    for (const auto& [code, g] : ref.glyphs) {
        std::shared_ptr<GlyphBitmap> b = font.getGlyphBitmap(code, false);
        ASSERT_NE(b, nullptr) << unsigned(code);
        EXPECT_EQ(b->data, g.bitmap) << unsigned(code);
        EXPECT_EQ(b->xAdvance, g.advance) << unsigned(code);
    }
}

struct FailureCase {
    const char* name;
    enum { MISSING, WRITTEN, DEJAVU } file;
    std::string content;  // of a written file
    float size;
    const char* line;  // part of the log line
};

TEST(FontFreeType, AFontThatCannotBeUsedGivesItsLineAndNothingElse) {
    testutil::TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FailureCase cases[] = {
        {"missing", FailureCase::MISSING, "", 20.0f, "[error] failed to parse font "},
        {"empty", FailureCase::WRITTEN, "", 20.0f, "[error] failed to parse font "},
        {"not a font", FailureCase::WRITTEN, "this is plain text, not a font", 20.0f, "[error] failed to parse font "},
        {"truncated", FailureCase::WRITTEN, std::string("\x00\x01\x00\x00\x00\x10", 6), 20.0f,
         "[error] failed to parse font "},
        {"size 0", FailureCase::DEJAVU, "", 0.0f, "cannot be used at size 0"},
        {"negative size", FailureCase::DEJAVU, "", -12.0f, "cannot be used at size -12"},
        {"size NaN", FailureCase::DEJAVU, "", nan, "cannot be used at size nan"},
        {"size too large", FailureCase::DEJAVU, "", 5000.0f, "cannot be used at size 5000"},
        // 0 in FreeType's 26.6 units, which FreeType would draw at one pixel.
        {"size below 1/64", FailureCase::DEJAVU, "", 0.0001f, "cannot be used at size 0.0001"},
        {"size just below 1/64", FailureCase::DEJAVU, "", 0.0156f, "cannot be used at size 0.0156"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / (std::string(c.name) + ".ttf");
        if (c.file == FailureCase::DEJAVU) path = kSans;
        if (c.file == FailureCase::WRITTEN) testutil::writeFile(path, c.content);
        FontFreeType font(path, c.size);
        bool loaded = true;
        const std::string log = labeltest::stdoutOf([&] { loaded = font.loadFont(); });
        EXPECT_FALSE(loaded);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find(path), std::string::npos) << log;
        EXPECT_FALSE(font.isLoaded());
        EXPECT_EQ(font.getGlyphBitmap(U'A', false), nullptr);
        EXPECT_EQ(font.getGlyphBitmap(U'A', true), nullptr);
        EXPECT_EQ(font.getKerningList(U"AV"), nullptr);
        EXPECT_EQ(font.getKerning(U'A', U'V'), 0);
    }
    // One 26.6 unit, the smallest size FreeType can be given, still loads.
    FontFreeType smallest(kSans, 1.0f / 64.0f);
    EXPECT_TRUE(smallest.loadFont());
}

// DejaVu Sans with head.unitsPerEm 16 in place of 2048, one field changed (FreeType
// checks no table sum): every glyph comes out 128 times its size.
std::string patchedUnitsPerEm(const testutil::TempDir& dir) {
    std::string font = testutil::readFile(kSans);
    auto u16 = [&](size_t at) { return (uint8_t(font[at]) << 8) | uint8_t(font[at + 1]); };
    auto u32 = [&](size_t at) { return (uint32_t(u16(at)) << 16) | uint32_t(u16(at + 2)); };
    constexpr size_t kUnitsPerEmAt = 18;
    const size_t tables = u16(4);
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = 12 + 16 * i;
        if (font.compare(record, 4, "head") != 0) continue;
        const size_t head = u32(record + 8);
        EXPECT_EQ(u16(head + kUnitsPerEmAt), 2048);
        font[head + kUnitsPerEmAt] = 0;
        font[head + kUnitsPerEmAt + 1] = 16;
    }
    const std::string path = dir / "units-per-em-16.ttf";
    testutil::writeFile(path, font);
    return path;
}

// Bytes the heap holds, small blocks and mapped ones.
int64_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return int64_t(info.uordblks) + int64_t(info.hblkhd);
}

TEST(FontFreeType, AGlyphNoAtlasCanHoldIsRefusedByItsMetricsBeforeItIsRendered) {
    testutil::TempDir dir;
    const std::string path = patchedUnitsPerEm(dir);
    FontFreeType font(path, 80.0f);
    ASSERT_TRUE(font.loadFont()) << "FreeType takes the damaged font";
    // 'W' would be some 9,000 by 7,000 pixels: 70 MB of bitmap, seconds of rendering.
    constexpr int64_t kNoBitmapRendered = 8 << 20;
    const int64_t before = heapInUse();
    std::shared_ptr<GlyphBitmap> glyph;
    const std::string log = labeltest::stdoutOf([&] { glyph = font.getGlyphBitmap(U'W', false); });
    EXPECT_EQ(glyph, nullptr);
    EXPECT_LT(heapInUse() - before, kNoBitmapRendered);
    EXPECT_NE(log.find("W/renderer: Font " + path + ": glyph U+0057 would be "), std::string::npos) << log;
    // One line for the font; nothing of that size is loaded again, plain or distance field.
    const std::string again = labeltest::stdoutOf([&] {
        EXPECT_EQ(font.getGlyphBitmap(U'W', true), nullptr);
        EXPECT_EQ(font.getGlyphBitmap(U'A', false), nullptr);
        EXPECT_EQ(font.getGlyphBitmap(U'A', true), nullptr);
    });
    EXPECT_EQ(again, "");
    EXPECT_LT(heapInUse() - before, kNoBitmapRendered);

    // At a size where its glyphs fit a frame the same font draws.
    FontFreeType small(path, 2.0f);
    ASSERT_TRUE(small.loadFont());
    glyph = small.getGlyphBitmap(U'A', false);
    ASSERT_NE(glyph, nullptr);
    EXPECT_GT(glyph->width, 100);
    EXPECT_LE(glyph->width, FontFreeType::kMaxGlyphSide);
}

TEST(FontFreeType, FontsAliveAtOnceShareOneLibraryThatGoesWithTheLast) {
    std::weak_ptr<orvel::FontFreeTypeLibrary> seen;
    {
        FontFreeType a(kSans, 20.0f);
        FontFreeType b(kSerif, 30.0f);
        ASSERT_TRUE(a.loadFont());
        ASSERT_TRUE(b.loadFont());
        std::shared_ptr<orvel::FontFreeTypeLibrary> library = orvel::FontFreeTypeLibrary::acquire();
        seen = library;
        EXPECT_EQ(seen.use_count(), 3) << "both fonts and this test hold the one library";
    }
    EXPECT_TRUE(seen.expired());
}

}  // namespace
