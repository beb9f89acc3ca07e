// The program library: every generated source (define lines, integer macros, loop
// unrolling, precision stripping) equals the same build written in script and run by
// V8, and compiles and links on Mesa; programs are cached per combination.
#include "GLTestSupport.h"
#include "renderer/ScriptReference.h"

#include "base/NameHash.h"
#include "math/MathUtil.h"
#include "renderer/core/Pass.h"
#include "renderer/core/ProgramLib.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/Program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;
using renderer_test::jsString;

namespace {

// One define as both sides write it: kind 'b' boolean, 'i' signed, 'u' unsigned, 'f' float.
struct Define {
    const char* name;
    char kind;
    // A double holds each int, unsigned and float value exactly, so one field serves all four
    // kinds.
    double value;
};
using Map = std::vector<Define>;

// The cast picks the constructor and with it the type the generator sees, so a 4 of kind 'i' and a
// 4 of kind 'u' are different inputs. A kind other than b, i or u is taken as a float.
Value toValue(const Define& d) {
    switch (d.kind) {
        case 'b': return Value(d.value != 0);
        case 'i': return Value(static_cast<int>(d.value));
        case 'u': return Value(static_cast<unsigned int>(d.value));
        default: return Value(static_cast<float>(d.value));
    }
}

// Writes the stack as a JavaScript array literal with one inner array per map. An integer 3 is
// written as 3.000000 and a float 2.75 as 2.750000, which script reads back as the same numbers.
// The comma after each element is harmless, since a trailing comma adds no element in JavaScript.
std::string jsStack(const std::vector<Map>& stack) {
    std::string out = "[";
    for (const Map& map : stack) {
        out += "[";
        for (const Define& d : map) {
            out += "[" + jsString(d.name) + ",'" + d.kind + "'," +
                   (d.kind == 'b' ? std::string(d.value != 0 ? "true" : "false") : std::to_string(d.value)) + "],";
        }
        out += "],";
    }
    return out + "]";
}

// COLOR_COUNT sets both the array size and the loop's end. With 3, the loop body is written out
// for 0, 1 and 2, each replacing {i}. The source also carries precision qualifiers to strip and
// the name NEG inside a comment, which one row below defines as -1.
const char* const kLoopVert = R"(precision highp float;
attribute vec2 a_position;
uniform mat4 ov_matViewProj;
uniform mat4 ov_matWorld;
uniform mediump vec4 u_colors[COLOR_COUNT];
varying lowp vec4 v_color;
void main () {
  vec4 c = vec4(0.0);
  #pragma for i in range(0, COLOR_COUNT)
  c += u_colors[{i}] * float({i} + 1);
  #pragma endFor
  v_color = c; // NEG stays a number
  gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0);
}
)";

// USE_TINT picks the branch in the preprocessor, so only one of the two assignments is compiled.
const char* const kLoopFrag = R"(precision mediump float;
varying lowp vec4 v_color;
uniform float u_scale;
void main () {
#if USE_TINT
  gl_FragColor = v_color * u_scale;
#else
  gl_FragColor = v_color;
#endif
}
)";

// This pair uses no defines, so it can be built with an empty stack, which the loop shader can't
// because it needs COLOR_COUNT.
const char* const kPlainVert = R"(attribute vec2 a_position;
void main () { gl_Position = vec4(a_position, 0.0, 1.0); }
)";

const char* const kPlainFrag = R"(precision lowp float;
void main () { gl_FragColor = vec4(1.0); }
)";

