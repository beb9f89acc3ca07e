// Canvas pictures against references drawn independently by
// tests/tools/canvas_reference.py (FreeType through Pillow, same font files):
// text in several fonts, sizes, alignments and baselines, accented Latin and CJK,
// rectangles and lines. Failures leave expected and actual PNGs in
// canvas-failures/ beside the test log.
#include "platform/CanvasRenderingContext2D.h"
#include "platform/CanvasRenderingContext2DImpl.h"
#include "platform/FontFamilyNameMap.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// These strings are compared with getSelectedFontFile() character by character, so they must be
// spelled just as the font lookup reports them, with no symlinks or relative parts. SetUp()
// requires all seven files to exist before a scene is drawn.
const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const std::string kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const std::string kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const std::string kLiberationSerifBold = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf";
const std::string kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Mean absolute difference per byte allowed between canvas and reference.
constexpr double kMaxMeanDifference = 0.5;

// The scripts sit beside the data directory, so the path climbs out of it: with the variable unset
// it is tests/data/../tools, which resolves only when the working directory holds tests/. The ".."
// stays in the path, so the data directory itself has to exist too.
fs::path toolsDir() {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return fs::path(data ? data : "tests/data") / ".." / "tools";
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // The escape is six characters plus the terminator, seven bytes, so it fits in eight.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A stretch of text that one face draws. The reference is told the file and index for each run,
// while the canvas gets the runs joined into one string and has to choose the faces itself; that
// is how fallback between fonts is tested.
struct Run {
    std::string text;
    std::string file;  // the face that should draw it
    int index = 0;
};

// One canvas call; the reference replays the same list.
struct Op {
    enum Kind { FONT, FILL, PREMULTIPLY, ALIGN, BASELINE, FILL_RECT, TEXT, BEGIN_PATH, MOVE_TO, LINE_TO, STROKE };
    // Not explicit on purpose of use: the helpers below return braced lists such as {Op::FILL,
    // css}, which an explicit constructor would reject. Numbers a kind does not need stay 0.
    Op(Kind k, std::string t = "", float a0 = 0, float b0 = 0, float c0 = 0, float d0 = 0)
        : kind(k), text(std::move(t)), a(a0), b(b0), c(c0), d(d0) {}
    Kind kind;
    std::string text;  // font, colour, alignment or baseline
    // The meaning depends on kind: FONT keeps the expected pixel size in a, PREMULTIPLY a 0 or 1
    // in a, BEGIN_PATH the line width in a. Text and points use a and b as x and y, and FILL_RECT
    // uses all four as x, y, width and height. opJson() and play() must agree on this.
    float a, b, c, d;
    std::vector<Run> runs;
};

// The css string goes to the canvas alone. The size and file are what the canvas should derive
// from it: play() checks both, and opJson() passes the size on to the reference. The single run
// with empty text is just a carrier for the file name.
Op font(const std::string& css, int size, const std::string& file) {
    Op op{Op::FONT, css, float(size)};
    op.runs.push_back({"", file, 0});
    return op;
}
Op fill(const std::string& css) { return {Op::FILL, css}; }
Op premultiply(bool on) { return {Op::PREMULTIPLY, "", on ? 1.0f : 0.0f}; }
Op align(const std::string& v) { return {Op::ALIGN, v}; }
Op baseline(const std::string& v) { return {Op::BASELINE, v}; }
Op fillRect(float x, float y, float w, float h) { return {Op::FILL_RECT, "", x, y, w, h}; }
// Join the runs in reading order, spaces included, because play() concatenates them without a
// separator.
Op text(std::vector<Run> runs, float x, float y) {
    Op op{Op::TEXT, "", x, y};
    op.runs = std::move(runs);
    return op;
}
// The line width travels with the path start, so one operation stands for two canvas calls in
// play().
Op beginPath(float width) { return {Op::BEGIN_PATH, "", width}; }
Op moveTo(float x, float y) { return {Op::MOVE_TO, "", x, y}; }
Op lineTo(float x, float y) { return {Op::LINE_TO, "", x, y}; }
Op stroke() { return {Op::STROKE}; }

// The name is also a file stem: compare() reads name.rgba and name.json and may write
// name_expected.png and name_actual.png. It must therefore be a valid file name and unique within
// one compare() call, or scenes would share results.
struct Scene {
    std::string name;
    int width, height;
    std::vector<Op> ops;
};

std::string opJson(const Op& op) {
    std::ostringstream o;
    switch (op.kind) {
        // The css font string is left out: the reference takes its faces from the runs of each
        // text operation and needs just the size here.
        case Op::FONT: o << "{\"op\":\"fontSize\",\"size\":" << int(op.a) << "}"; break;
        case Op::FILL: o << "{\"op\":\"fill\",\"color\":" << jsonString(op.text) << "}"; break;
        case Op::PREMULTIPLY: o << "{\"op\":\"premultiply\",\"on\":" << (op.a != 0 ? "true" : "false") << "}"; break;
        case Op::ALIGN: o << "{\"op\":\"align\",\"value\":" << jsonString(op.text) << "}"; break;
        case Op::BASELINE: o << "{\"op\":\"baseline\",\"value\":" << jsonString(op.text) << "}"; break;
        case Op::FILL_RECT:
            o << "{\"op\":\"fillRect\",\"x\":" << op.a << ",\"y\":" << op.b << ",\"w\":" << op.c << ",\"h\":" << op.d
              << "}";
            break;
        case Op::TEXT: {
            o << "{\"op\":\"text\",\"x\":" << op.a << ",\"y\":" << op.b << ",\"runs\":[";
            for (size_t i = 0; i < op.runs.size(); ++i) {
                o << (i ? "," : "") << "[" << jsonString(op.runs[i].text) << "," << jsonString(op.runs[i].file) << ","
                  << op.runs[i].index << "]";
            }
            o << "]}";
            break;
        }
        case Op::BEGIN_PATH: o << "{\"op\":\"beginPath\",\"lineWidth\":" << op.a << "}"; break;
        case Op::MOVE_TO: o << "{\"op\":\"moveTo\",\"x\":" << op.a << ",\"y\":" << op.b << "}"; break;
        case Op::LINE_TO: o << "{\"op\":\"lineTo\",\"x\":" << op.a << ",\"y\":" << op.b << "}"; break;
        case Op::STROKE: o << "{\"op\":\"stroke\"}"; break;
    }
    return o.str();
}

// Plays the scene on a canvas; returns the last buffer handed to the callback and
// every measured text size.
std::vector<unsigned char> play(const Scene& scene, std::vector<orvel::Size>& measures) {
    orvel::CanvasRenderingContext2D canvas(float(scene.width), float(scene.height));
    std::vector<unsigned char> last;
    // The bytes are copied at each callback, replacing the earlier copy, so the result is the
    // picture after the last operation that reported one. A scene that triggers no callback
    // returns an empty vector, which the size check in compare() turns into a failure.
    canvas.setCanvasBufferUpdatedCallback(
        [&](const orvel::Data& data) { last.assign(data.getBytes(), data.getBytes() + data.getSize()); });
    for (const Op& op : scene.ops) {
        switch (op.kind) {
            case Op::FONT:
                canvas.set_font(op.text);
                // Checking the chosen file here names a wrong font directly instead of leaving it
                // to show up as a picture difference. These are EXPECT checks because gtest's
                // ASSERT macros need a function returning void.
                EXPECT_EQ(canvas.getImpl()->getSelectedFontFile(), op.runs[0].file) << scene.name << ": " << op.text;
                EXPECT_EQ(canvas.getImpl()->getFontSize(), int(op.a)) << scene.name;
                break;
            case Op::FILL: canvas.set_fillStyle(op.text); break;
            case Op::PREMULTIPLY: canvas.setPremultiply(op.a != 0); break;
            case Op::ALIGN: canvas.set_textAlign(op.text); break;
            case Op::BASELINE: canvas.set_textBaseline(op.text); break;
            case Op::FILL_RECT: canvas.fillRect(op.a, op.b, op.c, op.d); break;
            case Op::TEXT: {
                std::string all;
                for (const Run& r : op.runs) all += r.text;
                // One size is stored for each text operation, in scene order, which is what lets
                // compare() match them by index with the reference's list. The whole string is
                // measured at once, even when several faces draw it.
                measures.push_back(canvas.measureText(all));
                canvas.fillText(all, op.a, op.b);
                break;
            }
            case Op::BEGIN_PATH:
                // The width is set before the path begins, so the pen used for the following lines
                // already has it.
                canvas.set_lineWidth(op.a);
                canvas.beginPath();
                break;
            case Op::MOVE_TO: canvas.moveTo(op.a, op.b); break;
            case Op::LINE_TO: canvas.lineTo(op.a, op.b); break;
            case Op::STROKE: canvas.stroke(); break;
        }
    }
    return last;
}

void writePng(const fs::path& path, const unsigned char* rgba, int width, int height) {
    png_image image;
    // libpng's simplified API expects a cleared structure with the version filled in. The row
    // stride of 0 passed below tells it that rows are packed without padding, as in both buffers
    // compared here.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr);
}

// A file that cannot be opened gives an empty vector and no error. compare() catches this because
// the expected size then differs from the actual one.
std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// "[[w, h], ...]" as written by the reference.
std::vector<std::pair<int, int>> readMeasures(const fs::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::pair<int, int>> out;
    int w = 0, h = 0;
    const char* p = text.c_str();
    // Every bracket is tried as the start of a pair. In "[[12, 20], [8, 20]]" the first bracket is
    // followed by another, so sscanf converts nothing and it is skipped; the next two give (12,
    // 20) and (8, 20).
    while ((p = std::strstr(p, "[")) != nullptr) {
        if (std::sscanf(p, "[%d, %d]", &w, &h) == 2) out.emplace_back(w, h);
        // Stepping past the bracket is what ends the loop; without it strstr would find the same
        // one again.
        ++p;
    }
    return out;
}

class CanvasReference : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps gtest from running the test body, so a missing font is
        // reported once by name rather than as a series of picture differences.
        for (const std::string& f : {kDejaVuSans, kDejaVuSansBold, kDejaVuSerif, kDejaVuMono, kLiberationSans,
                                     kLiberationSerifBold, kMicroHei}) {
            ASSERT_TRUE(fs::exists(f)) << f << " is missing: run scripts/setup.sh";
        }
        // The process id keeps test processes running at the same time out of each other's files.
        // Tests in one process reuse the name, which works because TearDown() removes the
        // directory in between.
        work = fs::temp_directory_path() / ("orvel-canvas-" + std::to_string(::getpid()));
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(work); }

    // One script run draws the references for the whole list, then each scene is played on a
    // canvas and compared byte by byte. An ASSERT that fails here leaves this function and skips
    // the remaining scenes, but the calling test carries on after the call.
    void compare(const std::vector<Scene>& scenes) {
        std::ofstream json(work / "scenes.json");
        json << "[";
        for (size_t i = 0; i < scenes.size(); ++i) {
            const Scene& s = scenes[i];
            json << (i ? "," : "") << "{\"name\":" << jsonString(s.name) << ",\"width\":" << s.width
                 << ",\"height\":" << s.height << ",\"ops\":[";
            for (size_t j = 0; j < s.ops.size(); ++j) json << (j ? "," : "") << opJson(s.ops[j]);
            json << "]}";
        }
        json << "]";
        // Closing flushes the stream. The script is another process and could otherwise read a
        // file cut short.
        json.close();
        const std::string command = "/usr/bin/python3 " + (toolsDir() / "canvas_reference.py").string() + " " +
                                    (work / "scenes.json").string() + " " + work.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        for (const Scene& s : scenes) {
            // The number of recorded results is compared before and after the scene because
            // HasFailure() would stay true once an earlier scene had failed, and each later scene
            // would then write pictures too. Failures from the font checks inside play() count as
            // well.
            const int failuresBefore =
                ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            std::vector<orvel::Size> measures;
            const std::vector<unsigned char> actual = play(s, measures);
            const std::vector<unsigned char> expected = readFile(work / (s.name + ".rgba"));
            // Both sizes are settled before the loop, which uses one index for both buffers.
            ASSERT_EQ(actual.size(), size_t(s.width) * size_t(s.height) * 4) << s.name;
            ASSERT_EQ(expected.size(), actual.size()) << s.name;
            double sum = 0;
            size_t ink = 0;
            for (size_t i = 0; i < actual.size(); ++i) {
                sum += std::abs(int(actual[i]) - int(expected[i]));
                // Bytes 3, 7, 11 and so on are alpha. Counting the covered pixels of the reference
                // guards against a blank reference matching a blank canvas with a mean difference
                // of 0.
                if (i % 4 == 3 && expected[i]) ++ink;
            }
            // Empty background is part of the mean. A 200 x 40 scene has 32000 bytes, so the limit
            // of 0.5 allows a total difference of 16000; a larger canvas around the same text
            // makes the check looser.
            const double mean = sum / double(actual.size());
            EXPECT_GT(ink, 0u) << s.name << ": the reference drew nothing";
            EXPECT_LE(mean, kMaxMeanDifference) << s.name;
            const int failuresAfter =
                ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            // Pictures are written before the text sizes are checked, so a scene whose sizes alone
            // are wrong leaves none.
            if (failuresAfter != failuresBefore) {
                fs::create_directories("canvas-failures");
                writePng(fs::path("canvas-failures") / (s.name + "_expected.png"), expected.data(), s.width, s.height);
                writePng(fs::path("canvas-failures") / (s.name + "_actual.png"), actual.data(), s.width, s.height);
            }
            const auto ref = readMeasures(work / (s.name + ".json"));
            ASSERT_EQ(ref.size(), measures.size()) << s.name;
            for (size_t i = 0; i < ref.size(); ++i) {
                // The reference sizes are integers and no tolerance is given, so the canvas has to
                // measure whole pixels.
                EXPECT_EQ(measures[i].width, float(ref[i].first)) << s.name << " text " << i;
                EXPECT_EQ(measures[i].height, float(ref[i].second)) << s.name << " text " << i;
            }
            std::printf("%-24s mean difference %.4f\n", s.name.c_str(), mean);
        }
    }

    fs::path work;
};

