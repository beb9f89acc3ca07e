// Input assemblers, models, views, cameras and the scene. Camera matrices and the
// screen/world conversions are checked against glm (its perspective, ortho,
// project and unProject), never against our own math.
#include "GLTestSupport.h"
#include "ScriptTestHarness.h"

#include "NodeMemoryFixture.h"
#include "renderer/core/Camera.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/InputAssembler.h"
#include "renderer/core/Model.h"
#include "renderer/core/Scene.h"
#include "renderer/core/View.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "renderer/scene/NodeProxy.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;

namespace {

// Absolute for entries up to 1 and relative above that, because expectMatrix scales it by the
// expected value's size.
constexpr float kTolerance = 1e-4f;

// Compares entry by entry in column-major order, so m[c * 4 + r] pairs with glm's [c][r]; entry 12
// is the x translation in both. The allowed error grows with the expected value: 200 may be off by
// 0.02, while 0.3 may be off by 0.0001.
void expectMatrix(const Mat4& actual, const glm::mat4& expected, const char* what) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(actual.m[c * 4 + r], expected[c][r], kTolerance * std::max(1.0f, std::fabs(expected[c][r])))
                << what << " column " << c << " row " << r;
        }
    }
}

using InputAssemblerTest = testsupport::GLTest;

TEST_F(InputAssemblerTest, CountsRangesAndMerges) {
    DeviceGraphics* device = DeviceGraphics::getInstance();
    auto* vb = new VertexBuffer();
    // 24 vertices of 12 bytes each; the contents don't matter, since nothing is drawn.
    std::vector<uint8_t> vertices(24 * 12);
    vb->init(device, VertexFormat::posColor(), GL_STATIC_DRAW, vertices.data(), static_cast<uint32_t>(vertices.size()),
             24);
    auto* ib = new IndexBuffer();
    std::vector<uint16_t> indices(36);
    ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices.data(), 72, 36);
    auto* otherVb = new VertexBuffer();
    otherVb->init(device, VertexFormat::posColor(), GL_STATIC_DRAW, vertices.data(),
                  static_cast<uint32_t>(vertices.size()), 24);

    InputAssembler indexed;
    indexed.init(vb, ib, 4);
    // With no count set, the whole index buffer is used. An explicit count overrides it, and
    // without an index buffer the vertex count is used instead.
    EXPECT_EQ(indexed.getPrimitiveCount(), 36u);
    indexed.setCount(6);
    EXPECT_EQ(indexed.getPrimitiveCount(), 6u);
    InputAssembler plain;
    plain.init(vb, nullptr, 4);
    EXPECT_EQ(plain.getPrimitiveCount(), 24u);

    // indexed now covers indices 0 to 5. A range can join it only if it starts at 0 + 6 = 6 and
    // uses the same buffers: a start of 12 leaves a gap, and otherVb fails even though its range
    // fits.
    struct Merge {
        VertexBuffer* vb;
        int32_t start;
        int32_t count;
        bool mergeable;
    } table[] = {{vb, 6, 12, true}, {vb, 12, 6, false}, {otherVb, 6, 12, false}};
    for (const Merge& m : table) {
        InputAssembler next;
        next.init(m.vb, ib, 4);
        next.setStart(m.start);
        next.setCount(m.count);
        EXPECT_EQ(indexed.isMergeable(next), m.mergeable) << m.start << " " << m.count;
    }

    // One reference from creation, one from indexed and one from plain. The assemblers made in the
    // loop have already given theirs back.
    EXPECT_EQ(vb->getReferenceCount(), 3u);
    {
        InputAssembler copy(indexed);
        EXPECT_EQ(vb->getReferenceCount(), 4u);
        // A copy takes its own reference, but a move hands over the one the source held, so the
        // count stays at 4. The source is left empty with count -1, and its destructor has nothing
        // more to release.
        InputAssembler moved(std::move(copy));
        EXPECT_EQ(vb->getReferenceCount(), 4u);
        EXPECT_EQ(copy.getVertexBuffer(), nullptr);
        EXPECT_EQ(copy.getCount(), -1);
    }
    EXPECT_EQ(vb->getReferenceCount(), 3u);
    indexed.clear();
    EXPECT_EQ(indexed.getIndexBuffer(), nullptr);
    EXPECT_EQ(indexed.getCount(), -1);
    // Creation and plain still hold the buffer.
    EXPECT_EQ(vb->getReferenceCount(), 2u);
    plain.clear();
    vb->release();
    ib->release();
    otherVb->release();
}

