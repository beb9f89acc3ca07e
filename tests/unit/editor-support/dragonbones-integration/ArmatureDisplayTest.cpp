// The engine slot's vertices, matrices and colours, and the armature display's
// render walk: batches, blend factors, colours, indices, events and debug data,
// each through the real runtime building armatures from JSON.
#include "DBIntegrationTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/middleware/IOTypedArray.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dbint_test {
namespace {

// These are the OpenGL values of the blend factors, in the form in which the batches report src
// and dst.
constexpr uint16_t kSrcAlpha = 770;
constexpr uint16_t kOneMinusSrcAlpha = 771;
constexpr uint16_t kOne = 1;

// Returns the first slot with the given name, or null if there is none, so callers assert on the
// result before using it. The cast is unchecked and relies on the armature's slots being OVSlot
// objects.
OVSlot* slotNamed(OVArmatureDisplay* display, const std::string& name) {
    for (auto* slot : display->getArmature()->getSlots()) {
        if (slot->getName() == name) return static_cast<OVSlot*>(slot);
    }
    return nullptr;
}

TEST_F(DBIntegrationTest, ARegionBecomesFourYUpVerticesWithAtlasCoordinates) {
    ArmatureStage stage;
    auto texture = makeTexture(256, 128);
    ASSERT_NE(stage.factory->parseDragonBonesData(skeletonJson({{"s", "r"}}).c_str()), nullptr);
    ASSERT_NE(stage.factory->parseTextureAtlasData(atlasJson({{"r", 64, 0, 32, 16}}).c_str(), texture.get()), nullptr);
    OVArmatureDisplay* display = stage.build();
    ASSERT_NE(display, nullptr);
    // A frame of zero seconds runs the update and render without moving the animation on, which is
    // enough to fill the slot's vertices.
    stage.frame(0.0f);
    OVSlot* slot = slotNamed(display, "s");
    ASSERT_NE(slot, nullptr);
    // The counts are asserted, not just expected, because the loops below index the slot's raw
    // arrays by them.
    ASSERT_EQ(slot->vertexCount, 4);
    ASSERT_EQ(slot->indexCount, 6);
    // In the 256 by 128 texture the region spans u from 64 / 256 = 0.25 to 96 / 256 = 0.375, and v
    // from 0 to 16 / 128 = 0.125. Image rows run downwards while y points up, so the vertices at y
    // = 0 take the larger v and those at y = 16 take v = 0.
    const struct {
        float x, y, u, v;
    } expected[] = {{0, 0, 0.25f, 0.125f}, {32, 0, 0.375f, 0.125f}, {0, 16, 0.25f, 0.0f}, {32, 16, 0.375f, 0.0f}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(slot->localVertices[i].x, expected[i].x);
        EXPECT_FLOAT_EQ(slot->localVertices[i].y, expected[i].y);
        EXPECT_FLOAT_EQ(slot->worldVertices[i].u, expected[i].u);
        EXPECT_FLOAT_EQ(slot->worldVertices[i].v, expected[i].v);
    }
    // Two triangles, 0-1-2 and 1-3-2, share the edge between vertices 1 and 2.
    const uint16_t quad[] = {0, 1, 2, 1, 3, 2};
    EXPECT_TRUE(std::equal(std::begin(quad), std::end(quad), slot->indices));
    EXPECT_EQ(slot->getTexture(), texture.get());
}

TEST_F(DBIntegrationTest, SlotArraysGrowOnlyWhenMoreIsNeededAndColoursTruncate) {
    ArmatureStage stage;
    auto texture = makeTexture(256, 128);
    stage.factory->parseDragonBonesData(skeletonJson({{"s", "r"}}).c_str());
    stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 8, 8}}).c_str(), texture.get());
    OVArmatureDisplay* display = stage.build();
    ASSERT_NE(display, nullptr);
    stage.frame(0.0f);
    OVSlot* slot = slotNamed(display, "s");
    ASSERT_NE(slot, nullptr);

    // The arguments are the vertex count and then the index count. This call asks for more than
    // the region's 4 and 6, so the arrays have to grow before their address is noted.
    slot->adjustTriangles(6, 12);
    const auto* grown = slot->localVertices;
    // The smaller request changes the counts but leaves the array where it is, which the pointer
    // comparison proves.
    slot->adjustTriangles(4, 6);
    EXPECT_EQ(slot->localVertices, grown) << "shrinking keeps the arrays";
    EXPECT_EQ(slot->vertexCount, 4);
    // Returning to six vertices checks only that an array exists and that the count follows.
    // Whether the array moves is left open here.
    slot->adjustTriangles(6, 6);
    EXPECT_NE(slot->localVertices, nullptr);
    EXPECT_EQ(slot->vertexCount, 6);

    // The values separate truncation from rounding: 0.5 * 255 = 127.5 gives 127 and 0.999 * 255 =
    // 254.7 gives 254, where rounding would give 128 and 255.
    const struct {
        float multiplier;
        uint8_t byte;
    } colours[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {0.999f, 254}};
    for (const auto& c : colours) {
        slot->_colorTransform.redMultiplier = c.multiplier;
        slot->_colorTransform.alphaMultiplier = c.multiplier;
        // The multipliers were set directly on the transform, so the byte colour is recomputed by
        // an explicit call before it is read.
        slot->_updateColor();
        EXPECT_EQ(slot->color.r, c.byte) << c.multiplier;
        EXPECT_EQ(slot->color.a, c.byte) << c.multiplier;
    }

    // With the slot's own transform reset to identity, whatever differs from identity in the world
    // matrix was added by updateWorldMatrix. That is the flip of y in m[5], while the x scale in
    // m[0] stays 1.
    slot->identityTransform();
    slot->updateWorldMatrix();
    EXPECT_EQ(slot->worldMatrix.m[5], -1.0f) << "the engine's y axis points up";
    EXPECT_EQ(slot->worldMatrix.m[0], 1.0f);
}

