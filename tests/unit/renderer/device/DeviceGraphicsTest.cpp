// The graphics device against real GL with every call recorded: what a draw commits,
// what it leaves out because nothing changed, and what it refuses.
#include "GLTestSupport.h"
#include "TestShaders.h"

#include "base/NameHash.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/GLStateCache.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using orvel::hashName;
using orvel::renderer::DeviceGraphics;
using orvel::renderer::FrameBuffer;
using orvel::renderer::IndexBuffer;
using orvel::renderer::Program;
using orvel::renderer::State;
using orvel::renderer::Texture;
using orvel::renderer::Texture2D;
using orvel::renderer::VertexBuffer;
using orvel::renderer::VertexFormat;
using orvel::testsupport::GLRecording;
using orvel::testsupport::GLTest;

namespace {

// Has a sampler, a vector and a plain float, so the tests can check a conversion for u_alpha and
// u_texture and a single changed push for u_tint.
const char* kFragment = R"(
uniform sampler2D u_texture;
uniform vec4 u_tint;
uniform float u_alpha;
varying vec2 v_uv;
varying vec4 v_color;
void main() {
    gl_FragColor = texture2D(u_texture, v_uv) * v_color * u_tint * u_alpha;
}
)";

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The program, buffers and texture are new for each test, but the device is one shared instance
// whose committed state, uniforms and rectangles carry over. That is why tests issue a draw or set
// a rectangle first, to reach a known state, and only then start recording.
class DeviceGraphicsTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        device = DeviceGraphics::getInstance();
        ASSERT_NE(device, nullptr);
        // A refused draw clears whatever an earlier test left pending.
        testing::internal::CaptureStdout();
        // The refusal is logged, so stdout is captured around the call to keep it out of the test
        // output.
        device->draw(0, 0);
        testing::internal::GetCapturedStdout();

        program = new Program();
        program->init(device, orvel::testsupport::kSpriteVertexShader, kFragment);
        program->link();
        ASSERT_TRUE(program->isLinked());

        format = new VertexFormat(
            {{"a_position", GL_FLOAT, 2}, {"a_uv0", GL_FLOAT, 2}, {"a_color", GL_UNSIGNED_BYTE, 4, true}});
        // Eight vertices of 20 bytes, all zero. The triangles collapse to a point and colour no
        // pixels, which is enough because these tests look at calls and state, not at images.
        std::vector<uint8_t> vertices(format->getBytes() * 8, 0);
        vertexBuffer = new VertexBuffer();
        vertexBuffer->init(device, format, GL_STATIC_DRAW, vertices.data(), vertices.size(), 8);
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        indexBuffer = new IndexBuffer();
        indexBuffer->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof(indices), 6);
        texture = new Texture2D();
        Texture::Options options;
        options.glFormat = GL_RGBA;
        texture->init(device, options);
    }

    void TearDown() override {
        // Leave GL as the next test expects: nothing pending, the default frame buffer.
        testing::internal::CaptureStdout();
        // Drops the pending state before the objects it may refer to are released.
        device->draw(0, 0);
        testing::internal::GetCapturedStdout();
        device->setFrameBuffer(nullptr);
        // Gives up the fixture's own reference. A texture set as a uniform is counted by the
        // device as well, so the object can outlive the test.
        texture->release();
        indexBuffer->release();
        vertexBuffer->release();
        format->release();
        program->release();
    }

    // Everything a sprite draw sets, on every draw.
    void setSpriteState(float tint = 1.0f) {
        device->setProgram(program);
        device->setVertexBuffer(0, vertexBuffer, 0);
        device->setIndexBuffer(indexBuffer);
        device->setTexture(hashName("u_texture"), texture, 0);
        device->setUniformMat4(hashName("u_matrix"), kIdentity);
        device->setUniform4f(hashName("u_tint"), tint, 1, 1, 1);
        device->setUniformf(hashName("u_alpha"), 1);
        device->setCullMode(0);
    }

    // Asks GL itself, so that tests can read back the value GL holds and not the device's record
    // of it.
    GLint location(const char* name) { return glGetUniformLocation(program->getHandle(), name); }

    DeviceGraphics* device = nullptr;
    Program* program = nullptr;
    VertexFormat* format = nullptr;
    VertexBuffer* vertexBuffer = nullptr;
    IndexBuffer* indexBuffer = nullptr;
    Texture2D* texture = nullptr;
};

