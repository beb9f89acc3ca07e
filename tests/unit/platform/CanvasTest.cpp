// Canvas behaviour that pictures alone do not show: buffer lifecycle and the
// callback, font selection (system names, the font-family map, failures), the
// font shorthand reader against std::regex, colour rules, clipping of rectangles
// and lines, the save slot, and calls that are accepted and ignored.
#include "TimeScale.h"
#include "platform/CanvasRenderingContext2D.h"
#include "platform/CanvasRenderingContext2DImpl.h"
#include "platform/FontFace.h"
#include "platform/FontFamilyNameMap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
// GCC 12 warns inside <regex> in sanitizer builds (a false positive in std::function).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orvel::CanvasRenderingContext2D;

namespace {

// Must stay first: the paths below are built from it, and constants in one source file are
// initialised in the order they are written.
const std::string kFonts = "/usr/share/fonts/truetype/";
const std::string kDejaVuSans = kFonts + "dejavu/DejaVuSans.ttf";
const std::string kLiberationSans = kFonts + "liberation2/LiberationSans-Regular.ttf";
const std::string kLiberationSansBold = kFonts + "liberation2/LiberationSans-Bold.ttf";
const std::string kDejaVuMonoBold = kFonts + "dejavu/DejaVuSansMono-Bold.ttf";

// Counts callbacks and keeps a copy of the latest buffer, so tests can tell "called with the same
// picture" from "not called". The callback holds a pointer to this object, so an attached recorder
// must not be moved or destroyed while its canvas can still draw.
struct Recorder {
    int calls = 0;
    std::vector<unsigned char> last;
    void attach(CanvasRenderingContext2D& canvas) {
        canvas.setCanvasBufferUpdatedCallback([this](const orvel::Data& data) {
            ++calls;
            last.assign(data.getBytes(), data.getBytes() + data.getSize());
        });
    }
};

// Reads the canvas's own buffer instead of the last reported copy. That is needed where a change
// is made without a callback, as with clearRect, or before a recorder is attached.
const orvel::Data& bufferOf(const CanvasRenderingContext2D& canvas) { return canvas.getImpl()->getDataRef(); }

// An empty buffer passes too, so a test that cares about the size has to check it separately.
bool allZero(const orvel::Data& data) {
    for (int32_t i = 0; i < data.getSize(); ++i) {
        if (data.getBytes()[i] != 0) return false;
    }
    return true;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int count = 0;
};

// Bounds of the pixels whose alpha is not zero.
Box inkOf(const std::vector<unsigned char>& rgba, int width) {
    // The limits start inside out, so the first covered pixel sets all four through min and max.
    Box box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 0};
    // Starting at 3 and stepping by 4 visits the alpha bytes. Spare bytes after the last whole
    // pixel are left out: 441 bytes give 110 alpha values.
    for (size_t i = 3; i < rgba.size(); i += 4) {
        if (!rgba[i]) continue;
        // With width 200, alpha byte 3207 belongs to pixel 801, which is x = 1, y = 4. The width
        // passed in must be the row length of the buffer, otherwise the positions are wrong even
        // though the count is right.
        const int p = int(i / 4), x = p % width, y = p / width;
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
        ++box.count;
    }
    // With no ink the box becomes all zeros, rather than keeping the inside-out limits.
    if (box.count == 0) box = Box{};
    return box;
}

// Gives the exact shape as (x, y) pairs, for line tests where bounds and a count could match a
// wrong picture.
std::set<std::pair<int, int>> pixelsOf(const std::vector<unsigned char>& rgba, int width) {
    std::set<std::pair<int, int>> out;
    for (size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i]) out.insert({int(i / 4) % width, int(i / 4) / width});
    }
    return out;
}

