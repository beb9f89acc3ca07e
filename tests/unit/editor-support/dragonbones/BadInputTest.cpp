// Refusal of bad skeleton data: truncated and mutated .dbbin files, broken records
// in the arrays, malformed JSON, and a short seeded random-mutation run whose
// survivors are built and played. Refused data gives a log line and null.
#include "DataModel.h"
#include "DragonBonesTestSupport.h"

#include "editor-support/dragonbones/Animation.h"
#include "editor-support/dragonbones/AnimationData.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/BinaryDataParser.h"
#include "editor-support/dragonbones/DisplayData.h"
#include "editor-support/dragonbones/DragonBonesData.h"
#include "editor-support/dragonbones/JSONDataParser.h"
#include "editor-support/dragonbones/WorldClock.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace dragonBones;
namespace BO = dragonBones::BinaryOffset;

namespace {

// The bytes themselves pick the parser, so a case needs no format flag. Empty text goes to the
// JSON parser and must be refused there, as the "empty" case below checks by its log text. The
// parser is a local object and the returned data outlives it; a caller that gets data back and is
// done with it hands it over with returnToPool.
DragonBonesData* parseAny(const std::string& bytes) {
    if (DataParser::isBinary(bytes.data(), bytes.size())) {
        BinaryDataParser parser;
        return parser.parseDragonBonesData(bytes.data(), bytes.size());
    }
    JSONDataParser parser;
    return parser.parseDragonBonesData(bytes.data(), bytes.size());
}

// Parses, and when accepted, builds every armature and plays every animation a little.
bool survives(const std::string& bytes) {
    // The factory is created anew for each input, so armatures built from one mutated file are not
    // added to a later one. The result says only whether the data was accepted. Trouble during
    // building or playing shows up as a crash of the test process, not as false.
    dbtest::TestFactory factory;
    DragonBonesData* data = factory.parseDragonBonesData(bytes.data(), bytes.size(), "", 1.0f);
    if (!data) return false;
    for (const std::string& name : data->armatureNames) {
        Armature* armature = factory.buildArmature(name, data->name);
        // An armature that cannot be built is skipped and the input still counts as accepted,
        // because the parser has already let it through.
        if (!armature) continue;
        factory.getClock()->add(armature);
        for (const std::string& animation : armature->getAnimation()->getAnimationNames()) {
            // The fade of 0.02 s is shorter than one step of 1/30 s, so the first advance already
            // covers it and the other three run at full weight. Four steps make about 0.13 s for
            // each animation.
            armature->getAnimation()->fadeIn(animation, 0.02f, 0);
            for (int i = 0; i < 4; ++i) factory.advance(1.0f / 30.0f);
        }
        armature->dispose();
    }
    // One more step with the armatures disposed, so that work left for the next advance also runs
    // on this input.
    factory.advance(0.01f);
    return true;
}

// The .dbbin bytes of a JSON demo after a change to the parsed arrays.
std::string mutatedArrays(const std::string& jsonFile, const std::function<void(DragonBonesData&)>& change) {
    // The change is made after parsing, so broken values get past the JSON parser's checks and
    // meet the binary parser first. An empty string means that the source JSON did not load; the
    // tests assert on that before they use the bytes.
    JSONDataParser parser;
    const std::string json = dbtest::readData(jsonFile);
    DragonBonesData* data = parser.parseDragonBonesData(json.data(), json.size());
    if (!data) return std::string();
    change(*data);
    std::string bytes = dbtest::writeDbbin(*data);
    // The data goes back only after writeDbbin has read it. The returned string is a separate copy
    // and holds no pointer into it.
    data->returnToPool();
    return bytes;
}

// A .dbbin file with its JSON header edited.
std::string mutatedHeader(const std::string& bytes, const std::function<void(rapidjson::Document&)>& change) {
    // Bytes 8 to 11 hold the header length, lowest byte first, and the JSON text starts at byte
    // 12. The uint8_t casts matter where char is signed: 0x80 would otherwise widen to 0xFFFFFF80
    // and spoil the sum. The input must have at least 12 bytes, as nothing here checks its size.
    const uint32_t length = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8 |
                            uint32_t(uint8_t(bytes[10])) << 16 | uint32_t(uint8_t(bytes[11])) << 24;
    rapidjson::Document header;
    header.Parse(bytes.data() + 12, length);
    change(header);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    header.Accept(writer);
    // Spaces are added until the blocks behind the header start at a multiple of 4. A text of 101
    // bytes ends at 113 and gets three spaces to reach 116. JSON allows trailing spaces, and the
    // length written below counts them.
    std::string text(buffer.GetString(), buffer.GetSize());
    while ((12 + text.size()) % 4) text.push_back(' ');
    // The first eight bytes stay as they were, but the length must be written again, since an edit
    // can change the size of the text. A length of 300, or 0x012C, becomes the bytes 2C 01 00 00.
    std::string out = bytes.substr(0, 8);
    for (int i = 0; i < 4; ++i) out.push_back(char((text.size() >> (8 * i)) & 0xFF));
    // The blocks are taken from the end of the old header. Their starts in the offset list count
    // from the end of the header, so they stay right when the header grows or shrinks.
    return out + text + bytes.substr(12 + length);
}

rapidjson::Value& firstArmature(rapidjson::Document& header) { return header["armature"][0]; }

// Overwrites element `index` of int16 block `block` (0: int array, 2: frame ints, 4: frames).
std::string patchInt16(std::string bytes, int block, std::size_t index, int16_t value) {
    const uint32_t length = uint32_t(uint8_t(bytes[8])) | uint32_t(uint8_t(bytes[9])) << 8 |
                            uint32_t(uint8_t(bytes[10])) << 16 | uint32_t(uint8_t(bytes[11])) << 24;
    rapidjson::Document header;
    header.Parse(bytes.data() + 12, length);
    // The offset list has two numbers for each block, its start and its byte length, so the start
    // of block 2 is entry 4. Starts count from the end of the header and each element takes two
    // bytes: element 10 lies 20 bytes into the block. The index is not checked against the length
    // of the block.
    const std::size_t at = 12 + length + header["offset"][block * 2].GetUint() + index * 2;
    // The low byte goes first, so 500, or 0x01F4, is stored as F4 01. File size and header stay
    // the same, which leaves the patched number as the only fault.
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
    return bytes;
}

// The first bone is the first by name, because the timelines sit in a map keyed by name. The
// armature, the animation and at least one bone timeline must exist, as nothing is checked on the
// way. The reference points into data and ends with it.
const TimelineData& firstBoneTimeline(const DragonBonesData& data, const char* armature, const char* animation) {
    return *data.getArmature(armature)->getAnimation(animation)->boneTimelines.begin()->second.front();
}

}  // namespace

