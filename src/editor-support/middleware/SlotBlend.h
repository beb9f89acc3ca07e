// The blend factors a skeletal slot draws with, by its blend mode, and the key of a
// skeletal batch's material: one rule for the Spine and DragonBones integrations.
// Plain values; any thread.
#pragma once

#include "base/Narrow.h"
#include "renderer/device/StateEnums.h"

#include <cstdint>
#include <initializer_list>

namespace orvel {
namespace middleware {

// The modes drawn differently, numbered as Spine numbers them; any other mode draws
// as Normal.
enum class SlotBlend : int32_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct BlendFactors {
    uint16_t src;
    uint16_t dst;
};

// Colour and alpha take the same factors, with the add equation. Premultiplied texels
// already carry their alpha, so Normal and Additive take the source at full weight.
constexpr BlendFactors slotBlendFactors(SlotBlend mode, bool premultipliedAlpha) {
    using namespace renderer::blend;
    const uint16_t source = premultipliedAlpha ? kOne : kSrcAlpha;
    switch (mode) {
        case SlotBlend::Additive: return {source, kOne};
        case SlotBlend::Multiply: return {kDstColor, kOneMinusSrcAlpha};
        case SlotBlend::Screen: return {kOne, kOneMinusSrcColor};
        default: return {source, kOneMinusSrcAlpha};
    }
}

// An effect's hash as the part of a skeletal batch key: script sets it to any Number
// (EffectVariant.updateHash), so it is narrowed as ToUint32 narrows (NaN and the
// infinities give 0, then the low 32 bits of the truncated value), never by a plain
// cast, which is undefined past 2^63.
inline uint32_t effectHashKey(double hash) { return toUint32(hash); }

// The key of a skeletal batch's material: the texture's GL name, the slot's blend mode
// (8 bits) from bit 16, from bit 24 the integration's switches (lowest first: Spine
// names tint then batching, DragonBones batching alone), then the effect hash. The
// parts are added modulo 2^32, so a large GL name or hash carries into the next part
// rather than being cut.
inline uint32_t skeletalBatchKey(double effectHash, std::initializer_list<bool> switches, int32_t blendMode,
                                 uint32_t texture) {
    uint32_t high = effectHashKey(effectHash);
    for (auto it = switches.end(); it != switches.begin();) high = high * 2u + (*--it ? 1u : 0u);
    return texture + ((static_cast<uint32_t>(blendMode) & 0xffu) << 16) + (high << 24);
}

}  // namespace middleware
}  // namespace orvel