TEST(Canvas, BufferLifecycleAndCallback) {
    CanvasRenderingContext2D canvas(100, 50);
    // 100 x 50 pixels of four bytes each.
    EXPECT_EQ(bufferOf(canvas).getSize(), 20000);
    EXPECT_TRUE(allZero(bufferOf(canvas)));
    Recorder rec;
    rec.attach(canvas);
    EXPECT_EQ(rec.calls, 0) << "setting the callback does not call it";

    canvas.set_fillStyle("#ff0000");
    canvas.fillRect(0, 0, 2, 1);
    ASSERT_EQ(rec.calls, 1);
    ASSERT_EQ(rec.last.size(), 20000u);
    // The 2 x 1 rectangle covers bytes 0 to 7, so byte 0 is the red of the first pixel and byte 7
    // the alpha of the second.
    EXPECT_EQ(rec.last[0], 255);
    EXPECT_EQ(rec.last[7], 255);

    // Width 0: the plane goes, the old buffer stays; drawing then only calls back.
    canvas.set__width(0);
    EXPECT_EQ(rec.calls, 2);
    EXPECT_EQ(rec.last.size(), 20000u);
    EXPECT_EQ(rec.last[0], 255);
    canvas.set_font("20px Arial");
    canvas.fillText("Hello", 10, 30);
    EXPECT_EQ(rec.calls, 3);
    EXPECT_EQ(inkOf(rec.last, 100).count, 2) << "only the earlier rectangle";
    canvas.fillRect(0, 0, 100, 50);
    EXPECT_EQ(rec.calls, 4);
    EXPECT_EQ(inkOf(rec.last, 100).count, 2);

    canvas.set__width(100);
    EXPECT_EQ(rec.calls, 5);
    EXPECT_TRUE(allZero(bufferOf(canvas)));

    // clearRect: a zero buffer of w x h, no callback.
    canvas.set__height(100);
    // Taken after the height change, so a callback made by resizing does not count. Of the two
    // calls that follow, just fillRect may add one.
    const int calls = rec.calls;
    canvas.fillRect(0, 0, 100, 100);
    canvas.clearRect(0, 0, 10, 10);
    EXPECT_EQ(rec.calls, calls + 1);
    // The buffer takes the size of the cleared rectangle, 10 x 10 x 4 bytes, instead of zeroing a
    // part of the 100 x 100 picture, and the reported buffer width follows it.
    EXPECT_EQ(bufferOf(canvas).getSize(), 400);
    EXPECT_TRUE(allZero(bufferOf(canvas)));
    EXPECT_EQ(canvas.getImpl()->getBufferWidth(), 10.0f);
}

TEST(Canvas, OddSizesStayInsideTheBuffer) {
    // A fractional size: the byte count is int(w * h * 4), the pixel grid int(w) x int(h).
    CanvasRenderingContext2D canvas(10.5f, 10.5f);
    Recorder rec;
    rec.attach(canvas);
    canvas.set_fillStyle("#ffffff");
    canvas.fillRect(-5, -5, 100, 100);
    // 10.5 x 10.5 x 4 is 441 bytes, while the 10 x 10 pixel grid needs 400. inkOf() looks at 110
    // alpha bytes here, so a count of exactly 100 also shows that the spare bytes past the grid
    // stay untouched.
    ASSERT_EQ(rec.last.size(), 441u);
    EXPECT_EQ(inkOf(rec.last, 10).count, 100);
    canvas.set_font("30px Arial");
    // Text and a line that both run past the right and bottom edges; the size check after them
    // confirms that the buffer keeps its length.
    canvas.fillText("WWWW", 0, 20);
    canvas.beginPath();
    canvas.moveTo(0, 0);
    canvas.lineTo(100, 100);
    canvas.stroke();
    EXPECT_EQ(rec.last.size(), 441u);

    // Too large to hold: refused with a log line, nothing drawn, nothing lost.
    testing::internal::CaptureStdout();
    // 1e9 x 10.5 x 4 is about 4.2e10 bytes, more than a 32-bit size can count. The calls after it
    // must still leave the earlier 441-byte picture as the last one reported.
    canvas.set__width(1e9f);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot be made"), std::string::npos);
    canvas.fillRect(0, 0, 10, 10);
    canvas.fillText("x", 1, 1);
    EXPECT_EQ(rec.last.size(), 441u);

    // Sizes that give no whole pixel column: not a number, infinite, negative, and 0.5, which
    // truncates to 0. Drawing is tried before the check because it has to cope with a canvas that
    // has no buffer.
    for (float bad : {std::nanf(""), -INFINITY, -3.0f, 0.5f}) {
        CanvasRenderingContext2D odd(bad, 20);
        odd.fillRect(0, 0, 5, 5);
        odd.fillText("abc", 0, 10);
        EXPECT_TRUE(bufferOf(odd).isNull()) << bad;
    }
}

// pixelSize is the size of the face that was opened and fontSize the number kept from the string.
// They differ for "0px Arial", where the face opens at 16 while the size stays 0.
struct FontCase {
    const char* font;
    std::string file;
    int pixelSize;
    const char* fontName;
    int fontSize;
    bool synthetic;
};

