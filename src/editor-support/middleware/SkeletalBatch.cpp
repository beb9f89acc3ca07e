// One create-or-reuse step for the materials of skeletal batches.
#include "editor-support/middleware/SkeletalBatch.h"

#include "base/RefPtr.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/StateEnums.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"

#include <cmath>

namespace orvel {
namespace middleware {

namespace {
constexpr char kTextureProperty[] = "texture";
constexpr uint32_t kBlendColorAll = 0xffffffffu;
// Keys are whole numbers, or halves where the premultiplied state is folded in.
constexpr double kHashTolerance = 0.01;
}  // namespace

void useBatchMaterial(renderer::CustomAssembler& assembler, uint32_t index, const renderer::EffectVariant& effect,
                      double hash, renderer::Texture2D* texture, BlendFactors factors, bool refresh) {
    renderer::EffectVariant* variant = assembler.getEffect(index);
    RefPtr<renderer::EffectVariant> made;  // held to the end: the assembler may refuse it
    bool setUp = refresh;
    if (!variant) {
        made = RefPtr<renderer::EffectVariant>::adopt(new renderer::EffectVariant());
        made->copy(effect);
        assembler.updateEffect(index, made.get());
        variant = made.get();
        setUp = true;
    } else if (std::fabs(variant->getHash() - hash) >= kHashTolerance) {
        setUp = true;
    }
    if (setUp) {
        using renderer::blend::kFuncAdd;
        variant->setProperty(kTextureProperty, texture);
        variant->setBlend(true, kFuncAdd, factors.src, factors.dst, kFuncAdd, factors.src, factors.dst, kBlendColorAll);
    }
    variant->updateHash(hash);
}

}  // namespace middleware
}  // namespace orvel
