// The forward renderer and lights: light order and shader defines, shadow and camera
// views, the transparent sort, the shadowcast stage, the frame time, and the shadow
// map's lifetime. Pictures are checked in RenderPixelTest.
#include "GLTestSupport.h"
#include "ScriptTestHarness.h"
#include "TestShaders.h"
#include "renderer/RendererTestSupport.h"

#include "NodeMemoryFixture.h"
#include "renderer/core/BuiltinNames.h"
#include "renderer/core/Camera.h"
#include "renderer/core/ForwardRenderer.h"
#include "renderer/core/Light.h"
#include "renderer/core/Scene.h"
#include "renderer/core/View.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/Texture2D.h"

#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstring>
#include <string>
#include <vector>

using namespace renderer_test;
using orvel::testsupport::GLRecording;

namespace {

// The helpers keep the reference that comes from new in made and cameras, and TearDown gives it
// back; the scene holds references of its own. The renderer is released after the lights and
// cameras it has drawn with, and it has no default texture.
class ForwardRendererTest : public testsupport::GLTest {
protected:
    void SetUp() override {
        testsupport::GLTest::SetUp();
        device = DeviceGraphics::getInstance();
        std::vector<ProgramLib::Template> templates{
            shaderTemplate("flat", testsupport::kWorldVertexShader, testsupport::kFlatColorFragmentShader)};
        renderer = new ForwardRenderer();
        renderer->init(device, templates, nullptr, 64, 64);
    }
    void TearDown() override {
        for (Light* light : made) light->release();
        for (Camera* camera : cameras) camera->release();
        renderer->release();
    }

    Light* addLight(int32_t type, int32_t shadowType) {
        auto* light = new Light();
        light->setType(type);
        light->setShadowResolution(16);
        light->setShadowType(shadowType);
        scene.addLight(light);
        made.push_back(light);
        return light;
    }

    Camera* addCamera(int32_t priority, int32_t mask, const std::vector<std::string>& stages) {
        auto* camera = new Camera();
        camera->setPriority(priority);
        camera->setCullingMask(mask);
        camera->setStages(stages);
        scene.addCamera(camera);
        cameras.push_back(camera);
        return camera;
    }

    // The pointers belong to the renderer's pool and describe the latest render only, so a test
    // has to call this again after rendering once more.
    std::vector<View*> views() const {
        std::vector<View*> out;
        for (size_t i = 0; i < renderer->getViewsPool().getLength(); ++i)
            out.push_back(renderer->getViewsPool().getData(i));
        return out;
    }