TEST(Canvas, FontSelection) {
    // Sizes lose their fraction (17.9 becomes 17), and a quoted family keeps its quotes in the
    // font name. "12pt" does not match because the reader wants px, so the whole string, serif
    // included, gives way to Arial at 30.
    const FontCase cases[] = {
        {"bold 24px Arial", kLiberationSansBold, 24, "Arial", 24, false},
        {"italic 12pt serif", kLiberationSans, 30, "Arial", 30, false},  // no match: Arial 30
        {"bold 20px monospace", kDejaVuMonoBold, 20, "monospace", 20, false},
        {"0px Arial", kLiberationSans, 16, "Arial", 0, false},  // the default height
        {"17.9px \"DejaVu Sans\"", kDejaVuSans, 17, "\"DejaVu Sans\"", 17, false},
        {"bold 15px \"DejaVu Sans Mono\"", kDejaVuMonoBold, 15, "\"DejaVu Sans Mono\"", 15, false},
    };
    for (const FontCase& c : cases) {
        // A new canvas for each case keeps the font chosen by the previous one from hiding a
        // failed selection.
        CanvasRenderingContext2D canvas(10, 10);
        canvas.set_font(c.font);
        const auto* impl = canvas.getImpl();
        EXPECT_EQ(impl->getSelectedFontFile(), c.file) << c.font;
        ASSERT_NE(impl->getSelectedFace(), nullptr) << c.font;
        EXPECT_EQ(impl->getSelectedFace()->getPixelSize(), c.pixelSize) << c.font;
        EXPECT_EQ(impl->getSelectedFace()->getSyntheticBold(), c.synthetic) << c.font;
        EXPECT_EQ(impl->getFontName(), c.fontName) << c.font;
        EXPECT_EQ(impl->getFontSize(), c.fontSize) << c.font;
        // The public field holds the string as it was given, even when it was not understood.
        EXPECT_EQ(canvas.font, c.font);
    }

    // Before any font is set the stock GUI font draws (the initial string is not applied).
    CanvasRenderingContext2D fresh(10, 10);
    // This equals the string a new canvas starts with, so the setter sees no change: the face
    // stays at 11 pixels rather than 10, and the font name stays empty.
    fresh.set_font("10px sans-serif");
    ASSERT_NE(fresh.getImpl()->getSelectedFace(), nullptr);
    EXPECT_EQ(fresh.getImpl()->getSelectedFace()->getPixelSize(), 11);
    EXPECT_EQ(fresh.getImpl()->getFontName(), "");

    // The same string twice does nothing the second time: a family mapped in
    // between is not picked up.
    CanvasRenderingContext2D twice(10, 10);
    twice.set_font("20px Arial");
    getFontFamilyNameMap().emplace("Arial", kDejaVuSans);
    twice.set_font("20px Arial");
    EXPECT_EQ(twice.getImpl()->getSelectedFontFile(), kLiberationSans);
    // A different size makes a different string, which forces a new lookup, and that finds the
    // mapped file.
    twice.set_font("21px Arial");
    EXPECT_EQ(twice.getImpl()->getSelectedFontFile(), kDejaVuSans);
    // The map outlives the canvas, and later tests expect Arial to be the system font.
    getFontFamilyNameMap().erase("Arial");

    // A size no face can take keeps the stock font, with the usual line.
    CanvasRenderingContext2D huge(10, 10);
    testing::internal::CaptureStdout();
    // The message is compared in full, with the size printed as a float. Standard output is
    // captured as well but not compared, because the failure line goes to standard error.
    testing::internal::CaptureStderr();
    huge.set_font("5000px Arial");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "E/jswrapper (276): Failed to create custom font(font name: Arial, font size: 5000.000000), use "
              "default font.\n");
    ASSERT_NE(huge.getImpl()->getSelectedFace(), nullptr);
    EXPECT_EQ(huge.getImpl()->getSelectedFace()->getPixelSize(), 11);
    // The requested size is kept although the 11-pixel stock face draws. Line positions use this
    // size, not that of the face.
    EXPECT_EQ(huge.getImpl()->getFontSize(), 5000);
}

class CanvasFamilyMap : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvel-canvas-map-" + std::to_string(::getpid()));
        fs::create_directories(dir / "fonts");
        file = dir / "fonts" / "My Font.ttf";
        fs::copy_file(kLiberationSans, file);
    }
    void TearDown() override {
        // Erases each name that a test of this fixture may have added, whether or not it did.
        // TearDown() also runs after a fatal failure, so no entry is left pointing into the
        // directory removed next.
        for (const char* name : {"MyFamily", "Gone", "Bolder"}) getFontFamilyNameMap().erase(name);
        fs::remove_all(dir);
    }
    fs::path dir, file;
};

