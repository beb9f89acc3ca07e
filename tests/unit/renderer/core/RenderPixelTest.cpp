// Whole frames through the forward renderer on Mesa, read back and compared with
// pictures that tests/tools/render_reference.py computes with numpy from the same
// scene numbers. One scene: two orthographic cameras with their own targets,
// viewports, clear colours, culling masks and priorities (the second samples what the
// first drew), opaque quads with depth test and write, a transparent pair that must be
// sorted farthest first and blended, and a shadow-casting light whose map is read
// back. Another: three cameras on one target, where a camera whose view is part of the
// target clears only its view (colour and depth) and leaves what the others drew. The
// first view drawn to a target in a frame clears all of it.
#include "GLTestSupport.h"
#include "TempDir.h"
#include "TestShaders.h"
#include "renderer/RendererTestSupport.h"

#include "NodeMemoryFixture.h"
#include "renderer/core/Camera.h"
#include "renderer/core/ForwardRenderer.h"
#include "renderer/core/Light.h"
#include "renderer/core/Scene.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/RenderBuffer.h"
#include "renderer/device/Texture2D.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace renderer_test;
using orvel::testsupport::Image;

namespace {

// Channels may differ by one step where llvmpipe rounds a blend or a depth differently.
constexpr int kTolerance = 1;

struct TargetDesc {
    const char* name;
    uint16_t width;
    uint16_t height;
    float initial[4];  // colour before the frame (depth 1)
};

struct CameraDesc {
    const char* target;
    int32_t priority;
    int32_t mask;
    float rect[4];
    uint8_t clearFlags;
    float clear[4];
    float orthoHeight;
    float position[3];
    std::vector<std::string> stages;
};

struct PassDesc {
    const char* stage;
    const char* kind;  // "color", "textured" or "depthGrey"
    float color[4];
    bool blend;
    bool depthTest;
    bool depthWrite;
    const char* texture;  // the target a textured pass samples
};

struct ModelDesc {
    int32_t mask;
    float rect[4];
    float z;
    bool node;         // sorted by its node's position
    bool castsShadow;  // defines OV_CASTING_SHADOW
    std::vector<PassDesc> passes;
};

struct LightDesc {
    const char* target = "shadow";
    int32_t resolution = 32;
    float frustum = 32.0f;
    float minDepth = 1.0f;
    float maxDepth = 50.0f;
    float position[3] = {0, 0, 20};
};

struct SceneDesc {
    const char* name;
    std::vector<TargetDesc> targets;
    std::vector<CameraDesc> cameras;  // added in this order; priority decides the rendering order
    std::vector<ModelDesc> models;
    bool light;  // a shadow-casting light drawing into the target "shadow"
};

const PassDesc kShadowPass = {"shadowcast", "depthGrey", {1, 1, 1, 1}, false, true, true, nullptr};

// The inset camera's view is the middle of its target and the first view drawn to it:
// it clears the whole target, so what the target held before the frame is gone around
// the inset too, as the main camera's textured quad shows.
const SceneDesc kInsetScene = {
    "render",
    {{"main", 64, 48, {0, 0, 0, 1}}, {"inset", 32, 32, {0, 0, 0, 1}}, {"shadow", 32, 32, {0, 0, 0, 1}}},
    {
        {"main", 1, 2, {0, 0, 1, 1}, 3, {0.1f, 0.1f, 0.1f, 1}, 12, {0, 0, 10}, {"opaque", "transparent"}},
        {"inset", 0, 1, {0.25f, 0.25f, 0.5f, 0.5f}, 3, {0.2f, 0.4f, 0.6f, 1}, 4, {1, 0, 10}, {"opaque"}},
    },
    {
        // Seen by the inset camera only.
        {1, {-2, -2, 2, 2}, -5, false, false, {{"opaque", "color", {1, 0, 0, 1}, false, false, false, nullptr}}},
        // The inset camera's picture on a quad of the main camera, one texel per pixel.
        {2, {-15, -11, 1, 5}, -5, false, false, {{"opaque", "textured", {1, 1, 1, 1}, false, false, false, "inset"}}},
        // Depth: the nearer quad is drawn first and must stay in front.
        {2,
         {6, -4, 14, 8},
         -4,
         false,
         true,
         {{"opaque", "color", {0, 0, 1, 1}, false, true, true, nullptr}, kShadowPass}},
        {2,
         {2, -8, 10, 2},
         -8,
         false,
         true,
         {{"opaque", "color", {0, 1, 0, 1}, false, true, true, nullptr}, kShadowPass}},
        // Transparent, listed nearest first: the renderer must draw the far one first.
        {2,
         {-14, 6, -4, 11},
         -3,
         true,
         false,
         {{"transparent", "color", {1, 1, 0, 0.5f}, true, false, false, nullptr}}},
        {2, {-9, 7, 0, 12}, -6, true, false, {{"transparent", "color", {1, 0, 1, 0.5f}, true, false, false, nullptr}}},
        // No camera's mask admits it.
        {4, {-16, -12, 16, 12}, -1, false, false, {{"opaque", "color", {0, 0, 0, 1}, false, false, false, nullptr}}},
    },
    true,
};

// Three cameras on one target: the first draws a red band across it with depth; the
// second's view is the right half, which it clears (colour and depth) and draws a green
// square in; the third clears nothing and draws a blue quad behind the band across the
// whole target. Left, the band and its depth must survive the second camera's clear;
// right, the blue quad shows where the second camera cleared the depth.
const SceneDesc kHalfViewScene = {
    "half-view",
    {{"main", 64, 48, {0, 0, 0, 1}}},
    {
        {"main", 0, 1, {0, 0, 1, 1}, 3, {0.1f, 0.1f, 0.1f, 1}, 12, {0, 0, 10}, {"opaque"}},
        {"main", 1, 2, {0.5f, 0, 0.5f, 1}, 3, {0.2f, 0.4f, 0.6f, 1}, 12, {0, 0, 10}, {"opaque"}},
        {"main", 2, 4, {0, 0, 1, 1}, 0, {1, 0, 1, 1}, 12, {0, 0, 10}, {"opaque"}},
    },
    {
        {1, {-16, -4, 16, 4}, -4, false, false, {{"opaque", "color", {1, 0, 0, 1}, false, true, true, nullptr}}},
        {2, {-8, -10, 0, -4}, -4, false, false, {{"opaque", "color", {0, 1, 0, 1}, false, true, true, nullptr}}},
        {4, {-14, -2, 14, 10}, -6, false, false, {{"opaque", "color", {0, 0, 1, 1}, false, true, true, nullptr}}},
    },
    false,
};

const char* const kTexturedVert = R"(
attribute vec2 a_position;
attribute vec2 a_uv0;
uniform mat4 ov_matViewProj;
uniform mat4 ov_matWorld;
varying vec2 v_uv;
void main () {
  v_uv = a_uv0;
  gl_Position = ov_matViewProj * ov_matWorld * vec4(a_position, 0.0, 1.0);
}
)";

