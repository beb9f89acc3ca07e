// End to end through the device: a vertex format, vertex and index buffers, a texture
// uploaded with flip and premultiply, a program, and a frame buffer; two textured
// quads (one blended) are drawn and read back, and the pixels are compared with an
// image computed here from first principles. The same again with the WebGL binding's
// binds of another program, texture and frame buffer between the two draws.
#include "GLTestSupport.h"
#include "TestShaders.h"

#include "base/NameHash.h"
#include "math/Mat4.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/GLStateCache.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/RenderBuffer.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using orvel::hashName;
using namespace orvel::renderer;
using orvel::testsupport::GLTest;
using orvel::testsupport::Image;

namespace {

// expectedImage repeats this product channel by channel, so a change to the formula has to be made
// in both places.
const char* kFragment = R"(
uniform sampler2D u_texture;
uniform vec4 u_tint;
varying vec2 v_uv;
varying vec4 v_color;
void main() {
    gl_FragColor = texture2D(u_texture, v_uv) * v_color * u_tint;
}
)";

// Width and height of the target, the viewport and the expected image alike, so one unit of quad
// coordinates is one pixel.
constexpr int kSize = 32;

#pragma pack(push, 1)
// Packed to 20 bytes, four floats and four colour bytes, because the array is uploaded as it lies
// in memory and has to match the stride of the vertex format.
struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};
#pragma pack(pop)

// y0 is the lower edge, since rows count upwards from the bottom as GL reads them back. The colour
// travels as a vertex attribute and the tint as a uniform, so both paths take part in the result.
struct Quad {
    float x0, y0, x1, y1;  // pixels
    uint8_t color[4];
    float tint[4];
    bool blend;
};

// The texel the GL texture holds at (ix, iy), iy = 0 at the bottom: the image rows are
// given top-down and flipped, and the half-transparent white is premultiplied.
const uint8_t kTexels[2][2][4] = {
    {{0, 0, 255, 255}, {128, 128, 128, 128}},  // bottom row: blue, premultiplied white
    {{255, 0, 0, 255}, {0, 255, 0, 255}},      // top row: red, green
};

// Paints the quads in order for each pixel. At (13, 13) the first quad gives green, 0 1 0 1. The
// second samples blue there, which its colour cancels, leaving 0 0 0 with alpha 128/255; blending
// gives 0, 127, 0, 191 in bytes.
Image expectedImage(const Quad* quads, size_t count) {
    Image image;
    image.width = kSize;
    image.height = kSize;
    image.pixels.resize(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double dst[4] = {0, 0, 0, 1};  // the clear colour
            double cx = x + 0.5, cy = y + 0.5;
            for (size_t q = 0; q < count; ++q) {
                const Quad& quad = quads[q];
                // Coverage is tested at the pixel centre with half-open edges: a quad from 4 to 20
                // covers the pixels 4 to 19, since 19.5 is inside and 20.5 is not.
                if (cx < quad.x0 || cx >= quad.x1 || cy < quad.y0 || cy >= quad.y1) continue;
                double u = (cx - quad.x0) / (quad.x1 - quad.x0);
                double v = (cy - quad.y0) / (quad.y1 - quad.y0);
                // Nearest filtering on a 2 by 2 texture comes down to a comparison with 0.5. The
                // quads are 16 pixels wide, so centres fall at (k + 0.5) / 16 and none lands
                // exactly on the border between two texels.
                const uint8_t* texel = kTexels[v < 0.5 ? 0 : 1][u < 0.5 ? 0 : 1];
                double src[4];
                for (int c = 0; c < 4; ++c) src[c] = texel[c] / 255.0 * (quad.color[c] / 255.0) * quad.tint[c];
                // A second loop, because each channel needs src[3], which the first loop computes
                // last. Alpha is blended with the same factors as the colours.
                for (int c = 0; c < 4; ++c) {
                    dst[c] = quad.blend ? src[c] * src[3] + dst[c] * (1.0 - src[3]) : src[c];
                }
            }
            for (int c = 0; c < 4; ++c) image.at(x, y)[c] = static_cast<uint8_t>(std::lround(dst[c] * 255.0));
        }
    }
    return image;
}

