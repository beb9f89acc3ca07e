// Shader programs: compile and link reporting, reflection of attributes and
// uniforms, and the uniform setters with their counts and type conversions.
#include "GLTestSupport.h"

#include "base/NameHash.h"
#include "renderer/device/Program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using orvel::hashName;
using orvel::renderer::Program;
using orvel::testsupport::GLRecording;
using orvel::testsupport::GLTest;

namespace {

// Runs real shaders through Program and compares what it reflects and sends with what the sources
// declare. The linked() helper compiles, links and makes the program current, and uniform() then
// finds a reflected entry whose setUniform() is called with raw values. Recordings are opened
// after linked(), so they hold just the calls under test. The failure tests build their own
// programs and read the log, since init() merely takes the sources and errors come out of link().
const char* kVertex = R"(
attribute vec2 a_position;
attribute vec4 a_color;
uniform mat4 u_matrix;
varying vec4 v_color;
void main() {
    v_color = a_color;
    gl_Position = u_matrix * vec4(a_position, 0.0, 1.0);
}
)";

// The uniforms all feed gl_FragColor, because GL may drop an unused one from the active list and
// uniform() would then find nothing. They cover an array, a sampler, a float and an int; the
// matrix is in the vertex shader.
const char* kFragment = R"(
uniform vec4 colors[4];
uniform sampler2D u_texture;
uniform float u_scale;
uniform int u_index;
varying vec4 v_color;
void main() {
    vec4 sum = colors[0] + colors[1] + colors[2] + colors[3];
    gl_FragColor = v_color * sum * texture2D(u_texture, vec2(0.5)) * u_scale * float(u_index);
}
)";

class ProgramTest : public GLTest {
protected:
    // The program is taken out of use before its release, since GL puts off deleting a program
    // that is current. GetError keeps an error until it is read, so a bad call anywhere in the
    // test body shows up here. The pointer is null in tests that keep their programs in locals.
    void TearDown() override {
        orvel::gl::fn.UseProgram(0);
        EXPECT_EQ(orvel::gl::fn.GetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (program) program->release();
    }
    Program* linked() {
        program = new Program();
        program->init(nullptr, kVertex, kFragment);
        program->link();
        // Uniforms are pushed to the program in use.
        orvel::gl::fn.UseProgram(program->getHandle());
        return program;
    }
    // Matches by hash, the key the uniforms are stored with. The result points into the program's
    // own list, so it must not be kept across another init() and link().
    const Program::Uniform* uniform(const char* name) {
        for (const Program::Uniform& u : program->getUniforms()) {
            if (u.hash == hashName(name)) return &u;
        }
        return nullptr;
    }
    Program* program = nullptr;
};

TEST_F(ProgramTest, ReflectsAttributesAndUniforms) {
    linked();
    ASSERT_TRUE(program->isLinked());
    EXPECT_NE(program->getHandle(), 0u);
    std::vector<std::string> attributes;
    for (const Program::Attribute& a : program->getAttributes()) {
        // GL gives built-in inputs a location of -1 and some drivers list them as active, so they
        // are left out of the comparison.
        if (a.location >= 0) attributes.push_back(a.name);
        EXPECT_EQ(a.hash, hashName(a.name));
    }
    // GL does not promise an order for active attributes.
    std::sort(attributes.begin(), attributes.end());
    EXPECT_EQ(attributes, (std::vector<std::string>{"a_color", "a_position"}));

    const Program::Uniform* colors = uniform("colors");
    ASSERT_NE(colors, nullptr);
    // GL may report an array as "colors[0]"; the stored name has no index, so a lookup by the
    // plain name works.
    EXPECT_EQ(colors->name, "colors");
    EXPECT_EQ(colors->size, 4);
    EXPECT_EQ(colors->type, static_cast<uint32_t>(GL_FLOAT_VEC4));
    const Program::Uniform* matrix = uniform("u_matrix");
    ASSERT_NE(matrix, nullptr);
    // A size of -1 marks a uniform that is not an array, although GL itself reports 1 for it. An
    // array of one element can thus be told from a single value.
    EXPECT_EQ(matrix->size, -1);
    ASSERT_NE(uniform("u_texture"), nullptr);
}

TEST_F(ProgramTest, PushCountsFollowTheDeclaredSize) {
    linked();
    GLRecording rec;
    std::vector<float> forty(40, 0.25f);
    // An array of 4 takes at most 4 elements, whatever count is asked.
    uniform("colors")->setUniform(forty.data(), forty.size() * 4, Program::kElementFloat, 10);
    auto vec4 = rec.callsOf("Uniform4fv");
    ASSERT_EQ(vec4.size(), 1u);
    EXPECT_EQ(vec4[0].args[1], 4);
    // A single matrix always takes 1.
    uniform("u_matrix")->setUniform(forty.data(), 64, Program::kElementFloat, 7);
    auto mat4 = rec.callsOf("UniformMatrix4fv");
    ASSERT_EQ(mat4.size(), 1u);
    EXPECT_EQ(mat4[0].args[1], 1);
    EXPECT_EQ(mat4[0].args[2], GL_FALSE);
}

TEST_F(ProgramTest, ValuesConvertToTheDeclaredType) {
    linked();
    GLRecording rec;
    const int32_t three = 3;
    const float twoPointNine = 2.9f;
    // A sampler is set through Uniform1i with its texture unit. The float 2.9 is cut to 2, not
    // rounded to 3.
    uniform("u_texture")->setUniform(&three, 4, Program::kElementInt, 1);
    uniform("u_texture")->setUniform(&twoPointNine, 4, Program::kElementFloat, 1);
    auto ints = rec.callsOf("Uniform1i");
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0].args[1], 3);
    EXPECT_EQ(ints[1].args[1], 2);

    // A float uniform given integer data gets the integer's value, not its bits.
    uniform("u_scale")->setUniform(&three, 4, Program::kElementInt, 1);
    auto floats = rec.callsOf("Uniform1f");
    ASSERT_EQ(floats.size(), 1u);
    // Taking the bits of the integer 3 as a float would give about 4.2e-45, which would look like
    // zero in the shader.
    EXPECT_EQ(floats[0].args[1], 3.0);

    // A vector of floats given integers is converted element by element.
    const int32_t ints16[16] = {1, 2, 3, 4};
    rec.clear();
    // Sixteen 4-byte integers are 64 bytes, exactly four vec4, so the length does not reduce the
    // count. The twelve values not listed are 0.
    uniform("colors")->setUniform(ints16, sizeof(ints16), Program::kElementInt, 4);
    ASSERT_EQ(rec.count("Uniform4fv"), 1u);
}

