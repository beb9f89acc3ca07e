// A label's text meshes drawn at 1:1 scale from its atlas texture and read back:
// every glyph's block lies where freetype-py's advances, bearings and kerning put
// its bitmap, and shows that bitmap pixel for pixel. The drawn and expected
// pictures are kept as test artefacts.
#include "../GLTestSupport.h"
#include "LabelTestSupport.h"

#include "editor-support/middleware/MeshBuffer.h"
#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "label/LabelLayout.h"
#include "label/TextRenderGroup.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/AssemblerBase.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

using orvel::LabelLayout;
using orvel::LabelLayoutInfo;
using orvel::TextRenderGroupItem;
using orvel::testsupport::GLTest;
using orvel::testsupport::Image;

class LabelPixelTest : public GLTest {};

constexpr int kWidth = 256;
constexpr int kHeight = 64;
constexpr float kMarginX = 8.0f;    // where the first glyph's pen starts
constexpr float kBaseline = 20.0f;  // rows from the bottom
// Coverage levels a drawn pixel may differ by: the rasteriser's rounding only.
constexpr int kLevelTolerance = 2;

const char* kVertexShader = R"(#version 120
attribute vec2 position;
attribute vec2 uv;
uniform vec2 shift;
uniform vec2 frame;
varying vec2 texCoord;
void main() {
    texCoord = uv;
    gl_Position = vec4((position + shift) / frame * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* kFragmentShader = R"(#version 120
uniform sampler2D atlas;
varying vec2 texCoord;
void main() {
    float a = texture2D(atlas, texCoord).a;
    gl_FragColor = vec4(a, a, a, 1.0);
}
)";

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok) << "shader did not compile";
    return shader;
}

// Draws every mesh of the group (quads sampled from their atlas textures, added
// where they overlap) into a kWidth x kHeight picture, node space moved by shift.
Image draw(const std::vector<const TextRenderGroupItem*>& items, float shiftX, float shiftY) {
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, kFragmentShader));
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "uv");
    glLinkProgram(program);

    GLuint colour = 0, fbo = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "shift"), shiftX, shiftY);
    glUniform2f(glGetUniformLocation(program, "frame"), float(kWidth), float(kHeight));
    glUniform1i(glGetUniformLocation(program, "atlas"), 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (const TextRenderGroupItem* item : items) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, item->getTexture()->getHandle());
        const uint8_t* vertices = item->getMeshBuffer()->getVB().getBuffer();
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, TextRenderGroupItem::kBytesPerVertex, vertices);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, TextRenderGroupItem::kBytesPerVertex, vertices + 8);
        glDrawElements(GL_TRIANGLES, item->getQuadCount() * 6, GL_UNSIGNED_SHORT,
                       item->getMeshBuffer()->getIB().getBuffer());
    }
    glFinish();
    Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.pixels.resize(size_t(kWidth) * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisable(GL_BLEND);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
    glDeleteProgram(program);
    return image;
}

int grey(const Image& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    return image.at(x, y)[0];
}