    DeviceGraphics* device = nullptr;
    ForwardRenderer* renderer = nullptr;
    Scene scene;
    std::vector<Light*> made;
    std::vector<Camera*> cameras;
};

TEST_F(ForwardRendererTest, LightsPutShadowCastersFirstAndBecomeDefines) {
    // A caster goes to the front of the list, ahead of casters met earlier, and other lights go to
    // the end: three casters give {2, 1, 0}, a single caster in third place gives {2, 0, 1}.
    // keyText holds type and shadow type of the lights in that order, then the two counts: "21",
    // "00", "00", "3", "1" for the first row.
    struct Case {
        const char* label;
        std::vector<std::pair<int32_t, int32_t>> lights;  // type, shadow type, in scene order
        std::vector<size_t> order;                        // scene indices in the renderer's order
        size_t shadowLights;                              // casters kept for the shadow uniforms
        // The define stops at 4, while the key text has the real number: with five lights
        // numLights is 4 but the text says "5". The fifth light still gets its own type defines.
        int numLights;
        int numShadowLights;
        std::string keyText;
    } table[] = {
        {"spot casts",
         {{0, 0}, {0, 0}, {2, 1}},
         {2, 0, 1},
         1,
         3,
         1,
         "210000"
         "3"
         "1"},
        {"five lights",
         {{0, 0}, {1, 0}, {0, 0}, {3, 0}, {2, 0}},
         {0, 1, 2, 3, 4},
         0,
         4,
         0,
         "0010003020"
         "5"
         "0"},
        {"three casters",
         {{0, 1}, {0, 1}, {2, 1}},
         {2, 1, 0},
         2,
         3,
         2,
         "210101"
         "3"
         "2"},
    };
    for (const Case& c : table) {
        Scene local;
        std::vector<Light*> lights;
        for (const auto& l : c.lights) {
            auto* light = new Light();
            light->setType(l.first);
            light->setShadowResolution(16);
            light->setShadowType(l.second);
            local.addLight(light);
            lights.push_back(light);
            // The scene took its own reference in addLight, so the one from new can go. The lights
            // live until local is destroyed at the end of the row, which keeps the raw pointers in
            // lights valid for the checks.
            light->release();
        }
        auto* camera = new Camera();
        local.addCamera(camera);
        camera->release();
        renderer->render(&local, 0.0f);

        ASSERT_EQ(renderer->getLights().size(), c.order.size()) << c.label;
        for (size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(renderer->getLights()[i], lights[c.order[i]]) << c.label << " light " << i;
            const DefineMap& defines = renderer->getDefines();
            EXPECT_EQ(defines.at("OV_LIGHT_" + std::to_string(i) + "_TYPE"), Value(lights[c.order[i]]->getType()));
            EXPECT_EQ(defines.at("OV_SHADOW_" + std::to_string(i) + "_TYPE"),
                      Value(lights[c.order[i]]->getShadowType()));
        }
        EXPECT_EQ(renderer->getShadowLights().size(), c.shadowLights) << c.label;
        std::vector<Light*> firstCasters;
        // Built from the table and not from the renderer's order, because the two differ: with
        // three casters the renderer lists scene light 2 first, yet the shadow uniforms take scene
        // lights 0 and 1.
        for (size_t i = 0; i < lights.size() && firstCasters.size() < 2; ++i) {
            if (c.lights[i].second != 0) firstCasters.push_back(lights[i]);
        }
        EXPECT_EQ(renderer->getShadowLights().data(), firstCasters) << c.label << ": the first two in scene order";
        EXPECT_EQ(renderer->getDefines().at("OV_NUM_LIGHTS"), Value(c.numLights)) << c.label;
        EXPECT_EQ(renderer->getDefines().at("OV_NUM_SHADOW_LIGHTS"), Value(c.numShadowLights)) << c.label;
        EXPECT_EQ(renderer->getDefinesKey(), hashName(c.keyText)) << c.label;

        // One view per caster (in the order they were met), then the camera's.
        std::vector<View*> taken = views();
        size_t casters = 0;
        // The limit of two applies to the uniforms, not to the views: with three casters the third
        // still renders its shadow map, so 3 + 1 = 4 views are expected.
        for (const auto& l : c.lights) casters += l.second != 0;
        ASSERT_EQ(taken.size(), casters + 1) << c.label;
        size_t v = 0;
        // v moves on only for casters, so taken[v] and lights[i] stay paired when lights without a
        // shadow lie between them.
        for (size_t i = 0; i < lights.size(); ++i) {
            if (c.lights[i].second == 0) continue;
            EXPECT_EQ(taken[v]->shadowLight, lights[i]) << c.label;
            EXPECT_EQ(taken[v]->frameBuffer, lights[i]->getShadowFrameBuffer()) << c.label;
            EXPECT_EQ(taken[v]->stages, std::vector<std::string>{"shadowcast"});
            ++v;
        }
        EXPECT_EQ(taken.back()->shadowLight, nullptr) << "a camera view renders no shadow map";
    }
}

TEST_F(ForwardRendererTest, LightUniformsCoverAtMostFourLights) {
    QuadBuffers quads({{0, 0, 1, 1}});
    Effect* effect = makeEffect({{"flat", "opaque", {color("u_color", 1, 1, 1, 1)}, {}, {}}});
    auto* variant = new EffectVariant(effect);
    Model model;
    model.setEffect(variant);
    model.setInputAssembler(quads.quad(0));
    // One light more than the uniforms can hold, and the second is the only spot light. The ranges
    // run from 10 to 14, so a light can be recognised by its range.
    for (int i = 0; i < 5; ++i) {
        Light* light = addLight(i == 1 ? Light::kSpot : Light::kDirectional, 0);
        light->setColor(0.5f, 0.25f, 1.0f);
        light->setIntensity(2.0f);
        light->setRange(10.0f + i);
    }
    addCamera(0, 1, {"opaque"});
    scene.addModel(&model);
    renderer->render(&scene, 0.0f);
    const DeviceGraphics::Uniform* colors = device->getUniform(builtin::kLightColor);
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(colors->count, 4u);
    ASSERT_EQ(colors->bytes, 64u);
    // A light takes four floats, so c[0] to c[3] are the first light and c[4] to c[7] the spot
    // light. Colour 0.5, 0.25, 1.0 times intensity 2 gives 1.0, 0.5, 2.0. The fourth float is 0
    // for the directional light and about 1.047 radians, or 60 degrees, for the spot light.
    const float* c = reinterpret_cast<const float*>(colors->value.get());
    EXPECT_EQ(std::vector<float>(c, c + 8), (std::vector<float>{1.0f, 0.5f, 2.0f, 0.0f, 1.0f, 0.5f, 2.0f, 1.0471976f}))
        << "colour times intensity; a spot light carries its angle";
    const float* p = reinterpret_cast<const float*>(device->getUniform(builtin::kLightPositionAndRange)->value.get());
    // The fourth float of a light is its range: index 3 is the first light's 10, index 15 the
    // fourth light's 13. The fifth light, with 14, has no place.
    EXPECT_EQ(p[3], 10.0f);
    EXPECT_EQ(p[15], 13.0f);
    EXPECT_EQ(device->getUniform(builtin::kShadowInfo)->bytes, 0u) << "no shadow lights: an empty array";
    EXPECT_TRUE(scene.getModels().empty()) << "the renderer empties the model list";
    model.reset();
    variant->release();
    effect->release();
}

TEST_F(ForwardRendererTest, CamerasRenderInPriorityOrder) {
    // The cameras are added out of order, and a camera's mask is 100 plus its priority, so the
    // list of masks shows the order in which they rendered.
    addCamera(2, 102, {});
    addCamera(0, 100, {});
    addCamera(1, 101, {});
    renderer->render(&scene, 0.0f);
    std::vector<int32_t> masks;
    for (View* view : views()) masks.push_back(view->cullingMask);
    EXPECT_EQ(masks, (std::vector<int32_t>{100, 101, 102}));

    // cameras[0] is the one added first, with priority 2 and mask 102. A single mask in the result
    // also shows that the views of the render before are gone from the pool.
    renderer->renderCamera(cameras[0], &scene);
    masks.clear();
    for (View* view : views()) masks.push_back(view->cullingMask);
    EXPECT_EQ(masks, (std::vector<int32_t>{102})) << "renderCamera ignores the other cameras";
}

TEST_F(ForwardRendererTest, TransparentItemsDrawFarthestFirstAfterItemsWithMorePasses) {
    QuadBuffers quads({{0, 0, 1, 1}});
    Effect* onePass = makeEffect({{"flat", "transparent", {color("u_color", 1, 1, 1, 1)}, {}, {}}});
    Effect* twoPasses = makeEffect({{"flat", "transparent", {color("u_color", 1, 1, 1, 1)}, {}, {}},
                                    {"flat", "transparent", {color("u_color", 1, 1, 1, 1)}, {}, {}}});
    // The sort key is the depth in front of the camera as an integer. The camera has no node and
    // looks down -z, so z = -2 gives 2, and z = 3, behind it, gives -3. The item with two passes
    // comes first although its 5 is less than 10; the others follow by falling key: 10, 2, -3.
    struct Item {
        Effect* effect;
        float z;
    } items[] = {{onePass, -2.0f}, {onePass, -10.0f}, {twoPasses, -5.0f}, {onePass, 3.0f}};
    std::vector<EffectVariant*> variants;
    nodetest::PlacedNodes placed;
    std::vector<NodeProxy*> nodes;
    std::vector<Model> models(4);
    for (size_t i = 0; i < 4; ++i) {
        variants.push_back(new EffectVariant(items[i].effect));
        nodes.push_back(placed.place(Vec3(0, 0, items[i].z)));
        models[i].setEffect(variants.back());
        models[i].setNode(nodes.back());
        models[i].setInputAssembler(quads.quad(0));
        scene.addModel(&models[i]);
    }
    addCamera(0, 1, {"transparent"});
    renderer->render(&scene, 0.0f);
    const auto& sorted = renderer->getStageInfosPool().getData(0)->items;
    ASSERT_EQ(sorted.size(), 4u);
    std::vector<Model*> order;
    std::vector<int32_t> keys;
    for (const auto& item : sorted) {
        order.push_back(item.model);
        keys.push_back(item.sortKey);
    }
    EXPECT_EQ(order, (std::vector<Model*>{&models[2], &models[1], &models[0], &models[3]}));
    EXPECT_EQ(keys, (std::vector<int32_t>{5, 10, 2, -3}));
    for (size_t i = 0; i < 4; ++i) {
        models[i].reset();
        variants[i]->release();
        nodes[i]->release();
    }
    onePass->release();
    twoPasses->release();
}

TEST_F(ForwardRendererTest, ShadowcastDrawsOnlyItemsWhoseFirstDefiningPassCasts) {
    QuadBuffers quads({{0, 0, 1, 1}});
    // The first pass that has OV_CASTING_SHADOW decides for the item. Here that pass says false,
    // so the item is dropped although the second pass says true. An item without the define, like
    // silent, is dropped too.
    Effect* mixed =
        makeEffect({{"flat", "shadowcast", {color("u_color", 1, 1, 1, 1)}, {{"OV_CASTING_SHADOW", Value(false)}}, {}},
                    {"flat", "shadowcast", {color("u_color", 1, 1, 1, 1)}, {{"OV_CASTING_SHADOW", Value(true)}}, {}}});
    Effect* caster =
        makeEffect({{"flat", "shadowcast", {color("u_color", 1, 1, 1, 1)}, {{"OV_CASTING_SHADOW", Value(true)}}, {}}});
    Effect* silent = makeEffect({{"flat", "shadowcast", {color("u_color", 1, 1, 1, 1)}, {}, {}}});
    std::vector<EffectVariant*> variants{new EffectVariant(mixed), new EffectVariant(caster),
                                         new EffectVariant(silent)};
    std::vector<Model> models(3);
    for (size_t i = 0; i < 3; ++i) {
        models[i].setEffect(variants[i]);
        models[i].setInputAssembler(quads.quad(0));
        // The scene has no camera, so the light's view is the only one, and it has to take models
        // with mask 4 for the caster to be drawn.
        models[i].setCullingMask(4);
        scene.addModel(&models[i]);
    }
    Light* light = addLight(Light::kDirectional, 1);
    GLRecording recording;
    renderer->render(&scene, 0.0f);
    EXPECT_EQ(recording.count("DrawElements"), 1u) << "only the caster, whatever its culling mask";
    const DeviceGraphics::Uniform* bias = device->getUniform(builtin::kShadowMapBias);
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(*reinterpret_cast<const float*>(bias->value.get()), light->getShadowBias());
    for (size_t i = 0; i < 3; ++i) {
        models[i].reset();
        variants[i]->release();
    }
    for (Effect* e : {mixed, caster, silent}) e->release();
}

TEST_F(ForwardRendererTest, TimeAccumulatesOverFrames) {
    for (int i = 0; i < 3; ++i) renderer->render(&scene, 0.5f);
    const DeviceGraphics::Uniform* time = device->getUniform(builtin::kTime);
    ASSERT_NE(time, nullptr);
    ASSERT_EQ(time->bytes, 16u);
    const float* t = reinterpret_cast<const float*>(time->value.get());
    // 1.5 is the sum of three steps of 0.5, the second value is the latest step, 3.0 is the number
    // of frames, and the fourth stays 0.
    EXPECT_EQ(std::vector<float>(t, t + 4), (std::vector<float>{1.5f, 0.5f, 3.0f, 0.0f}));
}

using LightTest = testsupport::GLTest;

TEST_F(LightTest, ShadowMapIsRebuiltOnlyWhenItsSettingsChange) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    Light light;
    light.setShadowResolution(32);
    light.update(device);
    EXPECT_EQ(light.getShadowMap(), nullptr) << "no shadow type, no map";
    light.setShadowType(1);
    // A step starts from the settings the one before it left. What triggers a rebuild is a
    // different size, not a call of the setter, and going from casting type 1 to 2 keeps the map.
    struct Step {
        const char* label;
        std::function<void()> change;
        bool rebuilt;
        int size;
    } steps[] = {
        {"first casting frame", [] {}, true, 32},
        {"nothing changed", [] {}, false, 32},
        {"smaller", [&] { light.setShadowResolution(16); }, true, 16},
        {"the same size again", [&] { light.setShadowResolution(16); }, false, 16},
        {"back to the first size", [&] { light.setShadowResolution(32); }, true, 32},
        {"another casting type", [&] { light.setShadowType(2); }, false, 32},
    };
    for (const Step& s : steps) {
        s.change();
        // A rebuild makes a new texture (a freed one's address may come back).
        GLRecording recording;
        light.update(device);
        ASSERT_NE(light.getShadowMap(), nullptr) << s.label;
        EXPECT_EQ(recording.count("GenTextures"), s.rebuilt ? 1u : 0u) << s.label;
        EXPECT_EQ(light.getShadowMap()->getWidth(), s.size) << s.label;
        ASSERT_NE(light.getShadowFrameBuffer(), nullptr);
        EXPECT_EQ(light.getShadowFrameBuffer()->getColorBuffers().at(0), light.getShadowMap());
    }
    light.setShadowType(0);
    light.update(device);
    EXPECT_EQ(light.getShadowMap(), nullptr);
    EXPECT_EQ(light.getShadowFrameBuffer(), nullptr);

