// The shader text rewrites against V8: every rewrite of a corpus of shader sources
// (hand-written cases, Unicode spaces and line terminators, long loop bodies and a
// seeded random token soup) must equal what String.prototype.replace gives for the
// same patterns on the same text.
#include "renderer/ScriptReference.h"

#include "renderer/core/ShaderText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace orvel::renderer;
using renderer_test::jsString;

namespace {

// Written as raw UTF-8 bytes so sources can be built by plain concatenation. The byte counts
// matter later: whitespaceAt is expected to return 2 for this one and 3 for the other spaces
// below.
const char* const kNbsp = "\xC2\xA0";            // U+00A0
const char* const kLineSep = "\xE2\x80\xA8";     // U+2028 (a line terminator and a space)
const char* const kEmSpace = "\xE2\x80\x83";     // U+2003
const char* const kBom = "\xEF\xBB\xBF";         // U+FEFF
const char* const kIdeoSpace = "\xE3\x80\x80";   // U+3000
// Four UTF-8 bytes but two UTF-16 units in the script's string, so it shows up any rewrite that
// loses its place on text outside the basic plane. It is neither a space nor a terminator.
const char* const kAstral = "\xF0\x9F\x98\x80";  // U+1F600

struct Case {
    const char* name;
    std::string source;
};

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Holds sources only. The expected text is asked of the script at run time, so a new case needs
// just a name, which labels its failures, and a source.
std::vector<Case> corpus() {
    const std::string sprite = R"(precision highp float;
uniform mat4 ov_matViewProj;
attribute highp vec3 a_position;
attribute mediump vec2 a_uv0;
attribute lowp vec4 a_color;
varying mediump vec2 v_uv0;
varying lowp vec4 v_color;
void main () {
  highp vec4 pos = vec4(a_position, 1);
  pos = ov_matViewProj * pos;
  v_uv0 = a_uv0;
  v_color = a_color;
  gl_Position = pos;
}
)";
    // The first loop's upper bound is still a name, not digits. The second has spaces inside its
    // parentheses, and its body has { j} and {J}, which differ from {j} by a space and by case.
    const std::string lights = R"(
precision mediump float;
uniform vec4 ov_lightColor[OV_NUM_LIGHTS];
#pragma for id in range(0, OV_NUM_LIGHTS)
  color += ov_lightColor[{id}].rgb * light({id});
#pragma endFor
#pragma for j in range( 1 ,3 )x{j}{j}{ j}{J}#pragma endFor tail
)";
    std::string longBody = "#pragma for i in range(0, 2)\n" +
                           repeat("  sum += weight[{i}] * sample({i}, 0.5);\n", 20000) + "#pragma endFor\n";
    std::string manyLoops = repeat("#pragma for k in range(0, 3) v{k}; #pragma endFor\n", 5000);
    // The index text grows from one digit to three over the range 0 to 599, so the iterations
    // differ in length.
    std::string longCount = "#pragma for n in range(0, 600) t[{n}] += {n};\n#pragma endFor";
    std::string unclosed = "#pragma for i in range(0, 2) never closed " + repeat("lowp x; ", 1000);
    return {
        {"sprite", sprite},
        {"lights", lights},
        {"statement across lines", "precision highp\nfloat;\nprecision lowp float ;\nprecision  mediump  int;x"},
        {"terminators stop the statement", "precision highp float\r;\nprecision lowp x" + std::string(kLineSep) + ";"},
        {"qualifier inside identifiers", "float slowp x; int highpass; vec2 mediump_ok; uniform highp\tvec4 c;"},
        {"qualifiers in a row", " lowp mediump highp float a; (lowp b) lowp\n"},
        {"unicode spaces", std::string("precision") + kNbsp + "mediump float;" + kEmSpace + "highp" + kIdeoSpace +
                               "vec3 n;" + kBom + "lowp" + kLineSep + "x" + kAstral + "lowp" + kNbsp},
        {"crlf",
         "precision highp float;\r\nvarying lowp vec4 v;\r\n#pragma for i in range(0,2)\r\n{i}\r\n#pragma endFor\r\n"},
        {"empty and degenerate ranges",
         "a#pragma for i in range(2, 2)x{i}#pragma endFor b#pragma for i in range(3, 1)y#pragma endFor c"
         "#pragma for i in range(0, 1)[{i}]#pragma endFor d#pragma for i in range(0, 3)#pragma endFor"},
        {"nested loops",
         "#pragma for i in range(0, 2) A{i} #pragma for j in range(0, 2) B{j}{i} #pragma endFor C #pragma endFor"},
        {"malformed headers",
         "#pragma for  i in range(0, 2)x#pragma endFor #pragma for i in range(-1, 2)y#pragma endFor "
         "#pragma for i in range(0 2)z#pragma endFor #pragma for i in range(0, 2)#pragma endFor"},
        {"long loop body", longBody},
        {"many loops", manyLoops},
        {"long loop count", longCount},
        {"unclosed loop", unclosed},
        {"empty", ""},
    };
}