TEST(DragonBonesBadInput, TruncatedBinaryFilesAreRefused) {
    for (const char* file : {"mecha_1406_ske.dbbin", "mecha_1002_101d_show_ske.dbbin", "dragon_boy_ske.dbbin"}) {
        SCOPED_TRACE(file);
        const std::string bytes = dbtest::readData(file);
        dbtest::LogCapture log;
        // Since 37 is odd, successive cuts fall at differing distances from a 4-byte boundary, and
        // the step keeps the number of parses small. Length 0 is part of the run.
        for (std::size_t length = 0; length < bytes.size(); length += 37) {
            EXPECT_EQ(parseAny(bytes.substr(0, length)), nullptr) << "accepted " << length << " bytes";
        }
        // The loop may step over the cut that lacks just one byte, which is the hardest to notice,
        // so it is tried by itself.
        EXPECT_EQ(parseAny(bytes.substr(0, bytes.size() - 1)), nullptr);
        EXPECT_FALSE(log.lines().empty());
    }
}

TEST(DragonBonesBadInput, BinaryHeaderAndArrayMutationsAreRefused) {
    const std::string mecha = dbtest::readData("mecha_1406_ske.dbbin");
    // The writer runs here with a change that does nothing. If this file loads, a refusal of
    // another rewrite of the same JSON comes from the change and not from the writer.
    const std::string body = mutatedArrays("body_ske.json", [](DragonBonesData&) {});
    ASSERT_FALSE(body.empty());
    ASSERT_NE(parseAny(body), nullptr) << "the unchanged rewrite must load";
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;  // part of the refusal's log line
    };
    // The bytes come in by value, so each case damages its own copy and the source string stays
    // whole for the next one.
    auto setByte = [](std::string bytes, std::size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    auto headerWith = [&](const std::function<void(rapidjson::Document&)>& change) {
        return mutatedHeader(mecha, change);
    };
    auto arraysWith = [&](const std::function<void(DragonBonesData&)>& change) {
        return mutatedArrays("body_ske.json", change);
    };
    // Byte 7 is the last byte of the format version. Byte 11 is the top byte of the header length,
    // so 0x7F there claims more than two billion bytes. Byte 12 is the first character of the JSON
    // text. Each case carries a piece of the expected log line, so a refusal for some other reason
    // does not pass.
    const std::vector<Case> cases = {
        {"format version 2", setByte(mecha, 7, 2), "version"},
        {"header longer than the file", setByte(mecha, 11, 0x7F), "cut short"},
        {"header not JSON", setByte(mecha, 12, '?'), "header"},
        {"offset list too short", headerWith([](rapidjson::Document& h) {
             // Two entries describe one block, so both are removed and the list ends on a whole
             // pair.
             h["offset"].PopBack();
             h["offset"].PopBack();
         }),
         "offset"},
        {"int block past the end",
         headerWith([](rapidjson::Document& h) { h["offset"][1].SetUint(h["offset"][1].GetUint() + 1000000); }),
         "does not fit"},
        {"odd byte count",
         headerWith([](rapidjson::Document& h) { h["offset"][3].SetUint(h["offset"][3].GetUint() - 2); }),
         "does not fit"},
        {"negative block start", headerWith([](rapidjson::Document& h) { h["offset"][0].SetInt(-4); }), "does not fit"},
        {"timeline past the timeline array", headerWith([](rapidjson::Document& h) {
             // Under a bone's name stands a flat list of type and offset pairs, so element 1 is
             // the offset of its first timeline and element 0 its type.
             rapidjson::Value& bone = firstArmature(h)["animation"][0]["bone"];
             bone.MemberBegin()->value[1].SetUint(60000);
         }),
         "timeline"},
        {"slot timeline type on a bone", headerWith([](rapidjson::Document& h) {
             // Only the type changes here. The offset still points at a real timeline, so the type
             // has to be checked against the owner.
             firstArmature(h)["animation"][0]["bone"].MemberBegin()->value[0].SetInt(21);
         }),
         "does not belong"},
        {"animation offsets past the frame arrays",
         headerWith([](rapidjson::Document& h) { firstArmature(h)["animation"][0]["offset"][2].SetUint(900000); }),
         "offsets outside"},
        {"int array cut in half", arraysWith([](DragonBonesData& d) { d.intArray.resize(d.intArray.size() / 2); }),
         "Mesh"},
        {"triangle index beyond the vertices", arraysWith([](DragonBonesData& d) {
             const MeshDisplayData* mesh = d.getArmature("body")->getMesh("default", "1046", "face/10202001");
             // The number sits where the mesh's first triangle index is stored. 32000 still fits
             // an int16, so it survives the writing and is wrong only when compared with the
             // vertex count.
             d.intArray[mesh->vertices.offset + BO::MeshVertexIndices] = 32000;
         }),
         "triangle index"},
        {"weight names a bone outside its list", arraysWith([](DragonBonesData& d) {
             const MeshDisplayData* mesh = d.getArmature("body")->getMesh("default", "1046", "face/10202001");
             const WeightData* w = mesh->vertices.weight;
             // A weight record has its bone list first, then for each vertex a count followed by
             // that many indices into the list. With three bones, start + 3 is the first vertex's
             // count and start + 4 its first index, which is the one replaced.
             d.intArray[w->offset + BO::WeigthBoneIndices + w->bones.size() + 1] = 99;
         }),
         "weight"},
        {"weight bone index outside the armature",
         [&] {
             // This value cannot be broken through arraysWith: writeDbbin fills the bone list anew
             // from the bone pointers and would overwrite it. So the JSON is parsed only to find
             // the position, and the finished bytes are patched. The position holds in body
             // because the writer keeps the order of the int array.
             JSONDataParser parser;
             const std::string json = dbtest::readData("body_ske.json");
             DragonBonesData* d = parser.parseDragonBonesData(json.data(), json.size());
             const MeshDisplayData* mesh = d->getArmature("body")->getMesh("default", "1046", "face/10202001");
             const std::size_t at = mesh->vertices.weight->offset + BO::WeigthBoneIndices;
             d->returnToPool();
             return patchInt16(body, 0, at, 500);
         }(),
         "not a bone"},
        {"key frame past the animation end", arraysWith([](DragonBonesData& d) {
             const TimelineData& t = firstBoneTimeline(d, "body", "idle");
             const AnimationData* a = d.getArmature("body")->getAnimation("idle");
             // The timeline lists where each key frame starts, counted from the animation's
             // frameOffset, and + 1 picks the second key. The first number of a key frame is its
             // position, so the key now lies at frame 30000.
             d.frameArray[a->frameOffset + d.timelineArray[t.offset + BO::TimelineFrameOffset + 1]] = 30000;
         }),
         "positions"},
        {"unknown tween type", arraysWith([](DragonBonesData& d) {
             const TimelineData& t = firstBoneTimeline(d, "body", "idle");
             const AnimationData* a = d.getArmature("body")->getAnimation("idle");
             d.frameArray[a->frameOffset + d.timelineArray[t.offset + BO::TimelineFrameOffset] + BO::FrameTweenType] =
                 9;
         }),
         "tween"},
        {"timeline time scale 0", arraysWith([](DragonBonesData& d) {
             d.timelineArray[firstBoneTimeline(d, "body", "idle").offset + BO::TimelineScale] = 0;
         }),
         "time scale"},
        {"key frame count past the array", arraysWith([](DragonBonesData& d) {
             // 65535 is the largest number 16 bits can hold, so the list of key frame offsets
             // would run far beyond the array.
             d.timelineArray[firstBoneTimeline(d, "body", "idle").offset + BO::TimelineKeyFrameCount] = 65535;
         }),
         "key frames"},
        {"deform length not the mesh's", arraysWith([](DragonBonesData& d) {
             const AnimationData* a = d.getArmature("body")->getAnimation("idle");
             for (const auto& slot : a->slotTimelines) {
                 for (const TimelineData* t : slot.second) {
                     if (t->type != TimelineType::SlotDeform) continue;
                     // In a deform timeline this entry is not a count: it holds the place of the
                     // deform record, counted from the animation's frameIntOffset. decodeTimeline
                     // reads it in the same way.
                     const unsigned h = a->frameIntOffset + d.timelineArray[t->offset + BO::TimelineFrameValueCount];
                     // Taking away 2 removes one x and y pair, so the count still looks plausible
                     // by itself and is wrong only beside the mesh.
                     d.frameIntArray[h + BO::DeformCount] -= 2;
                     // One broken timeline is enough. If the animation had no deform timeline,
                     // nothing would change, the file would load and the case would fail.
                     return;
                 }
             }
         }),
         "deform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty bytes would be refused as well, so this tells a case that could not be built from
        // one that was refused.
        ASSERT_FALSE(c.bytes.empty());
        // Each case has its own capture, so a line logged for an earlier case cannot satisfy this
        // one.
        dbtest::LogCapture log;
        EXPECT_EQ(parseAny(c.bytes), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? std::string("(no log)") : log.lines().back());
    }
}

TEST(DragonBonesBadInput, MalformedJsonIsRefusedWithAReason) {
    // The argument is a list of armature members without the outer braces; the name and a comma
    // come before it and the brackets are closed after it. An empty argument would leave a
    // trailing comma and so be invalid JSON.
    auto skeleton = [](const std::string& armature) {
        return R"({"name":"x","version":"5.5","frameRate":24,"armature":[{"name":"a",)" + armature + "}]}";
    };
    // The brackets are never closed, so the text is invalid in any case. The depth is the point: a
    // parser that recurses for each bracket could use up the stack before it finds the error.
    const std::string deep(200000, '[');
    struct Case {
        const char* what;
        std::string json;
        const char* logged;
    };
    // Most cases are valid JSON with one fault in meaning. The order list [0,5] moves slot 0 by 5
    // where there is one slot. Three vertices need six uv numbers and get two. In the weight case
    // the second vertex names bone 3, while bonePose has a matrix for bone 0 only. Triangle index
    // 7 exceeds the three vertices.
    const std::vector<Case> cases = {
        {"empty", "", "not valid JSON"},
        {"cut short", R"({"name":"x","version":"5.5","armature":[)", "not valid JSON"},
        {"nested 200000 deep", deep, "not valid JSON"},
        {"not an object", "[1,2,3]", "must be a JSON object"},
        {"unknown version", R"({"version":"6.0","compatibleVersion":"5.6"})", "not supported"},
        {"global transforms", R"({"version":"4.0","isGlobal":1})", "isGlobal"},
        {"unknown parent bone", skeleton(R"("bone":[{"name":"b","parent":"nope"}])"), "unknown parent"},
        {"bone cycle", skeleton(R"("bone":[{"name":"b","parent":"c"},{"name":"c","parent":"b"}])"), "cycle"},
        {"slot on a missing bone", skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"x"}])"),
         "unknown bone"},
        {"draw order outside the slots", skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"b"}],
            "animation":[{"name":"z","duration":2,"zOrder":{"frame":[{"duration":2,"zOrder":[0,5]}]}}])"),
         "outside the slot list"},
        {"draw order slots out of order",
         skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"b"},{"name":"t","parent":"b"}],
            "animation":[{"name":"z","duration":2,"zOrder":{"frame":[{"duration":2,"zOrder":[1,0,0,1]}]}}])"),
         "out of order"},
        {"negative key frame duration", skeleton(R"("bone":[{"name":"b"}],"animation":[{"name":"m","duration":4,
            "bone":[{"name":"b","translateFrame":[{"duration":-3},{"duration":0}]}]}])"),
         "negative duration"},
        {"too many frames", skeleton(R"("bone":[{"name":"b"}],"animation":[{"name":"m","duration":1e9}])"), "frames"},
        {"timeline scale 0", skeleton(R"("bone":[{"name":"b"}],"animation":[{"name":"m","duration":4,
            "bone":[{"name":"b","scale":0,"translateFrame":[{"duration":4}]}]}])"),
         "cannot be stored"},
        {"short uv list",
         skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"b"}],"skin":[{"slot":[{"name":"s",
            "display":[{"type":"mesh","name":"m","vertices":[0,0,1,0,1,1],"uvs":[0,0],"triangles":[0,1,2]}]}]}])"),
         "uv values"},
        {"weight bone without a pose",
         skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"b"}],"skin":[{"slot":[{"name":"s",
            "display":[{"type":"mesh","name":"m","vertices":[0,0,1,0,1,1],"uvs":[0,0,1,0,1,1],"triangles":[0,1,2],
            "weights":[1,0,1,1,3,1,1,0,1],"slotPose":[1,0,0,1,0,0],"bonePose":[0,1,0,0,1,0,0]}]}]}])"),
         "bone pose list"},
        {"shared mesh not found",
         skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"b"}],"skin":[{"slot":[{"name":"s",
            "display":[{"type":"mesh","name":"m","share":"missing"}]}]}])"),
         "shared mesh"},
        {"path constraint", skeleton(R"("bone":[{"name":"b"}],"path":[{"name":"p","target":"s","bones":["b"]}])"),
         "path constraints"},
        {"huge surface grid", skeleton(R"("bone":[{"name":"g","type":"surface","segmentX":100000,"segmentY":100000}])"),
         "too large"},
        {"triangle beyond the vertices",
         skeleton(R"("bone":[{"name":"b"}],"slot":[{"name":"s","parent":"b"}],"skin":[{"slot":[{"name":"s",
            "display":[{"type":"mesh","name":"m","vertices":[0,0,1,0,1,1],"uvs":[0,0,1,0,1,1],"triangles":[0,1,7]}]}]}])"),
         "triangle index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dbtest::LogCapture log;
        EXPECT_EQ(parseAny(c.json), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? std::string("(no log)") : log.lines().back());
    }
}

