// The base renderer under a recording GL table (forwarding to Mesa): which uniforms
// reach GL and when, what a shared script array may upload, how models become stage
// items, pool growth, texture units, default textures and renderer-wide defines.
#include "GLTestSupport.h"
#include "ScriptTestHarness.h"
#include "TestShaders.h"
#include "renderer/RendererTestSupport.h"

#include "renderer/core/BaseRenderer.h"
#include "renderer/core/BuiltinNames.h"
#include "renderer/core/Scene.h"
#include "renderer/core/View.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/Texture2D.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace renderer_test;
using Param = Technique::Parameter;
using Type = Param::Type;
using orvel::testsupport::GLRecording;

namespace {

// Only the per-object matrix: no uniform that another test may have stored first.
const char* const kWorldOnlyVert = R"(
attribute vec2 a_position;
uniform mat4 ov_matWorld;
void main () { gl_Position = ov_matWorld * vec4(a_position, 0.0, 1.0); }
)";

// The last elements, u_colors[3] and u_ints[1], are read so that both arrays stay active at their
// declared lengths; a GLSL linker may shorten a uniform array to the last element in use. The
// integers go through vec3 because GLSL ES does not add ints to floats.
const char* const kArraysFrag = R"(
uniform vec4 u_colors[4];
uniform ivec3 u_ints[2];
uniform sampler2D u_tex;
void main () {
  gl_FragColor = u_colors[0] + u_colors[3] + vec4(vec3(u_ints[1]), 0.0) + texture2D(u_tex, vec2(0.5));
}
)";

// X is declared nowhere in the source, so the shader compiles only when a define placed in front
// of it gives X a value.
const char* const kDefineFrag = R"(
void main () { gl_FragColor = vec4(float(X)); }
)";

std::vector<ProgramLib::Template> templates() {
    return {shaderTemplate("flat", kWorldOnlyVert, testsupport::kFlatColorFragmentShader),
            shaderTemplate("arrays", kWorldOnlyVert, kArraysFrag),
            shaderTemplate("define", kWorldOnlyVert, kDefineFrag)};
}

// The names of the Uniform* calls recorded so far, sorted.
std::vector<std::string> uniformCalls(const GLRecording& recording) {
    std::vector<std::string> out;
    for (const std::string& name : recording.names()) {
        // rfind with position 0 can match only at the start, which makes it a prefix test:
        // UniformMatrix4fv is taken, a name such as GetUniformLocation is not.
        if (name.rfind("Uniform", 0) == 0) out.push_back(name);
    }
    // Sorting keeps the order of the uploads out of the comparison. Digits sort before letters, so
    // the expected lists put Uniform4fv ahead of UniformMatrix4fv.
    std::sort(out.begin(), out.end());
    return out;
}

// A test gets a new renderer and scene, but the device is a shared instance, and the uniforms
// stored in it outlast a test. The view takes models whose culling mask has bit 0 set, and clears
// nothing unless the test changes clearFlags.
class BaseRendererTest : public testsupport::GLTest {
protected:
    void SetUp() override {
        testsupport::GLTest::SetUp();
        device = DeviceGraphics::getInstance();
        std::vector<ProgramLib::Template> t = templates();
        renderer = new BaseRenderer();
        renderer->init(device, t);
        view.rect.setRect(0, 0, 64, 64);
        view.cullingMask = 1;
        view.clearFlags = 0;
    }
    void TearDown() override {
        // The scene keeps the addresses of models that are local to the test bodies, so its list
        // is emptied here, before the scene member itself is destroyed.
        scene.removeModels();
        renderer->release();
    }

    // Registers stages whose callbacks draw every item and count the calls.
    void drawStages(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            // The callback runs later, inside renderView, when the caller's list of names (often a
            // temporary) is gone; name is therefore captured by copy. A stage not passed to this
            // helper gets no callback from it, and renderView then lists its items without drawing
            // them.
            renderer->registerStage(name, [this, name](const View&, std::vector<BaseRenderer::StageItem>& items) {
                calls.push_back(name + ":" + std::to_string(items.size()));
                for (BaseRenderer::StageItem& item : items) renderer->draw(item);
            });
        }
    }

    DeviceGraphics* device = nullptr;
    BaseRenderer* renderer = nullptr;
    Scene scene;
    View view;
    std::vector<std::string> calls;
};