// Besides plain text, the scenes cover a fractional size (48.7px is expected to select 48),
// "middle" used as a horizontal alignment, text starting left of the canvas at x = -13.7, and a
// line break inside one string. Scenes without premultiply(false) run in the canvas's initial
// premultiplied mode.
TEST_F(CanvasReference, TextInFontsSizesAlignmentsAndBaselines) {
    const std::vector<Scene> scenes = {
        {"dejavu_left_alphabetic",
         200,
         40,
         {font("20px DejaVu Sans", 20, kDejaVuSans), fill("#ff0000"), premultiply(false),
          text({{"Hello, World! gjpq", kDejaVuSans}}, 4, 28)}},
        {"arial_center_middle",
         160,
         40,
         {font("16px Arial", 16, kLiberationSans), fill("#3366cc"), align("center"), baseline("middle"),
          text({{"Centre 0123456789", kLiberationSans}}, 80, 20)}},
        {"serif_right_top",
         160,
         48,
         {font("24px serif", 24, kDejaVuSerif), fill("rgba(0, 128, 0, 0.5)"), align("right"), baseline("top"),
          text({{"Right? Yes.", kDejaVuSerif}}, 156, 4)}},
        {"bold_family_bottom",
         180,
         32,
         {font("bold 18px \"DejaVu Sans\"", 18, kDejaVuSansBold), fill("#202020"), premultiply(false),
          baseline("bottom"), text({{"Bold Text 42", kDejaVuSansBold}}, 2, 24)}},
        {"mono_small",
         120,
         16,
         {font("9px monospace", 9, kDejaVuMono), fill("#ffffff"), text({{"x = y * 2; // ok", kDejaVuMono}}, 1, 11)}},
        {"large_quoted_fraction",
         320,
         80,
         {font("italic 48.7px \"DejaVu Sans\"", 48, kDejaVuSans), fill("#ff8800"), align("middle"),
          baseline("alphabetic"), text({{"Quoted", kDejaVuSans}}, 160, 60)}},
        {"clipped_at_edges",
         64,
         24,
         {font("20px DejaVu Sans", 20, kDejaVuSans), fill("#00ffff"), premultiply(false),
          text({{"Wide clipped words", kDejaVuSans}}, -13.7f, 18.9f)}},
        {"two_lines_one_row",
         200,
         60,
         {font("14px Arial", 14, kLiberationSans), fill("#000080"),
          text({{"first line\nsecond, longer line", kLiberationSans}}, 3, 20)}},
    };
    compare(scenes);
}