const char* const kTexturedFrag = R"(
uniform sampler2D u_tex;
uniform vec4 u_color;
varying vec2 v_uv;
void main () { gl_FragColor = texture2D(u_tex, v_uv) * u_color; }
)";

const char* const kShadowVert = R"(
attribute vec2 a_position;
uniform mat4 ov_shadow_map_lightViewProjMatrix;
uniform mat4 ov_matWorld;
void main () { gl_Position = ov_shadow_map_lightViewProjMatrix * ov_matWorld * vec4(a_position, 0.0, 1.0); }
)";

const char* const kShadowFrag = R"(
void main () { gl_FragColor = vec4(vec3(gl_FragCoord.z), 1.0); }
)";

std::string jsonArray(const float* v, size_t n) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < n; ++i) out << (i ? "," : "") << v[i];
    return out.str() + "]";
}

std::string sceneJson(const SceneDesc& scene, const LightDesc& light) {
    std::ostringstream out;
    out << "{\"targets\":[";
    for (size_t i = 0; i < scene.targets.size(); ++i) {
        const TargetDesc& t = scene.targets[i];
        out << (i ? "," : "") << "{\"name\":\"" << t.name << "\",\"width\":" << t.width << ",\"height\":" << t.height
            << ",\"initial\":" << jsonArray(t.initial, 4) << "}";
    }
    out << "],\"cameras\":[";
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        const CameraDesc& c = scene.cameras[i];
        out << (i ? "," : "") << "{\"target\":\"" << c.target << "\",\"priority\":" << c.priority
            << ",\"mask\":" << c.mask << ",\"rect\":" << jsonArray(c.rect, 4) << ",\"clearFlags\":" << int(c.clearFlags)
            << ",\"clearColor\":" << jsonArray(c.clear, 4) << ",\"clearDepth\":1,\"orthoHeight\":" << c.orthoHeight
            << ",\"position\":" << jsonArray(c.position, 3) << ",\"near\":0.01,\"far\":1000,\"stages\":[";
        for (size_t s = 0; s < c.stages.size(); ++s) out << (s ? "," : "") << "\"" << c.stages[s] << "\"";
        out << "]}";
    }
    out << "],\"models\":[";
    for (size_t i = 0; i < scene.models.size(); ++i) {
        const ModelDesc& m = scene.models[i];
        out << (i ? "," : "") << "{\"mask\":" << m.mask << ",\"rect\":" << jsonArray(m.rect, 4) << ",\"z\":" << m.z
            << ",\"castsShadow\":" << (m.castsShadow ? "true" : "false") << ",\"passes\":[";
        for (size_t p = 0; p < m.passes.size(); ++p) {
            const PassDesc& d = m.passes[p];
            out << (p ? "," : "") << "{\"stage\":\"" << d.stage << "\",\"kind\":\"" << d.kind
                << "\",\"color\":" << jsonArray(d.color, 4) << ",\"blend\":" << (d.blend ? "true" : "false")
                << ",\"depthTest\":" << (d.depthTest ? "true" : "false")
                << ",\"depthWrite\":" << (d.depthWrite ? "true" : "false");
            if (d.texture) out << ",\"texture\":\"" << d.texture << "\"";
            out << "}";
        }
        out << "]}";
    }
    out << "]";
    if (scene.light) {
        out << ",\"light\":{\"target\":\"" << light.target << "\",\"resolution\":" << light.resolution
            << ",\"frustum\":" << light.frustum << ",\"minDepth\":" << light.minDepth
            << ",\"maxDepth\":" << light.maxDepth << ",\"position\":" << jsonArray(light.position, 3) << "}";
    }
    out << "}";
    return out.str();
}

