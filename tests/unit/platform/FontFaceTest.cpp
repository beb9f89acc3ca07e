// The font-face wrapper (file and memory faces, metrics from the OS/2 table,
// kerning, glyph coverage, refusals) and the system font lookup seam.
#include "os/FontLookup.h"
#include "platform/FontFace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Shared prefix of both the sample face and the expected lookup results, so these tests need the
// fonts installed under this directory. It must stay above kDejaVuSans, which is built from it
// during static initialisation.
const std::string kFonts = "/usr/share/fonts/truetype/";
const std::string kDejaVuSans = kFonts + "dejavu/DejaVuSans.ttf";

// Copies the whole file through stream buffer iterators, which skip no whitespace; the empty
// braces are the end-of-stream iterator. A file that can't be opened yields an empty vector, not
// an error, so the caller has to notice.
std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(FontFace, FileAndMemoryFacesAgree) {
    auto fromFile = orvel::FontFace::createFromFile(kDejaVuSans, 0, 32);
    std::vector<unsigned char> bytes = readAll(kDejaVuSans);
    auto fromMemory = orvel::FontFace::createFromMemory(bytes.data(), bytes.size(), 0, 32);
    bytes.assign(bytes.size(), 0);  // the face keeps its own copy
    ASSERT_TRUE(fromFile && fromMemory);
    EXPECT_EQ(fromFile->getFamilyName(), "DejaVu Sans");
    EXPECT_FALSE(fromFile->isBold());
    // A descender, a wide capital, an accented letter and a Greek capital, so the comparison
    // reaches beyond ASCII.
    for (char32_t ch : {U'g', U'W', U'\u00E9', U'\u03A9'}) {
        const uint32_t index = fromFile->getGlyphIndex(ch);
        ASSERT_NE(index, 0u);
        ASSERT_EQ(fromMemory->getGlyphIndex(ch), index);
        const orvel::FaceGlyph* a = fromFile->getGlyph(index);
        ASSERT_NE(a, nullptr);
        // Held by value, so the comparison doesn't depend on how long the pointer from getGlyph
        // stays valid.
        const orvel::FaceGlyph copy = *a;
        const orvel::FaceGlyph* b = fromMemory->getGlyph(index);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(copy.left, b->left);
        EXPECT_EQ(copy.top, b->top);
        EXPECT_EQ(copy.advance, b->advance);
        EXPECT_EQ(copy.coverage, b->coverage);
        // Two empty bitmaps would also compare equal; this proves that something was drawn.
        EXPECT_GT(copy.width * copy.height, 0);
    }
    EXPECT_EQ(fromFile->getGlyphIndex(U'\u4E00'), 0u) << "DejaVu Sans has no CJK";
}

TEST(FontFace, MetricsKerningAndBold) {
    // DejaVu Sans: 2048 units per em, winAscent 1901, winDescent 483.
    struct {
        // Expected values are the table's units scaled by size / 2048 and rounded to nearest. At
        // 20 pixels, 1901 * 20 / 2048 = 18.56 gives 19 and 483 * 20 / 2048 = 4.72 gives 5; at 1
        // pixel the descent is 0.24 and vanishes.
        int size, ascent, descent;
    } cases[] = {{20, 19, 5}, {11, 10, 3}, {64, 59, 15}, {1, 1, 0}};
    for (const auto& c : cases) {
        auto face = orvel::FontFace::createFromFile(kDejaVuSans, 0, c.size);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->getAscent(), c.ascent) << c.size;
        EXPECT_EQ(face->getDescent(), c.descent) << c.size;
        EXPECT_EQ(face->getLineHeight(), c.ascent + c.descent);
    }
    auto face = orvel::FontFace::createFromFile(kDejaVuSans, 0, 64);
    const uint32_t a = face->getGlyphIndex(U'A'), v = face->getGlyphIndex(U'V'), h = face->getGlyphIndex(U'H');
    // A and V lean into each other, so the pair is pulled together; two upright stems are not.
    // Glyph 0, the missing glyph, kerns with nothing.
    EXPECT_LT(face->getKerning(a, v), 0);
    EXPECT_EQ(face->getKerning(h, h), 0);
    EXPECT_EQ(face->getKerning(0, v), 0);

    // Advance and ink have to be read before the switch to bold, because the same face is changed
    // in place. Asking for the same glyph again also shows that no regular version is handed back
    // afterwards.
    const int advance = face->getAdvance(h);
    size_t ink = 0;
    for (uint8_t c : face->getGlyph(h)->coverage) ink += c;
    face->setSyntheticBold(true);
    EXPECT_GT(face->getAdvance(h), advance);
    size_t boldInk = 0;
    for (uint8_t c : face->getGlyph(h)->coverage) boldInk += c;
    // Ink is the sum of the coverage bytes, so bold must add more than a tenth: 1000 would have to
    // grow past 1100.
    EXPECT_GT(boldInk, ink * 11 / 10);

    // A space has an advance and no pixels.
    const orvel::FaceGlyph* space = face->getGlyph(face->getGlyphIndex(U' '));
    ASSERT_NE(space, nullptr);
    // The face is still in synthetic bold here, so emboldening must cope with an empty bitmap too.
    EXPECT_GT(space->advance, 0);
    EXPECT_TRUE(space->coverage.empty());
}