// Text is spelled as UTF-8 byte escapes, so it does not depend on the source file's encoding. The
// first scene also has an "e" followed by a separate combining accent (CC 81). In the fallback
// scene the selected file must still be Arial's substitute, although two characters are drawn from
// another file.
TEST_F(CanvasReference, AccentedLatinAndCJK) {
    const std::vector<Scene> scenes = {
        {"accented_latin",
         260,
         40,
         {font("22px DejaVu Sans", 22, kDejaVuSans), fill("#aa0000"), premultiply(false),
          text(
              {{"\xC3\x89lan caf\xC3\xA9 na\xC3\xAFve \xC3\x85ngstr\xC3\xB6m e\xCC\x81 \xC5\x93\xC3\xB8", kDejaVuSans}},
              2, 28)}},
        {"cjk_own_family",
         200,
         40,
         {font("24px \"WenQuanYi Micro Hei\"", 24, kMicroHei), fill("#000000"), baseline("top"),
          text({{"\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C", kMicroHei}}, 4, 4)}},
        // Arial has no CJK glyphs: they come from an installed CJK font, on Arial's baseline.
        {"cjk_fallback_from_arial",
         200,
         40,
         {font("20px Arial", 20, kLiberationSans), fill("#0050a0"), premultiply(false),
          text({{"Score ", kLiberationSans}, {"\xE5\xBE\x97\xE5\x88\x86", kMicroHei}, {" 99", kLiberationSans}}, 2,
               28)}},
    };
    compare(scenes);
}