TEST(Model, ResetReleasesAndTheFreeListKeepsAtMost500) {
    nodetest::PlacedNodes placed;
    auto* effect = new Effect();
    auto* variant = new EffectVariant(effect);
    auto* node = placed.place();
    Model* model = Model::takeModel();
    model->setEffect(variant);
    model->setNode(node);
    model->setCullingMask(2);
    EXPECT_EQ(variant->getReferenceCount(), 2u);
    DrawItem item;
    // The item points into the model, including its own input assembler, so it is usable only
    // while the model lives and keeps its state. It adds no references: after the reset below, the
    // variant is back to its creator's one although item still exists.
    model->extractDrawItem(item);
    EXPECT_EQ(item.model, model);
    EXPECT_EQ(item.effect, variant);
    EXPECT_EQ(item.ia, &model->getInputAssembler());
    model->reset();
    EXPECT_EQ(variant->getReferenceCount(), 1u);
    EXPECT_EQ(node->getReferenceCount(), 1u);
    EXPECT_EQ(model->getEffect(), nullptr);
    EXPECT_EQ(model->getInputAssembler().getCount(), -1);
    Model::recycleModel(model);

    // The free list is shared by the whole process, so it is drained first; the 600 takes that
    // follow then find it empty. Giving back more than 600 models must leave the list at its
    // capacity.
    std::vector<Model*> taken;
    while (Model::getFreeModelCount() > 0) taken.push_back(Model::takeModel());
    for (int i = 0; i < 600; ++i) taken.push_back(Model::takeModel());
    for (Model* m : taken) Model::recycleModel(m);
    EXPECT_EQ(Model::getFreeModelCount(), Model::kFreeListCapacity);
    variant->release();
    effect->release();
    node->release();
}

TEST(Camera, MatricesMatchGlm) {
    nodetest::PlacedNodes placed;
    const glm::vec3 position(3.0f, -2.0f, 12.0f);
    const glm::quat rotation = glm::angleAxis(0.4f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f)));
    auto* node = placed.place(Vec3(position.x, position.y, position.z),
                              Quaternion(rotation.x, rotation.y, rotation.z, rotation.w), Vec3(2, 2, 2));
    // Built from translation and rotation only, while the node also has a scale of 2. The camera
    // must ignore that scale, or its view matrix would differ from this one.
    const glm::mat4 view = glm::inverse(glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation));

    Camera camera;
    camera.setNode(node);
    camera.setNear(0.5f);
    camera.setFar(200.0f);
    camera.calcMatrices(640, 480);
    expectMatrix(camera.getViewMatrix(), view, "view");
    // The field of view is never set, so this also fixes the default: 0.7853982 radians, or 45
    // degrees.
    expectMatrix(camera.getProjectionMatrix(),
                 glm::perspective(glm::radians(0.7853982f / 3.1415926f * 180.0f), 640.0f / 480.0f, 0.5f, 200.0f),
                 "perspective");

    // Type 1 is orthographic. The ortho height is half the visible height: 7 gives y from -7 to 7,
    // and x reaches 7 * 640 / 480 = 9.33 on either side.
    camera.setType(1);
    camera.setOrthoHeight(7.0f);
    camera.calcMatrices(640, 480);
    const float x = 7.0f * 640.0f / 480.0f;
    const glm::mat4 ortho = glm::ortho(-x, x, -7.0f, 7.0f, 0.5f, 200.0f);
    expectMatrix(camera.getProjectionMatrix(), ortho, "orthographic");
    expectMatrix(camera.getViewProjectionMatrix(), ortho * view, "view projection");

    // Screen and world through glm's project and unProject on the same viewport.
    camera.setRect(0.25f, 0.0f, 0.5f, 1.0f);
    // The camera's rect is in fractions of the target: 0.25 * 640 = 160 for the left edge and 0.5
    // * 640 = 320 for the width.
    const glm::vec4 viewport(160.0f, 0.0f, 320.0f, 480.0f);
    const glm::vec3 world(1.0f, 2.0f, -3.0f);
    Vec3 screen;
    camera.worldToScreen(Vec3(world.x, world.y, world.z), 640, 480, &screen);
    glm::vec3 expected = glm::project(world, view, ortho, viewport);
    EXPECT_NEAR(screen.x, expected.x, 1e-3);
    EXPECT_NEAR(screen.y, expected.y, 1e-3);
    EXPECT_NEAR(screen.z, expected.z, 1e-5);
    Vec3 back;
    // Feeds the camera's own screen point back in, so the result should also land near the
    // original world point.
    camera.screenToWorld(screen, 640, 480, &back);
    glm::vec3 unprojected = glm::unProject(glm::vec3(screen.x, screen.y, screen.z), view, ortho, viewport);
    EXPECT_NEAR(back.x, unprojected.x, 1e-3);
    EXPECT_NEAR(back.y, unprojected.y, 1e-3);
    EXPECT_NEAR(back.z, unprojected.z, 1e-3);
    // Detaching the node gives back the camera's reference, which leaves only the creator's.
    camera.setNode(nullptr);
    EXPECT_EQ(node->getReferenceCount(), 1u);
    node->release();
}

