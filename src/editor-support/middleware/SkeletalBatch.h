// The material of one skeletal batch: the Spine and DragonBones integrations' one
// create-or-reuse step for the per-batch effect variants of their assemblers.
// Main thread only.
#pragma once

#include "editor-support/middleware/SlotBlend.h"

#include <cstdint>

namespace orvel {
namespace renderer {
class CustomAssembler;
class EffectVariant;
class Texture2D;
}  // namespace renderer

namespace middleware {

// The assembler's variant at index, made from effect when it has none. A new variant,
// one whose hash is not hash (a changed key), or any when refresh is set, gets the
// batch's texture and blend factors; every one takes hash.
void useBatchMaterial(renderer::CustomAssembler& assembler, uint32_t index, const renderer::EffectVariant& effect,
                      double hash, renderer::Texture2D* texture, BlendFactors factors, bool refresh = false);

}  // namespace middleware
}  // namespace orvel
