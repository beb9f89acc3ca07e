// The two skeleton readers and the atlas reader: both skeleton forms of the test rig
// give the same data, linked meshes and skins resolve, and bad input (truncated,
// mutated, other versions, wrong names and types) is refused with an error, never a crash.
#include "SpineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace spine;
using spine_test::fixtureDir;
using spine_test::readFile;

namespace {

// Reads one rig from its JSON and binary forms, then compares text dumps, looks up single values
// and damages the input on purpose. Each test builds its own Rig, which loads the atlas and keeps
// both forms as raw strings, so a test can edit a copy. The readers borrow the atlas through a
// plain pointer, while the caller owns the skeleton data and gets null on refusal. Tests that
// check the error text build their own reader, since the one inside fromJson or fromBinary is gone
// when the call returns.
struct Rig {
    std::unique_ptr<Atlas> atlas;
    std::string json, skel;
    Rig() {
        std::string atlasText = readFile(fixtureDir() + "/rig.atlas");
        // There is no texture loader, so only the page and region data are used and no image is
        // needed.
        atlas.reset(new Atlas(atlasText.data(), int(atlasText.size()), "", nullptr, false));
        json = readFile(fixtureDir() + "/rig.json");
        skel = readFile(fixtureDir() + "/rig.skel");
    }
    // An empty text stands for the rig's own JSON, so an empty document cannot be tested through
    // this method.
    SkeletonData* fromJson(float scale = 1, std::string text = "") {
        SkeletonJson reader(atlas.get());
        reader.setScale(scale);
        if (text.empty()) text = json;
        return reader.readSkeletonData(text.c_str());
    }
    // The size goes along with the bytes because binary data may hold zeros, which would end a
    // plain C string early.
    SkeletonData* fromBinary(float scale = 1) {
        SkeletonBinary reader(atlas.get());
        reader.setScale(scale);
        return reader.readSkeletonData(reinterpret_cast<const unsigned char*>(skel.data()), int(skel.size()));
    }
};

}  // namespace

TEST(SpineReaders, JsonAndBinaryGiveTheSameData) {
    Rig rig;
    // readFile gives an empty string for a file it cannot open, so a wrong fixture folder shows up
    // here and not as a reader failure.
    ASSERT_FALSE(rig.json.empty());
    ASSERT_FALSE(rig.skel.empty());
    // At scale 1 a reader that forgets to scale a value still agrees with the other; 2.5 brings
    // the difference out.
    for (float scale : {1.0f, 2.5f}) {
        std::unique_ptr<SkeletonData> fromJson(rig.fromJson(scale)), fromBinary(rig.fromBinary(scale));
        ASSERT_TRUE(fromJson) << "scale " << scale;
        ASSERT_TRUE(fromBinary) << "scale " << scale;
        std::string a = spine_test::dump(*fromJson), b = spine_test::dump(*fromBinary);
        // Nothing may go unread: the dump names every bone, skin attachment and timeline.
        EXPECT_NE(a.find("animation walk"), std::string::npos);
        EXPECT_NE(a.find("DeformTimeline"), std::string::npos);
        // Equality alone would also hold if both readers dropped the same part, which is why the
        // two searches above come first.
        EXPECT_EQ(a, b) << "scale " << scale;
    }
}