class ProgramLibTest : public script_test::ScriptTest {
protected:
    // The order matters: the GL context must exist before the device is used, and the base SetUp
    // must run before eval loads the script reference. A failed assertion here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(testsupport::ensureGLContext()) << "the GL tests need a display (run under Xvfb)";
        script_test::ScriptTest::SetUp();
        ASSERT_TRUE(eval(renderer_test::shaderReferenceScript()));
        device = DeviceGraphics::getInstance();
        ASSERT_NE(device, nullptr);
    }

    // Each template is registered under its name, and the tests later ask for it by the hash of
    // that name.
    std::unique_ptr<ProgramLib> makeLibrary(
        const std::vector<std::pair<std::string, std::pair<const char*, const char*>>>& sources) {
        std::vector<ProgramLib::Template> templates;
        for (const auto& s : sources) {
            ProgramLib::Template t;
            t.name = s.first;
            t.vert = s.second.first;
            t.frag = s.second.second;
            templates.push_back(t);
        }
        return std::make_unique<ProgramLib>(device, templates);
    }

    // A script failure returns a text that no generated source would equal, so the caller's
    // comparison fails with a readable message.
    std::string scriptBuild(const char* source, const std::vector<Map>& stack) {
        se::Value result;
        if (!eval("__shaderRef.build(" + jsString(source) + "," + jsStack(stack) + ")", &result) ||
            !result.isString()) {
            return "<script failed>";
        }
        return result.toString();
    }

    DeviceGraphics* device = nullptr;
};

// The native stack for a list of maps, and a key that tells the combinations apart.
struct NativeStack {
    // Owns the maps that stack points into, so the object must live as long as the stack is in
    // use.
    std::vector<DefineMap> maps;
    DefineStack stack;
    uint32_t key = 0;

    explicit NativeStack(const std::vector<Map>& in) {
        for (const Map& m : in) {
            DefineMap map;
            for (const Define& d : m) map[d.name] = toValue(d);
            maps.push_back(map);
        }
        // A second loop is needed because adding to maps can move its elements. Taking their
        // addresses only once the vector is full keeps the pointers valid.
        for (const DefineMap& map : maps) {
            stack.push_back(&map);
            unsigned k = key;
            // Folds the maps in from first to last, the way a pass chain builds its key from the
            // root down. An empty stack leaves the key at 0.
            hashCombine(k, Pass::computeDefinesKey(map));
            key = k;
        }
    }
};

TEST_F(ProgramLibTest, GeneratedSourcesMatchScriptAndLinkOnMesa) {
    auto lib = makeLibrary({{"loop", {kLoopVert, kLoopFrag}}, {"plain", {kPlainVert, kPlainFrag}}});
    // Each stack is listed from the bottom up and the last map wins: in the third row COLOR_COUNT
    // ends up as 4 and USE_TINT as false. A row links unless it says otherwise.
    struct Combination {
        const char* label;
        const char* program;
        const char* vert;
        const char* frag;
        std::vector<Map> stack;
        bool links = true;
    } table[] = {
        {"no defines", "plain", kPlainVert, kPlainFrag, {}},
        {"one map", "loop", kLoopVert, kLoopFrag, {{{"COLOR_COUNT", 'i', 3}, {"USE_TINT", 'b', 1}}}},
        {"top map wins",
         "loop",
         kLoopVert,
         kLoopFrag,
         {{{"COLOR_COUNT", 'i', 2}, {"USE_TINT", 'b', 1}}, {{"COLOR_COUNT", 'u', 4}, {"USE_TINT", 'b', 0}}}},
        {"boolean over integer",
         "loop",
         kLoopVert,
         kLoopFrag,
         {{{"COLOR_COUNT", 'i', 1}, {"USE_TINT", 'i', 3}}, {{"USE_TINT", 'b', 1}}}},
        {"negative and float",
         "loop",
         kLoopVert,
         kLoopFrag,
         {{{"COLOR_COUNT", 'i', 2}, {"NEG", 'i', -1}, {"SCALE", 'f', 2.75}, {"USE_TINT", 'f', 0.5}}}},
        // Names are substituted in byte order without word boundaries: COLOR eats the
        // start of COLOR_COUNT, in script as natively, and the shader cannot compile.
        {"prefix names",
         "loop",
         kLoopVert,
         kLoopFrag,
         {{{"COLOR", 'i', 7}, {"COLOR_COUNT", 'i', 2}, {"USE_TINT", 'b', 0}}},
         false},
    };
    for (const Combination& c : table) {
        NativeStack native(c.stack);
        Program* program = nullptr;
        script_test::Captured log =
            script_test::capture([&] { program = lib->getProgram(hashName(c.program), native.key, native.stack); });
        ASSERT_NE(program, nullptr) << c.label;
        // The sources must equal the script's text exactly, and this is checked even for the row
        // whose shader does not compile.
        EXPECT_EQ(program->getVertexSource(), scriptBuild(c.vert, c.stack)) << c.label;
        EXPECT_EQ(program->getFragmentSource(), scriptBuild(c.frag, c.stack)) << c.label;
        EXPECT_EQ(program->isLinked(), c.links) << c.label << "\n" << log.out;
    }
}