TEST(FontFace, RefusesWhatIsNotAFont) {
    // Refusals are reported on stdout, and the messages are checked below. Failed expectations
    // print there as well, so the capture has to end before the final check.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(orvel::FontFace::createFromFile("/nonexistent/font.ttf", 0, 12));
    const unsigned char junk[64] = {1, 2, 3};
    EXPECT_FALSE(orvel::FontFace::createFromMemory(junk, sizeof junk, 0, 12));
    EXPECT_FALSE(orvel::FontFace::createFromMemory(nullptr, 0, 0, 12));
    EXPECT_FALSE(orvel::FontFace::createFromFile(kDejaVuSans, 0, 0));
    // One past the upper limit, as 0 is one below the lower; the last line of the test accepts the
    // limit itself.
    EXPECT_FALSE(orvel::FontFace::createFromFile(kDejaVuSans, 0, orvel::FontFace::kMaxPixelSize + 1));
    EXPECT_FALSE(orvel::FontFace::createFromFile(kDejaVuSans, 5, 12)) << "no fifth face in a single font";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cannot open font file /nonexistent/font.ttf"), std::string::npos) << out;
    EXPECT_NE(out.find("outside 1..2048"), std::string::npos) << out;
    EXPECT_TRUE(orvel::FontFace::createFromFile(kDejaVuSans, 0, orvel::FontFace::kMaxPixelSize));
}

TEST(FontLookup, FamiliesAndFallbacks) {
    struct {
        const char* family;
        bool bold;
        std::string file;
    } cases[] = {
        {"Arial", false, kFonts + "liberation2/LiberationSans-Regular.ttf"},
        {"Arial", true, kFonts + "liberation2/LiberationSans-Bold.ttf"},
        {"Times New Roman", false, kFonts + "liberation2/LiberationSerif-Regular.ttf"},
        {"sans-serif", false, kFonts + "dejavu/DejaVuSans.ttf"},
        {"serif", false, kFonts + "dejavu/DejaVuSerif.ttf"},
        {"WenQuanYi Micro Hei", false, kFonts + "wqy/wqy-microhei.ttc"},
    };
    for (const auto& c : cases) {
        // A fresh reference for each row, so a path left by the previous row can't pass for this
        // one.
        orvel::os::FontFileRef ref;
        ASSERT_TRUE(orvel::os::findFontFile(c.family, c.bold, ref)) << c.family;
        EXPECT_EQ(ref.path, c.file) << c.family;
        EXPECT_EQ(ref.faceIndex, 0) << c.family;
    }
    orvel::os::FontFileRef ref;
    EXPECT_TRUE(orvel::os::findFontFile("No Such Family 1234", false, ref));
    EXPECT_FALSE(ref.path.empty()) << "an unknown family still gets the default face";

    ASSERT_TRUE(orvel::os::findFontFileForCharacter("Arial", false, U'\u5F97', ref));
    EXPECT_EQ(ref.path, kFonts + "wqy/wqy-microhei.ttc");
    // A private-use code point that no font here is expected to cover. Unlike an unknown family,
    // an uncovered character gets no default face: the lookup returns false.
    EXPECT_FALSE(orvel::os::findFontFileForCharacter("Arial", false, U'\U0010FFFD', ref));
}

}  // namespace