// The corners run anticlockwise from the lower left, and v grows with y. The triangle list uses
// the order 0 1 2, 0 2 3, the same as the index buffer in the test, so both ways of drawing cover
// the same square.
void appendQuad(std::vector<Vertex>& out, const Quad& quad, bool asTriangles) {
    Vertex corners[4] = {
        {quad.x0, quad.y0, 0, 0, quad.color[0], quad.color[1], quad.color[2], quad.color[3]},
        {quad.x1, quad.y0, 1, 0, quad.color[0], quad.color[1], quad.color[2], quad.color[3]},
        {quad.x1, quad.y1, 1, 1, quad.color[0], quad.color[1], quad.color[2], quad.color[3]},
        {quad.x0, quad.y1, 0, 1, quad.color[0], quad.color[1], quad.color[2], quad.color[3]},
    };
    if (asTriangles) {
        for (int i : {0, 1, 2, 0, 2, 3}) out.push_back(corners[i]);
    } else {
        for (const Vertex& v : corners) out.push_back(v);
    }
}

using DeviceGraphicsRenderTest = GLTest;

TEST_F(DeviceGraphicsRenderTest, DrawsTexturedGeometryIntoAFrameBuffer) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    ASSERT_NE(device, nullptr);

    const Quad quads[2] = {
        {4, 4, 20, 20, {255, 255, 255, 255}, {1, 1, 1, 1}, false},
        {12, 12, 28, 28, {255, 255, 0, 128}, {1, 0.5f, 1, 1}, true},
    };

    // Geometry: the first quad as two triangles, the second as 4 corners + indices.
    VertexFormat* format =
        new VertexFormat({{"a_position", GL_FLOAT, 2}, {"a_uv0", GL_FLOAT, 2}, {"a_color", GL_UNSIGNED_BYTE, 4, true}});
    // Two floats, two floats and four bytes make 20. With any other stride the attributes would be
    // read from the wrong offsets, so the test stops here.
    ASSERT_EQ(format->getBytes(), sizeof(Vertex));
    std::vector<Vertex> vertices;
    // The order fixes the vertex numbers: the first quad takes 0 to 5 and the second 6 to 9, which
    // is why the second draw sets its stream to start at vertex 6.
    appendQuad(vertices, quads[0], true);
    appendQuad(vertices, quads[1], false);
    VertexBuffer* vertexBuffer = new VertexBuffer();
    vertexBuffer->init(device, format, GL_STATIC_DRAW, vertices.data(),
                       static_cast<uint32_t>(vertices.size() * sizeof(Vertex)), static_cast<uint32_t>(vertices.size()));
    // Counted from the second quad's own first corner, not from the start of the buffer; the
    // stream's start vertex adds the 6.
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    IndexBuffer* indexBuffer = new IndexBuffer();
    indexBuffer->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof(indices), 6);

    // The sprite texture, rows top-down as image files hold them.
    uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    Texture::Options options;
    options.width = 2;
    options.height = 2;
    options.glFormat = GL_RGBA;
    options.glInternalFormat = GL_RGBA;
    options.minFilter = Texture::kFilterNearest;
    options.magFilter = Texture::kFilterNearest;
    options.mipFilter = Texture::kMipFilterNone;
    // The first row of pixels, red and green, has to end up at the top, where v is above 0.5.
    // Without the flip the upper and lower halves of both quads would be swapped.
    options.flipY = true;
    // Only the last texel has an alpha below 255: 255 * 128 / 255 = 128 turns its 255 255 255 128
    // into 128 128 128 128.
    options.premultiplyAlpha = true;
    options.images.push_back({pixels, sizeof(pixels)});
    Texture2D* sprite = new Texture2D();
    ASSERT_TRUE(sprite->init(device, options));

    Program* program = new Program();
    program->init(device, orvel::testsupport::kSpriteVertexShader, kFragment);
    program->link();
    ASSERT_TRUE(program->isLinked());

    // The render target: a colour texture and a depth render buffer.
    Texture::Options targetOptions;
    targetOptions.width = kSize;
    targetOptions.height = kSize;
    targetOptions.glFormat = GL_RGBA;
    targetOptions.minFilter = Texture::kFilterNearest;
    targetOptions.magFilter = Texture::kFilterNearest;
    Texture2D* color = new Texture2D();
    ASSERT_TRUE(color->init(device, targetOptions));
    FrameBuffer* frameBuffer = new FrameBuffer();
    frameBuffer->init(device, kSize, kSize);
    frameBuffer->setColorBuffers({color});
    frameBuffer->setDepthBuffer(RenderBuffer::create(device, GL_DEPTH_COMPONENT16, kSize, kSize));

    // What __gl.useProgram, __gl.bindTexture and __gl.bindFramebuffer do between the
    // device's draws in a game that uses both.
    Program* otherProgram = new Program();
    // The same sources but another GL program, whose uniforms are never set and so stay zero. If
    // the device failed to bind its own program again, the zero matrix would make the second quad
    // vanish.
    otherProgram->init(device, orvel::testsupport::kSpriteVertexShader, kFragment);
    otherProgram->link();
    ASSERT_TRUE(otherProgram->isLinked());
    // All zero, so a second draw that sampled this texture would blend in nothing and leave its
    // square unchanged, which the comparison would show.
    uint8_t otherPixels[16] = {};
    options.images = {{otherPixels, sizeof(otherPixels)}};
    Texture2D* otherTexture = new Texture2D();
    ASSERT_TRUE(otherTexture->init(device, options));
    // These binds go through the shared state cache and not through the device, which gets no call
    // that tells it about them.
    auto webglBinds = [&] {
        orvel::glstate::useProgram(otherProgram->getHandle());
        orvel::glstate::activeTexture(GL_TEXTURE0);
        orvel::glstate::bindTexture(GL_TEXTURE_2D, otherTexture->getHandle());
        orvel::glstate::bindFramebuffer(GL_FRAMEBUFFER, 0);
    };

    // Both passes use the same device and objects, so the second also starts from the state that
    // the first one's blended draw left behind.
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "with WebGL binds between the draws" : "the device alone");
        // The device logs to stdout, and the check after the draws requires that no renderer
        // message was printed.
        testing::internal::CaptureStdout();
        device->setFrameBuffer(frameBuffer);
        device->setViewport(0, 0, kSize, kSize);
        const float clearColor[4] = {0, 0, 0, 1};
        device->clear(DeviceGraphics::kClearColor | DeviceGraphics::kClearDepth, clearColor, 1.0, 0);

        // Pixels to clip space, column-major.
        const float columns[16] = {2.0f / kSize, 0, 0, 0, 0, 2.0f / kSize, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
        // The last column holds the translation. x = 4 becomes 4 * 2 / 32 - 1 = -0.75 and x = 20
        // becomes 0.25.
        const orvel::Mat4 matrix(columns);
        for (int i = 0; i < 2; ++i) {
            const Quad& quad = quads[i];
            device->setProgram(program);
            device->setTexture(hashName("u_texture"), sprite, 0);
            device->setUniformMat4(hashName("u_matrix"), matrix);
            device->setUniform4f(hashName("u_tint"), quad.tint[0], quad.tint[1], quad.tint[2], quad.tint[3]);
            // Nothing turns blending off for the first quad, so in the second pass that draw
            // relies on the device starting again from unblended state.
            if (quad.blend) {
                device->enableBlend();
                device->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            }
            if (i == 0) {
                device->setVertexBuffer(0, vertexBuffer, 0);
                // No index buffer is set, so the 6 counts vertices; in the indexed draw below it
                // counts indices.
                device->draw(0, 6);
                if (interleaved) {
                    webglBinds();
                    // The device already holds this frame buffer as its current one, yet the call
                    // has to reach GL because 0 was bound behind it. The program and texture are
                    // set again at the top of the loop.
                    device->setFrameBuffer(frameBuffer);
                }
            } else {
                device->setVertexBuffer(0, vertexBuffer, 6);
                device->setIndexBuffer(indexBuffer);
                device->draw(0, 6);
            }
        }
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("renderer ("), std::string::npos) << log;

        Image actual;
        actual.width = kSize;
        actual.height = kSize;
        actual.pixels.resize(kSize * kSize * 4);
        // Reads from whatever frame buffer is bound, so it has to come before the device goes back
        // to the default one.
        orvel::gl::fn.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, actual.pixels.data());
        EXPECT_EQ(orvel::gl::fn.GetError(), static_cast<GLenum>(GL_NO_ERROR));

        std::string diff =
            orvel::testsupport::compareImages(interleaved ? "DeviceGraphicsRenderInterleaved" : "DeviceGraphicsRender",
                                              expectedImage(quads, 2), actual, 2);
        EXPECT_TRUE(diff.empty()) << diff;
    }

    // The target is unbound before it and its colour texture are released, and the next test finds
    // the default frame buffer.
    device->setFrameBuffer(nullptr);
    otherTexture->release();
    otherProgram->release();
    frameBuffer->release();
    color->release();
    program->release();
    sprite->release();
    indexBuffer->release();
    vertexBuffer->release();
    format->release();
}

}  // namespace