TEST_F(DBIntegrationTest, SlotsBatchByBlendModeAndRebaseTheirIndices) {
    ArmatureStage stage;
    auto texture = makeTexture(256, 128);
    stage.factory->parseDragonBonesData(
        skeletonJson({{"s1", "r", "normal"}, {"s2", "r", "normal"}, {"s3", "r", "add"}}).c_str());
    stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}).c_str(), texture.get());
    OVArmatureDisplay* display = stage.build();
    ASSERT_NE(display, nullptr);

    // Premultiplied alpha changes only the source factor, from source alpha to one. The
    // destination factors are the same in both rows, so the checks below use constants for them.
    struct Case {
        bool premultiplied;
        uint16_t normalSrc;
        uint16_t addSrc;
    } cases[] = {{false, kSrcAlpha, kSrcAlpha}, {true, kOne, kOne}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.premultiplied);
        display->setOpacityModifyRGB(c.premultiplied);
        stage.frame(0.0f);
        const auto batches = stage.batches();
        ASSERT_EQ(batches.size(), 2u);
        // The two normal slots share one batch of 2 * 6 = 12 indices. The additive slot needs
        // another blend state, so its batch starts at index 12 and holds 6.
        EXPECT_EQ(batches[0].start, 0);
        EXPECT_EQ(batches[0].count, 12);
        EXPECT_EQ(batches[0].src, c.normalSrc);
        EXPECT_EQ(batches[0].dst, kOneMinusSrcAlpha);
        EXPECT_EQ(batches[1].start, 12);
        EXPECT_EQ(batches[1].count, 6);
        EXPECT_EQ(batches[1].src, c.addSrc);
        EXPECT_EQ(batches[1].dst, kOne);
    }
    // The indices run on from 0 to 11 across both batches, so each quad is shifted by the vertices
    // before it: the third adds 8 to 0, 1, 2, 1, 3, 2. The armature cache differs here, as its
    // segments each restart at zero.
    const std::vector<uint16_t> expected = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 8, 9, 10, 9, 11, 10};
    EXPECT_EQ(stage.indices(), expected);
    EXPECT_EQ(stage.vertices().size(), 12u);
}