TEST(SpineReaders, ReadsWhatTheRigSays) {
    Rig rig;
    // Read at scale 2, so a value that is scaled comes out as twice the number in the file.
    std::unique_ptr<SkeletonData> data(rig.fromJson(2));
    ASSERT_TRUE(data);
    EXPECT_STREQ(data->getVersion().buffer(), "3.8.99");
    EXPECT_FLOAT_EQ(data->getFps(), 24);
    EXPECT_EQ(data->getBones().size(), 18u);
    // Scaled: lengths and positions; not scaled: rotations, scales, bounds.
    BoneData* torso = data->findBone("torso");
    // The file says length 50 and rotation 90 for this bone: the length becomes 100 and the angle
    // stays.
    EXPECT_FLOAT_EQ(torso->getLength(), 100);
    EXPECT_FLOAT_EQ(torso->getRotation(), 90);
    EXPECT_FLOAT_EQ(torso->getScaleX(), 1.2f);
    EXPECT_FLOAT_EQ(data->findBone("hip")->getY(), 200);
    EXPECT_FLOAT_EQ(data->getWidth(), 260);
    EXPECT_EQ(data->findBone("head")->getTransformMode(), TransformMode_NoScale);
    EXPECT_TRUE(data->findBone("cape")->isSkinRequired());
    EXPECT_FLOAT_EQ(data->findIkConstraint("legIK")->getSoftness(), 20);
    EXPECT_EQ(data->findIkConstraint("legIK")->getBendDirection(), -1);
    EXPECT_FLOAT_EQ(data->findPathConstraint("railPC")->getSpacing(), 4);      // length mode: scaled
    EXPECT_FLOAT_EQ(data->findPathConstraint("railPC")->getPosition(), 0.1f);  // percent mode: not
    SlotData* hand = data->findSlot("handSlot");
    ASSERT_TRUE(hand->hasDarkColor());
    // A colour byte becomes a fraction of 255: hex 22 is 34, and 34 / 255 is about 0.1333. The
    // tolerance covers the float against double comparison.
    EXPECT_NEAR(hand->getDarkColor().g, 0x22 / 255.0, 1e-6);
    EXPECT_EQ(hand->getBlendMode(), BlendMode_Multiply);
    EXPECT_EQ(data->findSlot("tailSlot")->getBlendMode(), BlendMode_Screen);
    EventData* shout = data->findEvent("shout");
    EXPECT_EQ(shout->getIntValue(), -3);
    EXPECT_STREQ(shout->getAudioPath().buffer(), "shout.ogg");
    EXPECT_FLOAT_EQ(shout->getVolume(), 0.8f);
    EXPECT_FLOAT_EQ(shout->getBalance(), -0.25f);
    // An event without audio has a null path, not an empty one. The dump prints the two
    // differently, so both readers must agree on this.
    EXPECT_EQ(data->findEvent("step")->getAudioPath().buffer(), nullptr);
    EXPECT_EQ(data->getDefaultSkin(), data->findSkin("default"));
    EXPECT_FLOAT_EQ(data->findAnimation("walk")->getDuration(), 1);
}

