// Materials: technique parameters (values, textures, shared script arrays), passes
// and their parent chain, techniques, the stage registry, effects and variants, and
// the lifetimes that keep a variant's passes valid whatever is released first.
#include "GLTestSupport.h"
#include "ScriptTestHarness.h"

#include "base/NameHash.h"
#include "math/MathUtil.h"
#include "renderer/core/Config.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/device/Texture2D.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;
using Param = Technique::Parameter;
using Type = Param::Type;
using script_test::capture;

namespace {

// Sizes the result from the byte count at 4 bytes a number, so a MAT3 with 36 bytes gives 9 floats
// and a parameter with no bytes gives an empty vector. The null check keeps memcpy away from a
// null source. Integer types come back as raw bits read as floats, which suits the INT2 row below
// only because its numbers are zero.
std::vector<float> floatsOf(const Param& p) {
    std::vector<float> out(p.getBytes() / 4);
    if (p.getData()) std::memcpy(out.data(), p.getData(), out.size() * 4);
    return out;
}

// A technique of n passes named after the program, each with a FLOAT property u_value.
Technique* makeTechnique(const std::string& program, int n, float value = 1.0f) {
    Vector<Pass*> passes;
    for (int i = 0; i < n; ++i) {
        Pass::Properties properties;
        // The constructor copies the number, which matters because value is gone once this
        // function returns while the tests read the property much later.
        properties.emplace(hashName("u_value"), Param("u_value", Type::FLOAT, &value, 1));
        properties.emplace(hashName("u_tex"), Param("u_tex", Type::TEXTURE_2D));
        auto* pass = new Pass(program + std::to_string(i), properties, DefineMap{});
        passes.pushBack(pass);
        // The vector holds its own reference, so the one from new is dropped here. The technique
        // ends up as the passes' only owner, and the exact reference counts checked further down
        // depend on that.
        pass->release();
    }
    // The caller owns the returned technique and has to release it.
    return new Technique("t", passes);
}

// Wraps one technique, with programs p0, p1 and so on, in an effect that the caller must release.
// The vector keeps the technique alive between its release and init, after which the effect holds
// it.
Effect* makeEffect(int passes, float value = 1.0f) {
    auto* effect = new Effect();
    Technique* technique = makeTechnique("p", passes, value);
    Vector<Technique*> techniques;
    techniques.pushBack(technique);
    technique->release();
    effect->init(techniques);
    return effect;
}

// Gives the first float, or -1 when the property is missing or has no data, so a failed lookup
// shows up as a failed comparison and not as a crash. Test values must therefore differ from -1.
float valueOf(const Param* p) { return p && p->getData() ? reinterpret_cast<const float*>(p->getData())[0] : -1.0f; }

TEST(TechniqueParameter, HoldsTheNumbersOfItsType) {
    // Each row gives the size and starting numbers of a parameter made from its type alone. COLOR4
    // starts with a fourth number of 1, the other numeric types with zeros. Textures, UNKNOWN and
    // a value outside the enum hold no bytes, yet still report a count of 1.
    struct Case {
        Type type;
        uint16_t bytes;
        std::vector<float> floats;
    } table[] = {
        {Type::FLOAT, 4, {0}},
        {Type::COLOR3, 12, {0, 0, 0}},
        {Type::COLOR4, 16, {0, 0, 0, 1}},
        {Type::MAT3, 36, std::vector<float>(9, 0.0f)},
        {Type::MAT4, 64, std::vector<float>(16, 0.0f)},
        {Type::INT2, 8, {0, 0}},
        {Type::TEXTURE_2D, 0, {}},
        {Type::UNKNOWN, 0, {}},
        {static_cast<Type>(50), 0, {}},
    };
    for (const Case& c : table) {
        Param p("u", c.type);
        EXPECT_EQ(p.getBytes(), c.bytes) << int(c.type);
        EXPECT_EQ(p.getCount(), 1) << int(c.type);
        EXPECT_EQ(p.getHashName(), hashName("u"));
        EXPECT_EQ(floatsOf(p), c.floats) << int(c.type);
    }

    // INT4 with a count of 20 needs 20 * 4 = 80 integers, or 320 bytes. The values run from -40 to
    // 39, so the byte comparison would catch a lost sign or a trip through float.
    std::vector<int32_t> ints(80);
    for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int32_t>(i) - 40;
    Param int4("u", Type::INT4, ints.data(), 20);
    EXPECT_EQ(int4.getBytes(), 320);
    EXPECT_EQ(std::memcmp(int4.getData(), ints.data(), 320), 0);
    Param copy(int4);
    EXPECT_NE(copy.getData(), int4.getData()) << "a deep copy";
    EXPECT_EQ(std::memcmp(copy.getData(), ints.data(), 320), 0);
    Param moved(std::move(copy));
    // The source is read after the move on purpose: it must have given up its buffer, or two
    // parameters would own the same block.
    EXPECT_EQ(copy.getData(), nullptr);
    EXPECT_EQ(moved.getBytes(), 320);
}

TEST(TechniqueParameter, ArrayConstructorsRefuseOtherTypes) {
    const float f[4] = {1, 2, 3, 4};
    const int32_t i[4] = {1, 2, 3, 4};
    struct Case {
        // Construction is wrapped in a function so that it happens inside capture, where its log
        // can be read.
        std::function<Param()> make;
        const char* log;
    } table[] = {
        {[&] { return Param("u", Type::INT, f, 1); },
         "W/renderer (191): This constructor only supports FLAOT/FLOAT2/FLOAT3/FLOAT4/MAT2/MAT3/MAT4/COLOR3/COLOR4.\n"},
        {[&] { return Param("u", Type::FLOAT4, i, 1); },
         "W/renderer (139): This constructor only supports INT/INT2/INT3/INT4.\n"},
        {[&] { return Param("u", Type::FLOAT4, static_cast<const float*>(nullptr), 1); }, ""},
        {[&] { return Param("u", Type::FLOAT4, f, 0); }, ""},
    };
    // Numbers of the wrong kind are refused with a warning, while null data or a count of zero is
    // refused silently. Each case ends in the same state: no value and no bytes.
    for (const Case& c : table) {
        Param p;
        script_test::Captured log = capture([&] { p = c.make(); });
        EXPECT_EQ(log.out, c.log);
        EXPECT_FALSE(p.hasValue());
        EXPECT_EQ(p.getBytes(), 0);
    }
}

using TechniqueParameterTextures = testsupport::GLTest;

TEST_F(TechniqueParameterTextures, RetainTheirTexturesOncePerHolder) {
    auto* a = new Texture2D();
    auto* b = new Texture2D();
    {
        // The null in the middle keeps its slot, so the count is 3 and later textures keep their
        // index. Each texture starts at 1 from new and goes to 2 here.
        Param array("u", Type::TEXTURE_2D, std::vector<Texture*>{a, nullptr, b});
        EXPECT_EQ(array.getCount(), 3);
        EXPECT_EQ(a->getReferenceCount(), 2u);
        {
            Param copy(array);
            EXPECT_EQ(a->getReferenceCount(), 3u);
            EXPECT_EQ(b->getReferenceCount(), 3u);
            EXPECT_EQ(copy.getTextureArray(), (std::vector<Texture*>{a, nullptr, b}));
            // The moved-to parameter takes over the references of copy. When the scope closes,
            // only one of the two gives them back, so the count drops from 3 to 2 and not to 1.
            Param moved(std::move(copy));
            EXPECT_EQ(a->getReferenceCount(), 3u) << "a move changes no count";
        }
        EXPECT_EQ(a->getReferenceCount(), 2u);
    }
    EXPECT_EQ(a->getReferenceCount(), 1u);
    EXPECT_EQ(b->getReferenceCount(), 1u);

    // This parameter holds a for the rest of the test, which is why a later reaches 3: one from
    // new, one here and one in single. The refused setValue must leave both the texture and the
    // counts as they were.
    Param cube("cube", Type::TEXTURE_CUBE, a);
    script_test::Captured log = capture([&] { cube.setValue(b); });
    EXPECT_EQ(log.out, "D/renderer (413): Not support Parameter::setValue with type : 31\n");
    EXPECT_EQ(cube.getTexture(), a);
    Param single("u", Type::TEXTURE_2D);
    single.setValue(b);
    single.setValue(b);
    EXPECT_EQ(b->getReferenceCount(), 2u) << "setting the same texture again holds it once";
    // Replacing a texture has to release the old one as well as retain the new one: b falls from 2
    // to 1 while a rises from 2 to 3.
    single.setValue(a);
    EXPECT_EQ(b->getReferenceCount(), 1u);
    EXPECT_EQ(a->getReferenceCount(), 3u);
    // Only the test's own references go here. The parameters still hold a and give it back when
    // they are destroyed at the end of the body.
    a->release();
    b->release();
}

class TechniqueParameterShared : public script_test::ScriptTest {};

TEST_F(TechniqueParameterShared, ReadsTheScriptArrayInPlace) {
    se::Value array;
    ASSERT_TRUE(eval("var shared = new Float32Array([1, 2, 3, 4, 5, 6, 7, 8]); shared", &array));
    auto shareOf = [](const se::Value& value) {
        SharedBufferView view;
        EXPECT_TRUE(value.toObject()->getSharedBufferView(&view));
        return view;
    };
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(array.toObject()->getTypedArrayData(&bytes, &length));
    {
        // Two FLOAT4 values are 8 floats, the whole array of 32 bytes.
        Param p("u", Type::FLOAT4, shareOf(array), 2);
        EXPECT_EQ(p.getBytes(), 32);
        EXPECT_EQ(p.getData(), bytes) << "the array's own bytes, no copy";
        Param copy(p);
        EXPECT_EQ(copy.getData(), bytes) << "a copy shares the same array";
        // The write comes from script after both parameters exist, so seeing 42 through each of
        // them shows that neither took a snapshot.
        ASSERT_TRUE(eval("shared[5] = 42;"));
        EXPECT_EQ(reinterpret_cast<const float*>(copy.getData())[5], 42.0f);
        EXPECT_EQ(reinterpret_cast<const float*>(p.getData())[5], 42.0f);
        Param moved(std::move(copy));
        EXPECT_EQ(copy.getData(), nullptr);
        EXPECT_EQ(moved.getData(), bytes);

        // Script lets the array go: the parameter still reads its numbers.
        array.setUndefined();
        // Both holders must let go, the native value above and this script variable. If either
        // stayed, the array could survive the collection for that reason and the reads below would
        // prove nothing about the parameters.
        ASSERT_TRUE(eval("shared = null;"));
        capture([&] { engine->garbageCollect(); });
        EXPECT_EQ(reinterpret_cast<const float*>(moved.getData())[5], 42.0f);
        EXPECT_EQ(reinterpret_cast<const float*>(p.getData())[0], 1.0f);
    }

    se::Value big;
    ASSERT_TRUE(eval("new Float32Array(20000)", &big));
    // The array's length sets the size here, not the count: 255 * 16 would be 4080 bytes, but the
    // array has 20000 * 4 = 80000, which is then cut to 65535.
    Param wide("u", Type::FLOAT4, shareOf(big), 255);
    EXPECT_EQ(wide.getBytes(), 65535) << "a longer array is read only as far as 16 bits count";

    Param refused;
    // An empty view has no array behind it, so the result has no value and the warning names the
    // parameter.
    script_test::Captured log = capture([&] { refused = Param("u", Type::FLOAT4, SharedBufferView(), 1); });
    EXPECT_EQ(log.out, "W/renderer: Technique parameter u can only share a typed array\n");
    EXPECT_FALSE(refused.hasValue());
}

TEST(Pass, StatesFallBackToParentsThenDefaults) {
    auto* root = new Pass("p", Pass::Properties{}, DefineMap{});
    // Only the root gets blend states, so each blend value read through the child below must have
    // come up the parent chain.
    root->setBlend(true, 32774, 1, 0, 32774, 1, 0, 0xFF00FF00u);
    auto* child = new Pass("p", root);
    // The rows cover each stage of the lookup: blend values found in the root, values set in
    // neither pass that fall to the defaults 2, 1029 and 513, and the slot STATE_COUNT, which
    // answers -1. The blend color has its top bit set and must keep its bits when returned as a
    // signed integer.
    struct Case {
        const Pass* pass;
        uint32_t slot;
        int32_t expected;
    } table[] = {
        {child, Pass::BLEND, 1},        {child, Pass::BLEND_SRC, 1},   {child, Pass::BLEND_COLOR, int32_t(0xFF00FF00u)},
        {root, Pass::STENCIL_TEST, 2},  {root, Pass::CULL_MODE, 1029}, {child, Pass::DEPTH_FUNC, 513},
        {child, Pass::STATE_COUNT, -1},
    };
    for (const Case& c : table) EXPECT_EQ(c.pass->getState(c.slot), c.expected) << c.slot;

    // Both masks keep their low 8 bits: 0x1FF becomes 255 and 0x3F0 becomes 0xF0. Setting the
    // front stencil also changes STENCIL_TEST from the default 2 to 1, in this pass alone.
    child->setStencilFront(514, 3, 0x1FF, 7680, 7680, 7681, 0x3F0);
    EXPECT_EQ(child->getState(Pass::STENCIL_MASK_FRONT), 255);
    EXPECT_EQ(child->getState(Pass::STENCIL_WRITE_MASK_FRONT), 0xF0);
    EXPECT_EQ(child->getState(Pass::STENCIL_TEST), 1);
    EXPECT_EQ(root->getState(Pass::STENCIL_TEST), 2) << "the parent keeps its own";
    child->release();
    root->release();
}

TEST(Pass, DefinesKeyFollowsTheValues) {
    // The key is the FNV-1a hash of name + value text plus 0x9E3779B9.
    EXPECT_EQ(hashName(""), 0x811c9dc5u);
    EXPECT_EQ(hashName("a"), 0xe40c292cu);
    EXPECT_EQ(hashName("foobar"), 0xbf9cf968u);
    // True and 1 are both written as the text 1, so each map hashes A1 and the two share a key.
    DefineMap boolean{{"A", Value(true)}};
    DefineMap integer{{"A", Value(1)}};
    EXPECT_EQ(Pass::computeDefinesKey(boolean), Pass::computeDefinesKey(integer));
    // B is listed first but A comes first in the hashed text, so the order of the initializer has
    // no effect on the key. False is written as 0 and -1 as its unsigned 32-bit form, 4294967295.
    EXPECT_EQ(Pass::computeDefinesKey(DefineMap{{"B", Value(-1)}, {"A", Value(false)}}),
              hashName("A0B4294967295") + 0x9E3779B9u);

    Pass pass("p", Pass::Properties{}, integer);
    uint32_t key = pass.getDefinesKey();
    pass.define("A", Value(1));
    EXPECT_EQ(pass.getDefinesKey(), key) << "the same value";
    // The entry is stored, as the count below shows, but the key is left alone.
    pass.define("NEW", Value());
    EXPECT_EQ(pass.getDefinesKey(), key) << "a NONE value for a new name";
    EXPECT_EQ(pass.getDefines().count("NEW"), 1u);
    // A changed value brings the key up to date with the whole map, NEW included, so it equals one
    // computed afresh.
    pass.define("A", Value(2));
    EXPECT_EQ(pass.getDefinesKey(), Pass::computeDefinesKey(pass.getDefines()));
    EXPECT_NE(pass.getDefinesKey(), key);
}

TEST(Pass, ExtractDefinesPutsTheRootFirst) {
    auto* root = new Pass("p", Pass::Properties{}, DefineMap{{"R", Value(1)}});
    auto* child = new Pass("p", root);
    child->define("C", Value(2));
    // The key goes in and out. Starting from 7 shows that extractDefines folds the passes into the
    // caller's value and does not overwrite it.
    uint32_t key = 7;
    DefineStack stack;
    child->extractDefines(key, stack);
    ASSERT_EQ(stack.size(), 2u);
    // The stack holds pointers to the passes' own maps, not copies, so the passes must outlive any
    // use of it.
    EXPECT_EQ(stack[0], &root->getDefines());
    EXPECT_EQ(stack[1], &child->getDefines());
    unsigned expected = 7;
    hashCombine(expected, root->getDefinesKey());
    // The root's key is folded in before the child's, the same order as the stack.
    hashCombine(expected, child->getDefinesKey());
    EXPECT_EQ(key, expected);
    // A single lookup climbs to the parent when the child lacks the name, and gives null when no
    // pass in the chain has it.
    EXPECT_EQ(child->getDefine("R")->asInt(), 1);
    EXPECT_EQ(child->getDefine("missing"), nullptr);
    child->release();
    root->release();
}

TEST(Pass, RefusesAParentChainThatLoops) {
    auto* a = new Pass("a", Pass::Properties{}, DefineMap{});
    auto* b = new Pass("b", a);
    // Taking over b's parent would make a its own parent, and a lookup that climbs the chain would
    // never end. The copy logs the refusal and leaves a without a parent, so the CULL_MODE read
    // below stops at the default.
    script_test::Captured log = capture([&] { a->copy(*b); });  // a would fall back to a
    EXPECT_NE(log.out.find("cannot fall back"), std::string::npos);
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(a->getState(Pass::CULL_MODE), 1029);
    b->release();
    a->release();
}

using PassTextures = testsupport::GLTest;

TEST_F(PassTextures, AlphaAtlasTexturesDefineTheirFlagInTheChild) {
    Effect* effect = makeEffect(1);
    EffectVariant variant(effect);
    // The child starts with nothing of its own: u_tex is declared in the parent, and setting it
    // through the child must create an entry there and leave the parent's alone.
    Pass* child = variant.getPasses()[0];
    Pass* parent = child->getParent();
    auto* atlas = new Texture2D();
    atlas->setAlphaAtlas(true);
    auto* plain = new Texture2D();

    child->setProperty("u_tex", atlas);
    ASSERT_NE(child->getDefines().find("OV_USE_ALPHA_ATLAS_u_tex"), child->getDefines().end());
    EXPECT_EQ(child->getDefines().at("OV_USE_ALPHA_ATLAS_u_tex"), Value(true));
    EXPECT_EQ(parent->getDefine("OV_USE_ALPHA_ATLAS_u_tex"), nullptr);
    EXPECT_EQ(parent->getProperty("u_tex")->getTexture(), nullptr) << "the parent keeps its own property";
    // Once the define exists, a plain texture turns it to false and does not erase it.
    child->setProperty("u_tex", plain);
    EXPECT_EQ(child->getDefines().at("OV_USE_ALPHA_ATLAS_u_tex"), Value(false));
    EXPECT_EQ(child->getProperty("u_tex")->getTexture(), plain);

    // Neither the child nor its parent declares this name, so the call adds no property.
    child->setProperty("u_missing", atlas);
    EXPECT_EQ(child->getProperty("u_missing"), nullptr);
    Pass loose("p", Pass::Properties{}, DefineMap{});
    loose.setProperty("u_tex", plain);
    EXPECT_EQ(loose.getDefines().size(), 0u) << "a texture without the flag adds no define";

    atlas->release();
    plain->release();
    // The variant on the stack still holds the effect, so this is not the last reference.
    effect->release();
}

TEST(Technique, IdsCountUpAndCopiesKeepThem) {
    Technique* first = makeTechnique("a", 2);
    Technique* second = makeTechnique("b", 1);
    // The ids are consecutive only because no other technique is created between the two calls.
    EXPECT_EQ(second->getId(), first->getId() + 1);
    Technique copy;
    // The copy takes over the source's id in place of its own, while its passes are new objects
    // with the same program names: index 1 of technique a is a1.
    copy.copy(*first);
    EXPECT_EQ(copy.getId(), first->getId());
    ASSERT_EQ(copy.getPasses().size(), 2u);
    EXPECT_NE(copy.getPasses()[0], first->getPasses()[0]) << "passes are copied";
    EXPECT_EQ(copy.getPasses()[1]->getProgramName(), "a1");
    first->release();
    second->release();
}

TEST(Config, StageIdsAreSingleBitsInUnsigned32Bits) {
    // The registry lasts as long as the process: each run of this test registers names
    // of its own.
    static int runs = 0;
    const std::string prefix = "config-test-stage-" + std::to_string(++runs) + "-";
    std::vector<std::string> names;
    // 32 names fill every bit and the next one shows the wrap, so at least 33 are needed for the
    // ids[i + 1] check below.
    for (int i = 0; i < 34; ++i) names.push_back(prefix + std::to_string(i));
    std::vector<uint32_t> ids;
    for (const std::string& name : names) {
        // An unknown name gives -1. That has all bits set, so it can't be mistaken for an id with
        // a single bit.
        EXPECT_EQ(Config::getStageID(name), -1);
        Config::addStage(name);
        ids.push_back(static_cast<uint32_t>(Config::getStageID(name)));
    }
    uint32_t all = 0;
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(ids[i] & (ids[i] - 1), 0u) << "one bit";
        // Other stages may already be registered, so the first id can be any bit and the test
        // follows the sequence from wherever it starts: 0x40000000, then 0x80000000, then 1 again.
        uint32_t next = ids[i] == 0x80000000u ? 1u : ids[i] << 1;
        EXPECT_EQ(ids[i + 1], next) << i;
        all |= ids[i];
    }
    EXPECT_EQ(all, 0xFFFFFFFFu) << "32 names use every bit once";
    EXPECT_EQ(ids[32], ids[0]) << "the 33rd wraps";
    // The id with the top bit is negative when read as a signed integer, yet it is valid. Callers
    // must compare with -1 to find an unknown stage, not test for less than zero.
    for (size_t i = 0; i < 32; ++i) {
        if (ids[i] == 0x80000000u) {
            EXPECT_EQ(Config::getStageID(names[i]), INT32_MIN);
        }
    }
    Config::addStage(names[0]);
    EXPECT_EQ(static_cast<uint32_t>(Config::getStageID(names[0])), ids[0]) << "registering again changes nothing";
    EXPECT_EQ(Config::getStageIDs({}), 0u);
    // An unknown name is skipped. Merging its -1 into the result would set all 32 bits.
    EXPECT_EQ(Config::getStageIDs({names[1], "not-a-stage", names[2]}), ids[1] | ids[2]);
}

