// The engine factory: loading by path and by text, atlas image paths, data
// removal by uuid and by texture index, the shared runtime instance, and JSON
// and binary exports of the same demo armatures drawing the same vertices (and
// why DragonBoy's two exports differ).
#include "DBIntegrationTestSupport.h"
#include "TempDir.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/BaseFactory.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/dragonbones/WorldClock.h"
#include "platform/FileUtils.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace dbint_test {
namespace {

// A number as JavaScript's toFixed(2) gives it: the exact binary value rounded to two
// decimals, halves away from zero (11.725 is stored below the half and goes down).
double toFixed2(double value) {
    char exact[160];
    std::snprintf(exact, sizeof exact, "%.100f", std::fabs(value));  // every digit of the binary value
    char* point = std::strchr(exact, '.');
    const bool up = point[3] >= '5';
    point[3] = '\0';
    double rounded = std::strtod(exact, nullptr);
    if (up) rounded = (std::round(rounded * 100) + 1) / 100;
    return std::copysign(rounded, value);
}

void roundNumbers(rapidjson::Value* value) {
    if (value->IsDouble()) {
        value->SetDouble(toFixed2(value->GetDouble()));
    } else if (value->IsArray()) {
        for (auto& element : value->GetArray()) roundNumbers(&element);
    } else if (value->IsObject()) {
        for (auto& member : value->GetObject()) roundNumbers(&member.value);
    }
}

// The JSON text with every fractional number rounded as toFixed(2) would.
std::string roundedJson(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError()) return std::string();
    roundNumbers(&doc);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    return out.GetString();
}

TEST(DBJsonRounding, RoundsTheExactValueHalvesAwayFromZero) {
    const struct {
        double in, out;
    } cases[] = {{11.725, 11.72},  {-0.125, -0.13}, {0.125, 0.13},  {45.2229, 45.22}, {30.247025, 30.25},
                 {-0.0768, -0.08}, {2.0, 2.0},      {-0.004, -0.0}, {0.995, 0.99}};
    for (const auto& c : cases) EXPECT_EQ(toFixed2(c.in), c.out) << c.in;
}

TEST_F(DBIntegrationTest, SkeletonDataLoadsByPathOrTextAndIsCachedByName) {
    ArmatureStage stage;
    const std::string json = readText(dataFile("dragon_boy_ske.json"));
    ASSERT_FALSE(json.empty());
    testutil::TempDir dir;
    const std::string textFile = dir.path() + "/b.json.bin";
    std::ofstream(textFile) << json;

    const struct {
        const char* what;
        std::function<dragonBones::DragonBonesData*()> load;
        bool found;
    } cases[] = {
        {"binary file",
         [&] { return stage.factory->parseDragonBonesDataByPath(dataFile("dragon_boy_ske.dbbin"), "bin"); }, true},
        {"JSON text", [&] { return stage.factory->parseDragonBonesDataByPath(json, "text"); }, true},
        {"text file whose path holds .json", [&] { return stage.factory->loadDragonBonesData(textFile, "byfile"); },
         true},
        {"JSON text naming a .dbbin",
         [&] { return stage.factory->parseDragonBonesDataByPath("{\"name\":\"x.dbbin\"}", "missing"); }, false},
        {"missing binary file", [&] { return stage.factory->parseDragonBonesDataByPath(dir.path() + "/no.dbbin"); },
         false},
    };
    for (const auto& c : cases) {
        dragonBones::DragonBonesData* data = nullptr;
        script_test::capture([&] { data = c.load(); });
        EXPECT_EQ(data != nullptr, c.found) << c.what;
    }
    // Cached by name: no file is touched for a name already loaded.
    EXPECT_EQ(stage.factory->parseDragonBonesDataByPath(dir.path() + "/gone.dbbin", "bin"),
              stage.factory->getDragonBonesData("bin"));
}

