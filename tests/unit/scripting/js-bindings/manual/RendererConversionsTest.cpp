// The script shapes of technique parameters, effects, passes, shader templates and
// blend functions, read and written through the real script engine.
#include "ScriptTestHarness.h"

#include "base/NameHash.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_conversions_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::renderer;
using Param = Technique::Parameter;
using Type = Param::Type;

namespace {

// Feeds script values straight to the conversion functions, without going through a bound class.
class RendererConversions : public script_test::ScriptTest {
protected:
    // Evaluates the code and returns its result. Object literals need parentheses around them,
    // since a leading brace would be parsed as a block. A script that fails is recorded as a test
    // failure, but the caller still goes on with the value as it stands.
    se::Value value(const std::string& code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }
};

// Copies the raw bytes of a parameter out as floats, one for every four bytes, and leaves zeros
// when there is no data. Nothing is converted, so an integer parameter would come out as
// meaningless bit patterns.
std::vector<float> floatsOf(const Param& p) {
    std::vector<float> out(p.getBytes() / 4);
    if (p.getData() && !out.empty()) std::memcpy(out.data(), p.getData(), out.size() * 4);
    return out;
}

// Each row reads one script value into a fresh parameter and checks the result, the fields and the
// log together.
TEST_F(RendererConversions, TechniqueParametersFromScriptObjects) {
    // Empty `floats` means the data is not compared, and an empty `log` means nothing may be
    // logged. The count follows from the data: eight floats of type 16 make two FLOAT4 values, and
    // five make one, with the fifth dropped. A plain number given for type 16 turns the parameter
    // into a single FLOAT. Type 50 is accepted but leaves the parameter UNKNOWN with count 0.
    struct Case {
        const char* script;
        bool ok;
        Type type;
        const char* name;
        int count;
        std::vector<float> floats;
        const char* log;
    } table[] = {
        {"({name: 'u', type: 13, value: 2.5})", true, Type::FLOAT, "u", 1, {2.5f}, ""},
        {"({type: 16, value: new Float32Array([1,2,3,4,5,6,7,8])})",
         true,
         Type::FLOAT4,
         "",
         2,
         {1, 2, 3, 4, 5, 6, 7, 8},
         ""},
        {"({type: 16, value: new Float32Array([1,2,3,4,5]).buffer})", true, Type::FLOAT4, "", 1, {1, 2, 3, 4}, ""},
        {"({type: 16, value: 3})", true, Type::FLOAT, "", 1, {3}, ""},
        {"({type: 7, size: 2, value: new Int32Array([1,2,3,4,5,6])})", true, Type::INT3, "", 2, {}, ""},
        {"({type: 8, value: 7.9})", true, Type::INT, "", 1, {}, ""},
        {"({type: 13, value: [1]})",
         false,
         Type::UNKNOWN,
         "",
         0,
         {},
         "E/jswrapper (1993): Convert Parameter val failed!"},
        {"({type: 'x'})", false, Type::UNKNOWN, "", 0, {}, "E/jswrapper (1968): Convert Parameter type failed!"},
        {"({type: 13, size: 'x'})",
         false,
         Type::UNKNOWN,
         "",
         0,
         {},
         "E/jswrapper (1975): Convert Parameter size failed!"},
        {"42", false, Type::UNKNOWN, "", 0, {}, "E/jswrapper (1928): Convert parameter to TechniqueParameter failed!"},
        {"({type: 50, value: 1})", true, Type::UNKNOWN, "", 0, {}, ""},
        {"({updateSubImage: function () {}})", true, Type::TEXTURE_2D, "", 1, {}, ""},
        {"({name: 't', type: 29, value: [null, {}]})", true, Type::TEXTURE_2D, "t", 2, {}, ""},
    };
    for (const Case& c : table) {
        se::Value v = value(c.script);
        Param p;
        bool ok = false;
        // The result and the log come from the same call, so a row can demand both a failure and
        // its message.
        script_test::Captured log = script_test::capture([&] { ok = seval_to_TechniqueParameter(v, &p); });
        EXPECT_EQ(ok, c.ok) << c.script;
        EXPECT_EQ(p.getType(), c.type) << c.script;
        EXPECT_EQ(p.getName(), c.name) << c.script;
        EXPECT_EQ(p.getCount(), c.count) << c.script;
        if (!c.floats.empty()) {
            EXPECT_EQ(floatsOf(p), c.floats) << c.script;
        }
        if (*c.log) {
            EXPECT_NE(log.err.find(c.log), std::string::npos) << c.script << "\n" << log.err;
            EXPECT_NE(log.err.find("seval_to_TechniqueParameter"), std::string::npos)
                << "the File line names the reader";
        } else {
            EXPECT_EQ(log.err, "") << c.script;
        }
    }
    // Integer data cannot go through floatsOf, so the stored value is copied out as an int32_t
    // here.
    Param ints;
    ASSERT_TRUE(seval_to_TechniqueParameter(value("({type: 8, value: 7.9})"), &ints));
    int32_t one = 0;
    std::memcpy(&one, ints.getData(), 4);
    EXPECT_EQ(one, 7) << "truncated toward zero";
}

// Containers are more lenient than single values: one bad element is logged or skipped and the
// rest is still read.
TEST_F(RendererConversions, EffectPropertiesAndParameterLists) {
    Pass::Properties properties;
    ASSERT_TRUE(seval_to_EffectProperty(value("({a: {name: 'a', type: 13, value: 1}, b: 5, c: {type: 13, value: []}})"),
                                        &properties));
    EXPECT_EQ(properties.size(), 2u) << "a number is skipped; a failing object is kept empty";
    // Entries are stored under the hash of their name. `c` has no name field and is still found,
    // so the hash comes from the property key.
    EXPECT_EQ(properties.at(hashName("a")).getType(), Type::FLOAT);
    EXPECT_EQ(properties.at(hashName("c")).getType(), Type::UNKNOWN);
    // null counts as an empty set: the call succeeds and clears what the map held before. A number
    // is refused.
    ASSERT_TRUE(seval_to_EffectProperty(value("null"), &properties));
    EXPECT_TRUE(properties.empty());
    script_test::Captured log =
        script_test::capture([&] { EXPECT_FALSE(seval_to_EffectProperty(value("7"), &properties)); });
    EXPECT_NE(log.err.find("E/jswrapper (1738): Convert parameter to EffectProperty failed!"), std::string::npos);

    std::vector<Param> list;
    log = script_test::capture([&] {
        EXPECT_TRUE(seval_to_std_vector_TechniqueParameter(value("[{type: 13, value: 1}, 'x', {type: 14}]"), &list));
    });
    EXPECT_NE(log.err.find("E/jswrapper (1928)"), std::string::npos) << "the string element";
    // The string element keeps its place as a default parameter, so positions in the list still
    // match the script array.
    EXPECT_EQ(list.size(), 3u);
    se::Value written;
    ASSERT_TRUE(std_vector_TechniqueParameter_to_seval(list, &written));
    ASSERT_TRUE(eval("var __written;"));
    engine->getGlobalObject()->setProperty("__written", written);
    // Only the type and name are written, not the value. The failed middle element shows up as
    // type 0 with an empty name.
    EXPECT_EQ(evalText("JSON.stringify(__written)"),
              R"([{"type":13,"name":""},{"type":0,"name":""},{"type":14,"name":""}])");
}

// Reads a whole asset and then checks every level of it: the techniques, their passes, and each
// pass's names, properties, defines and states.
TEST_F(RendererConversions, EffectAssetsBuildTechniquesPassesAndStates) {
    // Several values are picked to show narrowing and defaults. `_blendSrc` 0x10302 keeps its low
    // 16 bits and becomes 0x0302, and `_stencilMaskFront` 0x1FF becomes 255. There is no stencil
    // test field, yet the stencil test is expected on, as stencil fields are present. The blend
    // equation and the back stencil function are missing and take 32774 and 519.
    se::Value asset = value(R"(([
      {_name: 'first', _passes: [
        {_programName: 'sprite', _stage: 'transparent', _properties: {u_color: {name: 'u_color', type: 16, value: new Float32Array([1, 0, 0, 1])}},
         _defines: {USE_TEXTURE: true, COUNT: 3}, _cullMode: 0, _blend: true, _blendSrc: 0x10302, _blendDst: 771,
         _depthTest: true, _depthWrite: false, _depthFunc: 515, _stencilFuncFront: 514, _stencilMaskFront: 0x1FF,
         _stencilRefBack: 4},
        {},
        7]},
      {_name: 'second', _passes: [{_programName: 'other'}]}
    ]))");
    Vector<Technique*> techniques;
    ASSERT_TRUE(seval_to_EffectAsset(asset, &techniques));
    ASSERT_EQ(techniques.size(), 2u);
    ASSERT_EQ(techniques[0]->getPasses().size(), 2u) << "a number element is skipped";
    // IDs are handed out in creation order, so two techniques of one asset get neighbouring
    // values.
    EXPECT_EQ(techniques[1]->getId(), techniques[0]->getId() + 1);
    const Pass* pass = techniques[0]->getPasses()[0];
    EXPECT_EQ(pass->getProgramName(), "sprite");
    EXPECT_EQ(pass->getProgramNameHash(), hashName("sprite"));
    EXPECT_EQ(pass->getStage(), "transparent");
    EXPECT_EQ(floatsOf(*pass->getProperty("u_color")), (std::vector<float>{1, 0, 0, 1}));
    // Defines keep their script kind: the flag is read as a bool and the count as an integer.
    EXPECT_EQ(pass->getDefine("USE_TEXTURE")->asBool(), true);
    EXPECT_EQ(pass->getDefine("COUNT")->asInt(), 3);
    struct State {
        uint32_t slot;
        int32_t value;
    } states[] = {
        {Pass::CULL_MODE, 0},
        {Pass::BLEND, 1},
        {Pass::BLEND_SRC, 0x0302},
        {Pass::BLEND_DST, 771},
        {Pass::BLEND_EQ, 32774},
        {Pass::BLEND_COLOR, -1},
        {Pass::DEPTH_TEST, 1},
        {Pass::DEPTH_WRITE, 0},
        {Pass::DEPTH_FUNC, 515},
        {Pass::STENCIL_TEST, 1},
        {Pass::STENCIL_FUNC_FRONT, 514},
        {Pass::STENCIL_MASK_FRONT, 255},
        {Pass::STENCIL_REF_BACK, 4},
        {Pass::STENCIL_FUNC_BACK, 519},
        {Pass::STENCIL_WRITE_MASK_BACK, 255},
    };
    for (const State& s : states) EXPECT_EQ(pass->getState(s.slot), s.value) << "slot " << s.slot;
    // An empty object is still a pass, unlike the number after it, and consists of defaults alone.
    const Pass* bare = techniques[0]->getPasses()[1];
    EXPECT_EQ(bare->getProgramName(), "");
    EXPECT_EQ(bare->getState(Pass::CULL_MODE), 1029) << "missing fields keep the defaults";
    EXPECT_EQ(bare->getState(Pass::BLEND), 0);

    // An empty pass list is valid, but a missing one ends the read. The result is false with one
    // technique already in the list, so a caller cannot take false to mean that nothing was added.
    Vector<Technique*> partial;
    script_test::Captured log = script_test::capture(
        [&] { EXPECT_FALSE(seval_to_EffectAsset(value("[{_passes: []}, {_name: 'no passes'}]"), &partial)); });
    EXPECT_EQ(partial.size(), 1u) << "the technique before the failure stays";
    EXPECT_NE(log.err.find("E/jswrapper (1722): Effect Technique Create Failed!"), std::string::npos) << log.err;
    log = script_test::capture([&] { EXPECT_FALSE(seval_to_EffectAsset(value("({})"), &partial)); });
    EXPECT_NE(log.err.find("E/jswrapper (1711): Convert Effect Asset Failed!"), std::string::npos);

    std::vector<ValueMap> defineTemplates;
    ASSERT_TRUE(
        seval_to_EffectDefineTemplate(value("[{name: 'A', type: 'boolean'}, 3, {name: 'B'}]"), &defineTemplates));
    // The number is left out, while the entry without a type is kept.
    EXPECT_EQ(defineTemplates.size(), 2u);
    log = script_test::capture([&] { EXPECT_FALSE(seval_to_EffectDefineTemplate(value("({})"), &defineTemplates)); });
    EXPECT_NE(log.err.find("E/jswrapper (1763): Convert parameter to EffectDefineTemplate failed!"), std::string::npos);
}