Image readBack(FrameBuffer* frameBuffer, int width, int height) {
    DeviceGraphics::getInstance()->setFrameBuffer(frameBuffer);
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    return image;
}

Image readRaw(const std::string& path, int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    std::string bytes = testutil::readFile(path);
    image.pixels.assign(bytes.begin(), bytes.end());
    return image;
}

// A colour target with a depth buffer, its texture sampled with nearest texels.
struct Target {
    Texture2D* texture = nullptr;
    RenderBuffer* depth = nullptr;
    FrameBuffer* frameBuffer = nullptr;

    Target(uint16_t width, uint16_t height) {
        DeviceGraphics* device = DeviceGraphics::getInstance();
        Texture::Options options;
        options.width = width;
        options.height = height;
        options.glFormat = GL_RGBA;
        options.minFilter = Texture::kFilterNearest;
        options.magFilter = Texture::kFilterNearest;
        texture = new Texture2D();
        texture->init(device, options);
        depth = new RenderBuffer();
        depth->init(device, GL_DEPTH_COMPONENT16, width, height);
        frameBuffer = new FrameBuffer();
        frameBuffer->init(device, width, height);
        frameBuffer->setColorBuffer(texture, 0);
        frameBuffer->setDepthBuffer(depth);
    }
    ~Target() {
        frameBuffer->release();
        depth->release();
        texture->release();
    }
};