TEST(EffectBase, BadPassIndicesAreReportedAndChangeNothing) {
    Effect* effect = makeEffect(2);
    Param value("u_value", Type::FLOAT);
    // The message is a format string that takes the bad index. The readers among the calls also
    // check that they answer null.
    struct Case {
        const char* message;
        std::function<void(int32_t)> call;
    } table[] = {
        {"D/renderer (66): EffectBase::define error passIdx [%d]\n",
         [&](int32_t i) { effect->define("X", Value(1), i); }},
        {"D/renderer (43): EffectBase::getDefine error passIdx [%d]\n",
         [&](int32_t i) { EXPECT_EQ(effect->getDefine("X", i), nullptr); }},
        {"D/renderer (86): EffectBase::getProperty error passIdx [%d]\n",
         [&](int32_t i) { EXPECT_EQ(effect->getProperty("u_value", i), nullptr); }},
        {"D/renderer (109): EffectBase::setProperty error passIdx [%d]\n",
         [&](int32_t i) { effect->setProperty("u_value", value, i); }},
        {"D/renderer (129): EffectBase::setProperty error passIdx [%d]\n",
         [&](int32_t i) { effect->setProperty("u_tex", static_cast<Texture*>(nullptr), i); }},
        {"D/renderer (149): EffectBase::setCullMode error passIdx [%d]\n",
         [&](int32_t i) { effect->setCullMode(0, i); }},
        {"D/renderer (167): EffectBase::setBlend error passIdx [%d]\n",
         [&](int32_t i) { effect->setBlend(true, 1, 1, 1, 1, 1, 1, 1, i); }},
        {"D/renderer (185): EffectBase::setStencilTest error passIdx [%d]\n",
         [&](int32_t i) { effect->setStencilTest(0, i); }},
        {"D/renderer (203): EffectBase::setStencil error passIdx [%d]\n",
         [&](int32_t i) { effect->setStencil(1, 1, 1, 1, 1, 1, 1, i); }},
        {"D/renderer (222): EffectBase::setDepth error passIdx [%d]\n",
         [&](int32_t i) { effect->setDepth(true, true, 1, i); }},
    };
    for (const Case& c : table) {
        // The effect has passes 0 and 1, and -1 stands for all of them, so the nearest bad values
        // are 2 and -2.
        for (int32_t index : {2, -2, 7}) {
            script_test::Captured log = capture([&] { c.call(index); });
            char expected[128];
            snprintf(expected, sizeof(expected), c.message, index);
            EXPECT_EQ(log.out, expected);
        }
    }
    // getOwnState ignores parents and defaults and gives -1 for a state that was not set, so a
    // write that slipped through would show here. getState would answer with a default and could
    // hide it.
    for (Pass* pass : effect->getPasses()) {
        EXPECT_EQ(pass->getOwnState(Pass::BLEND), -1);
        EXPECT_EQ(pass->getOwnState(Pass::CULL_MODE), -1);
        EXPECT_EQ(pass->getDefines().size(), 0u);
    }
    // The index -1 reaches both passes, while index 1 changes the second alone: the first still
    // reports the default 1029 for CULL_MODE.
    effect->setBlend(true, 32774, 1, 0, 32774, 1, 0, 0, -1);
    effect->setCullMode(0, 1);
    EXPECT_EQ(effect->getPasses()[0]->getState(Pass::BLEND), 1);
    EXPECT_EQ(effect->getPasses()[1]->getState(Pass::BLEND), 1);
    EXPECT_EQ(effect->getPasses()[0]->getState(Pass::CULL_MODE), 1029);
    EXPECT_EQ(effect->getPasses()[1]->getState(Pass::CULL_MODE), 0);
    effect->release();
}