class ShaderText : public script_test::ScriptTest {
protected:
    // The reference script is loaded after the base set-up and before any test body, because
    // reference and referenceReplace call into __shaderRef. A failed load is a fatal failure here,
    // so the body does not run.
    void SetUp() override {
        script_test::ScriptTest::SetUp();
        ASSERT_TRUE(eval(renderer_test::shaderReferenceScript()));
    }

    // The argument goes through jsString so that quotes, line breaks and Unicode in the source
    // arrive as one string literal. A failed call returns a marker rather than an empty string,
    // which would pass unnoticed for the "empty" case.
    std::string reference(const std::string& function, const std::string& argument) {
        se::Value result;
        std::string code = "__shaderRef." + function + "(" + jsString(argument) + ")";
        if (!eval(code, &result) || !result.isString()) return "<script failed>";
        return result.toString();
    }

    std::string referenceReplace(const std::string& source, const std::string& name, const std::string& text) {
        se::Value result;
        std::string code =
            "__shaderRef.replaceName(" + jsString(source) + "," + jsString(name) + "," + jsString(text) + ")";
        if (!eval(code, &result) || !result.isString()) return "<script failed>";
        return result.toString();
    }

    // Every rewrite of source against the script's.
    void expectSameAsScript(const std::string& label, const std::string& source) {
        // Each rewrite starts from the original source, not from the result of the one before, so
        // a mismatch points at one function. EXPECT lets the others run after a failure.
        EXPECT_EQ(shadertext::stripPrecision(source), reference("stripPrecision", source)) << label;
        EXPECT_EQ(shadertext::stripPrecisionQualifiers(source), reference("stripPrecisionQualifiers", source)) << label;
        EXPECT_EQ(shadertext::unrollLoops(source), reference("unrollLoops", source)) << label;
        // "a.b" and "x*" hold characters with a meaning in regular expressions, and "i" also
        // occurs inside longer words. What should happen to them is whatever the script does.
        for (const char* name : {"i", "OV_NUM_LIGHTS", "lowp", "a.b", "x*"}) {
            EXPECT_EQ(shadertext::replaceAll(source, name, "42"), referenceReplace(source, name, "42"))
                << label << " name " << name;
        }
    }
};

TEST_F(ShaderText, CorpusMatchesScriptReplace) {
    for (const Case& c : corpus()) expectSameAsScript(c.name, c.source);
}

TEST_F(ShaderText, RandomTokenSoupMatchesScriptReplace) {
    const char* const tokens[] = {"precision",
                                  " ",
                                  "  ",
                                  "\n",
                                  "\t",
                                  "\r",
                                  "lowp",
                                  "mediump",
                                  "highp",
                                  "float",
                                  ";",
                                  "x",
                                  "#pragma for ",
                                  "i",
                                  " in range(",
                                  "0",
                                  "12",
                                  ",",
                                  ")",
                                  "{i}",
                                  "#pragma endFor",
                                  kNbsp,
                                  kLineSep,
                                  kEmSpace,
                                  "{",
                                  "}",
                                  "(",
                                  kAstral};
    // The seed differs from run to run. It is printed and put in each label, so a failing run can
    // be repeated by setting this constant to the printed value.
    const unsigned seed = std::random_device{}();
    std::printf("ShaderText random soup seed %u\n", seed);
    std::mt19937 rng(seed);
    // Both bounds are inclusive, hence the minus 1: the 28 tokens have the indices 0 to 27.
    std::uniform_int_distribution<size_t> pick(0, sizeof(tokens) / sizeof(tokens[0]) - 1);
    std::uniform_int_distribution<int> length(1, 60);
    for (int n = 0; n < 300; ++n) {
        std::string source;
        // The length is drawn once, in the loop's initialiser, then one draw follows per token.
        // All cases share one generator, so case n can only be reproduced by generating the cases
        // before it too.
        for (int k = length(rng); k > 0; --k) source += tokens[pick(rng)];
        expectSameAsScript("seed " + std::to_string(seed) + " case " + std::to_string(n), source);
        // The EXPECT checks do not leave the loop by themselves; stopping at the first bad soup
        // keeps the output readable.
        if (HasFailure()) break;
    }
}

