// Poses worked out by hand: bone chains, region and weighted mesh vertices,
// transform and path constraints, skins and the update order, clipping, bounds and
// vertex effects. (Every transform mode and IK against an independent calculation:
// tests/tools/test_spine_pose.py.)
#include "SpineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace spine;

namespace {

constexpr float kTolerance = 1e-4f;

std::unique_ptr<SkeletonData> load(const char* json) {
    return std::unique_ptr<SkeletonData>(spine_test::readJson(json));
}

float area(const Vector<float>& v, const Vector<unsigned short>& triangles) {
    float total = 0;
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        size_t a = triangles[i] * 2, b = triangles[i + 1] * 2, c = triangles[i + 2] * 2;
        total += std::fabs((v[b] - v[a]) * (v[c + 1] - v[a + 1]) - (v[c] - v[a]) * (v[b + 1] - v[a + 1])) / 2;
    }
    return total;
}

}  // namespace

TEST(SpinePose, BoneChainAndAttachmentsByHand) {
    // root at (10, 5); arm turned 90 at x=20 with scaleX 2; hand at x=10 along the arm, turned -90.
    auto data = load(R"({"skeleton": {"spine": "3.8.99"},
      "bones": [ {"name": "root", "x": 10, "y": 5},
                 {"name": "arm", "parent": "root", "x": 20, "rotation": 90, "scaleX": 2, "length": 10},
                 {"name": "hand", "parent": "arm", "x": 10, "rotation": -90} ],
      "slots": [ {"name": "quad", "bone": "hand", "attachment": "q"}, {"name": "skin", "bone": "root", "attachment": "w"} ],
      "skins": [ {"name": "default", "attachments": {
        "quad": {"q": {"x": 1, "y": 2, "width": 4, "height": 2}},
        "skin": {"w": {"type": "mesh", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                       "vertices": [1, 0, 3, 0, 1,   2, 0, 0, 0, 0.5, 1, 0, 0, 0.5,   1, 1, 0, 4, 1]}}}} ]})");
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.setPosition(100, 200);
    skeleton.updateWorldTransform();
    // arm: world (130, 205); its x axis points up, scaled 2: a=0 b=-1 c=2 d=0.
    Bone& arm = *skeleton.findBone("arm");
    EXPECT_NEAR(arm.getWorldX(), 130, kTolerance);
    EXPECT_NEAR(arm.getWorldY(), 205, kTolerance);
    EXPECT_NEAR(arm.getA(), 0, kTolerance);
    EXPECT_NEAR(arm.getB(), -1, kTolerance);
    EXPECT_NEAR(arm.getC(), 2, kTolerance);
    EXPECT_NEAR(arm.getD(), 0, kTolerance);
    EXPECT_NEAR(arm.getWorldRotationX(), 90, kTolerance);
    EXPECT_NEAR(arm.getWorldScaleX(), 2, kTolerance);
    // hand: 10 along the arm's x (up, doubled): (130, 225); turned back: a=1 b=0 c=0 d=2 would need the
    // parent's scale on y... the product arm x rot(-90) gives a=1, b=0, c=0, d=2.
    Bone& hand = *skeleton.findBone("hand");
    EXPECT_NEAR(hand.getWorldX(), 130, kTolerance);
    EXPECT_NEAR(hand.getWorldY(), 225, kTolerance);
    EXPECT_NEAR(hand.getA(), 1, kTolerance);
    EXPECT_NEAR(hand.getB(), 0, kTolerance);
    EXPECT_NEAR(hand.getC(), 0, kTolerance);
    EXPECT_NEAR(hand.getD(), 2, kTolerance);
    float lx, ly;
    hand.worldToLocal(131, 229, lx, ly);
    EXPECT_NEAR(lx, 1, kTolerance);
    EXPECT_NEAR(ly, 2, kTolerance);

    // Quad 4x2 centred on (1, 2) of the hand (whose y is doubled): corners BR, BL, UL, UR.
    auto* quad = static_cast<RegionAttachment*>(skeleton.findSlot("quad")->getAttachment());
    float v[8];
    quad->computeWorldVertices(hand, v, 0, 2);
    const float expected[8] = {133, 227, 129, 227, 129, 231, 133, 231};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], expected[i], kTolerance) << i;

    // Weighted: vertex 0 on root; vertex 1 half root origin, half arm origin; vertex 2 on the arm.
    auto* mesh = static_cast<MeshAttachment*>(skeleton.findSlot("skin")->getAttachment());
    float w[6];
    mesh->computeWorldVertices(*skeleton.findSlot("skin"), w);
    const float weighted[6] = {113, 205, 120, 205, 126, 205};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(w[i], weighted[i], kTolerance) << i;
    // Deform offsets move weighted vertices in each bone's frame.
    Vector<float>& deform = skeleton.findSlot("skin")->getDeform();
    deform.setSize(8, 0);
    deform[6] = 1;  // the arm influence of vertex 2: +1 along the arm's x (up, doubled)
    mesh->computeWorldVertices(*skeleton.findSlot("skin"), w);
    EXPECT_NEAR(w[4], 126, kTolerance);
    EXPECT_NEAR(w[5], 207, kTolerance);
}