TEST_F(DBIntegrationTest, AtlasImagePathsTakeTheFolderOfTheLastAtlasFile) {
    ArmatureStage stage;
    const std::string atlas = atlasJson({{"r", 0, 0, 4, 4}});
    EXPECT_EQ(stage.factory->parseTextureAtlasData(atlas.c_str(), nullptr, "before")->imagePath, "t.png");
    testutil::TempDir dir;
    const std::string file = dir.path() + "/hero/tex.json";
    testutil::writeFile(file, atlas);
    dragonBones::TextureAtlasData* loaded = stage.factory->loadTextureAtlasData(file, "hero");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->imagePath, dir.path() + "/hero/t.png");
    EXPECT_EQ(stage.factory->parseTextureAtlasData(atlas.c_str(), nullptr, "after")->imagePath,
              dir.path() + "/hero/t.png");
    EXPECT_EQ(stage.factory->loadTextureAtlasData(dir.path() + "/none.json"), nullptr);
}

TEST_F(DBIntegrationTest, DataIsRemovedByUuidSubstringAndAtlasesByTextureIndex) {
    ArmatureStage stage;
    const std::string json = skeletonJson({});
    for (const char* name : {"1234", "1234-extra", "x1234", "12-34"}) {
        ASSERT_NE(stage.factory->parseDragonBonesData(json.c_str(), name), nullptr);
    }
    stage.factory->removeDragonBonesDataByUUID("1234");
    std::vector<std::string> kept;
    for (const auto& entry : stage.factory->getAllDragonBonesData()) kept.push_back(entry.first);
    EXPECT_EQ(kept, std::vector<std::string>{"12-34"});

    auto first = makeTexture(16, 16, 7);
    auto second = makeTexture(16, 16, 9);
    const std::string atlas = atlasJson({{"r", 0, 0, 4, 4}}, 16, 16);
    auto* a = stage.factory->parseTextureAtlasData(atlas.c_str(), first.get(), "pages");
    auto* b = stage.factory->parseTextureAtlasData(atlas.c_str(), second.get(), "pages");
    EXPECT_EQ(stage.factory->getTextureAtlasDataByIndex("pages", 9), b);
    EXPECT_EQ(stage.factory->getTextureAtlasDataByIndex("pages", 7), a);
    EXPECT_EQ(stage.factory->getTextureAtlasDataByIndex("pages", 8), nullptr);
    EXPECT_EQ(stage.factory->getTextureAtlasDataByIndex("nothing", 7), nullptr);
    stage.factory->removeTextureAtlasDataByIndex("pages", 7);
    EXPECT_EQ(stage.factory->getTextureAtlasDataByIndex("pages", 7), nullptr);
    ASSERT_NE(stage.factory->getTextureAtlasData("pages"), nullptr);
    stage.factory->removeTextureAtlasDataByIndex("pages", 9);
    EXPECT_EQ(stage.factory->getTextureAtlasData("pages"), nullptr) << "the last atlas takes its name with it";
    // Removed atlases are not pooled by the factory; they hold their pages until cleared.
    static_cast<dragonBones::OVTextureAtlasData*>(a)->setRenderTexture(nullptr);
    a->returnToPool();
    b->returnToPool();
    orvel::PoolManager::getInstance()->getCurrentPool()->clear();  // the sprite frames were autoreleased
    EXPECT_EQ(first->getReferenceCount(), 1u);
    EXPECT_EQ(second->getReferenceCount(), 1u);
}

TEST_F(DBIntegrationTest, ASecondFactorySharesTheRuntimeAndIsNotDriven) {
    ArmatureStage stage;
    EXPECT_EQ(stage.factory->getRenderOrder(), 0u);
    const size_t registered = MiddlewareManager::getInstance()->getUpdateList().size();
    {
        OVFactory other;
        EXPECT_EQ(other.getDragonBones(), stage.factory->getDragonBones());
        EXPECT_EQ(MiddlewareManager::getInstance()->getUpdateList().size(), registered);
    }
    stage.factory->setTimeScale(0.5f);
    EXPECT_EQ(stage.factory->getTimeScale(), 0.5f);
    EXPECT_EQ(OVFactory::getClock()->timeScale, 0.5f);
}