TEST_F(BaseRendererTest, UploadsOnlyTheUniformsTheProgramUsesWhenTheyChange) {
    QuadBuffers quads({{0, 0, 1, 1}});
    Effect* effect = makeEffect({{"flat", "s", {color("u_color", 1, 0, 0, 1), color("u_unused", 0, 1, 0, 1)}, {}, {}}});
    auto* variant = new EffectVariant(effect);
    Model model;
    model.setEffect(variant);
    model.setInputAssembler(quads.quad(0));
    scene.addModel(&model);
    drawStages({"s"});
    view.stages = {"s"};

    GLRecording recording;
    renderer->renderView(view, scene);
    EXPECT_EQ(uniformCalls(recording), (std::vector<std::string>{"Uniform4fv", "UniformMatrix4fv"}))
        << "ov_matWorld and u_color: a new program gets what it uses";
    EXPECT_EQ(recording.count("DrawElements"), 1u);
    EXPECT_EQ(device->getUniform(hashName("u_unused")), nullptr) << "a property the program lacks is never stored";

    // The rows run in order on the same model and build on each other: "the same colour again"
    // uploads nothing only because the row before it already stored blue. What counts is whether
    // the value differs, not whether setProperty was called.
    struct Frame {
        const char* change;
        std::function<void()> apply;
        std::vector<std::string> uploads;
    } frames[] = {
        {"nothing", [] {}, {}},
        {"the colour", [&] { variant->setProperty("u_color", color("u_color", 0, 0, 1, 1)); }, {"Uniform4fv"}},
        {"the same colour again", [&] { variant->setProperty("u_color", color("u_color", 0, 0, 1, 1)); }, {}},
        {"the unused property", [&] { variant->setProperty("u_unused", color("u_unused", 1, 1, 1, 1)); }, {}},
        {"the world matrix",
         [&] {
             Mat4 m;
             m.m[12] = 0.5f;
             model.setWorldMatrix(m);
         },
         {"UniformMatrix4fv"}},
    };
    for (const Frame& f : frames) {
        f.apply();
        // Cleared after the change and before the render, so that only the calls made by
        // renderView count. The program of the first frame is still in use, which is why no
        // UseProgram is expected.
        recording.clear();
        renderer->renderView(view, scene);
        EXPECT_EQ(uniformCalls(recording), f.uploads) << "after changing " << f.change;
        EXPECT_EQ(recording.count("UseProgram"), 0u) << f.change;
        EXPECT_EQ(recording.count("DrawElements"), 1u) << f.change;
    }
    model.reset();
    variant->release();
    effect->release();
}

TEST_F(BaseRendererTest, ChangesToAPassOrItsParentReachTheNextDraw) {
    // Draws reuse what they looked up in a pass chain until some pass changes.
    QuadBuffers quads({{0, 0, 1, 1}});
    // The colour sits in the effect and the variant starts with none of its own, so it draws with
    // the effect's value until the fourth row gives it one.
    Effect* effect = makeEffect({{"flat", "s", {color("u_color", 1, 0, 0, 1)}, {}, {}}});
    auto* variant = new EffectVariant(effect);
    Model model;
    model.setEffect(variant);
    model.setInputAssembler(quads.quad(0));
    scene.addModel(&model);
    drawStages({"s"});
    view.stages = {"s"};
    // This frame is not recorded. It fills the stored lookups and uniforms, so that the rows below
    // measure the result of a change and not the uploads of a first draw.
    renderer->renderView(view, scene);

    auto enables = [](const GLRecording& r, double cap) {
        size_t n = 0;
        for (const gl::testing::Call& call : r.callsOf("Enable")) n += call.args[0] == cap;
        return n;
    };
    // The changes add up from row to row. Blending is switched on in the second row and stays on,
    // so later rows expect no further Enable. From the fourth row on the variant's blue hides the
    // effect's colour, so turning the effect white in the last row must upload nothing.
    struct Frame {
        const char* change;
        std::function<void()> apply;
        size_t colorUploads;
        size_t blendEnables;
    } frames[] = {
        {"the effect's colour", [&] { effect->setProperty("u_color", color("u_color", 0, 1, 0, 1)); }, 1, 0},
        {"the effect's blending", [&] { effect->setBlend(true, 32774, 770, 771, 32774, 770, 771, 0xFFFFFFFFu); }, 0, 1},
        {"nothing", [] {}, 0, 0},
        {"the variant's own colour", [&] { variant->setProperty("u_color", color("u_color", 0, 0, 1, 1)); }, 1, 0},
        {"the effect's colour under the variant's",
         [&] { effect->setProperty("u_color", color("u_color", 1, 1, 1, 1)); }, 0, 0},
    };
    for (const Frame& f : frames) {
        f.apply();
        GLRecording recording;
        renderer->renderView(view, scene);
        EXPECT_EQ(recording.count("Uniform4fv"), f.colorUploads) << f.change;
        EXPECT_EQ(enables(recording, GL_BLEND), f.blendEnables) << f.change;
    }
    model.reset();
    variant->release();
    effect->release();
}

