// The GL state cache against a recording GL table that reaches no GL: which calls
// are dropped, what is remembered, and the flip and premultiply routine.
#include "GLTestSupport.h"

#include "renderer/device/GLStateCache.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using orvel::testsupport::GLRecording;
namespace glstate = orvel::glstate;

namespace {

class GLStateCache : public ::testing::Test {
protected:
    // Nothing reaches GL: every call is only recorded.
    std::unique_ptr<GLRecording> rec = std::make_unique<GLRecording>(false);

    void SetUp() override {
        glstate::reset();
        glstate::pixelStorei(glstate::UNPACK_FLIP_Y_WEBGL, 0);
        glstate::pixelStorei(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
    }
    void TearDown() override {
        glstate::reset();
        rec.reset();
    }
};

TEST_F(GLStateCache, BufferBindsAreFilteredUntilDeleteOrReset) {
    glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(rec->count("BindBuffer"), 1u);
    EXPECT_EQ(glstate::getBoundArrayBuffer(), 5);

    const uint32_t names[] = {5};
    glstate::deleteBuffers(1, names);
    EXPECT_EQ(glstate::getBoundArrayBuffer(), -1);
    glstate::bindBuffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(rec->count("BindBuffer"), 2u);

    // The element binding is cached apart from the array binding.
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);
    EXPECT_EQ(rec->count("BindBuffer"), 3u);

    // Other targets are never cached.
    glstate::bindBuffer(GL_PIXEL_UNPACK_BUFFER, 7);
    glstate::bindBuffer(GL_PIXEL_UNPACK_BUFFER, 7);
    EXPECT_EQ(rec->count("BindBuffer"), 5u);