// A game unloading an asset while displays of it play, then loading it again: the
// displays of the removed data stop and lose their armature (their timelines point
// into the data, whose pooled records the next parse takes), and the new data plays.
TEST_F(DBIntegrationTest, ArmaturesOfRemovedDataStopAndTheDataParsesAgain) {
    const std::string skeleton = readText(dataFile("dragon_boy_ske.json"));
    const std::string atlas = readText(dataFile("dragon_boy_tex.json"));
    ASSERT_FALSE(skeleton.empty() || atlas.empty());
    const struct {
        const char* what;
        std::function<void(OVFactory*)> remove;
    } cases[] = {
        {"removeDragonBonesData", [](OVFactory* f) { f->removeDragonBonesData("boy", true); }},
        {"clear", [](OVFactory* f) { f->clear(true); }},
        {"removeDragonBonesDataByUUID", [](OVFactory* f) { f->removeDragonBonesDataByUUID("bo", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArmatureStage stage;
        auto texture = makeTexture(256, 256);
        const auto load = [&] {
            // The atlas under the data's name: buildArmatureDisplay looks textures up by it.
            if (!stage.factory->getTextureAtlasData("boy")) {
                stage.factory->parseTextureAtlasData(atlas.c_str(), texture.get(), "boy");
            }
            return stage.factory->parseDragonBonesDataByPath(skeleton, "boy");
        };
        ASSERT_NE(load(), nullptr);
        std::vector<RefPtr<OVArmatureDisplay>> playing;  // as script holds them
        for (const char* animation : {"walk", "jump"}) {
            playing.emplace_back(stage.build("DragonBoy", "boy"));
            ASSERT_NE(playing.back(), nullptr);
            playing.back()->getAnimation()->play(animation);
        }
        for (int i = 0; i < 5; ++i) stage.frame(1.0f / 60.0f);

        c.remove(stage.factory);
        EXPECT_EQ(stage.factory->getDragonBonesData("boy"), nullptr);
        dragonBones::DragonBonesData* reloaded = nullptr;
        const loglines::Captured log = script_test::capture([&] {
            for (int i = 0; i < 2; ++i) stage.frame(1.0f / 60.0f);
            reloaded = load();
            for (int i = 0; i < 10; ++i) stage.frame(1.0f / 60.0f);
        });
        ASSERT_NE(reloaded, nullptr);
        EXPECT_EQ(log.out + log.err, "") << "stopped armatures say nothing";
        for (const auto& display : playing) EXPECT_EQ(display->getArmature(), nullptr);

        RefPtr<OVArmatureDisplay> again(stage.build("DragonBoy", "boy"));
        ASSERT_NE(again, nullptr);
        dragonBones::AnimationState* state = again->getAnimation()->play("walk");
        ASSERT_NE(state, nullptr);
        for (int i = 0; i < 10; ++i) stage.frame(1.0f / 60.0f);
        EXPECT_NEAR(state->getCurrentTime(), 10.0f / 60.0f, 1e-4f);
        EXPECT_FALSE(ArmatureStage::vertices().empty());
        again->dispose();
    }
}

// Pools that keep nothing while it lives: a returned object is deleted, so reading it
// afterwards is a use after free that the address sanitizer reports.
struct PoolsKeepNothing {
    PoolsKeepNothing() { dragonBones::BaseObject::setMaxCount(0, 0); }
    ~PoolsKeepNothing() { dragonBones::BaseObject::setMaxCount(0, dragonBones::BaseObject::kDefaultMaxCount); }
    PoolsKeepNothing(const PoolsKeepNothing&) = delete;
    PoolsKeepNothing& operator=(const PoolsKeepNothing&) = delete;
};

// An armature that took animations, a skin or a display from other data reads that
// data's records every frame: removing the other data disposes it too (with a line),
// while an armature of the same data that borrowed nothing plays on, also once the
// removed data's pooled records are parsed into again, or when pools keep nothing.
TEST_F(DBIntegrationTest, ArmaturesUsingPartsOfRemovedDataGoWithIt) {
    const std::string skeleton = readText(dataFile("dragon_boy_ske.json"));
    const std::string atlas = readText(dataFile("dragon_boy_tex.json"));
    ASSERT_FALSE(skeleton.empty() || atlas.empty());
    const struct {
        const char* what;
        std::function<bool(OVFactory*, dragonBones::Armature*)> borrow;
    } cases[] = {
        {"replaceAnimation",
         [](OVFactory* f, dragonBones::Armature* armature) {
             return f->replaceAnimation(armature, f->getArmatureData("DragonBoy", "other")) &&
                    armature->getAnimation()->play("jump") != nullptr;
         }},
        {"replaceSkin",
         [](OVFactory* f, dragonBones::Armature* armature) {
             return f->replaceSkin(armature, f->getArmatureData("DragonBoy", "other")->defaultSkin);
         }},
        {"replaceSlotDisplay",
         [](OVFactory* f, dragonBones::Armature* armature) {
             return f->replaceSlotDisplay("other", "DragonBoy", "body", "parts/body", armature->getSlot("body"));
         }},
    };
    for (const bool pooled : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pooled ? "" : ", pools keeping nothing"));
            std::unique_ptr<PoolsKeepNothing> unpooled(pooled ? nullptr : new PoolsKeepNothing());
            ArmatureStage stage;
            auto texture = makeTexture(256, 256);
            stage.factory->parseTextureAtlasData(atlas.c_str(), texture.get(), "boy");
            stage.factory->parseTextureAtlasData(atlas.c_str(), texture.get(), "other");
            ASSERT_NE(stage.factory->parseDragonBonesDataByPath(skeleton, "boy"), nullptr);
            ASSERT_NE(stage.factory->parseDragonBonesDataByPath(skeleton, "other"), nullptr);
            RefPtr<OVArmatureDisplay> borrower(stage.build("DragonBoy", "boy"));
            RefPtr<OVArmatureDisplay> bystander(stage.build("DragonBoy", "boy"));
            ASSERT_TRUE(borrower && bystander);
            borrower->getAnimation()->play("walk");
            dragonBones::AnimationState* walk = bystander->getAnimation()->play("walk");
            ASSERT_TRUE(c.borrow(stage.factory, borrower->getArmature()));
            for (int i = 0; i < 3; ++i) stage.frame(1.0f / 60.0f);

            const loglines::Captured log =
                script_test::capture([&] { stage.factory->removeDragonBonesData("other", true); });
            for (int i = 0; i < 2; ++i) stage.frame(1.0f / 60.0f);
            // The pooled records of the removed data are taken by the next parse.
            ASSERT_NE(stage.factory->parseDragonBonesDataByPath(skeleton, "other"), nullptr);
            RefPtr<OVArmatureDisplay> fresh(stage.build("DragonBoy", "other"));
            ASSERT_NE(fresh, nullptr);
            fresh->getAnimation()->play("fall");
            for (int i = 0; i < 5; ++i) stage.frame(1.0f / 60.0f);
            fresh->dispose();
            EXPECT_EQ(borrower->getArmature(), nullptr);
            EXPECT_EQ(log.out + log.err,
                      "W/dragonBones: Armature \"DragonBoy\" uses animations, skins or displays of the removed data "
                      "\"other\"; it is disposed with them.\n");
            ASSERT_NE(bystander->getArmature(), nullptr);
            EXPECT_NEAR(walk->getCurrentTime(), 10.0f / 60.0f, 1e-4f);
            bystander->dispose();
        }
}

// Armatures in use, child armatures among them.
size_t armaturesInUse() {
    size_t count = 0;
    for (const dragonBones::BaseObject* object : dragonBones::BaseObject::getAllObjects()) {
        count += !object->isInPool() && object->getClassTypeIndex() == dragonBones::Armature::getTypeIndex();
    }
    return count;
}

// destroyFactory with a display playing: the armatures of the instance go back to the
// pool before it goes, so nothing keeps its address for a later clean-up to reach.
TEST_F(DBIntegrationTest, DestroyingTheFactoryReturnsTheArmaturesOfItsInstance) {
    ArmatureStage stage;
    auto texture = makeTexture(512, 512);
    ASSERT_NE(stage.factory->parseTextureAtlasData(readText(dataFile("mecha_1002_101d_show_tex.json")).c_str(),
                                                   texture.get(), "atlas"),
              nullptr);
    ASSERT_NE(stage.factory->parseDragonBonesDataByPath(readText(dataFile("mecha_1002_101d_show_ske.json")), "mecha"),
              nullptr);
    const size_t before = armaturesInUse();
    RefPtr<OVArmatureDisplay> display(stage.build("mecha_1002_101d", "mecha"));
    ASSERT_NE(display, nullptr);
    display->getAnimation()->play("idle");
    for (int i = 0; i < 3; ++i) stage.frame(1.0f / 60.0f);
    ASSERT_GT(armaturesInUse(), before + 1) << "a child armature plays too";

    OVFactory::destroyFactory();
    EXPECT_FALSE(OVFactory::isInit());
    EXPECT_EQ(armaturesInUse(), 0u);
    EXPECT_EQ(display->getArmature(), nullptr);
    // What an engine clean-up does afterwards: every object still in use back, then the
    // pools emptied.
    dragonBones::BaseFactory::returnObjectsInUse();
    dragonBones::BaseObject::clearPool();
    EXPECT_TRUE(dragonBones::BaseObject::getAllObjects().empty());
}

size_t objectsInUse() {
    size_t count = 0;
    for (const dragonBones::BaseObject* object : dragonBones::BaseObject::getAllObjects()) {
        count += !object->isInPool();
    }
    return count;
}

// A game leaving a scene destroys the factory and parses the data again in the next:
// the factory's data goes back to the pool with it and the next parse takes it, so
// after ten such scenes the runtime keeps as many objects as after one, none in use.
TEST_F(DBIntegrationTest, DestroyingTheFactoryReturnsItsDataForTheNextParse) {
    const std::string skeleton = readText(dataFile("mecha_1002_101d_show_ske.json"));
    const std::string atlas = readText(dataFile("mecha_1002_101d_show_tex.json"));
    ASSERT_FALSE(skeleton.empty() || atlas.empty());
    auto texture = makeTexture(512, 512);
    const auto scene = [&] {
        ArmatureStage stage;  // makes the factory, destroys it when it goes
        ASSERT_NE(stage.factory->parseTextureAtlasData(atlas.c_str(), texture.get(), "mecha"), nullptr);
        ASSERT_NE(stage.factory->parseDragonBonesDataByPath(skeleton, "mecha"), nullptr);
        RefPtr<OVArmatureDisplay> display(stage.build("mecha_1002_101d", "mecha"));
        ASSERT_NE(display, nullptr);
        display->getAnimation()->play("idle");
        for (int i = 0; i < 3; ++i) stage.frame(1.0f / 60.0f);
    };
    scene();
    const size_t afterOne = dragonBones::BaseObject::getAllObjects().size();
    for (int i = 0; i < 9; ++i) scene();
    EXPECT_EQ(dragonBones::BaseObject::getAllObjects().size(), afterOne);
    EXPECT_EQ(objectsInUse(), 0u);
}

// Data held under two names, or by two factories (script hands the singleton's data to
// a factory of its own), is read through each: removing it with disposal under one
// name, or destroying one factory, leaves it and the armatures built from it to the
// other holder; it goes back with the last one.
TEST_F(DBIntegrationTest, DataAnotherNameOrFactoryHoldsStaysWithIt) {
    const std::string skeleton = readText(dataFile("dragon_boy_ske.json"));
    const std::string atlas = readText(dataFile("dragon_boy_tex.json"));
    ASSERT_FALSE(skeleton.empty() || atlas.empty());
    using dragonBones::DragonBonesData;
    using dragonBones::TextureAtlasData;
    const struct {
        const char* what;
        std::function<void(OVFactory*, DragonBonesData*, TextureAtlasData*)> letGo;
    } cases[] = {
        {"another name",
         [](OVFactory* factory, DragonBonesData* data, TextureAtlasData* atlasData) {
             factory->addDragonBonesData(data, "alias");
             factory->addTextureAtlasData(atlasData, "alias");
             factory->removeDragonBonesData("alias", true);
             factory->removeTextureAtlasData("alias", true);
         }},
        {"another factory",
         [](OVFactory*, DragonBonesData* data, TextureAtlasData* atlasData) {
             OVFactory other;
             other.addDragonBonesData(data, "boy");
             other.addTextureAtlasData(atlasData, "boy");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArmatureStage stage;
        auto texture = makeTexture(256, 256);
        TextureAtlasData* atlasData = stage.factory->parseTextureAtlasData(atlas.c_str(), texture.get(), "boy");
        DragonBonesData* data = stage.factory->parseDragonBonesDataByPath(skeleton, "boy");
        ASSERT_TRUE(atlasData && data);
        RefPtr<OVArmatureDisplay> display(stage.build("DragonBoy", "boy"));
        ASSERT_NE(display, nullptr);
        dragonBones::AnimationState* walk = display->getAnimation()->play("walk");
        stage.frame(1.0f / 60.0f);
        const loglines::Captured log = script_test::capture([&] {
            c.letGo(stage.factory, data, atlasData);
            for (int i = 0; i < 5; ++i) stage.frame(1.0f / 60.0f);
        });
        EXPECT_EQ(log.out + log.err, "");
        EXPECT_FALSE(data->isInPool());
        EXPECT_FALSE(atlasData->isInPool());
        ASSERT_NE(display->getArmature(), nullptr);
        EXPECT_NEAR(walk->getCurrentTime(), 6.0f / 60.0f, 1e-4f);

        stage.factory->clear(true);  // the last holder
        stage.frame(1.0f / 60.0f);
        EXPECT_TRUE(data->isInPool());
        EXPECT_TRUE(atlasData->isInPool());
        EXPECT_EQ(display->getArmature(), nullptr);
    }
}

// Slots read the regions of their atlas every frame, and the skeleton's display records
// keep the region of their last build: removing the atlas with disposal disposes the
// armatures showing it (with a line) and the records forget its regions, so the next
// build shows the atlas parsed again, with its new page; also when pools keep nothing.
TEST_F(DBIntegrationTest, ArmaturesShowingARemovedAtlasGoWithIt) {
    const std::string skeleton = readText(dataFile("dragon_boy_ske.json"));
    const std::string atlas = readText(dataFile("dragon_boy_tex.json"));
    ASSERT_FALSE(skeleton.empty() || atlas.empty());
    for (const bool pooled : {true, false}) {
        SCOPED_TRACE(pooled ? "pooled" : "pools keeping nothing");
        std::unique_ptr<PoolsKeepNothing> unpooled(pooled ? nullptr : new PoolsKeepNothing());
        ArmatureStage stage;
        auto first = makeTexture(256, 256, 1);
        auto second = makeTexture(256, 256, 2);
        ASSERT_NE(stage.factory->parseTextureAtlasData(atlas.c_str(), first.get(), "boy"), nullptr);
        ASSERT_NE(stage.factory->parseDragonBonesDataByPath(skeleton, "boy"), nullptr);
        RefPtr<OVArmatureDisplay> shown(stage.build("DragonBoy", "boy"));
        ASSERT_NE(shown, nullptr);
        shown->getAnimation()->play("walk");
        for (int i = 0; i < 2; ++i) stage.frame(1.0f / 60.0f);

        const loglines::Captured log = script_test::capture([&] {
            stage.factory->removeTextureAtlasData("boy", true);
            for (int i = 0; i < 2; ++i) stage.frame(1.0f / 60.0f);
        });
        EXPECT_EQ(log.out + log.err,
                  "W/dragonBones: Armature \"DragonBoy\" shows regions of the removed atlas data \"boy\"; it is "
                  "disposed with them.\n");
        EXPECT_EQ(shown->getArmature(), nullptr);

        ASSERT_NE(stage.factory->parseTextureAtlasData(atlas.c_str(), second.get(), "boy"), nullptr);
        RefPtr<OVArmatureDisplay> again(stage.build("DragonBoy", "boy"));
        ASSERT_NE(again, nullptr);
        again->getAnimation()->play("walk");
        for (int i = 0; i < 2; ++i) stage.frame(1.0f / 60.0f);
        size_t showing = 0;
        for (dragonBones::Slot* slot : again->getArmature()->getSlots()) {
            orvel::middleware::Texture2D* page = static_cast<OVSlot*>(slot)->getTexture();
            if (!page) continue;
            ++showing;
            EXPECT_EQ(page, second.get()) << slot->getName();
        }
        EXPECT_GT(showing, 0u);
        again->dispose();
    }
}

// A factory script made before the singleton made the runtime instance, and the manager
// drives it. destroyFactory deletes the instance: the script's factory keeps no address
// of it and stops, then builds on the next instance. When script lets go of it, what it
// holds goes back to the pool, except the data a display it built plays on, which goes
// back when that display goes.
TEST_F(DBIntegrationTest, AFactoryScriptMadeOutlivesTheInstanceAndReturnsUnreadDataWhenItGoes) {
    auto mine = std::make_unique<OVFactory>();
    {
        ArmatureStage stage;
        EXPECT_EQ(stage.factory->getDragonBones(), mine->getDragonBones());
    }  // destroyFactory
    ASSERT_EQ(mine->getDragonBones(), nullptr);
    ArmatureStage::frame(1.0f / 60.0f);  // a new manager: it drives no factory now

    ArmatureStage stage;
    EXPECT_EQ(mine->getDragonBones(), stage.factory->getDragonBones());
    auto texture = makeTexture(256, 256);
    dragonBones::TextureAtlasData* atlas =
        mine->parseTextureAtlasData(readText(dataFile("dragon_boy_tex.json")).c_str(), texture.get(), "boy");
    dragonBones::DragonBonesData* played =
        mine->parseDragonBonesDataByPath(readText(dataFile("dragon_boy_ske.json")), "boy");
    dragonBones::DragonBonesData* unread =
        mine->parseDragonBonesDataByPath(readText(dataFile("mecha_1406_ske.json")), "mecha");
    ASSERT_TRUE(atlas && played && unread);
    RefPtr<OVArmatureDisplay> display(mine->buildArmatureDisplay("DragonBoy", "boy"));
    ASSERT_NE(display, nullptr);
    mine->add(display->getArmature());
    dragonBones::AnimationState* walk = display->getAnimation()->play("walk");
    for (int i = 0; i < 3; ++i) stage.frame(1.0f / 60.0f);
    EXPECT_NEAR(walk->getCurrentTime(), 3.0f / 60.0f, 1e-4f);

    mine.reset();
    for (int i = 0; i < 3; ++i) stage.frame(1.0f / 60.0f);
    EXPECT_TRUE(unread->isInPool());
    EXPECT_FALSE(played->isInPool());
    EXPECT_FALSE(atlas->isInPool());
    ASSERT_NE(display->getArmature(), nullptr);
    EXPECT_NEAR(walk->getCurrentTime(), 6.0f / 60.0f, 1e-4f);
    // The last reader gone, what it read goes back too, not at the engine's clean-up.
    display->dispose();
    for (int i = 0; i < 2; ++i) stage.frame(1.0f / 60.0f);
    EXPECT_TRUE(played->isInPool());
    EXPECT_TRUE(atlas->isInPool());
}

// MiddlewareManager.destroyInstance forgets what was registered. The factory, which no
// script can register again, is driven by the next manager: its armatures go on playing
// and the ones disposed afterwards go back to the pool; until stopSchedule.
TEST_F(DBIntegrationTest, TheNextMiddlewareManagerDrivesTheFactory) {
    ArmatureStage stage;
    auto texture = makeTexture(256, 256);
    stage.factory->parseTextureAtlasData(readText(dataFile("dragon_boy_tex.json")).c_str(), texture.get(), "boy");
    ASSERT_NE(stage.factory->parseDragonBonesDataByPath(readText(dataFile("dragon_boy_ske.json")), "boy"), nullptr);
    RefPtr<OVArmatureDisplay> display(stage.build("DragonBoy", "boy"));
    ASSERT_NE(display, nullptr);
    dragonBones::AnimationState* walk = display->getAnimation()->play("walk");
    for (int i = 0; i < 3; ++i) stage.frame(1.0f / 60.0f);
    const size_t inUse = armaturesInUse();

    MiddlewareManager::destroyInstance();
    for (int i = 0; i < 10; ++i) {
        RefPtr<OVArmatureDisplay> dropped(stage.build("DragonBoy", "boy"));
        dropped->dispose();
        stage.frame(1.0f / 60.0f);
    }
    stage.frame(1.0f / 60.0f);
    EXPECT_NEAR(walk->getCurrentTime(), 14.0f / 60.0f, 1e-4f);
    EXPECT_EQ(armaturesInUse(), inUse);

    stage.factory->stopSchedule();
    MiddlewareManager::destroyInstance();
    stage.frame(1.0f / 60.0f);
    EXPECT_NEAR(walk->getCurrentTime(), 14.0f / 60.0f, 1e-4f) << "stopped for good";
    display->dispose();
}

// Every slot's world vertices of every frame, in slot order.
std::vector<float> vertexDump(ArmatureStage& stage, const std::string& dataName, const std::string& armature,
                              const std::string& animation, int frames) {
    std::vector<float> dump;
    OVArmatureDisplay* display = stage.factory->buildArmatureDisplay(armature, dataName, "", "atlas");
    if (!display) return dump;
    display->bindNodeProxy(stage.node.get());
    display->setEffect(stage.effect.get());
    stage.factory->add(display->getArmature());
    display->getAnimation()->play(animation);
    for (int i = 0; i < frames; ++i) {
        stage.frame(1.0f / 60.0f);
        for (const auto& v : stage.vertices()) {
            dump.insert(dump.end(), {v.x, v.y, v.u, v.v, float(v.color.r), float(v.color.a)});
        }
    }
    stage.factory->remove(display->getArmature());
    display->dispose();
    return dump;
}

TEST_F(DBIntegrationTest, JsonAndBinaryExportsDrawTheSameVertices) {
    const struct {
        const char* file;
        const char* atlas;
        int width, height;
        const char* armature;
        const char* animation;
        float tolerance;
        bool roundJson;
    } demos[] = {
        // Float rounding of the two readers stays below 0.001 units.
        {"mecha_1406_ske", "mecha_1406_tex.json", 512, 512, "mecha_1406", "walk", 1e-3f, false},
        {"mecha_1002_101d_show_ske", "mecha_1002_101d_show_tex.json", 512, 512, "mecha_1002_101d", "idle", 1e-3f,
         false},
        // The .dbbin was exported from a copy of this 5.0 JSON rounded to two decimals
        // (as toFixed(2) rounds): the data differ by up to 0.005, the animated poses by
        // up to 0.03 units. Rounded the same way, the JSON draws the .dbbin's vertices
        // within 1e-4 units (float rounding of angles and matrices).
        {"dragon_boy_ske", "dragon_boy_tex.json", 256, 256, "DragonBoy", "walk", 0.05f, false},
        {"dragon_boy_ske", "dragon_boy_tex.json", 256, 256, "DragonBoy", "walk", 1e-4f, true},
    };
    for (const auto& demo : demos) {
        SCOPED_TRACE(std::string(demo.file) + (demo.roundJson ? " (JSON rounded)" : ""));
        std::vector<float> dumps[2];
        for (int binary = 0; binary < 2; ++binary) {
            ArmatureStage stage;
            auto texture = makeTexture(demo.width, demo.height);
            const std::string atlas = readText(dataFile(demo.atlas));
            ASSERT_NE(stage.factory->parseTextureAtlasData(atlas.c_str(), texture.get(), "atlas"), nullptr);
            const std::string path = dataFile(std::string(demo.file) + (binary ? ".dbbin" : ".json"));
            const std::string text = binary           ? std::string()
                                     : demo.roundJson ? roundedJson(readText(path))
                                                      : readText(path);
            auto* data = binary ? stage.factory->parseDragonBonesDataByPath(path, "d")
                                : stage.factory->parseDragonBonesDataByPath(text, "d");
            ASSERT_NE(data, nullptr);
            dumps[binary] = vertexDump(stage, "d", demo.armature, demo.animation, 20);
        }
        ASSERT_FALSE(dumps[0].empty());
        ASSERT_EQ(dumps[0].size(), dumps[1].size());
        size_t differing = 0;
        for (size_t i = 0; i < dumps[0].size(); ++i) {
            if (std::fabs(dumps[0][i] - dumps[1][i]) > demo.tolerance) {
                if (differing < 8)
                    ADD_FAILURE() << "record " << i / 6 << " field " << i % 6 << ": " << dumps[0][i] << " vs "
                                  << dumps[1][i];
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
}  // namespace dbint_test
