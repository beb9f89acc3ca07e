// Helpers of the label tests: the DejaVu fonts of fonts-dejavu-core, references
// made by tests/tools/glyph_reference.py (freetype-py and a numpy distance to the
// glyph edge), GL texture read-back and log capture. Main thread only.
#pragma once

#include "../TempDir.h"
#include "label/LabelLayout.h"
#include "renderer/device/GLFunctions.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace labeltest {

constexpr char kSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kSerif[] = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
constexpr char kMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// One glyph line of the tool's output. The bitmap is width * rows bytes, row by row from the top.
// left and top place it against the pen: its first column lies at pen + left and its top row at
// baseline + top - 1.
struct RefGlyph {
    int width = 0;
    int rows = 0;
    int left = 0;
    int top = 0;
    int glyphWidth = 0;
    int glyphHeight = 0;
    int advance = 0;
    std::vector<uint8_t> bitmap;
    // Stays false, with the field members empty, unless a field line named this character.
    bool hasField = false;
    int padding = 0;
    int fieldWidth = 0;
    int fieldHeight = 0;
    std::vector<uint8_t> field;
};

struct Reference {
    std::string encoding;
    std::map<char32_t, RefGlyph> glyphs;
    // Keyed by (left, right) character; the value is added to the pen before the right glyph is
    // placed.
    std::map<std::pair<char32_t, char32_t>, int> kerning;
};

// Two hex digits make one byte, so "0aff" gives {10, 255}. A lone "-" means no bytes, and an odd
// last digit is dropped.
inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The record as a new label's script side writes it: centred, no shadow, white.
inline orvel::LabelLayoutInfo initialInfo() {
    orvel::LabelLayoutInfo info{};
    info.anchorX = 0.5f;
    info.anchorY = 0.5f;
    info.shadowBlur = -1;
    info.valign = 1;
    info.halign = 1;
    info.overflow = 0;
    info.lineHeight = 24.0f;
    info.color = {255, 255, 255, 255};
    return info;
}

inline std::string toolPath(const char* name) {
    // The tools directory is reached as a sibling of the data directory. Without the variable the
    // path is relative, so the tests must then run from the directory that holds tests/data.
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/../tools/" + name;
}

// freetype-py's rendering of every character of text (and the distance-field
// reference with df) at size, plus the kerning of neighbouring characters.
inline Reference makeReference(const std::string& font, float size, const std::u32string& text, bool df,
                               const std::string& extra = "") {
    // The output file lies in this directory, so work must stay in scope until the file has been
    // read.
    testutil::TempDir work;
    std::string codes;
    for (char32_t c : text) {
        char buf[16];
        // Characters travel as comma-separated hex code points, "AV" as 41,56, which keeps spaces
        // and quotes in the text away from the shell.
        std::snprintf(buf, sizeof buf, "%s%x", codes.empty() ? "" : ",", static_cast<unsigned>(c));
        codes += buf;
    }
    char sizeText[32];
    // Nine significant digits are enough to bring any float back unchanged.
    std::snprintf(sizeText, sizeof sizeText, "%.9g", static_cast<double>(size));
    const std::string out = work / "reference.txt";
    // extra is appended unquoted, so it may hold several arguments; the paths are quoted.
    const std::string command = "/usr/bin/python3 " + testutil::quote(toolPath("glyph_reference.py")) + " " +
                                testutil::quote(font) + " " + sizeText + " " + codes + " " + testutil::quote(out) +
                                (df ? " --df" : "") + (extra.empty() ? "" : " " + extra);
    Reference ref;
    if (testutil::run(command) != 0) {
        // The failure is recorded but does not stop the test: the caller goes on with an empty
        // Reference, whose maps throw on at().
        ADD_FAILURE() << "reference tool failed: " << command;
        return ref;
    }
    std::istringstream in(testutil::readFile(out));
    std::string line;
    while (std::getline(in, line)) {
        // The first word of a line selects its layout; lines with another word are skipped.
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "encoding") {
            fields >> ref.encoding;
        } else if (kind == "glyph") {
            // Codes come back in decimal, although they were passed in hex.
            unsigned code = 0;
            RefGlyph g;
            std::string hex;
            fields >> code >> g.width >> g.rows >> g.left >> g.top >> g.glyphWidth >> g.glyphHeight >> g.advance >> hex;
            g.bitmap = fromHex(hex);
            // This replaces the whole entry, so a character's glyph line must come before its
            // field line or the field is lost.
            ref.glyphs[char32_t(code)] = g;
        } else if (kind == "field") {
            unsigned code = 0;
            std::string hex;
            int padding = 0, width = 0, height = 0;
            fields >> code >> padding >> width >> height >> hex;
            RefGlyph& target = ref.glyphs[char32_t(code)];
            target.hasField = true;
            target.padding = padding;
            target.fieldWidth = width;
            target.fieldHeight = height;
            target.field = fromHex(hex);
        } else if (kind == "kern") {
            unsigned a = 0, b = 0;
            int k = 0;
            fields >> a >> b >> k;
            ref.kerning[{char32_t(a), char32_t(b)}] = k;
        }
    }
    return ref;
}

// The texture's level 0 as one byte per texel (GL_ALPHA), rows top first as uploaded.
inline std::vector<uint8_t> readAlphaTexture(uint32_t glTexture, int width, int height) {
    // The fill is not zero, so a read that writes nothing does not pass for an empty texture.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0xCD);
    // The binding is put back afterwards, so a read in mid-test leaves the bound texture as it
    // was.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, glTexture);
    // With the default alignment of 4, rows of 5 texels would be padded to 8 bytes and run past
    // the end of pixels.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return pixels;
}

// What fn wrote to standard output.
inline std::string stdoutOf(const std::function<void()>& fn) {
    // googletest allows one stdout capture at a time, so fn must not start its own.
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

inline std::u32string utf32(const char32_t* text) { return std::u32string(text); }

}  // namespace labeltest