TEST_F(CanvasFamilyMap, MappedFamilyOpensItsFileUnderItsFileName) {
    getFontFamilyNameMap().emplace("MyFamily", file.string());
    CanvasRenderingContext2D canvas(200, 40);
    canvas.set_font("20px MyFamily");
    // The font name becomes the file's name without its extension, not the family name used as the
    // key.
    EXPECT_EQ(canvas.getImpl()->getFontName(), "My Font");
    EXPECT_EQ(canvas.getImpl()->getCurrentFontPath(), file.string());
    EXPECT_EQ(canvas.getImpl()->getSelectedFontFile(), file.string());

    // A system font afterwards forgets the file.
    canvas.set_font("20px serif");
    EXPECT_EQ(canvas.getImpl()->getCurrentFontPath(), "");

    // Bold asked of a regular file is emboldened, and draws more ink.
    getFontFamilyNameMap().emplace("Bolder", file.string());
    Recorder regular, bold;
    // Two canvases draw the same word from the same file, so the difference in ink comes from the
    // bold request alone.
    CanvasRenderingContext2D r(200, 40), b(200, 40);
    regular.attach(r);
    bold.attach(b);
    r.set_font("20px Bolder");
    b.set_font("bold 20px Bolder");
    EXPECT_FALSE(r.getImpl()->getSelectedFace()->getSyntheticBold());
    EXPECT_TRUE(b.getImpl()->getSelectedFace()->getSyntheticBold());
    r.set_fillStyle("#ffffff");
    b.set_fillStyle("#ffffff");
    r.fillText("Heavy", 2, 30);
    b.fillText("Heavy", 2, 30);
    // Asks for more than a tenth of extra covered pixels: if the regular word covers 200, the bold
    // one must exceed 220. Plain "greater than" would accept a difference of one pixel.
    EXPECT_GT(inkOf(bold.last, 200).count, inkOf(regular.last, 200).count * 11 / 10);
    EXPECT_GT(b.measureText("Heavy").width, r.measureText("Heavy").width);
}

TEST_F(CanvasFamilyMap, MissingMappedFileFallsBackToTheStockFont) {
    // The file is never created. The lookup still finds the family, so the path is recorded below
    // even though opening it fails and the stock face draws.
    getFontFamilyNameMap().emplace("Gone", (dir / "fonts" / "Gone.ttf").string());
    CanvasRenderingContext2D canvas(10, 10);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    canvas.set_font("bold 12px Gone");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "E/jswrapper (276): Failed to create custom font(font name: Gone, font size: 12.000000), use default "
              "font.\n");
    EXPECT_EQ(canvas.getImpl()->getCurrentFontPath(), (dir / "fonts" / "Gone.ttf").string());
    ASSERT_NE(canvas.getImpl()->getSelectedFace(), nullptr);
    EXPECT_EQ(canvas.getImpl()->getSelectedFace()->getPixelSize(), 11);
}

TEST(Canvas, FontShorthandReadsLikeTheRegex) {
    // Group 1 is bold, group 2 the size with its fraction, group 5 the family. The "$" belongs to
    // the quoted form alone: a quoted name must end the string, while a bare name may be followed
    // by anything. The search takes the leftmost match, so "1.2.3px a" gives size "2.3".
    const std::regex pattern(R"((bold)?\s*((\d+)([\.]\d+)?)px\s+([\w-]+|"[\w -]+"$))");
    auto check = [&](const std::string& s) {
        std::smatch m;
        const bool expected = std::regex_search(s, m, pattern);
        bool bold = false;
        // The dashes are markers: when nothing matches, parseFont() must leave the size as it was,
        // and an empty string could not show that.
        std::string size = "-", family = "-";
        const bool got = CanvasRenderingContext2D::parseFont(s, bold, size, family);
        // A failed ASSERT returns from the lambda, not from the test, which is why the random loop
        // below asks HasFailure().
        ASSERT_EQ(got, expected) << "[" << s << "]";
        if (!expected) {
            EXPECT_EQ(size, "-");
            return;
        }
        EXPECT_EQ(bold, m[1].matched) << "[" << s << "]";
        EXPECT_EQ(size, m[2].str()) << "[" << s << "]";
        EXPECT_EQ(family, m[5].str()) << "[" << s << "]";
    };
    for (const char* s : {"bold 24px Arial",
                          "italic 12pt serif",
                          "24px",
                          "12.5px  \"My Font\"",
                          "12.5px \"My Font\" x",
                          "1.2.3px a",
                          "12.px a",
                          "bold bold 3px a",
                          "boldbold 3px a",
                          "x10px\tsans-serif",
                          "italic bold 16px Times-New",
                          "normal 700 16px \"A B\"",
                          "16px \"\"",
                          "16px \"a\"\"",
                          "7px -x_y9",
                          "\t 0px z",
                          "bold12px q",
                          "px a",
                          "16PX a",
                          "16px \xC3\xA9t\xC3\xA9"}) {
        check(s);
    }
    // An array of single characters rather than a string literal, so sizeof gives the 17 entries
    // without a terminator.
    const char alphabet[] = {'b', 'o', 'l', 'd', ' ', '\t', '0', '7', '.', 'p', 'x', '"', '-', '_', 'a', 'Z', '\n'};
    // Each run tries new strings, and the printed seed is what makes a failure repeatable.
    const uint32_t seed = std::random_device{}();
    std::printf("FontShorthandReadsLikeTheRegex seed %u\n", seed);
    std::mt19937 rng(seed);
    // Whole fragments are mixed in half of the time, because single random characters would seldom
    // form a font string that matches. With 0 to 7 pieces the empty string is tried as well.
    const std::vector<std::string> seeds = {"bold ", "12", "px ", "\"a b\"", "7.5", "x"};
    for (int i = 0; i < 20000 && !HasFailure(); ++i) {
        std::string s;
        const int pieces = int(rng() % 8);
        for (int p = 0; p < pieces; ++p) {
            if (rng() % 2) s += seeds[rng() % seeds.size()];
            else s += alphabet[rng() % sizeof alphabet];
        }
        check(s);
    }

    // Long script strings: no deep recursion, linear time.
    std::string longText =
        "bold " + std::string(300000, '1') + " " + std::string(300000, ' ') + "9px " + std::string(300000, 'a');
    bool bold = false;
    std::string size, family;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CanvasRenderingContext2D::parseFont(longText, bold, size, family));
    EXPECT_FALSE(bold);
    EXPECT_EQ(size, "9");
    EXPECT_EQ(family.size(), 300000u);
    // Digits followed by spaces never reach px. A reader that tried again from each digit and ran
    // to the end of the row would need on the order of 300000 squared steps, and the time limit
    // below would show it.
    EXPECT_FALSE(
        CanvasRenderingContext2D::parseFont(std::string(300000, '5') + std::string(300000, ' '), bold, size, family));
    // Far past linear time, not a measure of it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaled(std::chrono::seconds(5)));
}