TEST_F(DeviceGraphicsTest, RepeatedIdenticalDrawIssuesOnlyTheDrawCall) {
    // Touches blend, depth and stencil state besides the sprite's own, so that a missing
    // comparison in any of these groups shows up as an extra call in the second draw.
    auto fullState = [&](float tint) {
        setSpriteState(tint);
        device->enableBlend();
        device->setBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        device->setBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        device->setBlendColor(10, 20, 30, 40);
        device->enableDepthTest();
        device->enableDepthWrite();
        device->setDepthFunc(GL_LEQUAL);
        device->enableStencilTest();
        // Front and back get different functions, which keeps the two stencil faces separate when
        // the draw commits them.
        device->setStencilFuncFront(GL_EQUAL, 1, 0xFF);
        device->setStencilFuncBack(GL_ALWAYS, 0, 0xFF);
        device->setStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    };
    // This draw is not recorded. It brings GL to the full state, whatever the earlier tests left,
    // so the recording below starts from a match.
    fullState(1.0f);
    device->draw(0, 6);

    GLRecording rec;
    fullState(1.0f);
    device->draw(0, 6);
    // The whole list of names is compared, in order, so any redundant call fails the test,
    // whichever kind it is.
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"DrawElements"}));

    // One uniform changed: its push and the draw.
    rec.clear();
    fullState(0.5f);
    device->draw(0, 6);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"Uniform4fv", "DrawElements"}));
}

TEST_F(DeviceGraphicsTest, SharedStateDrawsOfDifferentRangesCostOneCallEach) {
    setSpriteState();
    // Commits the shared state once, so that the recorded loop, with base 0 and then 3, has only
    // its two draw calls left to make.
    device->draw(0, 6);
    GLRecording rec;
    for (size_t base = 0; base < 6; base += 3) {
        setSpriteState();
        device->draw(base, 3);
    }
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"DrawElements", "DrawElements"}));
    auto draws = rec.callsOf("DrawElements");
    // The fourth argument of glDrawElements is an offset in bytes: the device has to multiply the
    // first index, 3, by the 2 bytes of an unsigned short, giving 6.
    EXPECT_EQ(draws[1].args[3], 3 * 2);  // byte offset of index 3
}

// GL writes no depth while the depth test is disabled, so a draw that asks only for writing needs
// the test on, with a function that lets every fragment pass.
TEST_F(DeviceGraphicsTest, DepthWriteWithoutTestTurnsTheTestOnWithAlways) {
    setSpriteState();
    // Puts GL in a state with test and writing both off, so the Enable and DepthMask calls below
    // must appear.
    device->draw(0, 6);  // both off

    GLRecording rec;
    setSpriteState();
    device->enableDepthWrite();
    device->draw(0, 6);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"Enable", "DepthFunc", "DepthMask", "DrawElements"}));
    EXPECT_EQ(rec.callsOf("Enable")[0].args[0], GL_DEPTH_TEST);
    EXPECT_EQ(rec.callsOf("DepthFunc")[0].args[0], GL_ALWAYS);
    // The committed state has to hold what GL was given, not what the caller asked for. Otherwise
    // later comparisons would start from a test that is off while GL has it on.
    EXPECT_TRUE(device->getCurrentState().depthTest);
    EXPECT_EQ(device->getCurrentState().depthFunc, GL_ALWAYS);

    // The same draw again finds nothing to change.
    rec.clear();
    // Asks for writing without the test once more. The request has to be turned into test on with
    // GL_ALWAYS before it is compared, or this draw would issue calls again.
    setSpriteState();
    device->enableDepthWrite();
    device->draw(0, 6);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"DrawElements"}));
}