TEST(Effect, TechniquesSwitchCopyAndClear) {
    Effect* source = makeEffect(2, 5.0f);
    Effect* target = makeEffect(1, 9.0f);
    Technique* own = target->getTechnique();
    // Copying appends to the list and does not replace it, so one technique of its own plus one
    // copied makes 2.
    target->copy(*source);
    ASSERT_EQ(target->getTechniques().size(), 2u);
    EXPECT_EQ(target->getTechnique(), own) << "the technique it held stays first and current";
    EXPECT_NE(target->getTechniques()[1], source->getTechniques()[0]);
    target->switchTechnique(1);
    EXPECT_EQ(target->getPasses().size(), 2u);
    // The 5 comes from the source's technique; a 9 would mean that the switch had no effect.
    EXPECT_EQ(valueOf(target->getProperty("u_value")), 5.0f);
    EXPECT_NE(target->getPasses()[0], source->getPasses()[0]) << "passes are copied";
    target->switchTechnique(2);
    EXPECT_EQ(target->getTechnique(), target->getTechniques()[1]) << "an index past the end keeps the current";
    // With no technique left, the pass list is empty and property lookups give null.
    target->clear();
    EXPECT_EQ(target->getPasses().size(), 0u);
    EXPECT_EQ(target->getProperty("u_value"), nullptr);
    source->release();
    target->release();
}

