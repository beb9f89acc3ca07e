// Textures, render buffers and frame buffers: filters, NPOT rules, mip chains, data
// length checks, and attachment of frame-buffer targets.
#include "GLTestSupport.h"

#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/RenderBuffer.h"
#include "renderer/device/Texture2D.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvel::renderer::DeviceGraphics;
using orvel::renderer::FrameBuffer;
using orvel::renderer::RenderBuffer;
using orvel::renderer::RenderTarget;
using orvel::renderer::Texture;
using orvel::renderer::Texture2D;
using orvel::testsupport::GLRecording;
using orvel::testsupport::GLTest;

namespace {

// Drives textures and render targets through the device and checks the GL arguments recorded and
// the warnings logged. A texture test fills Options, where images holds one entry per mip level,
// calls init() or update(), and then reads TexImage2D and TexParameteri from the recording. Frame
// buffers behave differently: their setters merely store targets, and the attaching and the status
// check happen when the device is given the frame buffer. An empty captured log is part of many
// checks, so a new message on a good path breaks them.
TEST(Texture, GlFilterMapsFilterAndMipFilter) {
    struct Case {
        uint8_t filter;
        uint8_t mip;
        uint32_t expected;
        const char* warning;
    };
    // Filter 0 is nearest and 1 linear, and the same holds for mip filters; 255 means no mip
    // levels are used. An unknown value in either place falls back to linear for both parts: {0,
    // 7} loses its nearest filter as well, and {2, 0} its nearest mip filter. With mip 255 the
    // fallback stays plain GL_LINEAR, which needs no mip chain.
    const Case cases[] = {
        {0, 255, GL_NEAREST, ""},
        {0, 0, GL_NEAREST_MIPMAP_NEAREST, ""},
        {0, 1, GL_NEAREST_MIPMAP_LINEAR, ""},
        {1, 255, GL_LINEAR, ""},
        {1, 0, GL_LINEAR_MIPMAP_NEAREST, ""},
        {1, 1, GL_LINEAR_MIPMAP_LINEAR, ""},
        {2, 0, GL_LINEAR_MIPMAP_LINEAR, "W/renderer (106): Unknown filter: 2\n"},
        {2, 255, GL_LINEAR, "W/renderer (106): Unknown filter: 2\n"},
        {0, 7, GL_LINEAR_MIPMAP_LINEAR, "W/renderer (112): Unknown mipFilter: 7\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Texture::glFilter(c.filter, c.mip), c.expected) << int(c.filter) << "/" << int(c.mip);
        // Rows with an empty warning also prove that a valid pair logs nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warning);
    }
}

class Texture2DTest : public GLTest {
protected:
    // The texture is made but not initialised, so a test chooses its own options and may call
    // init() several times on the same object.
    void SetUp() override {
        GLTest::SetUp();
        device = DeviceGraphics::getInstance();
        ASSERT_NE(device, nullptr);
        texture = new Texture2D();
    }
    void TearDown() override { texture->release(); }

    // Picks the TexParameteri calls for one parameter, in call order. args[1] is the parameter
    // name and args[2] the value set. The result is empty if the parameter was never set, so index
    // it just where a call is certain.
    std::vector<orvel::gl::testing::Call> parameters(GLRecording& rec, GLenum name) {
        std::vector<orvel::gl::testing::Call> out;
        for (auto& call : rec.callsOf("TexParameteri")) {
            if (call.args[1] == name) out.push_back(call);
        }
        return out;
    }

    DeviceGraphics* device = nullptr;
    Texture2D* texture = nullptr;
};

TEST_F(Texture2DTest, InitWithoutImagesAllocatesLevelZero) {
    Texture::Options options;
    options.width = 8;
    options.height = 2;
    options.glFormat = GL_RGBA;
    GLRecording rec;
    EXPECT_TRUE(texture->init(device, options));
    auto images = rec.callsOf("TexImage2D");
    // No images still means one TexImage2D with a null pointer, which reserves 8 x 2 pixels of
    // undefined content. The arguments follow GL's order: level at 1, width at 3, height at 4 and
    // the pixel pointer at 8.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].args[1], 0);  // level
    EXPECT_EQ(images[0].args[3], 8);
    EXPECT_EQ(images[0].args[4], 2);
    EXPECT_EQ(images[0].args[8], 0);  // no data
    EXPECT_EQ(texture->getTarget(), static_cast<uint32_t>(GL_TEXTURE_2D));
    EXPECT_NE(texture->getHandle(), 0u);
    // A null device is refused.
    Texture2D* orphan = new Texture2D();
    EXPECT_FALSE(orphan->init(nullptr, options));
    testing::internal::CaptureStdout();
    // A refused init leaves the texture without a GL handle. The object still has to be released,
    // and doing so logs the invalid handle.
    orphan->release();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("E/renderer (68): Invalid texture: "), std::string::npos);
}

TEST_F(Texture2DTest, NpotTexturesClampAndDropMipFiltering) {
    Texture::Options options;
    options.width = 100;
    options.height = 100;
    // 100 is not a power of two, so GL_REPEAT is not allowed here, nor is the mip filter asked for
    // below. Both are replaced with a warning and the texture stays usable.
    options.wrapS = GL_REPEAT;
    options.hasMipmap = true;
    options.mipFilter = 1;
    GLRecording rec;
    testing::internal::CaptureStdout();
    texture->init(device, options);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures\n"
              "W/renderer (278): NPOT textures do not support mipmap filter\n");
    auto minFilter = parameters(rec, GL_TEXTURE_MIN_FILTER);
    ASSERT_EQ(minFilter.size(), 1u);
    // The filter must lose its mip part along with the chain: a mipmap filter on a texture that
    // has just level 0 makes it incomplete, and sampling it gives black.
    EXPECT_EQ(minFilter[0].args[2], GL_LINEAR);
    EXPECT_EQ(parameters(rec, GL_TEXTURE_WRAP_S)[0].args[2], GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameters(rec, GL_TEXTURE_WRAP_T)[0].args[2], GL_CLAMP_TO_EDGE);
    EXPECT_EQ(rec.count("GenerateMipmap"), 0u);
}