// The type stored in the pass decides how a script value is read. The variant is built on the
// effect, and writes go through the variant.
TEST_F(RendererConversions, EffectSetPropertyReadsTheValueAsThePassType) {
    Vector<Technique*> techniques;
    ASSERT_TRUE(seval_to_EffectAsset(value(R"(([{_passes: [
        {_properties: {u_color: {type: 16, value: new Float32Array(4)}, u_scale: {type: 13, value: 1}, u_mode: {type: 5, value: 0},
                       u_tex: {type: 29}}},
        {_properties: {u_color: {type: 16, value: new Float32Array(4)}}}]}]))"),
                                     &techniques));
    // The two passes differ on purpose: both have u_color, but u_scale, u_mode and u_tex exist on
    // the first one only.
    auto* effect = new Effect();
    effect->init(techniques);
    EffectVariant variant(effect);

    // Index -1 addresses all passes, and the last argument asks for a copy of the data instead of
    // a direct reference to it.
    ASSERT_TRUE(seval_to_Effect_setProperty("u_color", value("new Float32Array([0.5, 1, 0, 1])"), &variant, -1, false));
    for (Pass* pass : variant.getPasses())
        EXPECT_EQ(floatsOf(*pass->getProperty("u_color")), (std::vector<float>{0.5f, 1, 0, 1}));
    // The base effect keeps its zeros, so a write through a variant does not leak into the effect
    // that other variants may share.
    for (Pass* pass : effect->getPasses())
        EXPECT_EQ(floatsOf(*pass->getProperty("u_color")), (std::vector<float>(4, 0.0f)));

    // The second pass has no u_scale, and the call for all passes succeeds all the same.
    ASSERT_TRUE(seval_to_Effect_setProperty("u_scale", value("2.5"), &variant, -1, false));
    EXPECT_EQ(floatsOf(*variant.getProperty("u_scale")), std::vector<float>{2.5f});
    ASSERT_TRUE(seval_to_Effect_setProperty("u_mode", value("'x'"), &variant, 0, false));
    // Starts at -1 so that a zero read below must have come from the parameter.
    int32_t mode = -1;
    std::memcpy(&mode, variant.getProperty("u_mode")->getData(), 4);
    EXPECT_EQ(mode, 0) << "a value that does not convert gives 0";

    // The variant has passes 0 and 1. Index 2 is accepted and does nothing, so u_scale stays at
    // 2.5 instead of 9.
    EXPECT_TRUE(seval_to_Effect_setProperty("u_scale", value("9"), &variant, 2, false)) << "an index past the passes";
    EXPECT_EQ(floatsOf(*variant.getProperty("u_scale")), std::vector<float>{2.5f});

    // u_color is a FLOAT4, so a plain number is refused here, although the same number would do
    // for u_scale.
    script_test::Captured log = script_test::capture(
        [&] { EXPECT_FALSE(seval_to_Effect_setProperty("u_color", value("1"), &variant, -1, false)); });
    EXPECT_NE(log.err.find("E/jswrapper (1852): Convert parameter to float array failed!"), std::string::npos)
        << log.err;

    // Directly: the pass reads the script's array, later writes included.
    se::Value shared = value("var __shared = new Float32Array([1, 1, 1, 1]); __shared");
    // The parameter refers to the array's own memory, so the array has to live as long as the pass
    // may read it; the `__shared` global sees to that here. Index 1 limits the write to the second
    // pass.
    ASSERT_TRUE(seval_to_Effect_setProperty("u_color", shared, &variant, 1, true));
    ASSERT_TRUE(eval("__shared[2] = 0.25;"));
    EXPECT_EQ(floatsOf(*variant.getProperty("u_color", 1)), (std::vector<float>{1, 1, 0.25f, 1}));

    // null removes the texture but leaves the property and its type in place, so a texture can be
    // set again later.
    ASSERT_TRUE(seval_to_Effect_setProperty("u_tex", value("null"), &variant, 0, false));
    EXPECT_EQ(variant.getProperty("u_tex")->getType(), Type::TEXTURE_2D);
    EXPECT_EQ(variant.getProperty("u_tex")->getTexture(), nullptr);
    effect->release();
}