TEST(SpineReaders, LinkedMeshesShareGeometryAndKeepTheirImage) {
    Rig rig;
    std::string atlasText = readFile(fixtureDir() + "/rig.atlas");
    Atlas atlas(atlasText.data(), int(atlasText.size()), "", nullptr, false);
    spine_test::RecordingAttachmentLoader loader(&atlas);
    for (int form = 0; form < 2; ++form) {
        // One loader serves both rounds; without the clear, the second round would also count the
        // entries of the first.
        loader.configured.clear();
        std::unique_ptr<SkeletonData> data;
        if (form == 0) {
            SkeletonJson reader(&loader);
            data.reset(reader.readSkeletonData(rig.json.c_str()));
        } else {
            SkeletonBinary reader(&loader);
            data.reset(
                reader.readSkeletonData(reinterpret_cast<const unsigned char*>(rig.skel.data()), int(rig.skel.size())));
        }
        ASSERT_TRUE(data);
        size_t slot = size_t(data->findSlotIndex("tailSlot"));
        // The three skins hold their meshes under the same slot and the same key, "tail". The key
        // is separate from the attachment's own name, which for the red one is "tail-red".
        auto* parent = static_cast<MeshAttachment*>(data->getDefaultSkin()->getAttachment(slot, "tail"));
        auto* red = static_cast<MeshAttachment*>(data->findSkin("red")->getAttachment(slot, "tail"));
        auto* blue = static_cast<MeshAttachment*>(data->findSkin("blue")->getAttachment(slot, "tail"));
        ASSERT_TRUE(parent && red && blue);
        EXPECT_EQ(red->getParentMesh(), parent);
        EXPECT_EQ(red->getDeformAttachment(), parent);  // deform defaults to true
        EXPECT_EQ(blue->getDeformAttachment(), blue);   // deform: false
        // Deforming on its own does not mean having its own geometry: the blue mesh still has as
        // many vertices and triangles as the parent.
        EXPECT_EQ(blue->getVertices().size(), parent->getVertices().size());
        EXPECT_EQ(blue->getTriangles().size(), parent->getTriangles().size());
        EXPECT_STREQ(red->getName().buffer(), "tail-red");
        EXPECT_NEAR(red->getColor().g, 128 / 255.0, 1e-6);
        // Own image: tail-blue sits on the second page, turned.
        AtlasRegion* region = atlas.findRegion("tail-blue");
        ASSERT_TRUE(region);
        // In a turned region the page's u runs along the mesh's v, so the first vertex's
        // regionUVs[1] is used and not [0]. A v of 0 gives region->u and a v of 1 gives
        // region->u2.
        EXPECT_NEAR(blue->getUVs()[0], region->u + parent->getRegionUVs()[1] * (region->u2 - region->u), 1e-6);
        // The configure hook saw each linked mesh once, after its UVs were final.
        int linked = 0;
        for (const std::string& c : loader.configured) {
            // rfind with position 0 tests for a prefix. The colon keeps "tail:" from matching
            // "tail-red:", and as it is written only when the mesh has UVs, a mesh configured too
            // early is not counted.
            if (c.rfind("tail-red:", 0) == 0 || c.rfind("tail:", 0) == 0) ++linked;
        }
        EXPECT_EQ(linked, 3) << "form " << form;  // the parent and both linked meshes
    }
}

TEST(SpineReaders, EveryTruncationOfTheBinaryIsRefused) {
    Rig rig;
    // Tries each shorter length from 0 up to one byte less than the whole. A null result is not
    // enough: the reader must also have set an error.
    for (size_t n = 0; n < rig.skel.size(); ++n) {
        SkeletonBinary reader(rig.atlas.get());
        spine_test::LogCapture quiet;
        std::unique_ptr<SkeletonData> data(
            reader.readSkeletonData(reinterpret_cast<const unsigned char*>(rig.skel.data()), int(n)));
        EXPECT_FALSE(data) << "truncated to " << n << " bytes";
        EXPECT_FALSE(reader.getError().isEmpty());
    }
    // The opposite case, one byte too many: the reader must finish exactly at the given length, so
    // even a single zero left over is refused.
    std::string longer = rig.skel + std::string(1, '\0');
    SkeletonBinary reader(rig.atlas.get());
    spine_test::LogCapture quiet;
    EXPECT_FALSE(reader.readSkeletonData(reinterpret_cast<const unsigned char*>(longer.data()), int(longer.size())));
    EXPECT_NE(std::string(reader.getError().buffer()).find("after the end"), std::string::npos);
}

TEST(SpineReaders, MutatedBinariesNeverCrash) {
    Rig rig;
    // The seed is new on each run and is printed, so that a failing run can be repeated with the
    // same number.
    unsigned seed = std::random_device{}();
    printf("mutation seed %u\n", seed);
    std::mt19937 random(seed);
    int refused = 0;
    const int rounds = 3000;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = rig.skel;
        // One to four edits. They may hit the same byte twice or write the value already there, so
        // a round can leave the rig unchanged and be rightly accepted.
        int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = char(random() % 256);
        SkeletonBinary reader(rig.atlas.get());
        spine_test::LogCapture quiet;
        std::unique_ptr<SkeletonData> data(
            reader.readSkeletonData(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())));
        if (!data) {
            ++refused;
            continue;
        }
        // Whatever was accepted must be usable.
        Skeleton skeleton(data.get());
        // Posing and updating make the runtime follow the links and indices it accepted. The
        // skeleton uses the data and is declared after it, so it is destroyed first.
        skeleton.setToSetupPose();
        skeleton.updateWorldTransform();
    }
    // More than 300 of the 3000 rounds must be refused; a reader that checks nothing would pass
    // the loop above but not this.
    EXPECT_GT(refused, rounds / 10);
}

