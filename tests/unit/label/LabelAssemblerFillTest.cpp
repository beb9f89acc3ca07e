// A label's meshes handed to its node's custom assembler: one input assembler per
// atlas texture and group (shadow first), each drawn with its own copy of the
// label's effect holding the texture and the outline settings; the copies outlive
// relayouts until the label's effect changes its defines.
#include "../GLTestSupport.h"
#include "LabelTestSupport.h"

#include "base/NameHash.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "label/FontAtlas.h"
#include "label/LabelAtlasRegistry.h"
#include "label/LabelLayout.h"
#include "label/TextRenderGroup.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using labeltest::initialInfo;
using labeltest::kSans;
using orvel::LabelLayout;
using orvel::LabelLayoutInfo;
using orvel::RefPtr;
using orvel::TextRenderGroupItem;
using orvel::renderer::CustomAssembler;
using orvel::renderer::Effect;
using orvel::renderer::EffectVariant;
using orvel::renderer::Pass;
using orvel::renderer::Technique;
using Param = orvel::renderer::Technique::Parameter;
using Type = Param::Type;

// Adds no members to GLTest. It only gives a name to the tests that fill a real CustomAssembler
// and then look at its input assemblers and effects.
class LabelAssemblerFill : public orvel::testsupport::GLTest {};

// The label effect a game declares: a texture, the outline size and colour.
RefPtr<EffectVariant> labelEffect() {
    // Properties are keyed by the hash of their name. The name itself is given again to the Param,
    // and the tests look properties up by it.
    Pass::Properties properties;
    const float zero = 0.0f;
    // These declared values are what the tests expect to find wherever the layout writes nothing:
    // outline size 0, blue 0 and alpha 1.
    const float black[4] = {0, 0, 0, 1};
    properties.emplace(orvel::hashName("texture"), Param("texture", Type::TEXTURE_2D));
    properties.emplace(orvel::hashName("outlineSize"), Param("outlineSize", Type::FLOAT, &zero, 1));
    properties.emplace(orvel::hashName("outlineColor"), Param("outlineColor", Type::COLOR4, black, 1));
    orvel::Vector<Pass*> passes;
    auto* pass = new Pass("label", properties, orvel::renderer::DefineMap{});
    passes.pushBack(pass);
    // The vector keeps its own reference, so the one that came with new is given up here. Without
    // the release the pass would never be freed; the technique below follows the same rule.
    pass->release();
    auto* technique = new Technique("label", passes);
    orvel::Vector<Technique*> techniques;
    techniques.pushBack(technique);
    technique->release();
    auto effect = RefPtr<Effect>::adopt(new Effect());
    effect->init(techniques);
    // The local reference to the Effect ends at this return, so the variant handed out must be
    // what keeps the Effect alive.
    return RefPtr<EffectVariant>::adopt(new EffectVariant(effect.get()));
}

// Lays out text at size 20 with a retina size of 0. A failed init is reported but does not stop
// the test, so the layout comes back either way.
std::unique_ptr<LabelLayout> layOut(const std::string& text, const LabelLayoutInfo* info) {
    auto layout = std::make_unique<LabelLayout>();
    EXPECT_TRUE(layout->init(kSans, text, 20.0f, 0.0f, info)) << text;
    return layout;
}

// Gives null when the effect, the property or its data is absent, so callers assert on the result
// before indexing it. The pointer leads straight to the property's bytes without a copy, so read
// it again after the effect has been refreshed.
const float* floatsOf(const EffectVariant* effect, const char* name) {
    const Param* p = effect ? effect->getProperty(name) : nullptr;
    return p && p->getData() ? reinterpret_cast<const float*>(p->getData()) : nullptr;
}

// The input assembler's mesh is the group item's: its GPU buffers and 6 indices a quad.
void expectMeshOf(const CustomAssembler& assembler, uint32_t index, const TextRenderGroupItem& item) {
    const auto* ia = assembler.getIA(index);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // to its next check.
    ASSERT_NE(ia, nullptr) << index;
    EXPECT_EQ(ia->getVertexBuffer(), item.getMeshBuffer()->getGLVB()) << index;
    EXPECT_EQ(ia->getIndexBuffer(), item.getMeshBuffer()->getGLIB()) << index;
    EXPECT_EQ(ia->getStart(), 0) << index;
    // Two triangles of three indices make a quad, so "Hi" with its two quads is drawn with 12
    // indices.
    EXPECT_EQ(ia->getCount(), item.getQuadCount() * 6) << index;
    ASSERT_NE(assembler.getEffect(index), nullptr) << index;
    const Param* texture = assembler.getEffect(index)->getProperty("texture");
    ASSERT_NE(texture, nullptr) << index;
    // The property holds a base Texture pointer, so the item's Texture2D is cast to the same type
    // before the two are compared.
    EXPECT_EQ(texture->getTexture(), static_cast<orvel::renderer::Texture*>(item.getTexture())) << index;
}

