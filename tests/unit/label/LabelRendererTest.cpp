// The label renderer driven by a script label: the update flags of its shared
// record decide when the layout is built, rebuilt or relaid, and a font that fails
// logs its line and leaves a label that draws nothing.
#include "../GLTestSupport.h"
#include "LabelTestSupport.h"
#include "ScriptTestHarness.h"

#include "base/RefPtr.h"
#include "label/LabelLayout.h"
#include "label/LabelRenderer.h"
#include "renderer/core/EffectVariant.h"
#include "scripting/js-bindings/auto/jsb_orvel_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/manual/jsb_classtype.h"
#include "scripting/js-bindings/manual/jsb_orvel_manual.h"

#include <gtest/gtest.h>

namespace {

using orvel::LabelLayout;
using orvel::LabelRenderer;
using orvel::RefPtr;
using orvel::renderer::EffectVariant;
using script_test::Captured;
using script_test::ScriptTest;

class LabelRendererTest : public ScriptTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvel::testsupport::ensureGLContext()) << "the label tests need a display (run under Xvfb)";
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        e->addBeforeInitHook([] { JSBClassType::init(); });
        e->addAfterCleanupHook([] { JSBClassType::destroy(); });
        e->addRegisterCallback(register_all_engine);
        e->addRegisterCallback(register_all_engine_manual);
        ScriptTest::SetUp();
        ASSERT_TRUE(eval(std::string("var label = new jsb.LabelRenderer(); label.init();"
                                     "var cfg = new DataView(label._cfg), lay = new DataView(label._layout);"
                                     "label.fontPath = '") +
                         labeltest::kSans + "'; label.string = 'Hello';"));
        se::Value v;
        ASSERT_TRUE(eval("label", &v));
        native = static_cast<LabelRenderer*>(v.toObject()->getPrivateData());
        ASSERT_NE(native, nullptr);
    }

    int32_t flags() { return native->getConfig()->updateFlags; }

    LabelRenderer* native = nullptr;
};

TEST_F(LabelRendererTest, UpdateFlagsDecideWhetherTheLayoutIsBuiltRelaidOrLeftAlone) {
    // Without an effect nothing happens and the flags stay for later.
    ASSERT_TRUE(eval("label.render();"));
    EXPECT_EQ(native->getLayout(), nullptr);
    EXPECT_EQ(flags(), -1);

    auto effect = RefPtr<EffectVariant>::adopt(new EffectVariant());
    native->setEffect(effect.get());
    ASSERT_TRUE(eval("label.render();"));
    LabelLayout* first = native->getLayout();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(flags(), 0);
    ASSERT_EQ(first->getLines().size(), 1u);
    EXPECT_EQ(first->getLines()[0].glyphs.size(), 5u);

    // No flag: nothing is laid out again, even when the string changed.
    ASSERT_TRUE(eval("label.string = 'Hello there'; label.render();"));
    EXPECT_EQ(native->getLayout(), first);
    EXPECT_EQ(first->getText(), "Hello");

    // Bit 1: the same layout takes the new string.
    ASSERT_TRUE(eval("cfg.setInt32(0, 1, true); label.render();"));
    EXPECT_EQ(native->getLayout(), first);
    EXPECT_EQ(first->getText(), "Hello there");
    EXPECT_EQ(flags(), 0);

    // Bit 2: a new layout of the new settings.
    ASSERT_TRUE(eval("cfg.setFloat32(4, 40, true); cfg.setInt32(0, 2, true); label.render();"));
    ASSERT_NE(native->getLayout(), nullptr);
    EXPECT_FLOAT_EQ(native->getLayout()->getAtlasFontSize(), 40.0f);

    // The same effect again sets no flag; another one sets bit 4.
    native->setEffect(effect.get());
    EXPECT_EQ(flags(), 0);
    auto other = RefPtr<EffectVariant>::adopt(new EffectVariant());
    native->setEffect(other.get());
    EXPECT_EQ(flags(), LabelRenderer::kUpdateEffect);
    ASSERT_TRUE(eval("label.render();"));
    EXPECT_EQ(flags(), 0);

    // An empty string or a missing font path holds the update back.
    ASSERT_TRUE(eval("label.string = ''; cfg.setInt32(0, 1, true); label.render();"));
    EXPECT_EQ(flags(), 1);
    ASSERT_TRUE(eval("label.string = 7; label.render();"));
    EXPECT_EQ(flags(), 1) << "a string property that is not a string counts as empty";
}

TEST_F(LabelRendererTest, AFontThatFailsLogsItsLineAndTheLabelDrawsNothing) {
    auto effect = RefPtr<EffectVariant>::adopt(new EffectVariant());
    native->setEffect(effect.get());
    bool ok = false;
    Captured c = evalCaptured("label.fontPath = '/nonexistent/label.ttf'; label.render();", &ok);
    ASSERT_TRUE(ok) << c.err;
    EXPECT_NE((c.out + c.err).find("[error] failed to parse font /nonexistent/label.ttf"), std::string::npos)
        << c.out << c.err;
    ASSERT_NE(native->getLayout(), nullptr);
    EXPECT_TRUE(native->getLayout()->getLines().empty());
    EXPECT_EQ(native->getLayout()->getAtlas(), nullptr);
    EXPECT_EQ(flags(), 0);

    // The next font path with bit 2 draws again.
    ASSERT_TRUE(
        eval(std::string("label.fontPath = '") + labeltest::kSerif + "'; cfg.setInt32(0, 2, true); label.render();"));
    ASSERT_NE(native->getLayout()->getAtlas(), nullptr);
    EXPECT_EQ(native->getLayout()->getLines()[0].glyphs.size(), 5u);
}

TEST_F(LabelRendererTest, ANewLabelLaysItsTextOutOnceAndATooLongTextLogsItsLength) {
    auto effect = RefPtr<EffectVariant>::adopt(new EffectVariant());
    native->setEffect(effect.get());
    // Chat text that grew to 100,000 characters: refused with its length, once, since
    // the first render lays out once.
    bool ok = false;
    Captured c = evalCaptured("label.string = 'chat line\\n'.repeat(10000); label.render();", &ok);
    ASSERT_TRUE(ok) << c.err;
    const std::string log = c.out + c.err;
    const std::string line = "Label text of 100000 characters (100000 bytes) refused";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once: " << log;
    ASSERT_NE(native->getLayout(), nullptr);
    EXPECT_TRUE(native->getLayout()->getText32().empty());
    EXPECT_EQ(flags(), 0);
}

TEST_F(LabelRendererTest, RendersLeaveTheScriptObjectsReferencesAsTheyWere) {
    // The label reads its strings from its own script object at every layout; a look-up
    // that kept a reference would keep the label alive after script drops it.
    se::Value v;
    ASSERT_TRUE(eval("label", &v));
    se::Object* scriptObj = v.toObject();
    const int32_t before = scriptObj->getRefCount();
    auto effect = RefPtr<EffectVariant>::adopt(new EffectVariant());
    native->setEffect(effect.get());
    ASSERT_TRUE(eval("for (var i = 0; i < 3; ++i) { cfg.setInt32(0, 1, true); label.render(); }"));
    ASSERT_NE(native->getLayout(), nullptr);
    EXPECT_EQ(scriptObj->getRefCount(), before);
}

}  // namespace