TEST(SpinePose, TransformAndPathConstraintsByHand) {
    auto data = load(R"({"skeleton": {"spine": "3.8.99"},
      "bones": [ {"name": "root"},
                 {"name": "target", "parent": "root", "x": 10, "rotation": 90, "scaleX": 2},
                 {"name": "world", "parent": "root"},
                 {"name": "local", "parent": "root", "x": 3},
                 {"name": "p1", "parent": "root", "length": 20},
                 {"name": "p2", "parent": "p1", "length": 20} ],
      "slots": [ {"name": "rail", "bone": "root", "attachment": "line"} ],
      "transform": [ {"name": "w", "order": 0, "bones": ["world"], "target": "target", "rotateMix": 0.5, "translateMix": 0.5, "scaleMix": 1, "shearMix": 0},
                     {"name": "l", "order": 1, "bones": ["local"], "target": "target", "local": true, "x": 1, "rotation": 5} ],
      "path": [ {"name": "along", "order": 2, "bones": ["p1", "p2"], "target": "rail", "position": 0.1, "spacing": 5, "spacingMode": "length", "rotateMode": "tangent"} ],
      "skins": [ {"name": "default", "attachments": { "rail": { "line": {"type": "path", "constantSpeed": false, "vertexCount": 6, "lengths": [100, 100],
        "vertices": [-10, 0, 0, 0, 33.333333, 0, 66.666667, 0, 100, 0, 110, 0] } } } } ]})");
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    // World: half way to the target's rotation (45) and position (5, 0); full scale (2 on x).
    Bone& world = *skeleton.findBone("world");
    EXPECT_NEAR(world.getWorldRotationX(), 45, kTolerance);
    EXPECT_NEAR(world.getWorldX(), 5, kTolerance);
    EXPECT_NEAR(world.getWorldScaleX(), 2, kTolerance);
    EXPECT_NEAR(world.getWorldScaleY(), 1, kTolerance);
    // Local, absolute: the target's local values plus offsets.
    Bone& local = *skeleton.findBone("local");
    EXPECT_NEAR(local.getWorldX(), 11, kTolerance);
    EXPECT_NEAR(local.getWorldRotationX(), 95, kTolerance);
    EXPECT_NEAR(local.getWorldScaleX(), 2, kTolerance);
    // Path: a straight line whose handles sit at thirds runs at even speed: bones at 10 and 10+20+5.
    EXPECT_NEAR(skeleton.findBone("p1")->getWorldX(), 10, kTolerance);
    EXPECT_NEAR(skeleton.findBone("p2")->getWorldX(), 35, 1e-3f);
    EXPECT_NEAR(skeleton.findBone("p2")->getWorldY(), 0, kTolerance);
    EXPECT_NEAR(skeleton.findBone("p2")->getWorldRotationX(), 0, kTolerance);
    // A constraint whose target is taken away does nothing (and does not crash).
    skeleton.findTransformConstraint("w")->setTarget(nullptr);
    skeleton.findIkConstraint("none");
    skeleton.updateWorldTransform();
    EXPECT_NEAR(world.getWorldRotationX(), 0, kTolerance);
}