TEST_F(Texture2DTest, MipChains) {
    struct Case {
        size_t images;
        bool generated;
        bool invalid;
    };
    // 256 is 2^8, so a full chain has 9 levels, from 256 down to 1. One image asks GL to generate
    // the rest, nine are taken as the whole chain, and eight lack the 1 x 1 level and are
    // reported.
    const Case cases[] = {{1, true, false}, {9, false, false}, {8, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.images);
        Texture::Options options;
        options.width = 256;
        options.height = 256;
        options.glFormat = GL_RGBA;
        options.hasMipmap = true;
        options.mipFilter = 1;
        // The entries hold no data, so the levels are allocated empty and the length check does
        // not come into play.
        options.images.resize(c.images);
        GLRecording rec;
        testing::internal::CaptureStdout();
        texture->init(device, options);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rec.count("GenerateMipmap"), c.generated ? 1u : 0u);
        EXPECT_EQ(out.find("E/renderer (86): texture-2d mipmap is invalid") != std::string::npos, c.invalid) << out;
        // The images given are all uploaded, even for the invalid chain of 8; the error is logged
        // but does not stop the upload.
        EXPECT_EQ(rec.count("TexImage2D"), c.images);
        EXPECT_EQ(parameters(rec, GL_TEXTURE_MIN_FILTER)[0].args[2], GL_LINEAR_MIPMAP_LINEAR);
    }
}