TEST(DragonBonesBadInput, OddButHarmlessJsonLoads) {
    // Coercions of the format: numbers as text, "NaN" as the default, unknown names skipped.
    const std::string json = R"({"name":"odd","version":"4.5","frameRate":"30","armature":[{"name":"a",
        "bone":[{"name":"b","length":"12.5","transform":{"x":"NaN","y":"3","scX":null}},{"name":"b","length":99}],
        "slot":[{"name":"s","parent":"b","displayIndex":"1","blendMode":"ADD"}],
        "ik":[{"name":"lost","bone":"b","target":"nobody"}],
        "animation":[{"name":"","duration":0,"bone":[{"name":"ghost","frame":[{"duration":1}]}]}]}]})";
    dbtest::LogCapture log;
    DragonBonesData* data = parseAny(json);
    // The lines below follow the pointer, so the test has to stop here on null.
    ASSERT_NE(data, nullptr);
    const ArmatureData* armature = data->getArmature("a");
    EXPECT_EQ(data->frameRate, 30u);
    EXPECT_FLOAT_EQ(armature->getBone("b")->length, 12.5f);  // the first of a name wins
    EXPECT_FLOAT_EQ(armature->getBone("b")->transform.x, 0.0f);
    EXPECT_FLOAT_EQ(armature->getBone("b")->transform.y, 3.0f);
    // A null is treated like a missing value, and for a scale that means 1, not 0.
    EXPECT_FLOAT_EQ(armature->getBone("b")->transform.scaleX, 1.0f);
    EXPECT_EQ(armature->getSlot("s")->displayIndex, 1);
    EXPECT_EQ(armature->getSlot("s")->blendMode, BlendMode::Add);
    // The ik entry points at a target that does not exist. It is left out alone, and the rest of
    // the armature still loads.
    EXPECT_TRUE(armature->constraints.empty());
    // An animation with an empty name is found under "default", and its duration of 0 becomes one
    // frame.
    ASSERT_NE(armature->getAnimation("default"), nullptr);
    EXPECT_EQ(armature->getAnimation("default")->frameCount, 1u);
    EXPECT_TRUE(log.contains("dropped"));
    data->returnToPool();
}