TEST_F(ProgramTest, ValuesShorterThanTheTypeAreNotReadPast) {
    linked();
    GLRecording rec;
    float one = 1.0f;
    testing::internal::CaptureStdout();
    // One mat4 needs 16 * 4 = 64 bytes and 4 are given. Not even one element is complete, so
    // nothing is sent and the uniform keeps its old value.
    uniform("u_matrix")->setUniform(&one, sizeof(one), Program::kElementFloat, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rec.count("UniformMatrix4fv"), 0u);
    EXPECT_NE(out.find("Uniform u_matrix gets 4 bytes, 64 needed"), std::string::npos) << out;

    // Two of four vec4 elements given: two are sent.
    std::vector<float> eight(8, 1.0f);
    testing::internal::CaptureStdout();
    // 32 bytes / 16 per vec4 = 2 whole elements, fewer than the 4 asked, so the count follows the
    // data.
    uniform("colors")->setUniform(eight.data(), 32, Program::kElementFloat, 4);
    testing::internal::GetCapturedStdout();
    auto vec4 = rec.callsOf("Uniform4fv");
    ASSERT_EQ(vec4.size(), 1u);
    EXPECT_EQ(vec4[0].args[1], 2);
}

TEST_F(ProgramTest, LinksOnceAndTakesConsecutiveIds) {
    Program* first = new Program();
    Program* second = new Program();
    first->init(nullptr, kVertex, kFragment);
    second->init(nullptr, kVertex, kFragment);
    // Holds as long as no other program is created between these two.
    EXPECT_EQ(second->getID(), first->getID() + 1);
    GLRecording rec;
    first->link();
    first->link();
    // One vertex and one fragment shader. A second link() that did the work again would make this
    // 4.
    EXPECT_EQ(rec.count("CompileShader"), 2u);
    EXPECT_EQ(rec.count("LinkProgram"), 1u);
    first->release();
    second->release();
}

TEST_F(ProgramTest, InitAgainAfterALinkReplacesTheProgram) {
    linked();
    GLuint first = program->getHandle();
    size_t uniforms = program->getUniforms().size();
    program->init(nullptr, kVertex, kFragment);
    // init() clears the linked state at once, but the old GL program is not deleted until the next
    // link(), which is why the recording below sees the deletion.
    EXPECT_FALSE(program->isLinked());
    GLRecording rec;
    program->link();
    ASSERT_TRUE(program->isLinked());
    // The first program is still current, so GL merely marks it for deletion and cannot hand its
    // name out again. The two handles therefore must differ.
    EXPECT_NE(program->getHandle(), first);
    // An equal count shows that the reflected list was replaced; appending would double it.
    EXPECT_EQ(program->getUniforms().size(), uniforms);
    auto deleted = rec.callsOf("DeleteProgram");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].args[0], first);
    orvel::gl::fn.UseProgram(program->getHandle());
}

TEST_F(ProgramTest, CompileFailureIsReportedWithTheSource) {
    program = new Program();
    program->init(nullptr, kVertex, "void main() { this is not glsl }");
    testing::internal::CaptureStdout();
    program->link();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(program->isLinked());
    EXPECT_EQ(program->getHandle(), 0u);
    EXPECT_NE(out.find("E/renderer (86): ERROR: Failed to compile shader:\nvoid main() { this is not glsl }\n"),
              std::string::npos)
        << out;
    // The compiler's own message differs between drivers, so just the prefix is checked.
    EXPECT_NE(out.find("E/renderer (89): "), std::string::npos);
}

TEST_F(ProgramTest, LinkFailureDeletesWhatItMade) {
    // Compiles, but the vertex shader lacks main: the link fails.
    program = new Program();
    program->init(nullptr, "attribute vec2 a; vec4 f() { return vec4(a, 0.0, 1.0); }",
                  "void main() { gl_FragColor = vec4(1.0); }");
    GLRecording rec;
    testing::internal::CaptureStdout();
    program->link();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(program->isLinked());
    EXPECT_NE(out.find("E/renderer (293): ERROR: Failed to link program: "), std::string::npos) << out;
    EXPECT_NE(out.find("E/renderer (295): "), std::string::npos);
    // Both shaders compiled and the program object existed by the time the link failed, so two
    // shaders and one program have to go.
    EXPECT_EQ(rec.count("DeleteShader"), 2u);
    EXPECT_EQ(rec.count("DeleteProgram"), 1u);
}

}  // namespace