TEST_F(Texture2DTest, NonSquareChainLevelsStayAtLeastOnePixel) {
    Texture::Options options;
    options.width = 4;
    options.height = 2;
    options.glFormat = GL_RGBA;
    options.hasMipmap = true;
    // The longer side sets the number of levels: 4, 2, 1 makes three.
    options.images.resize(3);
    GLRecording rec;
    texture->init(device, options);
    auto images = rec.callsOf("TexImage2D");
    ASSERT_EQ(images.size(), 3u);
    // Sides are halved on their own and held at 1. At level 2 the height would be 2 / 4 = 0, a
    // level with no pixels, so it stays 1.
    const double sizes[3][2] = {{4, 2}, {2, 1}, {1, 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(images[i].args[3], sizes[i][0]) << i;
        EXPECT_EQ(images[i].args[4], sizes[i][1]) << i;
    }
}

TEST_F(Texture2DTest, DataShorterThanTheImageIsRefused) {
    struct Case {
        uint32_t format;
        uint32_t type;
        uint32_t length;
        bool uploaded;
    };
    // 4 x 4 pixels.
    const Case cases[] = {
        {GL_RGBA, GL_UNSIGNED_BYTE, 64, true},          {GL_RGBA, GL_UNSIGNED_BYTE, 63, false},
        {GL_RGB, GL_UNSIGNED_BYTE, 48, true},           {GL_RGB, GL_UNSIGNED_BYTE, 47, false},
        {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 32, true}, {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 31, false},
        {GL_LUMINANCE, GL_UNSIGNED_BYTE, 16, true},     {GL_RGBA, GL_FLOAT, 255, false},
        {0x1234, GL_UNSIGNED_BYTE, 1000, false},
    };
    // The array is larger than any length given, so the test itself never makes GL read outside
    // it.
    std::vector<uint8_t> pixels(1024, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " " << c.type << " " << std::dec << c.length);
        Texture::Options options;
        options.width = 4;
        options.height = 4;
        options.glFormat = c.format;
        options.glInternalFormat = c.format == GL_RGB ? GL_RGB : GL_RGBA;
        options.glType = c.type;
        options.images.push_back({pixels.data(), c.length});
        GLRecording rec;
        testing::internal::CaptureStdout();
        texture->init(device, options);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rec.count("TexImage2D"), c.uploaded ? 1u : 0u);
        // A refusal must leave a message and an upload must leave none.
        EXPECT_EQ(out.empty(), c.uploaded) << out;
    }

    // Sub-images are checked against their own rectangle: 2 x 2 RGBA needs 16 bytes.
    Texture::Options rgba;
    rgba.width = 4;
    rgba.height = 4;
    rgba.glFormat = GL_RGBA;
    texture->init(device, rgba);
    Texture2D::SubImageOption sub;
    sub.x = 1;
    sub.y = 1;
    sub.width = 2;
    sub.height = 2;
    sub.data = pixels.data();
    // One byte short of 2 * 2 * 4 = 16. The whole sub-image is refused; no part of it is sent.
    sub.length = 15;
    GLRecording rec;
    testing::internal::CaptureStdout();
    texture->updateSubImage(sub);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too short"), std::string::npos);
    EXPECT_EQ(rec.count("TexSubImage2D"), 0u);
    sub.length = 16;
    texture->updateSubImage(sub);
    // The recording covers both updates, so the one call is that of the second.
    EXPECT_EQ(rec.count("TexSubImage2D"), 1u);
}

TEST_F(Texture2DTest, UploadsPutTheCommittedUnitZeroTextureBack) {
    Texture::Options options;
    options.glFormat = GL_RGBA;
    texture->init(device, options);
    GLRecording rec;
    // The upload has to bind this texture to change it. Left bound, it would make GL's unit 0
    // differ from what the device's current state says is there.
    texture->update(options);
    auto binds = rec.callsOf("BindTexture");
    ASSERT_GE(binds.size(), 2u);
    EXPECT_EQ(binds.front().args[1], texture->getHandle());
    const Texture* committed = device->getCurrentState().getTexture(0);
    // With no texture committed on unit 0, the binding goes back to 0.
    EXPECT_EQ(binds.back().args[1], committed ? committed->getHandle() : 0u);
}

using RenderBufferTest = GLTest;

TEST_F(RenderBufferTest, InitKeepsThePreviousBinding) {
    // A binding other than 0 is needed here, otherwise an init that simply unbinds at the end
    // would pass as well.
    GLuint previous = 0;
    orvel::gl::fn.GenRenderbuffers(1, &previous);
    orvel::gl::fn.BindRenderbuffer(GL_RENDERBUFFER, previous);
    RenderBuffer* buffer = new RenderBuffer();
    GLRecording rec;
    EXPECT_TRUE(buffer->init(DeviceGraphics::getInstance(), GL_DEPTH_COMPONENT16, 16, 8));
    auto binds = rec.callsOf("BindRenderbuffer");
    // Exactly two binds: the new buffer for its storage, then the one found before.
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[0].args[1], buffer->getHandle());
    EXPECT_EQ(binds[1].args[1], previous);
    GLint bound = 0;
    // Asks GL itself, so the result does not rest on the recorded calls alone.
    orvel::gl::fn.GetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), previous);
    buffer->release();
    orvel::gl::fn.BindRenderbuffer(GL_RENDERBUFFER, 0);
    orvel::gl::fn.DeleteRenderbuffers(1, &previous);
}