// Shader sources are altered while they are read, and blend functions have fallback values of
// their own, so both tables check the exact output.
TEST_F(RendererConversions, ShaderTemplatesAndBlendFunctions) {
    std::vector<ProgramLib::Template> templates;
    // Of the four elements one is good. The others fail for different reasons: 5 is not an object,
    // 'x' is not a usable id, and 7 is not a list of defines. Each logs its own message, and the
    // call as a whole still succeeds.
    script_test::Captured log = script_test::capture([&] {
        EXPECT_TRUE(seval_to_std_vector_ProgramLib_Template(
            value(
                R"([{id: 3, name: 'a', vert: 'precision mediump float;\nuniform lowp vec4 c;', frag: '(lowp x) lowp', defines: [{name: 'A'}]},
                     5, {id: 'x'}, {name: 'b', defines: 7}])"),
            &templates));
    });
    ASSERT_EQ(templates.size(), 1u) << "failing elements are left out";
    EXPECT_EQ(templates[0].id, 3u);
    EXPECT_EQ(templates[0].name, "a");
    // The precision statement is removed while its line break stays, and `uniform lowp vec4` loses
    // its qualifier together with one space.
    EXPECT_EQ(templates[0].vert, "\nuniform vec4 c;");
    // The closing ` lowp` does have a space before it but nothing after it, and it stays too.
    EXPECT_EQ(templates[0].frag, "(lowp x) lowp") << "a qualifier without a space before it stays";
    EXPECT_EQ(templates[0].defines.size(), 1u);
    for (const char* line : {"E/jswrapper (2153): Convert parameter to ProgramLib Template failed!",
                             "E/jswrapper (2162): Convert id failed!", "E/jswrapper (2188): Convert defines failed!"}) {
        EXPECT_NE(log.err.find(line), std::string::npos) << line;
    }
    log = script_test::capture([&] { EXPECT_FALSE(seval_to_std_vector_ProgramLib_Template(value("1"), &templates)); });
    EXPECT_NE(log.err.find("E/jswrapper (2197)"), std::string::npos);

    // A missing dst makes the read fail and leaves 1 and 0, not the src that was given. Numbers
    // are converted to unsigned: -1 wraps to 0xFFFFFFFF and 1.9 is cut to 1.
    struct Blend {
        const char* script;
        bool ok;
        uint32_t src;
        uint32_t dst;
    } blends[] = {{"({src: 770, dst: 771})", true, 770, 771},
                  {"({src: 770})", false, 1, 0},
                  {"({src: -1, dst: 1.9})", true, 0xFFFFFFFFu, 1}};
    for (const Blend& b : blends) {
        // The starting 5 and 5 match no expected result, so a field the reader left alone would
        // show.
        BlendFunc f{5, 5};
        EXPECT_EQ(seval_to_blendfunc(value(b.script), &f), b.ok) << b.script;
        EXPECT_EQ(f.src, b.src) << b.script;
        EXPECT_EQ(f.dst, b.dst) << b.script;
    }
    BlendFunc f;
    log = script_test::capture([&] { EXPECT_FALSE(seval_to_blendfunc(value("'x'"), &f)); });
    EXPECT_NE(log.err.find("E/jswrapper (700): Convert parameter to BlendFunc failed!"), std::string::npos);
    se::Value written;
    ASSERT_TRUE(blendfunc_to_seval(BlendFunc{770, 771}, &written));
    engine->getGlobalObject()->setProperty("__blend", written);
    EXPECT_EQ(evalText("JSON.stringify(__blend)"), R"({"src":770,"dst":771})");
}