TEST(Camera, LookAtPointProjectsToTheCentre) {
    nodetest::PlacedNodes placed;
    auto* node = placed.place(Vec3(5, 1, 30));
    Camera camera;
    camera.setNode(node);
    Vec3 screen;
    // No calcMatrices call comes first: the conversion has to bring the matrices up to date
    // itself. The point lies straight ahead along -z, so it must land at half of 512 and half of
    // 768.
    camera.worldToScreen(Vec3(5, 1, -10), 512, 768, &screen);
    EXPECT_NEAR(screen.x, 256.0f, 1e-3);
    EXPECT_NEAR(screen.y, 384.0f, 1e-3);

    // A perspective screen point at depth 1 lies on the far plane (a near plane of 1
    // keeps the float inverse well conditioned).
    camera.setNear(1.0f);
    Vec3 farPoint;
    camera.screenToWorld(Vec3(256, 384, 1), 512, 768, &farPoint);
    EXPECT_NEAR(farPoint.x, 5.0f, 1e-2);
    // The far plane is left at its default of 1000, and the camera looks down -z from z = 30,
    // which gives -970.
    EXPECT_NEAR(farPoint.z, 30.0f - 1000.0f, 0.5f);
    node->release();
}

using CameraViews = testsupport::GLTest;

TEST_F(CameraViews, FillTheViewFromTheCameraAndItsTarget) {
    // The fractional depth is cut off, not rounded: 0.75 becomes 0, where rounding would give 1.
    struct Case {
        float depth;
        int32_t viewDepth;
    } depths[] = {{0.75f, 0}, {1.5f, 1}, {1.0f, 1}};
    for (const Case& c : depths) {
        Camera camera;
        camera.setDepth(c.depth);
        View view;
        camera.extractView(view, 512, 768);
        EXPECT_EQ(view.depth, c.viewDepth) << c.depth;
    }

    Camera camera;
    camera.setRect(0.5f, 0.0f, 0.5f, 1.0f);
    camera.setColor(0.1f, 0.2f, 0.3f, 0.4f);
    camera.setStages({"opaque", "transparent"});
    camera.setCullingMask(6);
    camera.setClearFlags(7);
    View view;
    view.shadowLight = reinterpret_cast<Light*>(&view);  // a camera leaves it alone
    camera.extractView(view, 512, 768);
    // The rect is scaled by the given size of 512 by 768: the left edge is 0.5 * 512 = 256 and the
    // width is the same.
    EXPECT_EQ(view.rect.origin.x, 256.0f);
    EXPECT_EQ(view.rect.origin.y, 0.0f);
    EXPECT_EQ(view.rect.size.width, 256.0f);
    EXPECT_EQ(view.rect.size.height, 768.0f);
    EXPECT_EQ(view.color, Color4F(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(view.stages, (std::vector<std::string>{"opaque", "transparent"}));
    EXPECT_EQ(view.cullingMask, 6);
    EXPECT_EQ(view.clearFlags, 7);
    EXPECT_EQ(view.frameBuffer, nullptr);
    // The pointer is only a non-null marker to compare with; it doesn't point to a real light and
    // must not be dereferenced.
    EXPECT_EQ(view.shadowLight, reinterpret_cast<Light*>(&view));

    auto* frameBuffer = new FrameBuffer();
    frameBuffer->init(DeviceGraphics::getInstance(), 256, 128);
    camera.setFrameBuffer(frameBuffer);
    // Setting the same frame buffer again must not take a second reference: the count stays at 2,
    // one for the creator and one for the camera.
    camera.setFrameBuffer(frameBuffer);
    EXPECT_EQ(frameBuffer->getReferenceCount(), 2u);
    camera.extractView(view, 512, 768);
    EXPECT_EQ(view.rect.origin.x, 128.0f) << "the frame buffer's size wins";
    EXPECT_EQ(view.rect.size.height, 128.0f);
    EXPECT_EQ(view.frameBuffer, frameBuffer);
    camera.setType(1);
    // Back to the full rect, so that (512, 768) is the top right corner of the view.
    camera.setRect(0, 0, 1, 1);
    Vec3 world;
    camera.screenToWorld(Vec3(512, 768, 0.5f), 512, 768, &world);
    // With the default ortho height of 10, the corner is at x = 10 * 512 / 768 = 6.67. The
    // attached 256 by 128 frame buffer would give 20 instead.
    EXPECT_NEAR(world.x, 10.0f * 512.0f / 768.0f, 1e-3) << "screenToWorld uses the size it is given";
    EXPECT_NEAR(world.y, 10.0f, 1e-3);
    camera.setFrameBuffer(nullptr);
    EXPECT_EQ(frameBuffer->getReferenceCount(), 1u);
    frameBuffer->release();
}

TEST(View, PositionAndForwardComeFromTheViewMatrix) {
    View view;
    const glm::mat4 rt =
        glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)) * glm::mat4_cast(glm::angleAxis(0.7f, glm::vec3(0, 1, 0)));
    // A view matrix is the inverse of the camera's transform, so getPosition has to undo it to get
    // (4, 5, 6) back.
    const glm::mat4 inverse = glm::inverse(rt);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) view.matView.m[c * 4 + r] = inverse[c][r];
    Vec3 p = view.getPosition();
    EXPECT_NEAR(p.x, 4.0f, 1e-4);
    EXPECT_NEAR(p.y, 5.0f, 1e-4);
    EXPECT_NEAR(p.z, 6.0f, 1e-4);
    // The camera's z axis in world space: the third column of its rotation.
    const glm::vec3 z = glm::vec3(rt[2]);
    // This is the camera's +z axis, which points away from what it looks at. Here it is (sin 0.7,
    // 0, cos 0.7), about (0.64, 0, 0.76).
    Vec3 f = view.getForward();
    EXPECT_NEAR(f.x, z.x, 1e-5);
    EXPECT_NEAR(f.y, z.y, 1e-5);
    EXPECT_NEAR(f.z, z.z, 1e-5);
    View second;
    // Ids come from a running counter, so this holds only while no other View is created between
    // the two.
    EXPECT_EQ(second.id, view.id + 1);
}