TEST_F(BaseRendererTest, ListsModelsByCullingMaskAndStage) {
    QuadBuffers quads({{0, 0, 1, 1}, {1, 1, 2, 2}});
    // Passes 0 and 2 belong to stage a, 1 to b and 3 to c. A model gives one item per stage, which
    // holds its passes for that stage in the effect's order.
    Effect* effect = makeEffect({{"flat", "a", {color("u_color", 1, 1, 1, 1)}, {}, {}},
                                 {"flat", "b", {color("u_color", 1, 1, 1, 1)}, {}, {}},
                                 {"flat", "a", {color("u_color", 1, 1, 1, 1)}, {}, {}},
                                 {"flat", "c", {color("u_color", 1, 1, 1, 1)}, {}, {}}});
    auto* variant = new EffectVariant(effect);
    Model seen, hidden;
    for (Model* m : {&seen, &hidden}) {
        m->setEffect(variant);
        m->setInputAssembler(quads.quad(m == &seen ? 0 : 1));
        scene.addModel(m);
    }
    // The view's mask is 1. For seen, 3 & 1 is 1, so it is listed; for hidden, 2 & 1 is 0, so it
    // reaches none of the stages.
    seen.setCullingMask(3);
    hidden.setCullingMask(2);
    drawStages({"a", "b"});
    view.stages = {"a", "b", "c"};
    GLRecording recording;
    renderer->renderView(view, scene);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:1", "b:1"})) << "c has no callback and is skipped";
    ASSERT_EQ(renderer->getStageInfosPool().getLength(), 3u);
    const auto* a = renderer->getStageInfosPool().getData(0);
    ASSERT_EQ(a->items.size(), 1u);
    EXPECT_EQ(a->items[0].model, &seen);
    EXPECT_EQ(a->items[0].passes, (std::vector<Pass*>{variant->getPasses()[0], variant->getPasses()[2]}));
    EXPECT_EQ(renderer->getStageInfosPool().getData(2)->items.size(), 1u) << "the skipped stage is still listed";
    EXPECT_EQ(recording.count("DrawElements"), 3u) << "two passes in a, one in b";
    for (Model* m : {&seen, &hidden}) m->reset();
    variant->release();
    effect->release();
}

// The GL calls of the scissor test and of clears, in order.
std::vector<std::string> clearCalls() {
    // The list read here is the global one, so the caller has to start a GLRecording before the
    // render and call this function while that recording is still alive.
    std::vector<std::string> calls;
    for (const gl::testing::Call& call : gl::testing::calls()) {
        const std::string name = call.name;
        if (name == "Clear") calls.push_back(name);
        if (name == "Scissor") {
            calls.push_back("Scissor " + std::to_string(int(call.args[0])) + " " + std::to_string(int(call.args[1])) +
                            " " + std::to_string(int(call.args[2])) + " " + std::to_string(int(call.args[3])));
        }
        if ((name == "Enable" || name == "Disable") && call.args[0] == GL_SCISSOR_TEST) {
            calls.push_back(name + " scissor");
        }
    }
    return calls;
}

