// The built-in uniform and attribute names that shaders and passes share, as their
// 32-bit name hashes (computed by the compiler, so no start-up order matters).
// Any thread (constants).
#pragma once

#include "base/NameHash.h"

#include <cstddef>
#include <cstdint>

namespace orvel {
namespace renderer {
namespace builtin {

// Turns each shared shader name into a 32-bit constant, so that code can name a uniform or
// attribute by number instead of comparing strings. The renderer's draw passes such a constant to
// the device to set a uniform, and compares another with the hashes of a program's uniforms to see
// whether it is declared. The spelling inside the quotes is therefore the real link to the
// shaders: changing it changes the hash, while the constant's own name is free.
template <size_t N>
constexpr uint32_t hashOf(const char (&name)[N]) {
    // N includes the literal's closing zero, which must stay out of the hash: "a_uv" has N = 5 and
    // 4 characters are hashed.
    return hashName(name, N - 1);
}

// Uniforms.
constexpr uint32_t kMatWorld = hashOf("ov_matWorld");
constexpr uint32_t kMatWorldIT = hashOf("ov_matWorldIT");
constexpr uint32_t kMatView = hashOf("ov_matView");
constexpr uint32_t kMatViewInv = hashOf("ov_matViewInv");
constexpr uint32_t kMatProj = hashOf("ov_matProj");
constexpr uint32_t kMatViewProj = hashOf("ov_matViewProj");
constexpr uint32_t kCameraPos = hashOf("ov_cameraPos");
constexpr uint32_t kTime = hashOf("ov_time");
constexpr uint32_t kLightDirection = hashOf("ov_lightDirection");
constexpr uint32_t kLightColor = hashOf("ov_lightColor");
constexpr uint32_t kLightPositionAndRange = hashOf("ov_lightPositionAndRange");
constexpr uint32_t kShadowLightViewProjMatrix = hashOf("ov_shadow_lightViewProjMatrix");
constexpr uint32_t kShadowInfo = hashOf("ov_shadow_info");
// The index equals the digit at the end of the name, so the order matters: kShadowMaps[2] is
// ov_shadow_map_2.
constexpr uint32_t kShadowMaps[] = {hashOf("ov_shadow_map_0"), hashOf("ov_shadow_map_1"), hashOf("ov_shadow_map_2"),
                                    hashOf("ov_shadow_map_3")};
constexpr uint32_t kShadowMapLightViewProjMatrix = hashOf("ov_shadow_map_lightViewProjMatrix");
constexpr uint32_t kShadowMapInfo = hashOf("ov_shadow_map_info");
constexpr uint32_t kShadowMapBias = hashOf("ov_shadow_map_bias");

// Attributes.
constexpr uint32_t kPosition = hashOf("a_position");
constexpr uint32_t kNormal = hashOf("a_normal");
constexpr uint32_t kTangent = hashOf("a_tangent");
constexpr uint32_t kBitangent = hashOf("a_bitangent");
constexpr uint32_t kWeights = hashOf("a_weights");
constexpr uint32_t kJoints = hashOf("a_joints");
constexpr uint32_t kColor = hashOf("a_color");
// Not another spelling of a_color: the two names are hashed separately, as are a_uv and a_uv0
// below.
constexpr uint32_t kColor0 = hashOf("a_color0");
constexpr uint32_t kColor1 = hashOf("a_color1");
constexpr uint32_t kUv = hashOf("a_uv");
constexpr uint32_t kUv0 = hashOf("a_uv0");
constexpr uint32_t kUv1 = hashOf("a_uv1");
constexpr uint32_t kUv2 = hashOf("a_uv2");
constexpr uint32_t kUv3 = hashOf("a_uv3");
constexpr uint32_t kUv4 = hashOf("a_uv4");
constexpr uint32_t kUv5 = hashOf("a_uv5");
constexpr uint32_t kUv6 = hashOf("a_uv6");
constexpr uint32_t kUv7 = hashOf("a_uv7");

}  // namespace builtin
}  // namespace renderer
}  // namespace orvel