TEST_F(ShaderText, RecognisesTheScriptSpacesAndTerminators) {
    // The two numbers are the byte lengths expected at position 0, with 0 meaning that the
    // character is not of that class.
    struct Char {
        const char* text;
        size_t whitespace;
        size_t terminator;
    } table[] = {
        {" ", 1, 0},
        {"\t", 1, 0},
        {"\v", 1, 0},
        {"\f", 1, 0},
        {"\n", 1, 1},
        {"\r", 1, 1},
        {kNbsp, 2, 0},
        {kLineSep, 3, 3},
        {"\xE2\x80\xA9", 3, 3},
        {kEmSpace, 3, 0},
        {"\xE2\x80\x8B", 0, 0},  // U+200B is not a space
        {kIdeoSpace, 3, 0},
        {kBom, 3, 0},
        {"\xE1\x9A\x80", 3, 0},
        {"\xE2\x81\x9F", 3, 0},
        {"\x85", 0, 0},
        {"x", 0, 0},
        {kAstral, 0, 0},
    };
    for (const Char& c : table) {
        // The reference: what the script engine calls a space and a line terminator.
        std::string code =
            std::string("var c = ") + jsString(c.text) + "; (/^\\s/.test(c) ? 's' : '') + (/^./.test(c) ? '' : 't')";
        // Without the s flag "." matches anything but a line terminator, so a failed /^./ adds the
        // 't'. U+2028 gives "st", a tab gives "s" and "x" gives an empty string.
        std::string script = evalText(code);
        EXPECT_EQ(shadertext::whitespaceAt(c.text, 0) != 0, script.find('s') != std::string::npos) << jsString(c.text);
        EXPECT_EQ(shadertext::lineTerminatorAt(c.text, 0) != 0, script.find('t') != std::string::npos)
            << jsString(c.text);
        // The script only answers yes or no, so the lengths are held to the table instead.
        EXPECT_EQ(shadertext::whitespaceAt(c.text, 0), c.whitespace) << jsString(c.text);
        EXPECT_EQ(shadertext::lineTerminatorAt(c.text, 0), c.terminator) << jsString(c.text);
    }
}

TEST_F(ShaderText, RefusesLoopsItCannotExpand) {
    // These are compared with their own input and not with the script. The first range is readable
    // but has 100 million iterations; the second has a bound of 20 digits, more than a 64-bit
    // integer can hold.
    struct Refusal {
        std::string source;
        const char* logged;
    } table[] = {
        {"#pragma for i in range(0, 100000000)\nv += {i};\n#pragma endFor", "would make more than"},
        {"#pragma for i in range(0, 99999999999999999999)\nv;\n#pragma endFor",
         "E/renderer (139): Unroll For Loops Error"},
    };
    for (const Refusal& r : table) {
        std::string out;
        // The result leaves the lambda through the captured reference while capture collects the
        // log. The added " after" shows that text behind a refused loop survives.
        script_test::Captured c = script_test::capture([&] { out = shadertext::unrollLoops(r.source + " after"); });
        EXPECT_EQ(out, r.source + " after") << "the loop stays as written";
        EXPECT_NE(c.out.find(r.logged), std::string::npos) << c.out;
    }
}

// A global script replace with an empty pattern would match around every character and give
// "7a7b7c7"; here the text must come back unchanged.
TEST_F(ShaderText, EmptyNameIsNotSubstituted) { EXPECT_EQ(shadertext::replaceAll("abc", "", "7"), "abc"); }

}  // namespace