// The opposite direction: a parameter's type decides whether script gets a number, an object with
// named fields or nothing.
TEST_F(RendererConversions, EffectPropertiesToScript) {
    const float f4[4] = {1, 2, 3, 4};
    const float m2[4] = {1, 0, 0, 1};
    const int32_t i2[2] = {-3, 7};
    const float one = 0.5f;
    // Vectors become x, y, z, w objects and a MAT2 gets flat names from m00 to m03. The COLOR4 row
    // has no data and expects the output value to stay as it was, although the conversion reports
    // success. A texture parameter with an empty list gives undefined.
    struct Case {
        Param parameter;
        const char* json;
    } table[] = {
        {Param("a", Type::FLOAT, &one, 1), "0.5"},
        {Param("b", Type::FLOAT4, f4, 1), R"({"x":1,"y":2,"z":3,"w":4})"},
        {Param("c", Type::INT2, i2, 1), R"({"x":-3,"y":7})"},
        {Param("d", Type::MAT2, m2, 1), R"({"m00":1,"m01":0,"m02":0,"m03":1})"},
        {Param("e", Type::COLOR4), "\"untouched\""},
        {Param("f", Type::TEXTURE_2D, std::vector<Texture*>{}), "undefined"},
    };
    for (const Case& c : table) {
        // The marker string tells "not written" apart from "written as undefined".
        se::Value out("untouched");
        ASSERT_TRUE(EffectProperty_to_seval(c.parameter, &out));
        engine->getGlobalObject()->setProperty("__out", out);
        // JSON.stringify returns undefined for an undefined input, so String turns that into text
        // that can be compared.
        EXPECT_EQ(evalText("String(JSON.stringify(__out))"), c.json) << c.parameter.getName();
    }
    // The entry with the empty name is dropped, and the call still succeeds with the remaining
    // one.
    std::unordered_map<std::string, Param> map;
    map.emplace("a", Param("a", Type::FLOAT, &one, 1));
    map.emplace("", Param("", Type::FLOAT, &one, 1));
    se::Value out;
    ASSERT_TRUE(std_unordered_map_string_EffectProperty_to_seval(map, &out));
    engine->getGlobalObject()->setProperty("__out", out);
    EXPECT_EQ(evalText("JSON.stringify(__out)"), R"({"a":0.5})");
}

}  // namespace