TEST_F(ProgramLibTest, BuildsEachCombinationOnce) {
    // The broken entry has a valid vertex shader, so its failure comes from the fragment shader
    // alone.
    auto lib = makeLibrary({{"plain", {kPlainVert, kPlainFrag}}, {"broken", {kPlainVert, "void main() { oops }"}}});
    NativeStack a({{{"A", 'b', 1}}});
    NativeStack b({{{"A", 'b', 0}}});
    const uint32_t plain = hashName("plain");

    // Counts GL calls by name, so a lookup answered from the cache shows up as one that creates no
    // program.
    testsupport::GLRecording recording;
    Program* first = lib->getProgram(plain, a.key, a.stack);
    EXPECT_EQ(recording.count("CreateProgram"), 1u);
    recording.clear();
    EXPECT_EQ(lib->getProgram(plain, a.key, a.stack), first) << "the last-program shortcut";
    // Building b also makes it the last program used. The next request for a can't take the
    // shortcut and must be answered by the cache.
    Program* second = lib->getProgram(plain, b.key, b.stack);
    EXPECT_NE(second, first);
    EXPECT_EQ(lib->getProgram(plain, a.key, a.stack), first) << "the cache keeps the first";
    EXPECT_EQ(recording.count("CreateProgram"), 1u) << "only the second combination is built";
    EXPECT_EQ(lib->getProgramCount(), 2u);

    EXPECT_EQ(lib->getProgram(hashName("missing"), a.key, a.stack), nullptr);

    recording.clear();
    Program* broken = nullptr;
    script_test::Captured log =
        script_test::capture([&] { broken = lib->getProgram(hashName("broken"), a.key, a.stack); });
    ASSERT_NE(broken, nullptr) << "a program that fails is cached like any other";
    EXPECT_FALSE(broken->isLinked());
    EXPECT_NE(log.out.find("E/renderer (86): ERROR: Failed to compile shader:"), std::string::npos) << log.out;
    // Cleared again so that the compile calls of the first attempt don't count. The second request
    // must return the failed program without compiling anything.
    recording.clear();
    EXPECT_EQ(lib->getProgram(hashName("broken"), a.key, a.stack), broken);
    EXPECT_EQ(recording.count("CompileShader"), 0u);
}

TEST_F(ProgramLibTest, DefinesTemplatesOnceAndMarksDefineOffsets) {
    std::vector<ProgramLib::Template> none;
    ProgramLib lib(device, none);
    // The list must be a variable, because define writes an _offset entry into each map and the
    // test reads it back from here.
    ValueVector defines{Value(ValueMap{{"name", Value("A")}}), Value(ValueMap{{"name", Value("B")}})};
    lib.define("t", "precision highp float; lowp x;", "void main(){}", defines);
    EXPECT_EQ(defines[0].asValueMap().at("_offset"), Value(1u));
    EXPECT_EQ(defines[1].asValueMap().at("_offset"), Value(2u));
    const ProgramLib::Template* stored = lib.getTemplate(hashName("t"));
    ASSERT_NE(stored, nullptr);
    // The precision statement goes together with its semicolon, which leaves " lowp x;", and then
    // the qualifier goes with the space after it.
    EXPECT_EQ(stored->vert, " x;");

    ValueVector again;
    script_test::Captured log = script_test::capture([&] { lib.define("t", "other", "other", again); });
    EXPECT_EQ(log.out, "W/renderer (194): Failed to define shader t: already exists.\n");
    EXPECT_EQ(lib.getTemplate(hashName("t"))->vert, " x;") << "the first sources stay";
    lib.define("u", "", "", again);
    // The pointer from before is read after another template was added, so stored templates must
    // stay where they are as the library grows. Empty sources are accepted too.
    EXPECT_EQ(lib.getTemplate(hashName("u"))->id, stored->id + 1) << "the duplicate took no id";
}

}  // namespace