TEST_F(DBIntegrationTest, VertexColoursFollowSlotNodeAndPremultipliedAlpha) {
    ArmatureStage stage;
    auto texture = makeTexture(64, 64);
    stage.factory->parseDragonBonesData(skeletonJson({{"s", "r"}}).c_str());
    stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}, 64, 64).c_str(), texture.get());
    OVArmatureDisplay* display = stage.build();
    ASSERT_NE(display, nullptr);
    OVSlot* slot = slotNamed(display, "s");
    // Each row starts from the slot colour 255, 128, 0, 128. With premultiplied alpha the green
    // byte is 128 * 128 / 255 = 64.25, stored as 64. A node opacity of 51 scales alpha to 128 * 51
    // / 255 = 25.6, stored as 25, and leaves RGB alone when alpha is not premultiplied.
    struct Case {
        bool premultiplied;
        uint8_t nodeOpacity;
        orvel::Color4B tint;
        orvel::Color4B expected;
    } cases[] = {
        {true, 255, {255, 255, 255, 255}, {128, 64, 0, 128}},
        {false, 255, {255, 255, 255, 255}, {255, 128, 0, 128}},
        {false, 51, {255, 255, 255, 255}, {255, 128, 0, 25}},
        {false, 255, {0, 255, 255, 0}, {0, 128, 0, 128}},  // the tint's alpha is not used
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.premultiplied << " " << int(c.nodeOpacity));
        display->setOpacityModifyRGB(c.premultiplied);
        display->setColor(c.tint);
        stage.setOpacity(c.nodeOpacity);
        // Update and render are called separately instead of through stage.frame, so that the slot
        // colour can be set between them. Render then works from exactly this colour, whatever
        // update left in the slot.
        MiddlewareManager::getInstance()->update(0.0f);
        slot->color = orvel::Color4B(255, 128, 0, 128);
        MiddlewareManager::getInstance()->render(0.0f);
        const auto vertices = stage.vertices();
        ASSERT_EQ(vertices.size(), 4u);
        EXPECT_EQ(vertices[0].color.r, c.expected.r);
        EXPECT_EQ(vertices[0].color.g, c.expected.g);
        EXPECT_EQ(vertices[0].color.b, c.expected.b);
        EXPECT_EQ(vertices[0].color.a, c.expected.a);
    }
}

TEST_F(DBIntegrationTest, NothingIsDrawnWithoutNodeEffectOrRenderPass) {
    ArmatureStage stage;
    auto texture = makeTexture(64, 64);
    stage.factory->parseDragonBonesData(skeletonJson({{"s", "r"}}).c_str());
    stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}, 64, 64).c_str(), texture.get());
    OVArmatureDisplay* display = stage.build();
    ASSERT_NE(display, nullptr);
    // Without an effect the frame still runs, but it must leave no vertices behind.
    display->setEffect(nullptr);
    stage.frame(0.0f);
    EXPECT_TRUE(stage.vertices().empty());
    display->setEffect(stage.effect.get());
    // The effect is back in place before this call, so the missing render pass is the only thing
    // left that can stop the drawing.
    display->dbRender();  // outside the manager's render pass
    EXPECT_EQ(stage.assembler->getIACount(), 0u);
    // A normal frame then draws the quad's four vertices, which shows that neither refused draw
    // left the display stuck.
    stage.frame(0.0f);
    EXPECT_EQ(stage.vertices().size(), 4u);
}

TEST_F(DBIntegrationTest, EventsReachTheCallbackOneFrameLateForListenedTypesOnly) {
    ArmatureStage stage;
    auto texture = makeTexture(64, 64);
    stage.factory->parseDragonBonesData(
        skeletonJson({{"s", "r"}}, 2,
                     ",\"playTimes\":1,\"frame\":[{\"duration\":1},{\"duration\":1,\"sound\":\"boom\"}]")
            .c_str());
    stage.factory->parseTextureAtlasData(atlasJson({{"r", 0, 0, 16, 16}}, 64, 64).c_str(), texture.get());
    OVArmatureDisplay* display = stage.build();
    ASSERT_NE(display, nullptr);
    std::vector<std::string> seen;
    std::vector<std::string> sounds;
    // The display records event types while the sound manager below records event names, so the
    // two lists show which callback received what.
    display->setDBEventCallback([&](dragonBones::EventObject* event) { seen.push_back(event->type); });
    // Sound events also go to this display, which belongs to the factory. It has its own listener
    // list and callback, so it must be subscribed separately from the armature's display.
    OVArmatureDisplay* soundManager = stage.factory->getSoundEventManager();
    ASSERT_NE(soundManager, nullptr);
    soundManager->addDBEventListener(dragonBones::EventObject::SOUND_EVENT, nullptr);
    soundManager->setDBEventCallback([&](dragonBones::EventObject* event) { sounds.push_back(event->name); });
    // The type is added twice on purpose: "complete" must still show up once in the result, so a
    // repeated registration does not repeat the event.
    display->addDBEventListener("complete", nullptr);
    display->addDBEventListener("complete", nullptr);
    display->addDBEventListener("soundEvent", nullptr);
    // Added and then removed again, so the start of the animation must not appear among the seen
    // events.
    display->addDBEventListener("start", nullptr);
    display->removeDBEventListener("start", nullptr);
    EXPECT_TRUE(display->hasDBEventListener("complete"));
    EXPECT_FALSE(display->hasDBEventListener("start"));

    display->getAnimation()->play("idle", 1);
    // Two frames at 24 per second last about 0.083 s, so 0.2 s covers both the sound on the second
    // frame and the end of the single play.
    stage.frame(0.2f);  // the whole animation passes in this advance
    EXPECT_TRUE(seen.empty()) << "events wait for the next advance";
    EXPECT_TRUE(sounds.empty());
    // An advance of zero seconds is enough to deliver the waiting events, as delivery depends on
    // the call and not on time passing.
    MiddlewareManager::getInstance()->update(0.0f);
    // The sound precedes completion, and it reaches the armature's display as well as the sound
    // manager.
    EXPECT_EQ(seen, (std::vector<std::string>{"soundEvent", "complete"}));
    EXPECT_EQ(sounds, (std::vector<std::string>{"boom"}));
}

