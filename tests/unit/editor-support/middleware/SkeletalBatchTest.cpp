// The create-or-reuse step of skeletal batch materials: a variant is made once per
// range, and its texture and blend are set again only when its key changes or a
// refresh is asked for.
#include "editor-support/middleware/SkeletalBatch.h"

#include "renderer/RendererTestSupport.h"
#include "renderer/core/Pass.h"
#include "renderer/scene/CustomAssembler.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::renderer;
using orvel::middleware::BlendFactors;
using orvel::middleware::useBatchMaterial;

namespace {

int32_t blendSrcOf(const EffectVariant* variant) { return variant->getPasses().at(0)->getState(Pass::BLEND_SRC); }

}  // namespace

TEST(SkeletalBatch, MakesAVariantOnceAndSetsItUpWhenItsKeyChangesOrOnRefresh) {
    Effect* effect = renderer_test::makeEffect({{"flat", "transparent", {}, {}, nullptr}});
    auto shared = RefPtr<EffectVariant>::adopt(new EffectVariant(effect));
    effect->release();
    auto assembler = RefPtr<CustomAssembler>::adopt(new CustomAssembler());
    const BlendFactors one{blend::kOne, blend::kOneMinusSrcAlpha};
    const BlendFactors other{blend::kSrcAlpha, blend::kOne};

    useBatchMaterial(*assembler, 0, *shared, 7, nullptr, one);
    EffectVariant* made = assembler->getEffect(0);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made, shared.get());
    EXPECT_EQ(made->getHash(), 7);
    EXPECT_EQ(blendSrcOf(made), blend::kOne);
    EXPECT_EQ(made->getPasses().at(0)->getState(Pass::BLEND_DST), blend::kOneMinusSrcAlpha);

    const struct {
        double hash;
        BlendFactors factors;
        bool refresh;
        int32_t blendSrc;  // what the variant holds afterwards
    } steps[] = {
        {7, other, false, blend::kOne},         // same key: kept as it was
        {7.5, other, false, blend::kSrcAlpha},  // a new key: set up again
        {7.5, one, false, blend::kSrcAlpha},    // same key again
        {7.5, one, true, blend::kOne},          // refreshed
        {7.504, other, false, blend::kOne},     // within the hash tolerance
    };
    for (const auto& s : steps) {
        useBatchMaterial(*assembler, 0, *shared, s.hash, nullptr, s.factors, s.refresh);
        EXPECT_EQ(assembler->getEffect(0), made) << s.hash;
        EXPECT_EQ(assembler->getEffect(0)->getHash(), s.hash);
        EXPECT_EQ(blendSrcOf(made), s.blendSrc) << s.hash << " refresh " << s.refresh;
    }

    useBatchMaterial(*assembler, 1, *shared, 9, nullptr, other);
    ASSERT_EQ(assembler->getEffectCount(), 2u);
    EXPECT_NE(assembler->getEffect(1), made);
    EXPECT_EQ(blendSrcOf(assembler->getEffect(1)), blend::kSrcAlpha);
    EXPECT_EQ(blendSrcOf(shared.get()), Pass().getState(Pass::BLEND_SRC)) << "the shared effect is left alone";
}