    // The setters accept the values; the size is judged in update, which logs a warning and leaves
    // the light without a map.
    light.setShadowType(1);
    light.setShadowResolution(0);
    script_test::Captured log = script_test::capture([&] { light.update(device); });
    EXPECT_EQ(light.getShadowMap(), nullptr);
    EXPECT_NE(log.out.find("W/renderer: Light shadow map of 0 x 0 pixels cannot be created"), std::string::npos);
}

TEST(Light, UniformsAndShadowViewFollowTheNode) {
    nodetest::PlacedNodes placed;
    const glm::vec3 position(1, 2, 3);
    const glm::quat rotation = glm::angleAxis(0.5f, glm::vec3(1, 0, 0));
    // The components are passed by name because glm's own quaternion constructor takes w first.
    // The scale of 2 shows where scaling counts: it lengthens the direction below but must not
    // enter the shadow view.
    auto* node = placed.place(Vec3(1, 2, 3), Quaternion(rotation.x, rotation.y, rotation.z, rotation.w), Vec3(2, 2, 2));
    Light light;
    light.setNode(node);
    light.setColor(1.0f, 0.5f, 0.25f);
    light.setIntensity(4.0f);
    EXPECT_EQ(light.getColorUniform().x, 4.0f);
    EXPECT_EQ(light.getColorUniform().z, 1.0f);
    // A null device is enough here: the light has no shadow type, so update has no map to build
    // and only takes over the node's transform.
    light.update(nullptr);
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(2));
    // The -z axis turned by 0.5 radians about x and doubled by the scale: y is 2 sin 0.5, about
    // 0.959, and z is -2 cos 0.5, about -1.755. A normalised direction would give half of both.
    const glm::vec3 direction = glm::vec3(world * glm::vec4(0, 0, -1, 0));
    EXPECT_NEAR(light.getDirectionUniform().y, direction.y, 1e-5) << "not normalised";
    EXPECT_NEAR(light.getDirectionUniform().z, direction.z, 1e-5);
    EXPECT_EQ(light.getPositionUniform().z, 3.0f);
    EXPECT_EQ(light.getShadowMinDepth(), 1.0f) << "a directional light";
    EXPECT_EQ(light.getShadowMaxDepth(), 1.0f);

    View view;
    light.setShadowFrustumSize(20.0f);
    light.setShadowMinDepth(2.0f);
    light.setShadowMaxDepth(40.0f);
    light.extractView(view, {"shadowcast"});
    // The frustum size is the full width, so 20 becomes -10 to 10, and the depths set above are
    // the near and far planes. The view matrix inverts translation and rotation only, without the
    // node's scale.
    const glm::mat4 expected = glm::ortho(-10.0f, 10.0f, -10.0f, 10.0f, 2.0f, 40.0f) *
                               glm::inverse(glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation));
    // m is stored column by column, so index 12 is column 3, row 0, which glm addresses as
    // expected[3][0].
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(view.matViewProj.m[i], expected[i / 4][i % 4], 1e-5) << i;
    EXPECT_EQ(std::memcmp(light.getViewProjMatrix().m, view.matViewProj.m, sizeof(float) * 16), 0);
    EXPECT_EQ(view.cullingMask, -1);
    EXPECT_EQ(view.clearFlags, 3);
    EXPECT_EQ(view.shadowLight, &light);

    // Type 7 has no shadow projection. extractView then logs a warning and leaves matProj as the
    // call before had set it, which the copy in before is there to prove.
    light.setType(7);
    Mat4 before = view.matProj;
    script_test::Captured log = script_test::capture([&] { light.extractView(view, {"shadowcast"}); });
    EXPECT_EQ(log.out, "W/renderer (167): Shadow of this light type is not supported\n");
    EXPECT_EQ(std::memcmp(view.matProj.m, before.m, sizeof(before.m)), 0);
    light.setNode(nullptr);
    node->release();
}

}  // namespace
