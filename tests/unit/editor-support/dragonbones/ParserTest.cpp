// The two skeleton readers against each other and against the independent checker
// (tests/tools/dragonbones_check.py) on the MIT demo exports; the atlas reader.
#include "DataModel.h"
#include "DragonBonesTestSupport.h"
#include "TempDir.h"

#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/BinaryDataParser.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/JSONDataParser.h"
#include "editor-support/dragonbones/TextureAtlasData.h"

#include <gtest/gtest.h>

using namespace dragonBones;
using dbtest::dataPath;
using dbtest::readData;

namespace {

// Reads exported skeletons and a texture atlas through the parsers and checks the resulting
// records. The small helpers load a file or take JSON text, run a parser that lives only for the
// call, and hand back a skeleton that the test must give back with returnToPool once it has
// finished reading it. One test flattens the JSON and binary parses of a demo into models and
// compares them; two others set our result against a Python program run through the shell. The
// last two use hand-written JSON, small enough for the expected values to be worked out by eye.
struct DemoPair {
    const char* name;
    const char* json;
    const char* dbbin;
    bool sampled;      // the converter merged equal neighbouring key frames of this export
    double tolerance;  // this .dbbin was made from a copy rounded to 2 decimals
    const char* checkerTolerance;
};

// Rounding to 2 decimals moves a value by up to 0.005 (1.234 becomes 1.23, a gap of 0.004), so the
// rounded export needs 0.01 where the others hold to 1e-4. A new pair needs its flag and tolerance
// set by how its binary was made.
const DemoPair kDemoPairs[] = {
    {"mecha_1406", "mecha_1406_ske.json", "mecha_1406_ske.dbbin", false, 1e-4, "0.0001"},
    {"mecha_1002_101d_show", "mecha_1002_101d_show_ske.json", "mecha_1002_101d_show_ske.dbbin", false, 1e-4, "0.0001"},
    {"dragon_boy", "dragon_boy_ske.json", "dragon_boy_ske.dbbin", true, 0.01, "0.01"},
};

// The parser and the text are both gone when this returns, while the tests go on reading the
// result, so the parsed data must not point into either of them.
DragonBonesData* parseJson(const std::string& file) {
    JSONDataParser parser;
    const std::string bytes = readData(file);
    return parser.parseDragonBonesData(bytes.data(), bytes.size());
}

// Takes the skeleton itself rather than a file name, for cases written inside a test.
DragonBonesData* parseJsonText(const std::string& json) {
    JSONDataParser parser;
    return parser.parseDragonBonesData(json.data(), json.size());
}

// The length comes from the string's size because binary data may hold zero bytes, where a
// C-string length would stop early.
DragonBonesData* parseBinary(const std::string& file) {
    BinaryDataParser parser;
    const std::string bytes = readData(file);
    return parser.parseDragonBonesData(bytes.data(), bytes.size());
}

// Stops after 20 entries to keep a failure readable; the caller prints the full count beside it,
// so a longer list still shows its true size.
std::string joinProblems(const std::vector<std::string>& problems) {
    std::string out;
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i) out += problems[i] + "\n";
    return out;
}

}  // namespace

TEST(DragonBonesParser, JsonAndBinaryExportsGiveTheSameData) {
    for (const DemoPair& demo : kDemoPairs) {
        SCOPED_TRACE(demo.name);
        DragonBonesData* fromJson = parseJson(demo.json);
        DragonBonesData* fromBinary = parseBinary(demo.dbbin);
        ASSERT_NE(fromJson, nullptr);
        ASSERT_NE(fromBinary, nullptr);
        // Both sides are described with the same flag, so that a sampled export is treated alike
        // in the two models.
        const dbtest::Model json = dbtest::describe(*fromJson, demo.sampled);
        const dbtest::Model binary = dbtest::describe(*fromBinary, demo.sampled);
        const std::vector<std::string> problems = dbtest::compareModels(json, binary, demo.tolerance);
        EXPECT_TRUE(problems.empty()) << problems.size() << " differences:\n" << joinProblems(problems);
        // Two empty models would compare as equal, so the model must also have more than 50
        // entries for the match to mean anything.
        EXPECT_GT(json.size(), 50u);
        fromJson->returnToPool();
        fromBinary->returnToPool();
    }
}