TEST_F(CanvasReference, FontFromTheFamilyMapOpensItsFile) {
    // The space in the file name is deliberate test input, and the path lies under work so that
    // TearDown() removes the copy.
    const fs::path file = work / "fonts" / "My Font.ttf";
    fs::create_directories(file.parent_path());
    fs::copy_file(kLiberationSerifBold, file);
    // The map is shared by the whole process and has to hold the family before compare() plays the
    // scene, since the font is looked up when it is set.
    getFontFamilyNameMap().emplace("ReferenceTitle", file.string());
    const std::vector<Scene> scenes = {
        {"mapped_family",
         200,
         48,
         {font("28px ReferenceTitle", 28, file.string()), fill("#663399"),
          text({{"Title Font", file.string()}}, 6, 36)}},
    };
    compare(scenes);
    // This runs even if an ASSERT inside compare() fails, because that returns from compare()
    // alone. A leftover entry would point to a deleted file in later tests.
    getFontFamilyNameMap().erase("ReferenceTitle");
}

// Lines have their y flipped and shifted by the font size. Before a font is set, y = 40 lands on
// row 48 - 40 = 8; after the 12px font, the last line runs from row 60 - 10 = 50, below the
// canvas, up towards row 60 - 30 = 30. Two of the rectangles cross the edges: the one at (-5, -5)
// keeps 3 x 3 pixels. The last stroke has no beginPath of its own and goes on with the earlier
// pen.
TEST_F(CanvasReference, RectanglesLinesAndTextTogether) {
    const std::vector<Scene> scenes = {
        {"rect_lines_text",
         96,
         48,
         {fill("#0000ff"), fillRect(2, 3, 30, 12), fillRect(90, 40, 20, 20), fillRect(-5, -5, 8, 8), beginPath(1),
          moveTo(4, 40), lineTo(80, 40), moveTo(60, 44), lineTo(60, 20), fill("#ff0000"), premultiply(false), stroke(),
          font("12px DejaVu Sans", 12, kDejaVuSans), fill("#00aa00"), text({{"Mixed", kDejaVuSans}}, 40, 30),
          moveTo(4, 10), lineTo(4, 30), stroke()}},
    };
    compare(scenes);
}

}  // namespace