// A short seeded version of the fuzz target, for every test run.
TEST(DragonBonesBadInput, RandomMutationsNeverCrash) {
    // The C++ standard fixes the sequence of mt19937 for a given seed, and the choices below use
    // plain remainders, so a failing run can be repeated with the printed seed and the same data
    // files.
    const uint32_t seed = 20240613;
    std::printf("DragonBonesBadInput.RandomMutationsNeverCrash seed %u\n", seed);
    std::mt19937 rng(seed);
    dbtest::LogCapture quiet;
    int accepted = 0, total = 0;
    for (const char* file : {"mecha_1406_ske.dbbin", "dragon_boy_ske.dbbin", "mecha_1002_101d_show_ske.json"}) {
        const std::string original = dbtest::readData(file);
        // An empty string would also lead to a remainder by zero when a position is chosen below.
        ASSERT_FALSE(original.empty()) << file << " not found (ORVEL_TEST_DATA)";
        for (int round = 0; round < 60; ++round) {
            // Each round starts from the original again, so damage does not pile up and an input
            // carries one to four edits. Sixty rounds for each of three files make 180 inputs.
            std::string bytes = original;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // Mostly the arrays (or numbers in JSON), sometimes anywhere.
                const std::size_t from = rng() % 4 ? bytes.size() / 2 : 0;
                // The sum stays below the size: with 1000 bytes and from at 500, the remainder
                // adds 0 to 499.
                const std::size_t at = from + rng() % (bytes.size() - from);
                // Two times in three a single bit is flipped, which keeps the number close to a
                // valid one; otherwise the byte is replaced by a random one, which may happen to
                // equal the old.
                bytes[at] = char(rng() % 3 ? bytes[at] ^ (1 << (rng() % 8)) : rng());
            }
            ++total;
            if (survives(bytes)) ++accepted;
        }
    }
    std::printf("  %d of %d mutated inputs loaded and played\n", accepted, total);
    // If no input were accepted, the building and playing in survives would not have run at all.
    EXPECT_GT(accepted, 0);
}