TEST(SpineSkins, SetSkinAttachAllAndSkinRequiredParts) {
    std::string atlasText = spine_test::readFile(spine_test::fixtureDir() + "/rig.atlas");
    Atlas atlas(atlasText.data(), int(atlasText.size()), "", nullptr, false);
    std::string json = spine_test::readFile(spine_test::fixtureDir() + "/rig.json");
    SkeletonJson reader(&atlas);
    std::unique_ptr<SkeletonData> data(reader.readSkeletonData(json.c_str()));
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    Slot& cape = *skeleton.findSlot("capeSlot");
    Bone& capeBone = *skeleton.findBone("cape");
    auto inCache = [&](Updatable* u) { return skeleton.getUpdateCacheList().contains(u); };
    TransformConstraint* capeTC = skeleton.findTransformConstraint("capeTC");

    // No skin: the cape (only in the named skins) is not shown; its bone is inactive.
    EXPECT_EQ(cape.getAttachment(), nullptr);
    EXPECT_FALSE(capeBone.isActive());
    EXPECT_FALSE(inCache(&capeBone));
    skeleton.setSkin("red");
    ASSERT_TRUE(cape.getAttachment());
    EXPECT_STREQ(cape.getAttachment()->getName().buffer(), "cape-red");
    EXPECT_TRUE(capeBone.isActive());
    // Red lists the local constraint, which then poses the bone (so the bone itself is not in the order).
    EXPECT_TRUE(inCache(capeTC));
    EXPECT_FALSE(inCache(&capeBone));
    // From red to blue: what showed red's attachment under a key takes blue's under that key.
    skeleton.setSkin("blue");
    EXPECT_STREQ(cape.getAttachment()->getName().buffer(), "cape-blue");
    EXPECT_FALSE(inCache(capeTC));  // blue does not list it: the bone updates itself
    EXPECT_TRUE(inCache(&capeBone));
    EXPECT_STREQ(skeleton.findSlot("tailSlot")->getAttachment()->getName().buffer(), "tail");
    {
        spine_test::LogCapture log;
        skeleton.setSkin("purple");
        EXPECT_EQ(skeleton.getSkin(), data->findSkin("blue"));
        skeleton.setAttachment("capeSlot", "nothing");
        skeleton.setAttachment("noSlot", "cape");
        EXPECT_EQ(log.lines.size(), 3u);
    }
    skeleton.setAttachment("capeSlot", "");
    EXPECT_EQ(cape.getAttachment(), nullptr);
    skeleton.setSkin(static_cast<Skin*>(nullptr));
    EXPECT_FALSE(capeBone.isActive());

    // The update order: each constraint after its target, and before its bones' children.
    skeleton.setSkin("red");
    Vector<Updatable*>& cache = skeleton.getUpdateCacheList();
    auto at = [&](Updatable* u) { return cache.indexOf(u); };
    IkConstraint* leg = skeleton.findIkConstraint("legIK");
    EXPECT_LT(at(skeleton.findBone("legTarget")), at(leg));
    EXPECT_LT(at(skeleton.findBone("thigh")), at(leg));
    PathConstraint* rail = skeleton.findPathConstraint("railPC");
    EXPECT_LT(at(skeleton.findBone("pathBone2")), at(rail));
    EXPECT_LT(at(skeleton.findBone("root")), at(rail));

    // Skin API: names and attachments of a slot, copies and additions.
    Skin* red = data->findSkin("red");
    Vector<String> names;
    red->findNamesForSlot(size_t(data->findSlotIndex("capeSlot")), names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].buffer(), "cape");
    Skin mixed("mixed");
    mixed.addSkin(red);
    mixed.copySkin(data->findSkin("blue"));
    EXPECT_EQ(mixed.getBones().size(), 1u);
    EXPECT_EQ(mixed.getConstraints().size(), 1u);
    Attachment* copied = mixed.getAttachment(size_t(data->findSlotIndex("tailSlot")), "tail");
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->getRTTI().isExactly(MeshAttachment::rtti));
    EXPECT_NE(copied, data->findSkin("blue")->getAttachment(size_t(data->findSlotIndex("tailSlot")), "tail"));
    mixed.removeAttachment(size_t(data->findSlotIndex("tailSlot")), "tail");
    EXPECT_EQ(mixed.getAttachment(size_t(data->findSlotIndex("tailSlot")), "tail"), nullptr);
    spine_test::LogCapture log;
    mixed.setAttachment(0, "x", nullptr);
    mixed.addSkin(nullptr);
    EXPECT_EQ(mixed.getAttachment(size_t(1) << 40, "cape"), nullptr);
}