using FrameBufferTest = GLTest;

TEST_F(FrameBufferTest, BindsCompleteAndDetachesUnusedColourSlots) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    Texture2D* color = new Texture2D();
    Texture::Options options;
    options.width = 16;
    options.height = 16;
    options.glFormat = GL_RGBA;
    color->init(device, options);
    RenderBuffer* depth = RenderBuffer::create(device, GL_DEPTH_COMPONENT16, 16, 16);
    ASSERT_NE(depth, nullptr);
    FrameBuffer* frameBuffer = new FrameBuffer();
    frameBuffer->init(device, 16, 16);
    frameBuffer->setColorBuffers({color});
    frameBuffer->setDepthBuffer(depth);
    // The frame buffer keeps its own reference to a colour target, next to the test's.
    EXPECT_EQ(color->getReferenceCount(), 2u);

    GLRecording rec;
    testing::internal::CaptureStdout();
    // Attaching happens here and not in the setters above, so the recording opened after them sees
    // all of it.
    device->setFrameBuffer(frameBuffer);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");  // complete: no status line
    auto textures = rec.callsOf("FramebufferTexture2D");
    int32_t maxColor = device->getCapacity().maxColorAttachments;
    // Every colour slot the hardware offers is written, not just the one in use. Slot 0 gets the
    // texture and the others get 0, which clears whatever was attached there before.
    ASSERT_EQ(textures.size(), static_cast<size_t>(maxColor));
    EXPECT_EQ(textures[0].args[1], GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(textures[0].args[3], color->getHandle());
    for (int32_t i = 1; i < maxColor; ++i) {
        EXPECT_EQ(textures[i].args[1], GL_COLOR_ATTACHMENT0 + i);
        EXPECT_EQ(textures[i].args[3], 0);
    }
    auto renderbuffers = rec.callsOf("FramebufferRenderbuffer");
    // With just a depth buffer set, the stencil point gets no call.
    ASSERT_EQ(renderbuffers.size(), 1u);
    EXPECT_EQ(renderbuffers[0].args[1], GL_DEPTH_ATTACHMENT);

    // The device lets go of the frame buffer before it is destroyed, so its GL object is not
    // deleted while in use.
    device->setFrameBuffer(nullptr);
    frameBuffer->destroy();
    // destroy() returns the reference taken by setColorBuffers; the texture itself lives until the
    // test releases it.
    EXPECT_EQ(color->getReferenceCount(), 1u);
    EXPECT_EQ(frameBuffer->getHandle(), 0u);
    frameBuffer->release();
    color->release();
}

TEST_F(FrameBufferTest, IncompleteFrameBufferIsReported) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    FrameBuffer* frameBuffer = new FrameBuffer();
    frameBuffer->init(device, 16, 16);
    // A colour slot far past the others grows the list with empty slots first.
    testing::internal::CaptureStdout();
    // Slots count from 0, so kMaxColorSlots is the first index out of range. The call is refused
    // and the list does not grow.
    frameBuffer->setColorBuffer(nullptr, FrameBuffer::kMaxColorSlots);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too high"), std::string::npos);
    // Setting slot 1 makes a list of two entries with slot 0 empty, and slot 0 is the one named in
    // the warning below.
    frameBuffer->setColorBuffer(nullptr, 1);
    testing::internal::CaptureStdout();
    device->setFrameBuffer(frameBuffer);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("W/renderer: Frame buffer colour target 0 is empty; detached\n"), std::string::npos) << out;
    // A frame buffer with nothing attached is incomplete. The status value after 0x is left out of
    // the check.
    EXPECT_NE(out.find("E/renderer (117): Framebuffer status error: 0x"), std::string::npos) << out;
    device->setFrameBuffer(nullptr);
    frameBuffer->release();
}

}  // namespace