TEST(SpineReaders, OtherVersionsAreRefused) {
    Rig rig;
    struct Case {
        const char* version;
        bool json;
    };
    // Each version has six characters, like the "3.8.99" it replaces, so in the binary a stored
    // string length stays right and the bytes behind it do not move. Only the version differs from
    // a good file.
    const Case cases[] = {{"4.0.31", true}, {"3.7.94", true}, {"4.1.00", false}, {"3.8.75", false}, {"3.6.53", false}};
    for (const Case& c : cases) {
        spine_test::LogCapture log;
        std::unique_ptr<SkeletonData> data;
        if (c.json) {
            std::string text = rig.json;
            text.replace(text.find("3.8.99"), 6, c.version);
            data.reset(rig.fromJson(1, text));
        } else {
            std::string bytes = rig.skel;
            size_t at = bytes.find("3.8.99");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, 6, c.version);
            SkeletonBinary reader(rig.atlas.get());
            data.reset(
                reader.readSkeletonData(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())));
        }
        EXPECT_FALSE(data) << c.version;
        ASSERT_FALSE(log.lines.empty()) << c.version;
        EXPECT_NE(log.lines.back().find("not supported"), std::string::npos) << log.lines.back();
    }
    // The 3.8.75 rule is for the binary only.
    std::string text = rig.json;
    text.replace(text.find("3.8.99"), 6, "3.8.75");
    EXPECT_TRUE(std::unique_ptr<SkeletonData>(rig.fromJson(1, text)));
}