    // After a reset even name 0 reaches GL.
    glstate::reset();
    glstate::bindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(rec->count("BindBuffer"), 6u);
    glstate::bindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(rec->count("BindBuffer"), 6u);
}

TEST_F(GLStateCache, VertexArrayAndAlignmentAreFiltered) {
    glstate::bindVertexArray(3);
    glstate::bindVertexArray(3);
    EXPECT_EQ(rec->count("BindVertexArray"), 1u);

    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(rec->count("PixelStorei"), 1u);
    // The WebGL options never reach GL.
    glstate::pixelStorei(glstate::UNPACK_FLIP_Y_WEBGL, 2);
    glstate::pixelStorei(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    glstate::pixelStorei(glstate::UNPACK_COLORSPACE_CONVERSION_WEBGL, 0);
    EXPECT_EQ(rec->count("PixelStorei"), 1u);
    EXPECT_TRUE(glstate::isFlipY());
    EXPECT_TRUE(glstate::isPremultiplyAlpha());
    // Any other name passes on every time.
    glstate::pixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glstate::pixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    EXPECT_EQ(rec->count("PixelStorei"), 3u);
}

TEST_F(GLStateCache, AttributeArraysAndPointers) {
    // Index 16 and up does nothing at all.
    rec->clear();
    glstate::enableVertexAttribArray(16);
    glstate::disableVertexAttribArray(16);
    glstate::vertexAttribPointer(16, 2, GL_FLOAT, false, 8, nullptr);
    EXPECT_EQ(orvel::gl::testing::callCount(), 0u);

    EXPECT_EQ(glstate::getVertexAttribPointer(3), nullptr);
    glstate::enableVertexAttribArray(3);
    glstate::enableVertexAttribArray(3);
    EXPECT_EQ(rec->count("EnableVertexAttribArray"), 1u);
    ASSERT_NE(glstate::getVertexAttribPointer(3), nullptr);
    glstate::disableVertexAttribArray(3);
    glstate::disableVertexAttribArray(3);
    EXPECT_EQ(rec->count("DisableVertexAttribArray"), 1u);
    EXPECT_EQ(glstate::getVertexAttribPointer(3), nullptr);

    // Pointers always reach GL and remember the array buffer bound at the time.
    glstate::bindBuffer(GL_ARRAY_BUFFER, 9);
    glstate::enableVertexAttribArray(0);
    glstate::enableVertexAttribArray(1);
    glstate::vertexAttribPointer(0, 2, GL_FLOAT, false, 12, nullptr);
    glstate::vertexAttribPointer(0, 2, GL_FLOAT, false, 12, nullptr);
    glstate::vertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, true, 12, reinterpret_cast<const void*>(8));
    EXPECT_EQ(rec->count("VertexAttribPointer"), 3u);
    const glstate::VertexAttribPointerInfo* info = glstate::getVertexAttribPointer(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->buffer, 9);
    EXPECT_EQ(info->size, 4);
    EXPECT_TRUE(info->normalized);
    EXPECT_EQ(info->pointer, reinterpret_cast<const void*>(8));

    // 2 floats + 4 bytes on the bound buffer.
    EXPECT_EQ(glstate::getVertexDataSize(), 12u);
    // An array on another buffer does not count.
    glstate::bindBuffer(GL_ARRAY_BUFFER, 10);
    glstate::enableVertexAttribArray(2);
    glstate::vertexAttribPointer(2, 3, GL_FLOAT, false, 12, nullptr);
    EXPECT_EQ(glstate::getVertexDataSize(), 12u);

    // A reset turns every array off in GL, so what the cache then says is true: an
    // array is enabled again by its next enable, and a disable has nothing to do.
    rec->clear();
    glstate::reset();
    std::vector<double> disabled;
    for (const orvel::gl::testing::Call& call : rec->callsOf("DisableVertexAttribArray")) {
        disabled.push_back(call.args[0]);
    }
    EXPECT_EQ(disabled, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(glstate::getEnabledVertexAttribArrays(), 0u);
    EXPECT_EQ(glstate::getVertexAttribPointer(1), nullptr);
    EXPECT_EQ(glstate::getVertexDataSize(), 0u);
    rec->clear();
    glstate::disableVertexAttribArray(1);
    glstate::enableVertexAttribArray(1);
    EXPECT_EQ(rec->names(), (std::vector<std::string>{"EnableVertexAttribArray"}));
    EXPECT_EQ(glstate::getEnabledVertexAttribArrays(), 1u << 1);
}

// One sequence of binds and deletes, each step with the GL calls that must get through:
// a bind of what is bound is dropped, a delete leaves what GL leaves bound, and state
// the cache cannot know (an uncached unit or frame-buffer target, reset) lets the next
// bind through.
TEST_F(GLStateCache, ProgramFrameBufferAndTextureBindsAreFilteredUntilDeleteOrReset) {
    const uint32_t tex42[] = {42};
    const uint32_t fb4[] = {4};
    struct Step {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> reaching;
    };
    const Step steps[] = {
        {"use 3", [] { glstate::useProgram(3); }, {"UseProgram"}},
        {"use 3 again", [] { glstate::useProgram(3); }, {}},
        {"delete 3 in use", [] { glstate::deleteProgram(3); }, {"DeleteProgram"}},
        {"use 3 after its delete", [] { glstate::useProgram(3); }, {"UseProgram"}},
        {"delete another program", [] { glstate::deleteProgram(9); }, {"DeleteProgram"}},
        {"use 3 still in use", [] { glstate::useProgram(3); }, {}},
        {"bind frame buffer 4", [] { glstate::bindFramebuffer(GL_FRAMEBUFFER, 4); }, {"BindFramebuffer"}},
        {"bind 4 again", [] { glstate::bindFramebuffer(GL_FRAMEBUFFER, 4); }, {}},
        {"delete 4 bound", [&] { glstate::deleteFramebuffers(1, fb4); }, {"DeleteFramebuffers"}},
        {"bind 0, where GL went", [] { glstate::bindFramebuffer(GL_FRAMEBUFFER, 0); }, {}},
        {"bind a read target", [] { glstate::bindFramebuffer(GL_READ_FRAMEBUFFER, 5); }, {"BindFramebuffer"}},
        {"bind 0 after it", [] { glstate::bindFramebuffer(GL_FRAMEBUFFER, 0); }, {"BindFramebuffer"}},
        {"activate unit 2", [] { glstate::activeTexture(GL_TEXTURE0 + 2); }, {"ActiveTexture"}},
        {"activate unit 2 again", [] { glstate::activeTexture(GL_TEXTURE0 + 2); }, {}},
        {"bind 42 on unit 2", [] { glstate::bindTexture(GL_TEXTURE_2D, 42); }, {"BindTexture"}},
        {"bind 42 again", [] { glstate::bindTexture(GL_TEXTURE_2D, 42); }, {}},
        {"bind 42 on unit 2 by index", [] { glstate::bindTextureOnUnit(2, GL_TEXTURE_2D, 42); }, {}},
        {"bind 42 on unit 0 by index",
         [] { glstate::bindTextureOnUnit(0, GL_TEXTURE_2D, 42); },
         {"ActiveTexture", "BindTexture"}},
        {"bind a cube map of 42 on unit 0", [] { glstate::bindTexture(GL_TEXTURE_CUBE_MAP, 42); }, {"BindTexture"}},
        {"delete 42 bound on two units", [&] { glstate::deleteTextures(1, tex42); }, {"DeleteTextures"}},
        {"bind 0 on unit 2, where GL went", [] { glstate::bindTextureOnUnit(2, GL_TEXTURE_2D, 0); }, {}},
        {"activate unit 40", [] { glstate::activeTexture(GL_TEXTURE0 + 40); }, {"ActiveTexture"}},
        {"bind 7 on the unknown unit", [] { glstate::bindTexture(GL_TEXTURE_2D, 7); }, {"BindTexture"}},
        {"bind 7 there again", [] { glstate::bindTexture(GL_TEXTURE_2D, 7); }, {"BindTexture"}},
        {"reset: every attribute array off, nothing else", [] { glstate::reset(); },
         std::vector<std::string>(glstate::kMaxVertexAttributes, "DisableVertexAttribArray")},
        {"use 3 after reset", [] { glstate::useProgram(3); }, {"UseProgram"}},
        {"bind 0 on unit 2 after reset",
         [] { glstate::bindTextureOnUnit(2, GL_TEXTURE_2D, 0); },
         {"ActiveTexture", "BindTexture"}},
        {"bind frame buffer 0 after reset", [] { glstate::bindFramebuffer(GL_FRAMEBUFFER, 0); }, {"BindFramebuffer"}},
    };
    for (const Step& step : steps) {
        rec->clear();
        step.call();
        EXPECT_EQ(rec->names(), step.reaching) << step.what;
    }
    EXPECT_EQ(glstate::getCurrentProgram(), 3);
    EXPECT_EQ(glstate::getBoundFramebuffer(), 0);
    EXPECT_EQ(glstate::getActiveUnit(), 2u);
    EXPECT_EQ(glstate::getTextureBinding(2).name, 0u);
    EXPECT_EQ(glstate::getTextureBinding(2).target, static_cast<uint32_t>(GL_TEXTURE_2D));
    EXPECT_EQ(glstate::getTextureBinding(0).target, 0u);  // not known since the reset
}

TEST_F(GLStateCache, FlipYSwapsRowsOfTheKnownFormats) {
    struct Case {
        uint32_t format;
        uint32_t bytesPerPixel;
        bool flipped;
    };
    const Case cases[] = {{GL_RGB, 3, true},
                          {GL_RGBA, 4, true},
                          {GL_LUMINANCE, 1, true},
                          {GL_LUMINANCE_ALPHA, 2, true},
                          {GL_ALPHA, 1, false}};
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glstate::pixelStorei(glstate::UNPACK_FLIP_Y_WEBGL, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const uint32_t width = 2, height = 3;
        const size_t row = width * c.bytesPerPixel;
        std::vector<uint8_t> data(row * height);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> original = data;
        glstate::prepareImageData(c.format, width, height, data.size(), data.data());
        if (!c.flipped) {
            EXPECT_EQ(data, original);
            continue;
        }
        for (uint32_t y = 0; y < height; ++y) {
            std::vector<uint8_t> got(data.begin() + y * row, data.begin() + (y + 1) * row);
            std::vector<uint8_t> want(original.begin() + (height - 1 - y) * row, original.begin() + (height - y) * row);
            EXPECT_EQ(got, want) << "row " << y;
        }
    }
}

TEST_F(GLStateCache, FlipHonoursTheUnpackAlignmentAndStaysInsideTheData) {
    glstate::pixelStorei(glstate::UNPACK_FLIP_Y_WEBGL, 1);
    // 1 RGB pixel per row at alignment 4: rows of 3 bytes start 4 bytes apart.
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, 4);
    std::vector<uint8_t> data = {1, 2, 3, 99, 4, 5, 6};
    glstate::prepareImageData(GL_RGB, 1, 2, data.size(), data.data());
    EXPECT_EQ(data, (std::vector<uint8_t>{4, 5, 6, 99, 1, 2, 3}));

    // Too short for what the format says: left alone, nothing read past the end.
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<uint8_t> packed = {1, 2, 3, 4};  // e.g. two 16-bit pixels
    glstate::prepareImageData(GL_RGBA, 1, 2, packed.size(), packed.data());
    EXPECT_EQ(packed, (std::vector<uint8_t>{1, 2, 3, 4}));
    glstate::prepareImageData(GL_RGBA, 1, 2, 8, nullptr);  // null data: nothing
}

TEST_F(GLStateCache, PremultiplyAlphaRoundsUp) {
    glstate::pixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glstate::pixelStorei(glstate::UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    std::vector<uint8_t> rgba = {255, 128, 0, 128, 200, 100, 50, 0, 10, 20, 30, 255};
    glstate::prepareImageData(GL_RGBA, 3, 1, rgba.size(), rgba.data());
    EXPECT_EQ(rgba, (std::vector<uint8_t>{128, 65, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}));

    std::vector<uint8_t> la = {200, 128, 255, 1};
    glstate::prepareImageData(GL_LUMINANCE_ALPHA, 2, 1, la.size(), la.data());
    EXPECT_EQ(la, (std::vector<uint8_t>{101, 128, 1, 1}));

    // Formats without alpha are untouched.
    std::vector<uint8_t> rgb = {9, 9, 9};
    glstate::prepareImageData(GL_RGB, 1, 1, rgb.size(), rgb.data());
    EXPECT_EQ(rgb, (std::vector<uint8_t>{9, 9, 9}));
}

}  // namespace