// Every case comes after a view of the whole target in the same frame.
TEST_F(BaseRendererTest, AViewOnPartOfItsTargetClearsOnlyItsRectangle) {
    // What matters is how much of the target the rectangle covers. {-8, -8, 80, 64} runs to 72 and
    // 56, past the 64 by 48 target, so no scissor is needed. A target of 0 by 0 means that the
    // size is unknown, which gives a plain clear too. The fractional 32.7 reaches GL as 32.
    struct Case {
        const char* name;
        float rect[4];
        int32_t target[2];
        uint8_t flags;
        std::vector<std::string> calls;  // the scissor and clear calls, in order
    } cases[] = {
        {"the whole target: one plain clear", {0, 0, 64, 48}, {64, 48}, 3, {"Clear"}},
        {"beyond the target on every side", {-8, -8, 80, 64}, {64, 48}, 1, {"Clear"}},
        {"target size not known", {32, 0, 32, 48}, {0, 0}, 1, {"Clear"}},
        {"the right half",
         {32.7f, 0, 32, 48},
         {64, 48},
         7,
         {"Scissor 32 0 32 48", "Enable scissor", "Clear", "Disable scissor"}},
        {"an inset", {8, 6, 16, 12}, {64, 48}, 2, {"Scissor 8 6 16 12", "Enable scissor", "Clear", "Disable scissor"}},
        {"an empty view clears nothing", {32, 0, 0, 48}, {64, 48}, 3, {}},
        {"no clear flags", {32, 0, 32, 48}, {64, 48}, 0, {}},
    };
    // beginFrame is not called between the cases, so the first row, which covers the whole target,
    // takes the frame's first view. The rows after it show how later views behave; a partial row
    // moved to the top would get a full clear instead.
    for (const Case& c : cases) {
        view.rect.setRect(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
        view.targetWidth = c.target[0];
        view.targetHeight = c.target[1];
        view.clearFlags = c.flags;
        GLRecording recording;
        renderer->renderView(view, scene);
        EXPECT_EQ(clearCalls(), c.calls) << c.name;
    }
}

// The first view drawn to a target in a frame clears all of it (the bars beside a
// letterboxed view); later ones on part of the same target clear only their rectangle.
// Each target counts on its own, and the next frame starts again.
TEST_F(BaseRendererTest, TheFirstViewOfATargetInAFrameClearsAllOfIt) {
    Texture::Options options;
    options.width = 64;
    options.height = 48;
    options.glFormat = GL_RGBA;
    RefPtr<Texture2D> texture = RefPtr<Texture2D>::adopt(new Texture2D());
    texture->init(device, options);
    RefPtr<FrameBuffer> frameBuffer = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    frameBuffer->init(device, 64, 48);
    frameBuffer->setColorBuffer(texture.get(), 0);
    const std::vector<std::string> whole = {"Clear"};
    const std::vector<std::string> middle = {"Scissor 16 0 32 48", "Enable scissor", "Clear", "Disable scissor"};
    // A null target stands for the window. The steps depend on their order: newFrame calls
    // beginFrame, after which the next view of either target counts as its first again.
    struct Step {
        const char* name;
        bool newFrame;
        FrameBuffer* target;
        std::vector<std::string> calls;
    } steps[] = {
        {"the window's first view", true, nullptr, whole},
        {"a second view on the window", false, nullptr, middle},
        {"the frame buffer's first view", false, frameBuffer.get(), whole},
        {"a second view on the frame buffer", false, frameBuffer.get(), middle},
        {"the window's first view of the next frame", true, nullptr, whole},
        {"the frame buffer's first view of that frame", false, frameBuffer.get(), whole},
    };
    // The rectangle runs from x = 16 to 48 of 64, which leaves a bar of 16 pixels on each side
    // that a clear limited to the rectangle would miss.
    view.rect.setRect(16, 0, 32, 48);
    view.targetWidth = 64;
    view.targetHeight = 48;
    view.clearFlags = 1;
    for (const Step& step : steps) {
        if (step.newFrame) renderer->beginFrame();
        view.frameBuffer = step.target;
        GLRecording recording;
        renderer->renderView(view, scene);
        EXPECT_EQ(clearCalls(), step.calls) << step.name;
    }
    // The view and the device go back to the window before the RefPtr drops the frame buffer at
    // the end of the test; the device is shared and lives on after it.
    view.frameBuffer = nullptr;
    device->setFrameBuffer(nullptr);
}

TEST_F(BaseRendererTest, PoolsGrowByDoublingAndAreReused) {
    QuadBuffers quads({{0, 0, 1, 1}});
    Effect* effect = makeEffect({{"flat", "s", {color("u_color", 1, 1, 1, 1)}, {}, {}}});
    auto* variant = new EffectVariant(effect);
    // One model more than the pool's first capacity of 100. The vector is sized once and does not
    // grow afterwards, so the addresses given to the scene stay valid.
    std::vector<Model> models(101);
    for (Model& m : models) {
        m.setEffect(variant);
        m.setInputAssembler(quads.quad(0));
        scene.addModel(&m);
    }
    view.stages = {"s"};
    EXPECT_EQ(renderer->getDrawItemsPool().getCapacity(), 100u);
    // The first frame needs a 101st item and doubles the capacity from 100 to 200. The second
    // starts counting from zero, so 101 items still fit; if the items of both frames added up, 202
    // would push the capacity past 200.
    for (int frame = 0; frame < 2; ++frame) {
        renderer->renderView(view, scene);
        EXPECT_EQ(renderer->getDrawItemsPool().getLength(), 101u);
        EXPECT_EQ(renderer->getDrawItemsPool().getCapacity(), 200u) << "frame " << frame;
    }
    // With 101 items the last valid index is 100. Index 101 gives nullptr and a warning, whose
    // text is compared whole, including the number in brackets.
    script_test::Captured log =
        script_test::capture([&] { EXPECT_EQ(renderer->getDrawItemsPool().getData(101), nullptr); });
    EXPECT_EQ(log.out, "W/renderer (66): Failed to get data 101, index not found.\n");
    for (Model& m : models) m.reset();
    variant->release();
    effect->release();
}

TEST_F(BaseRendererTest, TextureUnitsPastTheDeviceLimitAreReported) {
    const int32_t limit = device->getCapacity().maxTextureUnits;
    for (int32_t i = 0; i < limit; ++i) EXPECT_EQ(renderer->allocTextureUnit(), i);
    int32_t unit = -1;
    script_test::Captured log = script_test::capture([&] { unit = renderer->allocTextureUnit(); });
    // The extra unit is still handed out: the counter is not clamped, and the caller gets the
    // number along with the warning.
    EXPECT_EQ(unit, limit);
    // The limit depends on the device, so the text is built at run time. Units count from 0, so
    // the first one past the end has the same number as the limit, and both placeholders take it.
    char expected[128];
    snprintf(expected, sizeof(expected),
             "W/renderer (376): Trying to use %d texture uints while this GPU only supports %d\n", limit, limit);
    EXPECT_EQ(log.out, expected);
    renderer->resetTextureUnit();
    EXPECT_EQ(renderer->allocTextureUnit(), 0);
}

TEST_F(BaseRendererTest, PropertiesWithoutValuesUseDefaultsOrAreReported) {
    auto* fallback = new Texture2D();
    Texture::Options options;
    options.width = 2;
    options.height = 2;
    fallback->init(device, options);
    std::vector<ProgramLib::Template> t = templates();
    auto* withDefault = new BaseRenderer();
    withDefault->init(device, t, fallback);

    // A 2D texture without a value falls back to the renderer's default texture if it has one. The
    // default does not stand in for a cube texture, which is reported instead, as is a parameter
    // without a type. A null float pointer is no error: it logs nothing and stores zeros.
    struct Case {
        BaseRenderer* renderer;
        Param parameter;
        bool bindsFallback;
        const char* log;
    } table[] = {
        {withDefault, Param("u_tex", Type::TEXTURE_2D), true, ""},
        {renderer, Param("u_tex", Type::TEXTURE_2D), false,
         "W/renderer (225): Failed to set technique property u_tex, value not found\n"},
        {withDefault, Param("u_cube", Type::TEXTURE_CUBE), false,
         "W/renderer (225): Failed to set technique property u_cube, value not found\n"},
        {renderer, Param(), false, "W/renderer (209): Failed to set technique property, type unknown\n"},
        {renderer, Param("u_color", Type::FLOAT4, static_cast<const float*>(nullptr), 1), false, ""},
    };
    for (Case& c : table) {
        // Restarting the counter puts a row's texture on unit 0, the one inspected below. The
        // refused draw matters as well: without it, the fallback bound by the first row would
        // still be found there in the second.
        c.renderer->resetTextureUnit();
        // A refused draw returns the device's pending state to its defaults.
        script_test::capture([&] { device->draw(0, 0); });
        std::string name = c.parameter.getName();
        script_test::Captured log = script_test::capture([&] { c.renderer->setProperty(c.parameter); });
        EXPECT_EQ(log.out, c.log) << name;
        EXPECT_EQ(device->getNextState().getTexture(0) == fallback, c.bindsFallback) << name;
    }
    const DeviceGraphics::Uniform* zeros = device->getUniform(hashName("u_color"));
    ASSERT_NE(zeros, nullptr) << "a numeric property without numbers uploads zeros";
    EXPECT_EQ(zeros->bytes, 16u);
    withDefault->release();
    fallback->release();
}

TEST_F(BaseRendererTest, PassesWithoutAProgramOrOutsideTheirBuffersAreSkipped) {
    QuadBuffers quads({{0, 0, 1, 1}});
    Effect* effect =
        makeEffect({{"define", "s", {}, DefineMap{{"X", Value(0)}}, {}}, {"no such program", "s", {}, {}, {}}});
    auto* variant = new EffectVariant(effect);
    Model model;
    model.setEffect(variant);
    model.setInputAssembler(quads.quad(0));
    scene.addModel(&model);
    drawStages({"s"});
    view.stages = {"s"};
    renderer->getDefines()["X"] = Value(1);

    GLRecording recording;
    renderer->renderView(view, scene);
    EXPECT_EQ(recording.count("DrawElements"), 1u) << "the pass without a template draws nothing";
    EXPECT_EQ(renderer->getProgramLib()->getProgramCount(), 1u);

    // A range outside its buffers is refused before GL sees it.
    InputAssembler outside = quads.quad(0);
    // The quad has 6 indices and draws 6. Starting at 3 the range would end at 9, past the last
    // index. The start is changed on a copy, which then replaces the model's assembler.
    outside.setStart(3);
    model.setInputAssembler(outside);
    recording.clear();
    script_test::Captured log = script_test::capture([&] { renderer->renderView(view, scene); });
    EXPECT_EQ(recording.count("DrawElements"), 0u);
    EXPECT_NE(log.out.find("W/renderer: Draw skipped: range 3 + 6 is outside the 6 indices"), std::string::npos)
        << log.out;
    model.reset();
    variant->release();
    effect->release();
}

TEST_F(BaseRendererTest, TheRenderersDefinesReachTheGeneratedSource) {
    QuadBuffers quads({{0, 0, 1, 1}});
    // X is defined twice, as 0 by the pass and as 1 by the renderer, and Y only by the pass. The
    // generated source has X once, with 1: the renderer's value wins, and Y still gets through.
    Effect* effect = makeEffect({{"define", "s", {}, DefineMap{{"X", Value(0)}, {"Y", Value(5)}}, {}}});
    auto* variant = new EffectVariant(effect);
    Model model;
    model.setEffect(variant);
    model.setInputAssembler(quads.quad(0));
    scene.addModel(&model);
    view.stages = {"s"};
    renderer->registerStage(
        "s", [&](const View&, std::vector<BaseRenderer::StageItem>& items) { renderer->draw(items[0]); });
    renderer->getDefines()["X"] = Value(1);
    renderer->renderView(view, scene);
    // The program the draw used: the same key and stack give it back from the cache.
    uint32_t key = renderer->getDefinesKey();
    DefineStack stack;
    // The lookup has to repeat what the draw did: start from the renderer's key, take the pass's
    // defines, and push the renderer's map last. A mismatch would build a second program, which
    // the program count, checked before and after getProgram, would reveal.
    variant->getPasses()[0]->extractDefines(key, stack);
    stack.push_back(&renderer->getDefines());
    ASSERT_EQ(renderer->getProgramLib()->getProgramCount(), 1u);
    Program* used = renderer->getProgramLib()->getProgram(hashName("define"), key, stack);
    ASSERT_EQ(renderer->getProgramLib()->getProgramCount(), 1u);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->getVertexSource().rfind("#define X 1\n#define Y 5\n\n", 0), 0u) << used->getVertexSource();
    EXPECT_TRUE(used->isLinked());
    model.reset();
    variant->release();
    effect->release();
}