TEST(SpineSkins, BonesASkinMakesActiveArePosedByTheSwitch) {
    std::unique_ptr<SkeletonData> data(
        spine_test::readJson(spine_test::readFile(spine_test::fixtureDir() + "/armed.json")));
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    Bone& sword = *skeleton.findBone("sword");
    Bone& ball = *skeleton.findBone("ball");

    // No skin: the weapons' bones are inactive, their slots neither drawn nor measured.
    EXPECT_TRUE(skeleton.hasInactiveBones());
    EXPECT_FALSE(skeleton.findSlot("swordSlot")->hasActiveBones());
    EXPECT_TRUE(skeleton.findSlot("bodySlot")->hasActiveBones());
    float x, y, width, height;
    Vector<float> scratch;
    skeleton.getBounds(x, y, width, height, scratch);
    const SkeletonData& header = *data;
    EXPECT_NEAR(x, header.getX(), kTolerance);
    EXPECT_NEAR(y, header.getY(), kTolerance);
    EXPECT_NEAR(width, header.getWidth(), kTolerance);
    EXPECT_NEAR(height, header.getHeight(), kTolerance);

    // The switch alone poses them: the sword at the right hand (20, 40) turned -30 degrees,
    // 5 along it, turned by its skin's constraint to the guard's 100 degrees ...
    skeleton.setSkin("sword");
    EXPECT_NEAR(sword.getWorldX(), 20 + 5 * std::cos(-M_PI / 6), kTolerance);
    EXPECT_NEAR(sword.getWorldY(), 40 + 5 * std::sin(-M_PI / 6), kTolerance);
    EXPECT_NEAR(sword.getWorldRotationX(), 100, kTolerance);
    // ... the chain at the left hand (-20, 40) turned 180 degrees, 5 along it, aiming at
    // (-45, -10) by its skin's IK, and the ball (only the skin lists it) 30 along the chain.
    skeleton.setSkin("morningstar");
    const double aim = std::atan2(-10 - 40, -45 - -25);
    EXPECT_NEAR(ball.getWorldX(), -25 + 30 * std::cos(aim), kTolerance);
    EXPECT_NEAR(ball.getWorldY(), 40 + 30 * std::sin(aim), kTolerance);
    EXPECT_FALSE(skeleton.findSlot("swordSlot")->hasActiveBones());

    // With every bone active, a bone set inactive from outside is counted too.
    skeleton.setSkin("both");
    EXPECT_FALSE(skeleton.hasInactiveBones());
    skeleton.findBone("handL")->setActive(false);
    EXPECT_TRUE(skeleton.hasInactiveBones());
    skeleton.findBone("handL")->setActive(true);
    EXPECT_FALSE(skeleton.hasInactiveBones());
}