TEST(Canvas, AlignmentAndBaselineSettersKeepUnknownValues) {
    // Applies the setters in the given order to a new canvas and returns where the ink ends up, so
    // values that follow a known one show whether they replaced it.
    auto draw = [](const std::vector<std::string>& aligns, const std::vector<std::string>& baselines) {
        CanvasRenderingContext2D canvas(200, 80);
        Recorder rec;
        rec.attach(canvas);
        canvas.set_font("20px Arial");
        canvas.set_fillStyle("#ffffff");
        for (const auto& a : aligns) canvas.set_textAlign(a);
        for (const auto& b : baselines) canvas.set_textBaseline(b);
        canvas.fillText("Align me", 100, 40);
        return inkOf(rec.last, 200);
    };
    CanvasRenderingContext2D probe(10, 10);
    probe.set_font("20px Arial");
    const int width = int(probe.measureText("Align me").width);
    const Box left = draw({"left"}, {"alphabetic"});
    const Box center = draw({"center"}, {});
    const Box middle = draw({"middle"}, {});
    const Box right = draw({"right"}, {});
    // "end" and "hanging" are not recognised, so the earlier "center" and "top" have to stay in
    // force.
    const Box kept = draw({"center", "end"}, {"top", "hanging"});
    const Box top = draw({}, {"top"});
    const Box mid = draw({}, {"middle"});
    const Box bottom = draw({}, {"bottom"});
    // The start moves to int(100 - width / 2). For a width of 83 that is int(58.5) = 58, a shift
    // of 42 rather than 41. Comparing with the left-aligned box cancels the empty space in front
    // of the first letter.
    EXPECT_EQ(center.left, left.left - (100 - int(100 - width / 2.0)));
    EXPECT_EQ(middle.left, center.left);
    EXPECT_EQ(right.left, left.left - width);
    EXPECT_EQ(kept.left, center.left);
    EXPECT_EQ(kept.top, top.top);
    // The vertical shift comes from the font size, not from the measured ascent: the full 20 for
    // "top", half of it for "middle", and none for "bottom", which therefore matches "alphabetic".
    EXPECT_EQ(top.top, left.top + 20);
    EXPECT_EQ(mid.top, left.top + 10);
    EXPECT_EQ(bottom.top, left.top);
}