TEST(EffectVariant, ChildPassesOverrideWithoutTouchingTheEffect) {
    Effect* effect = makeEffect(3, 2.0f);
    auto* variant = new EffectVariant(effect);
    ASSERT_EQ(variant->getPasses().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(variant->getPasses()[i]->getParent(), effect->getPasses()[i]);
    EXPECT_EQ(valueOf(variant->getProperty("u_value")), 2.0f) << "inherited";

    const float seven = 7.0f;
    // The override goes into the second child pass only. Neither this write nor the define may
    // reach the effect's passes, because everything built on the effect falls back to them.
    variant->setProperty("u_value", Param("u_value", Type::FLOAT, &seven, 1), 1);
    variant->define("V", Value(true));
    EXPECT_EQ(valueOf(variant->getProperty("u_value", 1)), 7.0f);
    EXPECT_EQ(valueOf(variant->getProperty("u_value", 0)), 2.0f);
    for (Pass* pass : effect->getPasses()) {
        EXPECT_EQ(valueOf(pass->getProperty("u_value")), 2.0f);
        EXPECT_EQ(pass->getDefine("V"), nullptr);
    }

    EffectVariant copy;
    // The copy gets child passes of its own directly under the effect's passes, and the override
    // of 7 comes along. Chaining to the source's passes would let later changes to that variant
    // show through.
    copy.copy(*variant);
    EXPECT_EQ(copy.getEffect(), effect);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(copy.getPasses()[i], variant->getPasses()[i]);
        EXPECT_EQ(copy.getPasses()[i]->getParent(), effect->getPasses()[i]) << "same parents, not the source's passes";
    }
    EXPECT_EQ(valueOf(copy.getProperty("u_value", 1)), 7.0f);

    Pass* firstChild = variant->getPasses()[0];
    // The extra reference keeps the old child pass readable after it is replaced. A count of 1
    // then means that only this test still holds it. Setting the same effect again rebuilds the
    // child passes all the same.
    firstChild->retain();
    variant->setEffect(effect);
    EXPECT_EQ(firstChild->getReferenceCount(), 1u) << "the first set of child passes is let go";
    firstChild->release();
    variant->setEffect(nullptr);
    EXPECT_EQ(variant->getPasses().size(), 0u);
    EXPECT_EQ(variant->getEffect(), nullptr);
    variant->release();
    effect->release();
}