// Looks only at the pending state; nothing is drawn, so no GL state is involved.
TEST_F(DeviceGraphicsTest, SetterFlags) {
    device->setBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    // The joint setter after the separate one has to clear the separation flag as well as replace
    // the factors.
    device->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_FALSE(device->getNextState().blendSeparation);
    device->setStencilFuncFront(GL_EQUAL, 1, 0xF0);
    // Sets the operations and write mask of both faces at once, yet the separation flag is still
    // expected to be on afterwards, because the front function was set on its own.
    device->setStencilOp(GL_KEEP, GL_INCR, GL_REPLACE, 0x0F);
    // A reference, so the blend colours set further down are seen through it without asking the
    // device again.
    const State& next = device->getNextState();
    EXPECT_TRUE(next.stencilSeparation);
    EXPECT_EQ(next.stencilZFailOpBack, GL_INCR);
    EXPECT_EQ(next.stencilWriteMaskFront, 0x0Fu);
    device->setBlendColor(0xFF, 0, 0, 0xFF);
    EXPECT_EQ(next.blendColor, 0xFF0000FFu);
    // 4278190335 is 0xFF0000FF in decimal, so the packed form has to store the same value as the
    // four channels above.
    device->setBlendColor(4278190335u);
    EXPECT_EQ(next.blendColor, 0xFF0000FFu);
}

TEST_F(DeviceGraphicsTest, TextureSlotsOutsideTheUnitsAreRefused) {
    // Usable slots run from 0 to max - 1, so max itself is the first one out of range.
    int32_t max = device->getCapacity().maxTextureUnits;
    // The device keeps a uniform once set, for the life of the process: each run of this
    // test takes a name no earlier run set.
    static int runs = 0;
    const uint32_t other = hashName("u_other_" + std::to_string(++runs));
    struct Case {
        int32_t slot;
        const char* log;
    };
    const Case cases[] = {{max, "W/renderer (342): Can not set texture"},
                          {-1, "W/renderer (342): Can not set texture"}};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        device->setTexture(other, texture, c.slot);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.log), std::string::npos) << c.slot;
        EXPECT_EQ(device->getUniform(other), nullptr);
    }
    // The one reference is the fixture's own. A refused set must not keep a reference, or the
    // texture would never be freed.
    EXPECT_EQ(texture->getReferenceCount(), 1u);

    testing::internal::CaptureStdout();
    // Slot 0 is valid and max + 3 is not; one bad slot refuses the whole array, and no uniform is
    // stored for the good half.
    device->setTextureArray(other, {texture, texture}, {0, max + 3});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can not set textures"), std::string::npos);
    testing::internal::CaptureStdout();
    device->setTextureArray(other, {texture, texture}, {0});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("with 1 slots"), std::string::npos);
    // Each slot here is 0 and in range, so what is tested is an array of max entries and not a
    // slot outside the units.
    std::vector<Texture*> tooMany(static_cast<size_t>(max), texture);
    testing::internal::CaptureStdout();
    device->setTextureArray(other, tooMany, std::vector<int32_t>(static_cast<size_t>(max), 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("W/renderer (356): Can not set"), std::string::npos);
    EXPECT_EQ(texture->getReferenceCount(), 1u);
    EXPECT_EQ(device->getUniform(other), nullptr);

    device->setTextureArray(other, {texture, texture}, {1, 2});
    // One reference of the fixture plus one per array entry: the same texture given twice is
    // counted twice, 1 + 2 = 3.
    EXPECT_EQ(texture->getReferenceCount(), 3u);
    const DeviceGraphics::Uniform* slots = device->getUniform(other);
    ASSERT_NE(slots, nullptr);
    // What the uniform stores is the slots and not the textures: two 4-byte integers make 8 bytes.
    EXPECT_EQ(slots->bytes, 8u);
    EXPECT_EQ(slots->count, 2u);
    EXPECT_EQ(slots->elementType, 1);
}