TEST(Canvas, CoverageCopiedInTheFillColour) {
    CanvasRenderingContext2D straight(200, 40), premultiplied(200, 40);
    Recorder s, p;
    s.attach(straight);
    p.attach(premultiplied);
    for (auto* c : {&straight, &premultiplied}) {
        c->set_font("24px \"DejaVu Serif\"");
        c->set_fillStyle("rgba(255, 0, 0, 0.5)");
    }
    straight.setPremultiply(false);  // the compositor premultiplies until told otherwise
    straight.fillText("Sample @%&", 2, 30);
    premultiplied.fillText("Sample @%&", 2, 30);
    ASSERT_EQ(s.last.size(), p.last.size());
    std::set<int> levels;
    for (size_t i = 0; i < s.last.size(); i += 4) {
        // In straight mode the alpha is the bare glyph coverage; the 0.5 of the fill colour does
        // not enter it. That makes it usable as the input for the premultiplied values expected
        // below.
        const int v = s.last[i + 3];
        if (!v) {
            EXPECT_EQ(p.last[i + 3], 0);
            continue;
        }
        levels.insert(v);
        EXPECT_EQ(s.last[i], 255);
        EXPECT_EQ(s.last[i + 1], 0);
        EXPECT_EQ(s.last[i + 2], 0);
        // The colour's alpha comes in when premultiplying, and the result is truncated: coverage
        // 255 gives int(127.5) = 127, and 128 gives 64. Red equals alpha because the fill colour's
        // red is full.
        EXPECT_EQ(p.last[i], int(v * 1.0f * 0.5f));
        EXPECT_EQ(p.last[i + 1], 0);
        EXPECT_EQ(p.last[i + 3], int(v * 0.5f));
        if (v == 128) {
            EXPECT_EQ(p.last[i], 64);
            EXPECT_EQ(p.last[i + 3], 64);
        }
    }
    // Guards the loop above: with little or no text drawn, its checks would pass almost without
    // testing anything.
    EXPECT_GT(levels.size(), 50u) << "antialiased text has many coverage levels";
    EXPECT_TRUE(levels.count(255));

    // Everything drawn since the buffer was made is copied again in the new colour.
    straight.set_fillStyle("#0000ff");
    straight.fillText("more", 150, 30);
    // Covers the whole buffer, so pixels of the first text are checked along with those of "more".
    for (size_t i = 0; i < s.last.size(); i += 4) {
        if (s.last[i + 3]) {
            ASSERT_EQ(s.last[i], 0) << "pixel " << i / 4 << " kept the old red";
            ASSERT_EQ(s.last[i + 2], 255);
        }
    }
}

struct RectCase {
    float x, y, w, h;
    Box expected;  // count 0: nothing filled
};

TEST(Canvas, FillRectClipsToTheBuffer) {
    // Start and size are truncated separately: 1.9 with size 2.9 becomes 1 with size 2, so columns
    // 1 and 2 are filled. An infinite width fills nothing, but 3e30 is finite and is clipped to
    // the canvas. In the last row -4096 + 4099 leaves three columns, which needs the far edge
    // worked out before the start is clipped.
    const RectCase cases[] = {
        {2, 3, 4, 5, {2, 3, 6, 8, 20}},
        {-3, -3, 5, 5, {0, 0, 2, 2, 4}},
        {8, 8, 100, 100, {8, 8, 10, 10, 4}},
        {1.9f, 1.9f, 2.9f, 2.9f, {1, 1, 3, 3, 4}},
        {5, 5, -3, -3, {}},
        {10, 0, 5, 5, {}},
        {std::nanf(""), 0, 5, 5, {}},
        {0, 0, INFINITY, 5, {}},
        {-1e30f, -1e30f, 3e30f, 3e30f, {0, 0, 10, 10, 100}},
        {-4096, 2, 4099, 1, {0, 2, 3, 3, 3}},
    };
    for (const RectCase& c : cases) {
        CanvasRenderingContext2D canvas(10, 10);
        Recorder rec;
        rec.attach(canvas);
        canvas.set_fillStyle("rgba(10, 20, 30, 0.5)");
        canvas.fillRect(c.x, c.y, c.w, c.h);
        // The callback comes even when the rectangle lies outside or is refused.
        ASSERT_EQ(rec.calls, 1);
        const Box box = inkOf(rec.last, 10);
        EXPECT_EQ(box.count, c.expected.count) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (c.expected.count) {
            EXPECT_EQ(box.left, c.expected.left);
            EXPECT_EQ(box.top, c.expected.top);
            EXPECT_EQ(box.right, c.expected.right);
            EXPECT_EQ(box.bottom, c.expected.bottom);
            const size_t i = (size_t(box.top) * 10 + size_t(box.left)) * 4;
            // Rectangles store the colour unmultiplied although premultiplying is still switched
            // on: red stays 10 beside an alpha of 127.
            EXPECT_EQ(rec.last[i], 10);
            EXPECT_EQ(rec.last[i + 1], 20);
            EXPECT_EQ(rec.last[i + 2], 30);
            EXPECT_EQ(rec.last[i + 3], 127);  // 0.5 * 255, truncated
        }
    }
}