TEST_F(DBIntegrationTest, DebugBonesFillTheTypedArrayAndOverflowIsCut) {
    // The array's 409600 bytes hold 102400 floats: one leading count and four floats per bone.
    // With 25599 bones that is 1 + 102396 = 102397 floats, which fits. With 25600 it is 102401,
    // one too many.
    const struct {
        int bones;
        bool fits;
    } cases[] = {{2, true}, {25599, true}, {25600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bones);
        ArmatureStage stage;
        std::string bones = "{\"name\":\"root\",\"length\":2}";
        // The loop starts at 1 because the root is already in the list, so c.bones is the total
        // including the root.
        for (int i = 1; i < c.bones; ++i) {
            bones += ",{\"name\":\"b" + std::to_string(i) +
                     "\",\"parent\":\"root\",\"transform\":{\"x\":" + std::to_string(i) + "}}";
        }
        const std::string json =
            "{\"frameRate\":24,\"name\":\"t\",\"version\":\"5.5\",\"armature\":[{\"name\":\"a\",\"bone\":[" + bones +
            "],\"slot\":[],\"skin\":[],\"animation\":[{\"duration\":0,\"name\":\"idle\"}]}]}";
        ASSERT_NE(stage.factory->parseDragonBonesData(json.c_str()), nullptr);
        OVArmatureDisplay* display = stage.build();
        ASSERT_NE(display, nullptr);
        display->setDebugBonesEnabled(true);
        // Output is captured around the frame alone, since the overflow message is written while
        // the debug data is being filled.
        const auto captured = script_test::capture([&] { stage.frame(0.0f); });
        const std::string out = captured.out + captured.err;
        se::Object* array = display->getDebugData();
        ASSERT_NE(array, nullptr);
        uint8_t* bytes = nullptr;
        size_t length = 0;
        ASSERT_TRUE(array->getTypedArrayData(&bytes, &length));
        ASSERT_EQ(length, 409600u);
        // Starting from -1, a value neither case expects, keeps a failed read from passing as the
        // zero of the overflow case.
        float first = -1;
        std::memcpy(&first, bytes, sizeof(first));
        const bool logged = out.find("Dragonbones debug data is too large") != std::string::npos &&
                            out.find("You can adjust MAX_DEBUG_BUFFER_SIZE in MiddlewareMacro") != std::string::npos;
        if (c.fits) {
            // The first float counts the floats that follow, not the bones: two bones give 8.
            EXPECT_EQ(first, 4.0f * c.bones);
            EXPECT_FALSE(logged);
            float line[4];
            // Reading starts four bytes in to skip the count. Each bone is stored as start x,
            // start y, end x, end y, so line[0] and line[2] are the two x values.
            std::memcpy(line, bytes + 4, sizeof(line));
            // The root: from the origin along x by the larger of its length and 5.
            EXPECT_FLOAT_EQ(line[0], 0.0f);
            EXPECT_FLOAT_EQ(line[2], 5.0f);
        } else {
            // On overflow the count is zero, so a reader that goes by it finds no bones at all
            // rather than a shortened list.
            EXPECT_EQ(first, 0.0f);
            EXPECT_TRUE(logged) << out;
        }
    }
}

}  // namespace
}  // namespace dbint_test