TEST(EffectVariant, NoReleaseOrderLeavesADanglingPass) {
    // Script finalizers run in any order; each order must leave every pass valid.
    enum Step { kEffect, kVariant, kClear };
    // The two orders with kClear empty the effect first, so the child passes alone keep their
    // parents alive. kClear reads the variant without a check and must come before kVariant in any
    // order added here.
    const std::vector<std::vector<Step>> orders = {
        {kEffect, kVariant}, {kVariant, kEffect}, {kClear, kEffect, kVariant}, {kClear, kVariant, kEffect}};
    for (const std::vector<Step>& order : orders) {
        Effect* effect = makeEffect(2, 3.0f);
        auto* variant = new EffectVariant(effect);
        Pass* parent = effect->getPasses()[0];
        EXPECT_EQ(effect->getReferenceCount(), 2u) << "the variant holds its effect";
        EXPECT_EQ(parent->getReferenceCount(), 2u) << "the technique and the child hold the parent";
        for (Step step : order) {
            if (step == kClear) {
                // This drops the technique's reference, taking the parent pass from 2 to 1. The
                // child's own reference keeps it valid, so the inherited value and the default
                // state can still be read.
                effect->clear();
                EXPECT_EQ(valueOf(variant->getProperty("u_value")), 3.0f) << "parents outlive the technique";
                EXPECT_EQ(variant->getPasses()[0]->getState(Pass::CULL_MODE), 1029);
            } else if (step == kEffect) {
                effect->release();
                // If the effect goes first, the variant's reference keeps it alive and the value
                // must still be readable. If the variant went first, there is nothing left to
                // read.
                if (variant) {
                    EXPECT_EQ(valueOf(variant->getProperty("u_value")), 3.0f);
                }
            } else {
                variant->release();
                // Marks the variant as gone for a kEffect step that may follow.
                variant = nullptr;
            }
        }
    }
}

}  // namespace