TEST_F(DeviceGraphicsTest, UniformsReachGLInTheTypeTheShaderDeclares) {
    // u_alpha is a float: first given as an integer, then as a float.
    setSpriteState();
    // Replaces the float that setSpriteState has just given the same uniform; the last value set
    // before the draw is the one that counts.
    device->setUniformi(hashName("u_alpha"), 1);
    device->draw(0, 6);
    // Starts at a value the shader is never given, so a query that writes nothing cannot pass for
    // success.
    GLfloat value = -1;
    glGetUniformfv(program->getHandle(), location("u_alpha"), &value);
    // GL rejects an integer push to a float uniform, so the stored 1 has to be converted to the
    // declared type on its way out.
    EXPECT_EQ(value, 1.0f);

    setSpriteState();
    device->setUniformf(hashName("u_alpha"), 0.5f);
    device->draw(0, 6);
    glGetUniformfv(program->getHandle(), location("u_alpha"), &value);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(device->getUniform(hashName("u_alpha"))->elementType, Program::kElementFloat);

    // The sampler given the float 2.9 takes unit 2.
    setSpriteState();
    // A sampler takes only an integer. The expected 2 shows that the fraction is cut off; rounding
    // would give 3.
    device->setUniformf(hashName("u_texture"), 2.9f);
    device->draw(0, 6);
    GLint unit = -1;
    glGetUniformiv(program->getHandle(), location("u_texture"), &unit);
    EXPECT_EQ(unit, 2);
}

TEST_F(DeviceGraphicsTest, FrameBufferAndViewportChanges) {
    FrameBuffer* frameBuffer = new FrameBuffer();
    frameBuffer->init(device, 4, 4);
    frameBuffer->setColorBuffers({texture});
    // Gives the device a known last viewport, so the identical call under recording must be
    // skipped.
    device->setViewport(0, 0, 10, 10);
    device->setScissor(0, 0, 1, 1);  // the device keeps its last rectangles between tests
    GLRecording rec;
    device->setViewport(0, 0, 10, 10);
    EXPECT_EQ(rec.count("Viewport"), 0u);
    // Binding a frame buffer and going back makes the default one current for certain, so the
    // third call is a true repeat and must not bind.
    device->setFrameBuffer(frameBuffer);
    device->setFrameBuffer(nullptr);
    rec.clear();
    device->setFrameBuffer(nullptr);
    EXPECT_EQ(rec.count("BindFramebuffer"), 0u);
    // After a frame-buffer change the same rectangle reaches GL again.
    device->setViewport(0, 0, 10, 10);
    EXPECT_EQ(rec.count("Viewport"), 1u);
    // Differs from the rectangle set at the start, so the first call must reach GL and the second,
    // a repeat, must not.
    device->setScissor(1, 2, 3, 4);
    device->setScissor(1, 2, 3, 4);
    EXPECT_EQ(rec.count("Scissor"), 1u);
    frameBuffer->release();
}

TEST_F(DeviceGraphicsTest, DepthClearPutsTheCommittedDepthStateBack) {
    setSpriteState();
    device->enableDepthTest();
    device->setDepthFunc(GL_LEQUAL);
    // Commits the test on with GL_LEQUAL and writing off, since enableDepthWrite is not called;
    // this is the state the clear has to bring back.
    device->draw(0, 6);

    GLRecording rec;
    device->clear(DeviceGraphics::kClearDepth, nullptr, 1.0, 0);
    // glClear obeys the depth mask, so writing has to be switched on before Clear and the old mask
    // and function put back after it. No Disable follows because the test was on before the clear.
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"ClearDepth", "Enable", "DepthMask", "DepthFunc", "Clear",
                                                     "DepthMask", "DepthFunc"}));
    auto masks = rec.callsOf("DepthMask");
    EXPECT_EQ(masks.back().args[0], GL_FALSE);
    EXPECT_EQ(rec.callsOf("DepthFunc").back().args[0], GL_LEQUAL);
    EXPECT_EQ(rec.callsOf("Clear")[0].args[0], GL_DEPTH_BUFFER_BIT);

    // With nothing to clear the mask is 0 and GL is still asked.
    rec.clear();
    device->clear(0, nullptr, 1.0, 0);
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"Clear"}));
}