// Quads in the position + uv0 + colour format, uv 0..1 across each.
struct UvQuads {
    VertexBuffer* vb = nullptr;
    IndexBuffer* ib = nullptr;
    struct Vertex {
        float x, y, u, v;
        uint8_t r, g, b, a;
    };

    explicit UvQuads(const std::vector<ModelDesc>& models) {
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
        for (const ModelDesc& m : models) {
            auto first = static_cast<uint16_t>(vertices.size());
            vertices.push_back({m.rect[0], m.rect[1], 0, 0, 255, 255, 255, 255});
            vertices.push_back({m.rect[2], m.rect[1], 1, 0, 255, 255, 255, 255});
            vertices.push_back({m.rect[2], m.rect[3], 1, 1, 255, 255, 255, 255});
            vertices.push_back({m.rect[0], m.rect[3], 0, 1, 255, 255, 255, 255});
            for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(first + k));
        }
        DeviceGraphics* device = DeviceGraphics::getInstance();
        vb = new VertexBuffer();
        vb->init(device, VertexFormat::posUvColor(), kGLStaticDraw, vertices.data(),
                 static_cast<uint32_t>(vertices.size() * sizeof(Vertex)), static_cast<uint32_t>(vertices.size()));
        ib = new IndexBuffer();
        ib->init(device, kGLUnsignedShort, kGLStaticDraw, indices.data(), static_cast<uint32_t>(indices.size() * 2),
                 static_cast<uint32_t>(indices.size()));
    }
    ~UvQuads() {
        vb->release();
        ib->release();
    }
};

