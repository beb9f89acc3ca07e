// The object pool: reuse, limits, the recycle-or-destroy hook, the live-object
// list, and an engine-style clean-up that returns every live object in any order.
#include "DragonBonesTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationState.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/EventObject.h"
#include "editor-support/dragonbones/UserData.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace dragonBones;

namespace {

// Restores the pool settings a test changes.
class PoolSettings {
public:
    ~PoolSettings() {
        BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
        BaseObject::setDeleteWhenPoolFull(true);
        BaseObject::setMaxCount(UserData::getTypeIndex(), BaseObject::kDefaultMaxCount);
        BaseObject::setMaxCount(EventObject::getTypeIndex(), BaseObject::kDefaultMaxCount);
    }
};

bool isLive(const BaseObject* object) {
    const auto& all = BaseObject::getAllObjects();
    return std::find(all.begin(), all.end(), object) != all.end();
}

}  // namespace

TEST(DragonBonesPool, ReturnedObjectsAreClearedAndReused) {
    PoolSettings restore;
    BaseObject::clearPool(UserData::getTypeIndex());
    UserData* first = BaseObject::borrowObject<UserData>();
    first->addInt(7);
    EXPECT_FALSE(first->isInPool());
    EXPECT_TRUE(isLive(first));
    first->returnToPool();
    EXPECT_TRUE(first->isInPool());
    EXPECT_TRUE(first->ints.empty());  // cleared on return
    {
        dbtest::LogCapture log;
        first->returnToPool();  // refused: already pooled
        EXPECT_TRUE(log.contains("already in the pool"));
    }
    UserData* second = BaseObject::borrowObject<UserData>();
    EXPECT_EQ(second, first);
    EXPECT_FALSE(second->isInPool());
    UserData* third = BaseObject::borrowObject<UserData>();
    EXPECT_NE(third, second);
    second->returnToPool();
    third->returnToPool();
}

TEST(DragonBonesPool, LimitsAndTheRecycleHook) {
    PoolSettings restore;
    std::vector<std::pair<const BaseObject*, int>> calls;
    BaseObject::setObjectRecycleOrDestroyCallback([&](BaseObject* object, int reason) {
        calls.push_back({object, reason});
    });
    const std::size_t type = EventObject::getTypeIndex();
    BaseObject::clearPool(type);
    calls.clear();
    BaseObject::setMaxCount(type, 1);
    EventObject* a = BaseObject::borrowObject<EventObject>();
    EventObject* b = BaseObject::borrowObject<EventObject>();
    a->returnToPool();
    b->returnToPool();  // the pool is full: b is destroyed
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(static_cast<const BaseObject*>(a), BaseObject::kRecycled));
    EXPECT_EQ(calls[1], std::make_pair(static_cast<const BaseObject*>(b), BaseObject::kDestroyed));
    EXPECT_FALSE(isLive(b));

    // With the switch off a full pool keeps what it is given.
    BaseObject::setDeleteWhenPoolFull(false);
    EventObject* c = BaseObject::borrowObject<EventObject>();  // a, from the pool
    EventObject* d = BaseObject::borrowObject<EventObject>();
    EXPECT_EQ(c, a);
    c->returnToPool();
    d->returnToPool();
    EXPECT_TRUE(d->isInPool());
    // Lowering the limit, or clearing, destroys the surplus.
    calls.clear();
    BaseObject::setMaxCount(type, 0);
    EXPECT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_EQ(call.second, BaseObject::kDestroyed);
}

TEST(DragonBonesPool, ClassTypeIndicesAreSmallAndDistinct) {
    const std::size_t indices[] = {
        UserData::getTypeIndex(),        EventObject::getTypeIndex(),   Bone::getTypeIndex(),
        Surface::getTypeIndex(),         Armature::getTypeIndex(),      dbtest::TestSlot::getTypeIndex(),
        DragonBonesData::getTypeIndex(), AnimationState::getTypeIndex()};
    std::vector<std::size_t> sorted(std::begin(indices), std::end(indices));
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::size_t index : indices) {
        EXPECT_GT(index, 0u);
        EXPECT_LT(index, 1000u);  // fits any 32-bit script number
    }
    Bone* bone = BaseObject::borrowObject<Bone>();
    EXPECT_EQ(bone->getClassTypeIndex(), Bone::getTypeIndex());
    bone->returnToPool();
}

// What the engine does at shutdown: with deletion off, return every live object
// (in whatever order the list holds them), then empty every pool.
TEST(DragonBonesPool, CleanUpOfEveryLiveObjectInAnyOrder) {
    PoolSettings restore;
    const uint32_t seed = 7;
    std::printf("DragonBonesPool.CleanUpOfEveryLiveObjectInAnyOrder seed %u\n", seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 3; ++round) {
        dbtest::TestFactory factory;
        factory.defaultListened = {EventObject::FRAME_EVENT, EventObject::COMPLETE, EventObject::START};
        ASSERT_NE(factory.parseFile("mecha_1002_101d_show_ske.dbbin"), nullptr);
        ASSERT_NE(factory.parseFile("body_ske.json"), nullptr);
        for (const char* name : {"mecha_1002_101d", "body", "mecha_1002_101d"}) {
            Armature* armature = factory.buildArmature(name);
            ASSERT_NE(armature, nullptr);
            factory.getClock()->add(armature);
            armature->getAnimation()->play("idle");
        }
        for (int i = 0; i < 5; ++i) factory.advance(1.0f / 60.0f);  // events and states in flight

        int recycled = 0;
        BaseObject::setObjectRecycleOrDestroyCallback([&](BaseObject*, int reason) { recycled += reason == 0; });
        BaseObject::setDeleteWhenPoolFull(false);
        std::vector<BaseObject*> live = BaseObject::getAllObjects();
        std::shuffle(live.begin(), live.end(), rng);
        dbtest::LogCapture quiet;
        for (BaseObject* object : live) {
            if (!object->isInPool()) object->returnToPool();
        }
        BaseObject::clearPool();
        EXPECT_GT(recycled, 100);
        EXPECT_TRUE(BaseObject::getAllObjects().empty()) << BaseObject::getAllObjects().size() << " left";
        BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
        BaseObject::setDeleteWhenPoolFull(true);
    }
}

// An armature's records belong to the skeleton data it was parsed into, which returns
// them with itself: held by a second data as well, they would go back twice.
TEST(DragonBonesPool, ArmatureDataGoesBackWithItsOneSkeletonData) {
    dbtest::TestFactory factory;
    DragonBonesData* body = factory.parseFile("body_ske.json", "body");
    DragonBonesData* boy = factory.parseFile("dragon_boy_ske.json", "boy");
    ASSERT_TRUE(body && boy);
    dbtest::LogCapture log;
    boy->addArmature(body->getArmature("body"));
    EXPECT_EQ(boy->getArmature("body"), nullptr);
    factory.clear(true);
    factory.advance(0.0f);  // the data goes back at the advance
    EXPECT_TRUE(body->isInPool() && boy->isInPool());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Armature data \"body\" belongs to the data \"body\"; it is not added."});
}