TEST(SpineClipping, ClipsTrianglesToTheClipArea) {
    auto data = load(R"({"skeleton": {"spine": "3.8.99"}, "bones": [ {"name": "root"} ],
      "slots": [ {"name": "square", "bone": "root"}, {"name": "ell", "bone": "root"}, {"name": "last", "bone": "root"} ],
      "skins": [ {"name": "default", "attachments": {
        "square": {"clip": {"type": "clipping", "end": "last", "vertexCount": 4, "vertices": [0, 0, 10, 0, 10, 10, 0, 10]}},
        "ell": {"clip": {"type": "clipping", "vertexCount": 6, "vertices": [0, 0, 0, 20, 10, 20, 10, 10, 20, 10, 20, 0]}} }}]})");
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    Slot& squareSlot = *skeleton.findSlot("square");
    auto* square = static_cast<ClippingAttachment*>(data->getDefaultSkin()->getAttachment(0, "clip"));
    auto* ell = static_cast<ClippingAttachment*>(data->getDefaultSkin()->getAttachment(1, "clip"));

    SkeletonClipping clipper;
    EXPECT_EQ(clipper.clipStart(squareSlot, square), 1u);
    EXPECT_TRUE(clipper.isClipping());
    struct Case {
        const char* name;
        float xy[6];
        float area;
        size_t vertices;
    };
    const Case cases[] = {
        {"overlapping a corner", {5, 5, 15, 5, 5, 15}, 25, 0},  // any split of the square
        {"inside: copied as it is", {1, 1, 2, 1, 1, 2}, 0.5f, 3},
        {"outside: nothing", {20, 20, 30, 20, 20, 30}, 0, 0},
    };
    for (const Case& c : cases) {
        // x, y, u, v per vertex (stride 4), uv = the vertex's place in the triangle's box.
        float vertices[12];
        for (int i = 0; i < 3; ++i) {
            vertices[i * 4] = c.xy[i * 2];
            vertices[i * 4 + 1] = c.xy[i * 2 + 1];
            vertices[i * 4 + 2] = (c.xy[i * 2] - c.xy[0]) / 10;
            vertices[i * 4 + 3] = (c.xy[i * 2 + 1] - c.xy[1]) / 10;
        }
        unsigned short triangle[3] = {0, 1, 2};
        clipper.clipTriangles(vertices, triangle, 3, vertices + 2, 4);
        Vector<float>& out = clipper.getClippedVertices();
        if (c.area == 0 || c.vertices == 3) {
            EXPECT_EQ(out.size() / 2, c.vertices) << c.name;
        }
        EXPECT_NEAR(area(out, clipper.getClippedTriangles()), c.area, 1e-3f) << c.name;
        // UVs follow the positions (barycentric within the original triangle).
        for (size_t i = 0; i < out.size() / 2; ++i) {
            EXPECT_NEAR(clipper.getClippedUVs()[i * 2], (out[i * 2] - c.xy[0]) / 10, kTolerance) << c.name;
            EXPECT_NEAR(clipper.getClippedUVs()[i * 2 + 1], (out[i * 2 + 1] - c.xy[1]) / 10, kTolerance) << c.name;
        }
    }
    // Clipping ends at the end slot only.
    clipper.clipEnd(*skeleton.findSlot("ell"));
    EXPECT_TRUE(clipper.isClipping());
    clipper.clipEnd(*skeleton.findSlot("last"));
    EXPECT_FALSE(clipper.isClipping());

    // A concave L (wound the other way) in convex parts: a quad over it keeps exactly the L's area.
    EXPECT_GE(clipper.clipStart(*skeleton.findSlot("ell"), ell), 2u);
    Vector<float> quad;
    for (float f : {-5.0f, -5.0f, 25.0f, -5.0f, 25.0f, 25.0f, -5.0f, 25.0f}) quad.add(f);
    Vector<unsigned short> triangles;
    for (unsigned short i : {0, 1, 2, 2, 3, 0}) triangles.add(i);
    Vector<float> uvs(quad);
    clipper.clipTriangles(quad, triangles, uvs, 2);
    EXPECT_NEAR(area(clipper.getClippedVertices(), clipper.getClippedTriangles()), 300, 1e-2f);
    // Indices past the vertices are refused.
    triangles.add(9);
    triangles.add(0);
    triangles.add(1);
    clipper.clipTriangles(quad, triangles, uvs, 2);
    EXPECT_TRUE(clipper.getClippedTriangles().isEmpty());
    clipper.clipEnd();
    EXPECT_FALSE(clipper.isClipping());
}