TEST(Canvas, FillStyleReadsCssColours) {
    // Names are matched despite capitals and spaces, each short hex digit is doubled (A becomes
    // AA, 170), and 50% alpha truncates to 127. Text that is not a colour gives opaque black,
    // unlike "transparent", whose alpha is 0.
    struct {
        const char* css;
        unsigned char rgba[4];
    } cases[] = {
        {"Light Goldenrod Yellow", {250, 250, 210, 255}}, {"transparent", {0, 0, 0, 0}},
        {"hsl(120, 100%, 50%)", {0, 255, 0, 255}},        {"#F0A", {255, 0, 170, 255}},
        {"rgba(0,0,255,50%)", {0, 0, 255, 127}},          {"no colour", {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        CanvasRenderingContext2D canvas(1, 1);
        Recorder rec;
        rec.attach(canvas);
        canvas.set_fillStyle(c.css);
        canvas.fillRect(0, 0, 1, 1);
        ASSERT_EQ(rec.last.size(), 4u);
        EXPECT_EQ(std::vector<unsigned char>(rec.last), std::vector<unsigned char>(c.rgba, c.rgba + 4)) << c.css;
    }
}

struct LineCase {
    const char* name;
    float width;
    std::vector<std::pair<float, float>> points;  // moveTo the first, lineTo the rest
    std::set<std::pair<int, int>> expected;       // empty: check count only
    int count;
};

// Both ends are included: run(2, 7, 5) is six pixels.
std::set<std::pair<int, int>> run(int x0, int x1, int y) {
    std::set<std::pair<int, int>> out;
    for (int x = x0; x <= x1; ++x) out.insert({x, y});
    return out;
}

TEST(Canvas, PenLines) {
    // Canvas 20 x 20, font size 0: a point (x, y) lands on pixel (x, 20 - y).
    std::set<std::pair<int, int>> wide;
    // Round ends add one pixel on each side of the line from 5 to 15, so three rows of columns 4
    // to 16 make 39 pixels.
    for (int y = 9; y <= 11; ++y) wide.merge(run(4, 16, y));
    std::set<std::pair<int, int>> even;
    // Width 2.9 counts as 2: two rows of columns 4 to 15 make 24 pixels.
    for (int y = 9; y <= 10; ++y) even.merge(run(4, 15, y));
    // The end point is left out, so a line and its reverse differ: 2 to 8 covers columns 2 to 7,
    // and 8 to 2 covers 3 to 8. In the polyline the corner (5, 5) is therefore drawn once, by the
    // second segment. Width 0 still draws one pixel. The cases with huge coordinates expect
    // exactly the 20 pixels that cross the canvas.
    const LineCase cases[] = {
        {"horizontal, end left out", 1, {{2, 15}, {8, 15}}, run(2, 7, 5), 6},
        {"right to left", 1, {{8, 15}, {2, 15}}, run(3, 8, 5), 6},
        {"vertical", 0, {{3, 18}, {3, 14}}, {{3, 2}, {3, 3}, {3, 4}, {3, 5}}, 4},
        {"diagonal", 1, {{0, 20}, {5, 15}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 5},
        {"shallow", 1, {{0, 20}, {4, 18}}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}, 4},
        {"polyline", 1, {{2, 15}, {5, 15}, {5, 12}}, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {5, 6}, {5, 7}}, 6},
        {"zero length", 1, {{4, 4}, {4, 4}}, {}, 0},
        {"wide 3, round ends", 3, {{5, 10}, {15, 10}}, wide, 39},
        {"wide 2", 2.9f, {{5, 10}, {15, 10}}, even, 24},
        {"far outside, clipped", 1, {{-1e9f, 15}, {1e9f, 15}}, run(0, 19, 5), 20},
        {"never inside", 5, {{-100, -100}, {-50, 100}}, {}, 0},
        {"huge steep", 1, {{3, -3e8f}, {3, 3e8f}}, {}, 20},
    };
    for (const LineCase& c : cases) {
        CanvasRenderingContext2D canvas(20, 20);
        Recorder rec;
        rec.attach(canvas);
        canvas.set_fillStyle("#ffffff");
        canvas.set_lineWidth(c.width);
        canvas.beginPath();
        canvas.moveTo(c.points[0].first, c.points[0].second);
        // Each lineTo starts where the last one ended, so three points give two joined segments.
        for (size_t i = 1; i < c.points.size(); ++i) canvas.lineTo(c.points[i].first, c.points[i].second);
        EXPECT_EQ(rec.calls, 0) << c.name << ": lines reach the buffer only on stroke";
        canvas.stroke();
        ASSERT_EQ(rec.calls, 1);
        const auto pixels = pixelsOf(rec.last, 20);
        EXPECT_EQ(int(pixels.size()), c.count) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(pixels, c.expected) << c.name;
        }
    }

    // The stock pen before beginPath draws black, which adds no coverage.
    CanvasRenderingContext2D canvas(20, 20);
    Recorder rec;
    rec.attach(canvas);
    canvas.set_fillStyle("#ffffff");
    canvas.moveTo(0, 10);
    canvas.lineTo(20, 10);
    canvas.stroke();
    EXPECT_EQ(pixelsOf(rec.last, 20).size(), 0u);

    // The font size moves lines down: y is flipped as height + fontSize - y.
    canvas.set_font("5px Arial");
    // Replaces the stock pen; without it the line would add no coverage, as in the check just
    // above. The row is 20 + 5 - 20 = 5.
    canvas.beginPath();
    canvas.moveTo(0, 20);
    canvas.lineTo(3, 20);
    canvas.stroke();
    EXPECT_EQ(pixelsOf(rec.last, 20), run(0, 2, 5));
}