// Shared script arrays need the script engine as well as GL.
class BaseRendererShared : public script_test::ScriptTest {
protected:
    void SetUp() override {
        // The GL context comes before the script engine. If it cannot be had, ASSERT_TRUE leaves
        // SetUp at once and googletest does not run the test body.
        ASSERT_TRUE(testsupport::ensureGLContext());
        script_test::ScriptTest::SetUp();
    }
};

TEST_F(BaseRendererShared, AnArrayUploadsAtMostWhatItHolds) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    std::vector<ProgramLib::Template> t = templates();
    auto* renderer = new BaseRenderer();
    renderer->init(device, t);

    se::Value shortArray, longArray;
    ASSERT_TRUE(eval("new Float32Array([1, 2, 3, 4, 5, 6])", &shortArray));  // one and a half vec4
    ASSERT_TRUE(eval("new Float32Array(64)", &longArray));
    auto shareOf = [](const se::Value& value) {
        SharedBufferView view;
        // EXPECT_TRUE and not ASSERT_TRUE, because googletest's ASSERT macros return without a
        // value and this lambda has to return the view.
        EXPECT_TRUE(value.toObject()->getSharedBufferView(&view));
        return view;
    };
    const int32_t ints[6] = {1, 2, 3, 4, 5, 6};
    // The parameter asks for 4 vec4s in both rows. The short array has 6 floats: its 24 bytes are
    // stored, but only 6 / 4 = 1 whole vec4 is counted. The long one has 64 floats, 256 bytes,
    // enough for 16 vec4s, so there the parameter's 4 is the limit.
    struct Case {
        Param colors;
        int32_t expectedCount;
        uint32_t storedBytes;
    } table[] = {
        {Param("u_colors", Type::FLOAT4, shareOf(shortArray), 4), 1, 24},
        {Param("u_colors", Type::FLOAT4, shareOf(longArray), 4), 4, 256},
    };
    for (Case& c : table) {
        GLRecording recording;
        renderer->resetTextureUnit();
        renderer->setProperty(c.colors);
        renderer->setProperty(Param("u_ints", Type::INT3, ints, 2));
        EXPECT_EQ(device->getUniform(hashName("u_colors"))->count, static_cast<uint32_t>(c.expectedCount));
        EXPECT_EQ(device->getUniform(hashName("u_colors"))->bytes, c.storedBytes);
        EXPECT_EQ(device->getUniform(hashName("u_ints"))->bytes, 24u) << "two INT3 items are six integers";
        EXPECT_EQ(device->getUniform(hashName("u_ints"))->count, 2u);
    }

    // Through a real draw: GL is asked for no more vec4s than the array holds.
    QuadBuffers quads({{0, 0, 1, 1}});
    Effect* effect =
        makeEffect({{"arrays",
                     "s",
                     {Param("u_colors", Type::FLOAT4, shareOf(shortArray), 4), Param("u_ints", Type::INT3, ints, 2)},
                     {},
                     {}}});
    auto* variant = new EffectVariant(effect);
    Model model;
    model.setEffect(variant);
    model.setInputAssembler(quads.quad(0));
    Scene scene;
    scene.addModel(&model);
    View view;
    view.stages = {"s"};
    view.clearFlags = 0;
    renderer->registerStage("s", [&](const View&, std::vector<BaseRenderer::StageItem>& items) {
        for (auto& item : items) renderer->draw(item);
    });
    GLRecording recording;
    script_test::capture([&] { renderer->renderView(view, scene); });
    const std::vector<gl::testing::Call> vec4s = recording.callsOf("Uniform4fv");
    ASSERT_EQ(vec4s.size(), 1u);
    // Argument 1 of glUniform4fv, after the location, is the number of vec4s. A count of 4 would
    // make GL read 64 bytes from an array that holds 24.
    EXPECT_EQ(vec4s[0].args[1], 1.0) << "count";
    const std::vector<gl::testing::Call> ivec3s = recording.callsOf("Uniform3iv");
    ASSERT_EQ(ivec3s.size(), 1u);
    EXPECT_EQ(ivec3s[0].args[1], 2.0);
    scene.removeModels();
    model.reset();
    variant->release();
    effect->release();
    renderer->release();
}

}  // namespace