TEST_F(DeviceGraphicsTest, BadDrawsAreRefusedWithoutAGLDraw) {
    VertexBuffer* destroyed = new VertexBuffer();
    destroyed->init(device, format, GL_STATIC_DRAW, nullptr, 0, 4);
    destroyed->destroy();
    // The format is set again after destroy, so what the draw finds missing is the GL buffer and
    // not the format.
    destroyed->setFormat(format);
    IndexBuffer* destroyedIndices = new IndexBuffer();
    destroyedIndices->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 6);
    destroyedIndices->destroy();

    struct Case {
        const char* name;
        std::function<void()> set;
        const char* log;
    };
    // Each case sets up just enough to reach its own check: a program but no buffer, then a dead
    // vertex buffer, then a live vertex buffer with dead indices. They depend on the previous
    // refusal having emptied the pending state.
    const Case cases[] = {
        {"no program", [&] { device->setVertexBuffer(0, vertexBuffer); }, "Draw refused: no program set"},
        {"no vertex buffer", [&] { device->setProgram(program); }, "W/renderer (1002): VertexBuffer not assigned"},
        {"destroyed vertex buffer",
         [&] {
             device->setProgram(program);
             device->setVertexBuffer(0, destroyed);
         },
         "the vertex buffer of stream 0 is destroyed"},
        {"destroyed index buffer",
         [&] {
             device->setProgram(program);
             device->setVertexBuffer(0, vertexBuffer);
             device->setIndexBuffer(destroyedIndices);
         },
         "the index buffer is destroyed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t drawCalls = device->getDrawCalls();
        GLRecording rec;
        c.set();
        // Capturing starts after the setters, so the message has to come from the draw itself.
        testing::internal::CaptureStdout();
        device->draw(0, 6);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
        EXPECT_EQ(rec.count("DrawElements") + rec.count("DrawArrays"), 0u);
        EXPECT_EQ(device->getDrawCalls(), drawCalls);
        // A refused draw still drops the pending state; otherwise the program of one case would
        // leak into the next.
        EXPECT_EQ(device->getNextState().getProgram(), nullptr);
    }

    // Streams and start vertices that cannot exist are refused when set.
    testing::internal::CaptureStdout();
    // Valid streams run from 0 to maxVertexAttributes - 1, so the first two calls miss the range
    // by one on either side. The third has a valid stream but a negative start vertex.
    device->setVertexBuffer(-1, vertexBuffer);
    device->setVertexBuffer(device->getCapacity().maxVertexAttributes, vertexBuffer);
    device->setVertexBuffer(0, vertexBuffer, -4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can not set vertex buffer at stream -1"), std::string::npos) << out;
    EXPECT_NE(out.find("with start vertex -4"), std::string::npos) << out;
    // -1 means that no stream is set, so none of the three refused calls left a trace in the
    // pending state.
    EXPECT_EQ(device->getNextState().maxStream, -1);
    destroyed->release();
    destroyedIndices->release();
}

TEST_F(DeviceGraphicsTest, UnlinkedProgramWarnsAndStillCounts) {
    Program* unlinked = new Program();
    // Initialised but deliberately not linked.
    unlinked->init(device, orvel::testsupport::kSpriteVertexShader, kFragment);
    uint32_t drawCalls = device->getDrawCalls();
    GLRecording rec;
    device->setProgram(unlinked);
    device->setVertexBuffer(0, vertexBuffer);
    testing::internal::CaptureStdout();
    device->draw(0, 3);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("W/renderer (396): Failed to use program: has not linked yet."),
        std::string::npos);
    // GL is not handed the unlinked program, yet the draw call goes out and is counted. It is a
    // DrawArrays because no index buffer was set.
    EXPECT_EQ(rec.count("UseProgram"), 0u);
    EXPECT_EQ(rec.count("DrawArrays"), 1u);
    EXPECT_EQ(device->getDrawCalls(), drawCalls + 1);
    device->resetDrawCalls();
    EXPECT_EQ(device->getDrawCalls(), 0u);
    unlinked->release();
}

TEST_F(DeviceGraphicsTest, ABufferWithANewGLObjectIsCommittedAgain) {
    setSpriteState();
    device->draw(0, 6);
    // Same buffer object, new GL buffer: GL dropped the old attribute bindings.
    vertexBuffer->destroy();
    std::vector<uint8_t> vertices(format->getBytes() * 8, 0);
    // The C++ object keeps its address, and GL is free to hand out the deleted buffer's name
    // again, so comparing pointers or handles alone could take this for an unchanged buffer.
    vertexBuffer->init(device, format, GL_STATIC_DRAW, vertices.data(), vertices.size(), 8);
    GLRecording rec;
    setSpriteState();
    device->draw(0, 6);
    // One pointer call for each attribute of the format: position, texture coordinate and colour.
    EXPECT_EQ(rec.count("VertexAttribPointer"), 3u);
    auto binds = rec.callsOf("BindBuffer");
    ASSERT_FALSE(binds.empty());
    // The second argument of glBindBuffer is the buffer name; the first bind of the draw has to be
    // the new vertex buffer, because the pointer calls take their data from whatever is bound.
    EXPECT_EQ(binds[0].args[1], vertexBuffer->getHandle());
}