// The checker encodes the JSON export itself and decodes our arrays from a .dbbin
// written from each parse; it must find no difference.
TEST(DragonBonesParser, IndependentCheckerAgreesWithBothParses) {
    testutil::TempDir dir;
    // The checker always starts from the JSON export, even when source names the binary one;
    // source alone decides which of our parsers runs.
    struct Case {
        const char* json;
        const char* source;  // what we parse
        const char* tolerance;
    };
    const Case cases[] = {
        {"mecha_1406_ske.json", "mecha_1406_ske.json", "0.0001"},
        {"mecha_1406_ske.json", "mecha_1406_ske.dbbin", "0.0001"},
        {"mecha_1002_101d_show_ske.json", "mecha_1002_101d_show_ske.json", "0.0001"},
        {"mecha_1002_101d_show_ske.json", "mecha_1002_101d_show_ske.dbbin", "0.0001"},
        {"dragon_boy_ske.json", "dragon_boy_ske.json", "0.0001"},
        {"dragon_boy_ske.json", "dragon_boy_ske.dbbin", "0.01"},
        {"body_ske.json", "body_ske.json", "0.0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = c.source;
        DragonBonesData* data = source.find(".dbbin") != std::string::npos ? parseBinary(source) : parseJson(source);
        ASSERT_NE(data, nullptr);
        // The name is built from the source, not the JSON, so the two rows of one demo write
        // separate files: mecha_1406_ske.json.ours.dbbin and mecha_1406_ske.dbbin.ours.dbbin.
        const std::string written = dir / (source + ".ours.dbbin");
        testutil::writeFile(written, dbtest::writeDbbin(*data));
        data->returnToPool();
        const std::string command = "/usr/bin/python3 " + testutil::quote(dbtest::checkerPath()) + " " +
                                    testutil::quote(dataPath(c.json)) + " " + testutil::quote(written) + " --tol " +
                                    c.tolerance + " 2>&1";
        // The shell appends the checker's exit status to the captured text, so one string carries
        // both the report and the status.
        const std::string report = testutil::capture(command + "; echo exit=$?");
        // The leading space matters: "10 problems" contains "0 problems" but not " 0 problems".
        EXPECT_NE(report.find(" 0 problems"), std::string::npos) << report;
        EXPECT_NE(report.find("exit=0"), std::string::npos) << report;
    }
}

TEST(DragonBonesParser, LayoutOfWeightedMeshesPassesTheChecker) {
    const std::string report = testutil::capture("/usr/bin/python3 " + testutil::quote(dbtest::checkerPath()) +
                                                 " --json " + testutil::quote(dataPath("body_ske.json")) + " 2>&1");
    // Stops here if the checker finds fault with its own layout, since its sizes would then be no
    // measure for ours.
    ASSERT_NE(report.find(" 0 problems"), std::string::npos) << report;
    DragonBonesData* data = parseJson("body_ske.json");
    ASSERT_NE(data, nullptr);
    // The checker prints the array sizes it built from the same JSON: ours match them.
    const std::string expected =
        "arrays I=" + std::to_string(data->intArray.size()) + " F=" + std::to_string(data->floatArray.size()) +
        " FI=" + std::to_string(data->frameIntArray.size()) + " FF=" + std::to_string(data->frameFloatArray.size()) +
        " FR=" + std::to_string(data->frameArray.size()) + " TL=" + std::to_string(data->timelineArray.size());
    EXPECT_NE(report.find(expected), std::string::npos) << report << "\nours: " << expected;
    data->returnToPool();
}

TEST(DragonBonesParser, TextureAtlasRegionsFramesAndScale) {
    struct Case {
        const char* json;
        float callerScale;
        float expectedScale;
    };
    const char* atlas =
        R"({"name":"hero","imagePath":"hero.png","width":256,"height":128,"scale":0.5,"SubTexture":[
            {"name":"parts/tailTip","x":196,"y":174,"width":28,"height":52,"frameX":-2,"frameY":0,"frameWidth":32,"frameHeight":53},
            {"name":"arm","x":64,"y":0,"width":32,"height":16,"rotated":true},
            {"name":"arm","x":1,"y":1,"width":1,"height":1},
            {"name":"noframe","x":0,"y":0,"width":8,"height":8,"frameWidth":8}]})";
    // With a caller scale of 1 the atlas's own scale counts, inverted: 1 / 0.5 = 2. With 0.75 the
    // caller's value is expected instead, unchanged.
    const Case cases[] = {{atlas, 1.0f, 2.0f}, {atlas, 0.75f, 0.75f}};
    for (const Case& c : cases) {
        dbtest::TestFactory factory;
        JSONDataParser parser;
        TextureAtlasData* data = dragonBones::BaseObject::borrowObject<dbtest::TestTextureAtlasData>();
        ASSERT_TRUE(parser.parseTextureAtlasData(c.json, std::strlen(c.json), *data, c.callerScale));
        EXPECT_EQ(data->name, "hero");
        EXPECT_EQ(data->imagePath, "hero.png");
        EXPECT_EQ(data->width, 256u);
        EXPECT_FLOAT_EQ(data->scale, c.expectedScale);
        // Four regions are listed but two share the name "arm", which leaves three.
        ASSERT_EQ(data->textures.size(), 3u);
        const TextureData* tail = data->getTexture("parts/tailTip");
        ASSERT_NE(tail, nullptr);
        ASSERT_NE(tail->frame, nullptr);
        // Frame and region numbers are expected as written in the JSON, whatever the scale: the
        // height stays 52 in the row where the scale is 2.
        EXPECT_FLOAT_EQ(tail->frame->x, -2.0f);
        EXPECT_FLOAT_EQ(tail->frame->width, 32.0f);
        EXPECT_FLOAT_EQ(tail->region.height, 52.0f);
        const TextureData* arm = data->getTexture("arm");
        ASSERT_NE(arm, nullptr);
        EXPECT_TRUE(arm->rotated);
        EXPECT_FLOAT_EQ(arm->region.x, 64.0f);                   // the first region of a name wins
        EXPECT_EQ(data->getTexture("noframe")->frame, nullptr);  // a frame needs both sizes
        data->returnToPool();
    }
}