TEST(SpineBounds, HitTests) {
    auto data = load(R"({"skeleton": {"spine": "3.8.99"}, "bones": [ {"name": "root", "x": 100} ],
      "slots": [ {"name": "box", "bone": "root", "attachment": "b"} ],
      "skins": [ {"name": "default", "attachments": {
        "box": {"b": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 10, 0, 10, 10, 0, 10]}} }}]})");
    ASSERT_TRUE(data);
    Skeleton skeleton(data.get());
    skeleton.updateWorldTransform();
    SkeletonBounds bounds;
    bounds.update(skeleton, true);
    EXPECT_FLOAT_EQ(bounds.getWidth(), 10);
    EXPECT_FLOAT_EQ(bounds.getHeight(), 10);
    struct Case {
        float x1, y1, x2, y2;
        bool point, segment;
    };
    const Case cases[] = {
        {105, 5, 200, 5, true, true},   {95, 5, 96, 5, false, false},   {95, 5, 115, 5, false, true},
        {99, -1, 111, 11, false, true}, {111, 0, 120, 0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bounds.containsPoint(c.x1, c.y1) != nullptr, c.point) << c.x1 << "," << c.y1;
        EXPECT_EQ(bounds.aabbcontainsPoint(c.x1, c.y1), c.point) << c.x1 << "," << c.y1;
        EXPECT_EQ(bounds.intersectsSegment(c.x1, c.y1, c.x2, c.y2) != nullptr, c.segment) << c.x1 << "," << c.y1;
        EXPECT_EQ(bounds.aabbintersectsSegment(c.x1, c.y1, c.x2, c.y2), c.segment) << c.x1 << "," << c.y1;
    }
    EXPECT_FALSE(bounds.containsPoint(static_cast<Polygon*>(nullptr), 105, 5));
    EXPECT_FALSE(bounds.intersectsSegment(static_cast<Polygon*>(nullptr), 0, 0, 1, 1));
    EXPECT_EQ(bounds.getPolygon(nullptr), nullptr);
    EXPECT_TRUE(bounds.getPolygon(bounds.getBoundingBoxes()[0]));
}