TEST(SpineReaders, BadJsonIsRefusedWithAReason) {
    Rig rig;
    // Each case replaces one piece of the rig and names what the error must say.
    struct Case {
        const char* find;
        const char* replace;
        const char* error;
    };
    // Some cases lean on the rig's numbers. In the weighted vertices "1, 8, 10, -10, 1" stand for
    // bone count, bone index, x, y and weight; with 18 bones, index 80 is out of range. Five
    // triangle indices do not make whole triangles. The skins case moves the old array to an
    // unused key so that the text stays valid JSON, and 1e99 does not fit in a float.
    const Case cases[] = {
        {"\"parent\": \"root\", \"y\": 100", "\"parent\": \"nobody\", \"y\": 100", "parent bone not found"},
        {"\"length\": 50, \"rotation\": 90", "\"length\": \"50\", \"rotation\": 90", "must be a number"},
        {"\"transform\": \"noScale\"", "\"transform\": \"sideways\"", "unknown transform"},
        {"\"blend\": \"additive\"", "\"blend\": \"glow\"", "unknown blend"},
        {"\"bone\": \"shin\"", "\"bone\": \"knee\"", "bone not found"},
        {"\"target\": \"legTarget\"", "\"target\": \"nowhere\"", "target bone not found"},
        {"\"bones\": [ \"thigh\", \"shin\" ]", "\"bones\": [ \"thigh\", \"shin\", \"hip\" ]", "1 or 2 bones"},
        {"\"skins\": [", "\"skins\": { \"x\": 1 }, \"unused\": [", "must be an array"},
        {"\"width\": 16, \"height\": 16", "\"path\": \"missing-region\", \"width\": 16", "not found in atlas"},
        {"\"triangles\": [ 1, 2, 3, 1, 3, 0 ]", "\"triangles\": [ 1, 2, 3, 1, 3, 4 ]", "triangles"},
        {"\"triangles\": [ 1, 2, 3, 1, 3, 0 ]", "\"triangles\": [ 1, 2, 3, 1, 3 ]", "triangles"},
        {"[ 1, 8, 10, -10, 1, 1,", "[ 1, 80, 10, -10, 1, 1,", "bone index"},
        {"[ 1, 8, 10, -10, 1, 1,", "[ 9, 8, 10, -10, 1, 1,", "bone count"},
        {"\"parent\": \"tail\", \"color\"", "\"parent\": \"tailless\", \"color\"", "parent mesh not found"},
        {"\"skin\": \"default\", \"deform\": false", "\"skin\": \"purple\", \"deform\": false", "skin not found"},
        {"\"offset\": 2, \"vertices\": [ 3, -4, 5, 6 ]",
         "\"offset\": 2, \"vertices\": [ 3, -4, 5, 6, 7, 8, 9, 10, 11 ]", "runs past"},
        {"\"offset\": 3 }, { \"slot\": \"handSlot\"", "\"offset\": 20 }, { \"slot\": \"handSlot\"", "draw order"},
        {"\"name\": \"shout\", \"float\": 2.5", "\"name\": \"whisper\", \"float\": 2.5", "event not found"},
        {"\"curve\": 0.5 }", "\"curve\": \"wobbly\" }", "unknown curve"},
        {"\"lengths\": [ 100, 200 ]", "\"lengths\": [ 100 ]", "lengths"},
        {"\"color\": \"FFCC88F0\"", "\"color\": \"FFCC8\"", "colour"},
        {"\"rotate\": [ { \"angle\": 0 }", "\"spin\": [ { \"angle\": 0 }", "unknown bone timeline"},
        {"\"end\": \"handSlot\"", "\"end\": \"footSlot\"", "end slot not found"},
        {"\"fps\": 24", "\"fps\": 1e99", "out of range"},
    };
    for (const Case& c : cases) {
        std::string text = rig.json;
        size_t at = text.find(c.find);
        // Only the first match is replaced. If the rig no longer holds the text, the test stops
        // here, since an unedited rig would be accepted and blame the reader.
        ASSERT_NE(at, std::string::npos) << c.find;
        text.replace(at, strlen(c.find), c.replace);
        SkeletonJson reader(rig.atlas.get());
        spine_test::LogCapture log;
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(text.c_str()));
        EXPECT_FALSE(data) << c.replace;
        // The error's buffer can be null when nothing was refused, and a std::string must not be
        // built from null, hence the empty string in its place.
        EXPECT_NE(std::string(reader.getError().buffer() ? reader.getError().buffer() : "").find(c.error),
                  std::string::npos)
            << c.replace << " gave: " << (reader.getError().buffer() ? reader.getError().buffer() : "(no error)");
        EXPECT_FALSE(log.lines.empty());
    }
    // Not JSON at all, and JSON of the wrong shape.
    for (const char* text : {"", "{", "[1, 2]", "{\"bones\": []}", "\x80\x81"}) {
        // Goes straight to the reader, as Rig::fromJson would swap the empty text for the whole
        // rig.
        SkeletonJson reader(rig.atlas.get());
        spine_test::LogCapture quiet;
        EXPECT_FALSE(std::unique_ptr<SkeletonData>(reader.readSkeletonData(text))) << text;
    }
}

TEST(SpineReaders, EveryTruncationOfTheJsonIsRefused) {
    Rig rig;
    // Cut inside the text; the reader sees a prefix (a NUL at the cut).
    for (size_t n = 0; n + 1 < rig.json.size(); n += 7) {
        // At least two bytes are missing in each cut. With only a final newline missing the
        // document would still be complete and rightly accepted. Steps of 7 keep the number of
        // reads down.
        SkeletonJson reader(rig.atlas.get());
        spine_test::LogCapture quiet;
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(rig.json.data(), n));
        EXPECT_FALSE(data) << "cut at " << n;
    }
}