// A shared mesh is found by its name in the named skin, whatever slot holds it.
TEST(DragonBonesParser, SharedMeshesResolveByNameInAnySlot) {
    // The mesh "m" sits in slot "one", and the display that shares it sits in slot "two" with no
    // vertices of its own, so a search limited to the sharing slot would not find it.
    const std::string json = R"({"name":"s","version":"5.5","armature":[{"name":"a","bone":[{"name":"b"}],
        "slot":[{"name":"one","parent":"b"},{"name":"two","parent":"b"}],
        "skin":[{"name":"","slot":[
          {"name":"one","display":[{"type":"mesh","name":"m","vertices":[0,0,8,0,0,8],"uvs":[0,0,1,0,0,1],"triangles":[0,1,2]}]},
          {"name":"two","display":[{"type":"mesh","name":"copy","share":"m","inheritDeform":false}]}]}]}]})";
    DragonBonesData* data = parseJsonText(json);
    ASSERT_NE(data, nullptr);
    const ArmatureData* armature = data->getArmature("a");
    const MeshDisplayData* source = armature->getMesh("default", "one", "m");
    const MeshDisplayData* copy = armature->getMesh("default", "two", "copy");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->vertices.isShared);
    EXPECT_FALSE(copy->vertices.inheritDeform);
    // Equal offsets show that the copy refers to the source's vertex data instead of a second set.
    EXPECT_EQ(copy->vertices.offset, source->vertices.offset);
    data->returnToPool();
}