TEST(SpineVertexEffects, SwirlAndJitter) {
    auto data = load(R"({"skeleton": {"spine": "3.8.99"}, "bones": [ {"name": "root"} ]})");
    Skeleton skeleton(data.get());
    skeleton.setPosition(10, 20);
    PowOutInterpolation powOut(2);
    PowInterpolation pow(2);
    struct Case {
        Interpolation* interpolation;
        float x, y;
        float expectedAngle;  // degrees turned about the centre; -1: untouched
    };
    // At half the radius: pow out 2 gives 0.75 of the angle, pow 2 gives 0.5.
    const Case cases[] = {{&powOut, 50, 0, 67.5f}, {&pow, 0, 50, 45}, {&pow, 150, 0, -1}};
    for (const Case& c : cases) {
        SwirlVertexEffect swirl(100, *c.interpolation);
        swirl.setAngle(90);
        swirl.begin(skeleton);
        float x = c.x + 10, y = c.y + 20, u = 0, v = 0;
        Color light, dark;
        swirl.transform(x, y, u, v, light, dark);
        swirl.end();
        float r = std::atan2(c.y, c.x) + (c.expectedAngle < 0 ? 0 : c.expectedAngle * MathUtil::DegRad);
        float d = std::sqrt(c.x * c.x + c.y * c.y);
        EXPECT_NEAR(x, 10 + d * std::cos(r), kTolerance);
        EXPECT_NEAR(y, 20 + d * std::sin(r), kTolerance);
    }
    JitterVertexEffect jitter(3, 0.5f);
    jitter.begin(skeleton);
    float moved = 0;
    for (int i = 0; i < 100; ++i) {
        float x = 0, y = 0, u = 0, v = 0;
        Color light, dark;
        jitter.transform(x, y, u, v, light, dark);
        EXPECT_LE(std::fabs(x), 3);
        EXPECT_LE(std::fabs(y), 0.5f);
        moved += std::fabs(x);
    }
    EXPECT_GT(moved, 0);
    EXPECT_TRUE(jitter.getRTTI().isExactly(JitterVertexEffect::rtti));
    EXPECT_FALSE(jitter.getRTTI().isExactly(VertexEffect::rtti));
}

TEST(SpinePose, TwoBoneIkReachesReachableTargetsWhateverTheParentScale) {
    // The chain's tip must land on the target; the bend direction picks the elbow's side.
    struct Case {
        float scaleX, scaleY;
        float targetX, targetY;
    };
    const Case cases[] = {{1, 1, 30, 20},         {2, 1, 40, 25},       {1, 0.5f, 20, 25}, {-1, 1, -25, 20},
                          {1.5f, -1.5f, 35, -30}, {0.7f, 1.8f, 15, 35}, {3, 0.5f, 60, 5}};
    for (const Case& c : cases) {
        for (bool bendPositive : {true, false}) {
            char json[1024];
            snprintf(json, sizeof(json), R"({"skeleton": {"spine": "3.8.99"},
              "bones": [ {"name": "root"}, {"name": "parent", "parent": "root", "length": 20, "scaleX": %g, "scaleY": %g, "rotation": 15},
                         {"name": "child", "parent": "parent", "x": 20, "y": 3, "length": 25, "rotation": 10},
                         {"name": "target", "parent": "root", "x": %g, "y": %g} ],
              "ik": [ {"name": "ik", "bones": ["parent", "child"], "target": "target", "bendPositive": %s} ]})",
                     double(c.scaleX), double(c.scaleY), double(c.targetX), double(c.targetY),
                     bendPositive ? "true" : "false");
            std::unique_ptr<SkeletonData> data(spine_test::readJson(json));
            ASSERT_TRUE(data);
            Skeleton skeleton(data.get());
            skeleton.updateWorldTransform();
            Bone& parent = *skeleton.findBone("parent");
            Bone& child = *skeleton.findBone("child");
            float tipX, tipY;
            child.localToWorld(25, 0, tipX, tipY);
            EXPECT_NEAR(tipX, c.targetX, 1e-2f) << c.scaleX << "," << c.scaleY << " bend " << bendPositive;
            EXPECT_NEAR(tipY, c.targetY, 1e-2f) << c.scaleX << "," << c.scaleY << " bend " << bendPositive;
            // Elbow side: the child's origin relative to the line from the parent to the target.
            float side = (c.targetX - parent.getWorldX()) * (child.getWorldY() - parent.getWorldY()) -
                         (c.targetY - parent.getWorldY()) * (child.getWorldX() - parent.getWorldX());
            static float firstSide = 0;
            if (bendPositive) {
                firstSide = side;
            } else {
                EXPECT_LT(firstSide * side, 0) << c.scaleX << "," << c.scaleY << ": both bends on one side";
            }
        }
    }
}