TEST(Canvas, OneSaveSlot) {
    CanvasRenderingContext2D canvas(10, 10);
    testing::internal::CaptureStdout();
    canvas.restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "D/jswrapper (134): CanvasRenderingContext2DImpl restore context failed.\n");

    canvas.set_font("20px Arial");
    // The width serves as a fingerprint of the font, so the test sees what measuring really uses
    // and not just the reported file name.
    const float arialWidth = canvas.measureText("Saved font").width;
    canvas.save();
    canvas.set_font("30px serif");
    EXPECT_NE(canvas.measureText("Saved font").width, arialWidth);
    canvas.restore();
    EXPECT_EQ(canvas.getImpl()->getSelectedFontFile(), kLiberationSans);
    EXPECT_EQ(canvas.measureText("Saved font").width, arialWidth);

    testing::internal::CaptureStdout();
    // The successful restore emptied the slot, so a second one fails just as it did before
    // anything was saved.
    canvas.restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "D/jswrapper (134): CanvasRenderingContext2DImpl restore context failed.\n");
}

TEST(Canvas, MeasureText) {
    CanvasRenderingContext2D canvas(10, 10);
    EXPECT_EQ(canvas.measureText("").width, 0.0f);
    EXPECT_EQ(canvas.measureText("").height, 0.0f);
    canvas.set_font("20px \"DejaVu Sans\"");
    const orvel::FontFace* face = canvas.getImpl()->getSelectedFace();
    ASSERT_NE(face, nullptr);
    // DejaVu Sans: winAscent 1901, winDescent 483 of 2048 units.
    EXPECT_EQ(face->getAscent(), 19);
    EXPECT_EQ(face->getDescent(), 5);
    const orvel::Size one = canvas.measureText("Hello");
    EXPECT_EQ(one.height, 24.0f);
    const orvel::Size two = canvas.measureText("Hello\r\nlonger line\n");
    // Two lines of 24: "\r\n" is a single break, and the newline at the end adds no third line.
    // The width is that of the widest line.
    EXPECT_EQ(two.height, 48.0f);
    EXPECT_EQ(two.width, canvas.measureText("longer line").width);
    EXPECT_GT(two.width, one.width);
    // Ill-formed bytes are dropped, the rest still measures and draws.
    EXPECT_EQ(canvas.measureText("Hel\xFF\xC3lo").width, one.width);
    EXPECT_EQ(canvas.measureText("\xFF\xFE").width, 0.0f);
    Recorder rec;
    rec.attach(canvas);
    canvas.fillText("\xFF\xFE", 0, 5);
    // The string has bytes but nothing to draw, and still calls back. A truly empty string does
    // not, as the next test shows.
    EXPECT_EQ(rec.calls, 1);
}

TEST(Canvas, AcceptedAndIgnoredCalls) {
    CanvasRenderingContext2D canvas(20, 20);
    Recorder rec;
    rec.attach(canvas);
    canvas.set_font("12px Arial");
    canvas.set_fillStyle("#ffffff");
    canvas.strokeText("Outline", 0, 15);
    // Outlined text reports the buffer without adding ink to it.
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(inkOf(rec.last, 20).count, 0);
    canvas.strokeText("", 0, 15);
    canvas.fillText("", 0, 15);
    EXPECT_EQ(rec.calls, 1) << "empty text does nothing";

    EXPECT_EQ(canvas.createLinearGradient(0, 0, 1, 1), nullptr);
    canvas.set_lineCap("round");
    canvas.set_lineJoin("bevel");
    canvas.set_globalCompositeOperation("xor");
    canvas.set_strokeStyle("#123456");
    canvas.closePath();
    canvas.fill();
    canvas.rect(0, 0, 5, 5);
    canvas.rotate(1);
    canvas.scale(2, 2);
    canvas.translate(1, 1);
    canvas.transform(1, 0, 0, 1, 0, 0);
    canvas.setTransform(1, 0, 0, 1, 0, 0);
    canvas._fillImageData(orvel::Data(), 1, 1, 0, 0);
    // Still the single callback from strokeText, so none of the calls above reported a buffer.
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(canvas.lineCap, "butt");
    EXPECT_EQ(canvas.lineJoin, "miter");
    EXPECT_EQ(canvas.globalCompositeOperation, "source-over");
    // The field keeps its initial value although the white set earlier is the colour used for
    // drawing. Reading the field back does not tell the current fill colour.
    EXPECT_EQ(canvas.fillStyle, "#000");
    EXPECT_EQ(canvas.strokeStyle, "#000");
    EXPECT_EQ(canvas.textAlign, "start");
    EXPECT_EQ(canvas.textBaseline, "alphabetic");
    canvas.set_lineWidth(4.5f);
    // The line width, in contrast, is written to its field, with its fraction.
    EXPECT_EQ(canvas.lineWidth, 4.5f);
}

}  // namespace
