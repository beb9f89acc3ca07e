// The 32-bit FNV-1a hash by which uniform, attribute, property and program names are
// compared across the renderer. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel {

constexpr uint32_t kNameHashOffsetBasis = 2166136261u;
constexpr uint32_t kNameHashPrime = 16777619u;

constexpr uint32_t hashName(const char* bytes, size_t length) {
    uint32_t hash = kNameHashOffsetBasis;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<uint8_t>(bytes[i]);
        hash *= kNameHashPrime;
    }
    return hash;
}

inline uint32_t hashName(const std::string& name) { return hashName(name.data(), name.size()); }

}  // namespace orvel
