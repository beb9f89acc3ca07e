// DragonBones records without a script class reach script as plain values: each
// writer against the script text of its result, null for null, and the values the
// runtime makes for a caller freed once converted.
#include "ConversionsTestSupport.h"

#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/Geometry.h"
#include "editor-support/dragonbones/UserData.h"
#include "scripting/js-bindings/manual/jsb_conversions_dragonbones.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using conv_test::ConversionsFixture;

namespace {

// Feeds native DragonBones records to their writers and compares the resulting script value with
// its expected text. The table test fills the records once, runs each writer through a
// std::function and renders the output with describe(). Records borrowed from the pool are
// returned at the end of that test, after the last writer has read them. The second test goes the
// other way and reads script values as DBText.
class ConversionsDragonBones : public ConversionsFixture {};

struct PlainCase {
    const char* name;
    // A std::function rather than a function pointer, because the table's lambdas capture the
    // local records by reference. The cases must therefore run while those records are alive.
    std::function<bool(se::Value*)> write;
    std::string expected;
};

}  // namespace

TEST_F(ConversionsDragonBones, RecordsWithoutAClassBecomePlainValuesAndNullStaysNull) {
    dragonBones::Rectangle rect;
    rect.x = 1.5f;
    rect.y = -2.0f;
    rect.width = 3.0f;
    rect.height = 4.25f;
    dragonBones::ColorTransform color;
    color.alphaMultiplier = 0.5f;
    color.redOffset = -20;
    // Borrowed from the object pool, so it goes back through returnToPool() and is not deleted.
    auto* user = dragonBones::BaseObject::borrowObject<dragonBones::UserData>();
    user->addInt(1);
    user->addInt(-2);
    user->addFloat(0.5f);
    user->addString("step");
    auto* timeline = dragonBones::BaseObject::borrowObject<dragonBones::TimelineData>();
    // Only type and offset are set here. The -1 expected for frameIndicesOffset is the value a
    // borrowed record starts with.
    timeline->type = dragonBones::TimelineType::BoneAll;
    timeline->offset = 7;
    const std::vector<int> ints = {3, -1};
    // 4000000000 lies above 2147483647, the largest signed 32-bit value, so a writer passing
    // through int would show a negative number.
    const std::vector<unsigned> uints = {4000000000u, 0u};
    // Taken from the enum itself, so the expected text does not depend on the enumerator's number.
    const std::string boneAll = std::to_string(static_cast<int>(dragonBones::TimelineType::BoneAll));

    const std::vector<PlainCase> cases = {
        {"rectangle", [&](se::Value* v) { return DBRectangle_to_seval(&rect, v); }, "{x:1.5,y:-2,width:3,height:4.25}"},
        {"no rectangle", [&](se::Value* v) { return DBRectangle_to_seval(nullptr, v); }, "null"},
        {"colour", [&](se::Value* v) { return DBColorTransform_to_seval(&color, v); },
         "{alphaMultiplier:0.5,redMultiplier:1,greenMultiplier:1,blueMultiplier:1,alphaOffset:0,redOffset:-20,"
         "greenOffset:0,blueOffset:0}"},
        {"user data", [&](se::Value* v) { return DBUserData_to_seval(user, v); },
         "{ints:[1,-2],floats:[0.5],strings:[\"step\"]}"},
        {"no user data", [&](se::Value* v) { return DBUserData_to_seval(nullptr, v); }, "null"},
        {"timeline", [&](se::Value* v) { return DBTimelineData_to_seval(timeline, v); },
         "{type:" + boneAll + ",offset:7,frameIndicesOffset:-1}"},
        {"no timeline", [&](se::Value* v) { return DBTimelineData_to_seval(nullptr, v); }, "null"},
        {"int list", [&](se::Value* v) { return DBIntList_to_seval(&ints, v); }, "[3,-1]"},
        {"uint list", [&](se::Value* v) { return DBUintList_to_seval(&uints, v); }, "[4000000000,0]"},
        {"no list", [&](se::Value* v) { return DBIntList_to_seval(nullptr, v); }, "null"},
        // Made by the runtime for the caller: converted, then freed (the sanitizer build checks the free).
        {"new rectangle", [&](se::Value* v) { return DBNewRectangle_to_seval(new dragonBones::Rectangle(rect), v); },
         "{x:1.5,y:-2,width:3,height:4.25}"},
        {"new colour", [&](se::Value* v) { return DBNewColorTransform_to_seval(new dragonBones::ColorTransform(), v); },
         "{alphaMultiplier:1,redMultiplier:1,greenMultiplier:1,blueMultiplier:1,alphaOffset:0,redOffset:0,"
         "greenOffset:0,blueOffset:0}"},
    };
    for (const PlainCase& c : cases) {
        se::Value value;
        EXPECT_TRUE(c.write(&value)) << c.name;
        EXPECT_EQ(describe(value), c.expected) << c.name;
    }

    // A plain value is a copy: changing it in script leaves the record alone.
    se::Value copy;
    // The object is put into a global so that script can write to it; the native x must still read
    // 1.5 afterwards.
    ASSERT_TRUE(DBRectangle_to_seval(&rect, &copy));
    engine->getGlobalObject()->setProperty("rectCopy", copy);
    ASSERT_TRUE(eval("rectCopy.x = 99;"));
    EXPECT_EQ(rect.x, 1.5f);

    timeline->returnToPool();
    user->returnToPool();
}

// Objects and arrays are absent from the table; what it covers is strings and simple values, where
// undefined and null turn into those very words and the read still succeeds.
TEST_F(ConversionsDragonBones, TextTakesAnyValueByItsStringForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'{\"a\":1}'", "{\"a\":1}"}, {"5", "5"}, {"undefined", "undefined"}, {"null", "null"}, {"true", "true"}};
    for (const auto& c : cases) {
        DBText text;
        EXPECT_TRUE(seval_to_DBText(scriptValue(c.first), &text)) << c.first;
        // Compares C strings by content, since comparing the two pointers would say nothing about
        // the text.
        EXPECT_STREQ(static_cast<const char*>(text), c.second.c_str()) << c.first;
    }
}