// The same text is filled with neither shadow nor outline, with a shadow alone and with both, to
// show which draws appear and which settings each of them receives.
TEST_F(LabelAssemblerFill, ShadowThenTextEachWithItsTextureAndOutlineSettings) {
    struct Case {
        const char* what;
        bool shadow;
        float outlineSize;
    } cases[] = {
        {"plain", false, 0.0f},
        {"shadow, no outline", true, 0.0f},
        {"shadow and outline", true, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LabelLayoutInfo info = initialInfo();
        // A blur of 0 still makes a shadow with hard edges; the negative value is what leaves the
        // shadow out.
        info.shadowBlur = c.shadow ? 0 : -1;
        info.shadowX = 2.0f;
        info.shadowY = -2.0f;
        info.outlineSize = c.outlineSize;
        // Red for the shadow and blue for the outline let one channel tell which colour reached a
        // draw. The outline's alpha of 51 out of 255 is expected as 0.2 below.
        info.shadowColor = {255, 0, 0, 255};
        info.outlineColor = {0, 0, 255, 51};
        auto layout = layOut("Hi", &info);
        RefPtr<EffectVariant> effect = labelEffect();
        auto assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
        layout->fillAssembler(assembler.get(), effect.get());

        EXPECT_TRUE(assembler->getUseModel());
        // This is both the number of shadow draws and the index of the text draw: 0 without a
        // shadow, 1 with one, because the shadow has to be drawn first.
        const uint32_t shadows = c.shadow ? 1 : 0;
        ASSERT_EQ(assembler->getIACount(), shadows + 1) << "one atlas frame: one draw per group";
        if (c.shadow) expectMeshOf(*assembler, 0, *layout->getShadowGroup()->getItems().at(0));
        expectMeshOf(*assembler, shadows, *layout->getTextGroup()->getItems().at(0));

        // The bound is inclusive, since there are shadows + 1 draws: index 0 alone, or 0 for the
        // shadow and 1 for the text.
        for (uint32_t i = 0; i <= shadows; ++i) {
            const EffectVariant* own = assembler->getEffect(i);
            EXPECT_NE(own, effect.get()) << "each draw has its own copy";
            const float* size = floatsOf(own, "outlineSize");
            ASSERT_NE(size, nullptr);
            EXPECT_FLOAT_EQ(size[0], c.outlineSize);
            const float* colour = floatsOf(own, "outlineColor");
            ASSERT_NE(colour, nullptr);
            if (c.outlineSize > 0) {
                // Text draws its outline colour; the shadow its own colour as outline.
                const bool isShadow = i < shadows;
                EXPECT_FLOAT_EQ(colour[0], isShadow ? 1.0f : 0.0f);
                EXPECT_FLOAT_EQ(colour[2], isShadow ? 0.0f : 1.0f);
                EXPECT_FLOAT_EQ(colour[3], isShadow ? 1.0f : 0.2f);
            } else {
                // The record's outline colour has blue 1 and alpha 0.2, so finding blue 0 and
                // alpha 1 shows that it was not written when the outline size is 0.
                EXPECT_FLOAT_EQ(colour[3], 1.0f) << "no outline: the declared colour stays";
                EXPECT_FLOAT_EQ(colour[2], 0.0f);
            }
        }
        // The label's own effect is left as it was.
        EXPECT_EQ(effect->getProperty("texture")->getTexture(), nullptr);
        // Even in the case with an outline of 2 the shared effect still says 0, so another label
        // using the same effect would not pick up this one's settings.
        EXPECT_FLOAT_EQ(floatsOf(effect.get(), "outlineSize")[0], 0.0f);
    }
}

// The test marks the copy with a property the label effect does not declare. While the mark is
// there the copy was reused; once it is gone the copy was made again from its source.
TEST_F(LabelAssemblerFill, DrawCopiesSurviveRelayoutsUntilTheEffectsDefinesChange) {
    LabelLayoutInfo info = initialInfo();
    auto layout = layOut("Hello", &info);
    RefPtr<EffectVariant> effect = labelEffect();
    auto assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
    layout->fillAssembler(assembler.get(), effect.get());
    ASSERT_EQ(assembler->getIACount(), 1u);
    // Kept as a plain pointer to compare identity across the later fills.
    EffectVariant* first = assembler->getEffect(0);
    const float tint = 0.5f;
    first->setProperty("tint", Param("tint", Type::FLOAT, &tint, 1));

    // A new string, filled again: the same copy, with what was set on it.
    layout->setString("Hello there", true);
    layout->fillAssembler(assembler.get(), effect.get());
    ASSERT_EQ(assembler->getIACount(), 1u);
    EXPECT_EQ(assembler->getEffect(0), first);
    ASSERT_NE(floatsOf(first, "tint"), nullptr);
    // The effect is reused but the mesh is not frozen: the index count has to follow the new
    // string's quads.
    EXPECT_EQ(assembler->getIA(0)->getCount(), 6 * layout->getTextGroup()->getItems().at(0)->getQuadCount());

    // The label's effect takes a define: the copy is made again from it.
    effect->define("USE_OUTLINE", orvel::Value(true));
    layout->setString("Hello", true);
    layout->fillAssembler(assembler.get(), effect.get());
    EXPECT_EQ(assembler->getEffect(0), first) << "the copy is refreshed in place";
    EXPECT_EQ(floatsOf(first, "tint"), nullptr);
    ASSERT_NE(first->getDefine("USE_OUTLINE"), nullptr);
    // The source effect has no texture, so refreshing from it drops the one set earlier; the fill
    // must put the atlas texture back afterwards.
    EXPECT_NE(first->getProperty("texture")->getTexture(), nullptr);

    // Another material with the same defines: the copy follows it, or the label
    // would go on drawing with the old one.
    RefPtr<EffectVariant> other = labelEffect();
    other->define("USE_OUTLINE", orvel::Value(true));
    // The refresh above removed the mark, so it is set again before the next fill can be judged by
    // it.
    first->setProperty("tint", Param("tint", Type::FLOAT, &tint, 1));
    layout->setString("Hello", true);
    layout->fillAssembler(assembler.get(), other.get());
    // With equal defines on both sides, only the underlying Effect tells the two materials apart,
    // so comparing defines alone would miss this change.
    EXPECT_EQ(first->getEffect(), other->getEffect());
    EXPECT_EQ(floatsOf(first, "tint"), nullptr);
}

TEST_F(LabelAssemblerFill, AFailedFontOrNoTextLeavesTheAssemblerEmpty) {
    LabelLayoutInfo info = initialInfo();
    RefPtr<EffectVariant> effect = labelEffect();
    auto assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
    auto good = layOut("Hi", &info);
    good->fillAssembler(assembler.get(), effect.get());
    // The assembler must hold a draw first, or the zero expected after the failed layout would
    // prove nothing about clearing it.
    ASSERT_EQ(assembler->getIACount(), 1u);

    LabelLayout broken;
    EXPECT_FALSE(broken.init("/nonexistent/label.ttf", "Hi", 20.0f, 0.0f, &info));
    broken.fillAssembler(assembler.get(), effect.get());
    EXPECT_EQ(assembler->getIACount(), 0u);

    // No text: lines without quads give no draw.
    good->setString("", true);
    // The assembler is already empty here, so this checks that a label without text adds no draw.
    good->fillAssembler(assembler.get(), effect.get());
    EXPECT_EQ(assembler->getIACount(), 0u);
}

TEST_F(LabelAssemblerFill, MoreGlyphsThanOneMeshHoldsBecomeMoreDraws) {
    // Every quad of one texture past 16383 would wrap the 16-bit indices: the
    // glyphs go on in a second mesh and draw.
    LabelLayoutInfo info = initialInfo();
    const int32_t glyphs = TextRenderGroupItem::kMaxQuads + 7;
    // One repeated letter keeps all quads on one atlas texture, so the second draw can only come
    // from the quad limit. The text is still well under the number of characters a label accepts.
    auto layout = layOut(std::string(size_t(glyphs), 'l'), &info);
    RefPtr<EffectVariant> effect = labelEffect();
    auto assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
    layout->fillAssembler(assembler.get(), effect.get());
    ASSERT_EQ(assembler->getIACount(), 2u);
    const auto items = layout->getTextGroup()->getItems();
    ASSERT_EQ(items.size(), 2u);
    // The split may not lose or repeat a glyph: a full first mesh leaves 7 quads for the second.
    EXPECT_EQ(items[0]->getQuadCount() + items[1]->getQuadCount(), glyphs);
    for (uint32_t i = 0; i < 2; ++i) expectMeshOf(*assembler, i, *items[i]);
    EXPECT_EQ(assembler->getEffect(0)->getProperty("texture")->getTexture(),
              assembler->getEffect(1)->getProperty("texture")->getTexture());
}

}  // namespace