// Renders one frame of the scene through the forward renderer and compares every
// target with the reference picture.
void renderAndCompare(const SceneDesc& desc) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    std::vector<ProgramLib::Template> templates{
        shaderTemplate("color", testsupport::kWorldVertexShader, testsupport::kFlatColorFragmentShader),
        shaderTemplate("textured", kTexturedVert, kTexturedFrag),
        shaderTemplate("depthGrey", kShadowVert, kShadowFrag)};
    auto* renderer = new ForwardRenderer();
    renderer->init(device, templates, nullptr, 64, 48);

    LightDesc lightDesc;
    std::map<std::string, std::unique_ptr<Target>> targets;
    for (const TargetDesc& t : desc.targets) {
        if (desc.light && std::string(t.name) == lightDesc.target) continue;  // the light makes its own
        targets[t.name] = std::make_unique<Target>(t.width, t.height);
        device->setFrameBuffer(targets[t.name]->frameBuffer);
        device->clear(DeviceGraphics::kClearColor | DeviceGraphics::kClearDepth, t.initial, 1, 0);
    }

    Scene scene;
    nodetest::PlacedNodes placed(64);
    std::vector<NodeProxy*> nodes;
    auto nodeAt = [&](float x, float y, float z) {
        auto* node = placed.place(Vec3(x, y, z));
        nodes.push_back(node);
        return node;
    };
    for (const CameraDesc& c : desc.cameras) {
        auto* camera = new Camera();
        camera->setType(1);
        camera->setPriority(c.priority);
        camera->setCullingMask(c.mask);
        camera->setRect(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
        camera->setClearFlags(c.clearFlags);
        camera->setColor(c.clear[0], c.clear[1], c.clear[2], c.clear[3]);
        camera->setOrthoHeight(c.orthoHeight);
        camera->setStages(c.stages);
        camera->setFrameBuffer(targets[c.target]->frameBuffer);
        camera->setNode(nodeAt(c.position[0], c.position[1], c.position[2]));
        scene.addCamera(camera);
        camera->release();
    }
    Light* light = nullptr;
    if (desc.light) {
        light = new Light();
        light->setShadowType(1);
        light->setShadowResolution(lightDesc.resolution);
        light->setShadowFrustumSize(lightDesc.frustum);
        light->setShadowMinDepth(lightDesc.minDepth);
        light->setShadowMaxDepth(lightDesc.maxDepth);
        light->setNode(nodeAt(lightDesc.position[0], lightDesc.position[1], lightDesc.position[2]));
        scene.addLight(light);
        light->release();
    }

    UvQuads quads(desc.models);
    std::vector<Effect*> effects;
    std::vector<EffectVariant*> variants;
    std::vector<Model> models(desc.models.size());
    for (size_t i = 0; i < desc.models.size(); ++i) {
        const ModelDesc& m = desc.models[i];
        std::vector<PassSpec> specs;
        for (const PassDesc& d : m.passes) {
            PassSpec spec{d.kind, d.stage, {color("u_color", 0, 0, 0, 0)}, {}, {}};
            if (d.texture)
                spec.properties.emplace_back("u_tex", Technique::Parameter::Type::TEXTURE_2D,
                                             targets[d.texture]->texture);
            if (std::string(d.stage) == "shadowcast") spec.defines["OV_CASTING_SHADOW"] = Value(m.castsShadow);
            spec.states = [d](Pass& pass) {
                if (d.blend) {
                    pass.setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_SRC_ALPHA,
                                  GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFFu);
                }
                pass.setDepth(d.depthTest, d.depthWrite, GL_LESS);
            };
            specs.push_back(spec);
        }
        effects.push_back(makeEffect(specs));
        // Each object's colour is its own: set on its variant, not on the shared effect.
        auto* variant = new EffectVariant(effects.back());
        for (size_t p = 0; p < m.passes.size(); ++p) {
            const float* c = m.passes[p].color;
            variant->setProperty("u_color", color("u_color", c[0], c[1], c[2], c[3]), static_cast<int32_t>(p));
        }
        variants.push_back(variant);
        Mat4 world;
        Mat4::createTranslation(0, 0, m.z, &world);
        models[i].setWorldMatrix(world);
        models[i].setEffect(variant);
        models[i].setCullingMask(m.mask);
        InputAssembler ia;
        ia.init(quads.vb, quads.ib, 4);
        ia.setStart(static_cast<int32_t>(i) * 6);
        ia.setCount(6);
        models[i].setInputAssembler(ia);
        if (m.node) models[i].setNode(nodeAt(0, 0, m.z));
        scene.addModel(&models[i]);
    }

    renderer->render(&scene, 1.0f / 60.0f);

    std::map<std::string, Image> actual;
    for (const TargetDesc& t : desc.targets) {
        if (desc.light && std::string(t.name) == lightDesc.target) {
            ASSERT_NE(light->getShadowFrameBuffer(), nullptr);
            actual[t.name] = readBack(light->getShadowFrameBuffer(), t.width, t.height);
        } else {
            actual[t.name] = readBack(targets[t.name]->frameBuffer, t.width, t.height);
        }
    }
    device->setFrameBuffer(nullptr);

    testutil::TempDir work;
    testutil::writeFile(work / "scene.json", sceneJson(desc, lightDesc));
    const char* data = std::getenv("ORVEL_TEST_DATA");
    const std::string tool = std::string(data ? data : "tests/data") + "/../tools/render_reference.py";
    const std::string command = "/usr/bin/python3 '" + tool + "' '" + (work / "scene.json") + "' '" + work.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const TargetDesc& t : desc.targets) {
        Image expected = readRaw(work / (std::string(t.name) + ".rgba"), t.width, t.height);
        ASSERT_EQ(expected.pixels.size(), actual[t.name].pixels.size()) << t.name;
        EXPECT_EQ(
            testsupport::compareImages(std::string(desc.name) + "-" + t.name, expected, actual[t.name], kTolerance), "")
            << desc.name << " " << t.name;
    }

    scene.removeModels();
    for (size_t i = 0; i < models.size(); ++i) {
        models[i].reset();
        variants[i]->release();
        effects[i]->release();
    }
    for (NodeProxy* node : nodes) node->release();
    renderer->release();
}

using RenderPixelTest = testsupport::GLTest;

TEST_F(RenderPixelTest, FrameMatchesTheNumpyReference) { renderAndCompare(kInsetScene); }

// A camera whose view is part of the target clears only that part.
TEST_F(RenderPixelTest, ACameraOnPartOfItsTargetClearsOnlyItsView) { renderAndCompare(kHalfViewScene); }

}  // namespace