// A relaunch resets the state cache while the arrays of the old game's draws may still
// be enabled, pointing into buffers its clean-up deletes. After the reset GL, the cache
// and the device agree again: the next draw enables exactly the arrays it feeds, whatever
// the device enabled before, and repeated draws still skip the enable calls.
TEST_F(DeviceGraphicsTest, AfterACacheResetADrawLeavesOnlyItsOwnArraysEnabled) {
    // Reads the flags from GL and not from the cache, since the cache's idea of them is what is
    // being tested. Indices come out in ascending order.
    auto enabledInGL = [] {
        std::vector<GLuint> out;
        for (GLuint i = 0; i < orvel::glstate::kMaxVertexAttributes; ++i) {
            GLint on = 0;
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
            if (on) out.push_back(i);
        }
        return out;
    };
    auto locationsOf = [](const Program* p, std::initializer_list<const char*> names) {
        std::vector<GLuint> out;
        for (const char* name : names) out.push_back(GLuint(glGetAttribLocation(p->getHandle(), name)));
        // The linker may assign locations in any order, so they are sorted to compare equal with
        // the ascending list from enabledInGL.
        std::sort(out.begin(), out.end());
        return out;
    };
    // Reads one attribute where the sprite program reads three, so switching to it has to leave
    // two arrays off.
    Program* flat = new Program();
    flat->init(device, orvel::testsupport::kWorldVertexShader, orvel::testsupport::kFlatColorFragmentShader);
    flat->link();
    ASSERT_TRUE(flat->isLinked());
    VertexFormat* positions = new VertexFormat({{"a_position", GL_FLOAT, 2}});
    // Four vertices of 8 bytes are enough, because the shared index buffer refers only to vertices
    // 0 to 3.
    std::vector<uint8_t> vertices(positions->getBytes() * 4, 0);
    VertexBuffer* positionBuffer = new VertexBuffer();
    positionBuffer->init(device, positions, GL_STATIC_DRAW, vertices.data(), vertices.size(), 4);
    auto drawFlat = [&] {
        device->setProgram(flat);
        device->setVertexBuffer(0, positionBuffer, 0);
        device->setIndexBuffer(indexBuffer);
        device->setUniformMat4(hashName("ov_matViewProj"), kIdentity);
        device->setUniformMat4(hashName("ov_matWorld"), kIdentity);
        device->setUniform4f(hashName("u_color"), 1, 1, 1, 1);
        device->setCullMode(0);
        device->draw(0, 6);
    };
    const std::vector<GLuint> sprite = locationsOf(program, {"a_position", "a_uv0", "a_color"});
    const std::vector<GLuint> position = locationsOf(flat, {"a_position"});

    setSpriteState();
    device->draw(0, 6);
    EXPECT_EQ(enabledInGL(), sprite);
    // The same draw after a reset enables its arrays again.
    orvel::glstate::reset();
    setSpriteState();
    device->draw(0, 6);
    EXPECT_EQ(enabledInGL(), sprite);

    // A draw of fewer arrays after a reset: the sprite's other arrays are off in GL.
    orvel::glstate::reset();
    // The cache has just forgotten which arrays are on, so the draw cannot rely on it to find the
    // two left over from the sprite.
    drawFlat();
    EXPECT_EQ(enabledInGL(), position);
    {
        // The recorder lives only for this block, so the sprite draw that follows is not recorded.
        GLRecording rec;
        drawFlat();
        EXPECT_EQ(rec.count("EnableVertexAttribArray") + rec.count("DisableVertexAttribArray"), 0u);
    }
    // Goes back to three arrays without a reset, so the cache's own record has to be good enough
    // to turn the missing two on again.
    setSpriteState();
    device->draw(0, 6);
    EXPECT_EQ(enabledInGL(), sprite);

    positionBuffer->release();
    positions->release();
    flat->release();
}

}  // namespace