TEST(Scene, ListsCamerasLightsAndModels) {
    Scene scene;
    Camera* cameras[3];
    const int32_t priorities[3] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        cameras[i] = new Camera();
        cameras[i]->setPriority(priorities[i]);
        scene.addCamera(cameras[i]);
    }
    // Lowest priority first: 3, 1, 2 puts the cameras in the order 1, 2, 0. An index past either
    // end gives null.
    scene.sortCameras();
    EXPECT_EQ(scene.getCamera(0), cameras[1]);
    EXPECT_EQ(scene.getCamera(1), cameras[2]);
    EXPECT_EQ(scene.getCamera(2), cameras[0]);
    EXPECT_EQ(scene.getCamera(3), nullptr);
    EXPECT_EQ(scene.getCamera(-1), nullptr);
    for (Camera* camera : cameras) EXPECT_EQ(camera->getReferenceCount(), 2u) << "sorting keeps one reference";

    // Adding a camera twice lists it twice, each entry with its own reference. One removal takes
    // out one entry, so three cameras and the usual two references remain.
    scene.addCamera(cameras[0]);
    scene.removeCamera(cameras[0]);
    EXPECT_EQ(scene.getCameraCount(), 3u);
    EXPECT_EQ(cameras[0]->getReferenceCount(), 2u);
    scene.removeCamera(cameras[0]);
    // Removing a camera that is no longer listed does nothing; in particular it must not release
    // the creator's reference.
    scene.removeCamera(cameras[0]);
    EXPECT_EQ(scene.getCameraCount(), 2u);
    EXPECT_EQ(cameras[0]->getReferenceCount(), 1u);

    scene.setDebugCamera(cameras[1]);
    scene.setDebugCamera(cameras[1]);
    // Creator, camera list and debug slot hold one each; setting the same debug camera again adds
    // none.
    EXPECT_EQ(cameras[1]->getReferenceCount(), 3u);

    Model models[2];
    models[0].setCullingMask(2);
    models[1].setCullingMask(2);
    scene.addModel(&models[0]);
    scene.addModel(&models[1]);
    scene.reset();
    // A reset puts each listed model back to its default mask of -1, which has all bits set.
    EXPECT_EQ(models[0].getCullingMask(), -1);
    EXPECT_EQ(models[1].getCullingMask(), -1);
    // The models are on the stack and declared after the scene, so they are destroyed before it.
    // Emptying the list here keeps the scene from holding pointers to them by then.
    scene.removeModels();
    EXPECT_TRUE(scene.getModels().empty());
    for (Camera* camera : cameras) camera->release();
}

}  // namespace