TEST_F(LabelPixelTest, EachGlyphIsDrawnWhereTheFontsAdvancesAndKerningPutIt) {
    const std::string text = "AVAWAy ky. To";
    const std::u32string text32(text.begin(), text.end());
    const labeltest::Reference ref = labeltest::makeReference(labeltest::kSans, 20.0f, text32, false);
    ASSERT_EQ(ref.glyphs.size(), 9u);  // distinct characters

    LabelLayoutInfo info{};
    info.anchorX = 0.5f;
    info.anchorY = 0.5f;
    info.shadowBlur = -1;
    info.halign = 0;
    info.valign = 1;
    info.color = {255, 255, 255, 255};
    LabelLayout layout;
    ASSERT_TRUE(layout.init(labeltest::kSans, text, 20.0f, 0.0f, &info));
    orvel::renderer::AssemblerBase assembler;
    orvel::renderer::EffectVariant effect;
    layout.fillAssembler(&assembler, &effect);
    const auto items = layout.getTextGroup()->getItems();
    ASSERT_EQ(items.size(), 1u);

    // The first glyph's written quad gives the line's pen start and baseline in node space.
    const float* first = reinterpret_cast<const float*>(items[0]->getMeshBuffer()->getVB().getBuffer());
    const labeltest::RefGlyph& g0 = ref.glyphs.at(text32[0]);
    const float penX = first[0] - float(g0.left);  // vertex 0: top left
    const float baseY = first[1] - float(g0.top);
    const Image drawn = draw(items, kMarginX - penX, kBaseline - baseY);

    // Expected: freetype-py's bitmaps at their pens, overlaps added as drawn.
    Image expected;
    expected.width = kWidth;
    expected.height = kHeight;
    expected.pixels.assign(size_t(kWidth) * kHeight * 4, 0);
    for (size_t i = 0; i < expected.pixels.size(); i += 4) expected.pixels[i + 3] = 255;
    struct Block {
        int x, top, w, h;
    };
    std::vector<Block> blocks;
    int pen = int(kMarginX);
    for (size_t i = 0; i < text32.size(); ++i) {
        const labeltest::RefGlyph& g = ref.glyphs.at(text32[i]);
        if (i > 0) pen += ref.kerning.at({text32[i - 1], text32[i]});
        const Block b{pen + g.left, int(kBaseline) + g.top - 1, g.width, g.rows};
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.width; ++c) {
                uint8_t* p = expected.at(b.x + c, b.top - r);
                const int sum = p[0] + g.bitmap[size_t(r) * g.width + c];
                p[0] = p[1] = p[2] = uint8_t(std::min(sum, 255));
            }
        }
        if (g.width > 0) blocks.push_back(b);
        pen += g.advance;
    }
    orvel::testsupport::writePng("label-glyphs-actual.png", drawn);
    orvel::testsupport::writePng("label-glyphs-expected.png", expected);

    // Per glyph block: the drawn block matches the expected one best unshifted, and
    // holds the ink the bitmap has.
    for (size_t n = 0; n < blocks.size(); ++n) {
        const Block& b = blocks[n];
        SCOPED_TRACE("block " + std::to_string(n) + " at x " + std::to_string(b.x));
        long best = LONG_MAX;
        int bestDx = 99, bestDy = 99;
        long inkDrawn = 0, inkExpected = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                long sad = 0;
                for (int y = b.top - b.h + 1; y <= b.top; ++y) {
                    for (int x = b.x; x < b.x + b.w; ++x) {
                        const int e = grey(expected, x, y);
                        const int d = grey(drawn, x + dx, y + dy);
                        sad += std::abs(e - d);
                        if (dx == 0 && dy == 0) {
                            inkDrawn += d;
                            inkExpected += e;
                        }
                    }
                }
                if (sad < best) {
                    best = sad;
                    bestDx = dx;
                    bestDy = dy;
                }
            }
        }
        EXPECT_EQ(bestDx, 0);
        EXPECT_EQ(bestDy, 0);
        // At 1:1 scale and whole-pixel places every texel is sampled at its centre:
        // the block holds the bitmap's ink, not a filtered spread of it.
        EXPECT_NEAR(double(inkDrawn), double(inkExpected), kLevelTolerance * b.w * b.h);
    }
    // Pixel by pixel over the whole picture: the bitmaps themselves, nothing softened
    // at their edges and nothing beside them.
    int worst = 0, worstX = 0, worstY = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int d = std::abs(grey(drawn, x, y) - grey(expected, x, y));
            if (d > worst) {
                worst = d;
                worstX = x;
                worstY = y;
            }
        }
    }
    EXPECT_LE(worst, kLevelTolerance) << "at (" << worstX << ", " << worstY << ")";
}

}  // namespace
