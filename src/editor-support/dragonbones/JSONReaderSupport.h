// Pieces both halves of the skeleton JSON reader use (records in JSONDataParser.cpp,
// timeline encoding in JSONDataParserTimelines.cpp): member lookup, the format's
// value coercion, and the texts and limits they share. Main thread only.
#pragma once

#include "editor-support/dragonbones/DragonBonesCommon.h"
#include "editor-support/dragonbones/JSONDataParser.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dragonBones {
namespace jsonreader {

using JValue = rapidjson::Value;

constexpr const char* kDuplicate = "Armature \"%s\": %s \"%s\" appears twice; the first is kept.";
constexpr const char* kLimit = "%s (%zu) exceeds what the binary layout can address (%zu).";

constexpr std::size_t kMax16 = 65535;     // largest index an unsigned 16-bit field holds
constexpr std::size_t kMaxInt16 = 32767;  // largest count a signed 16-bit field holds
constexpr float kPercent = 100.0f;

inline const JValue* member(const JValue& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

inline const JValue* arrayMember(const JValue& object, const char* key) {
    const JValue* value = member(object, key);
    return value && value->IsArray() ? value : nullptr;
}

inline double parseNumberText(const char* text, std::size_t length) {
    const char* begin = text;
    const char* end = text + length;
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    if (begin == end) return 0.0;
    if (*begin == '+') ++begin;
    double value = 0.0;
    auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end || std::isnan(value)) return 0.0;
    return value;
}

// A value (not a member) as a number, with the format's coercion.
inline double valueToNumber(const JValue& value, double defaultValue) {
    if (value.IsNull()) return defaultValue;
    if (value.IsNumber()) return value.GetDouble();
    if (value.IsBool()) return value.GetBool() ? 1.0 : 0.0;
    if (value.IsString()) {
        if (std::strcmp(value.GetString(), "NaN") == 0) return defaultValue;
        return parseNumberText(value.GetString(), value.GetStringLength());
    }
    return 0.0;
}

inline int getInt(const JValue& object, const char* key, int defaultValue) {
    return clampToInt(JSONDataParser::getNumber(object, key, defaultValue));
}

inline float getFloat(const JValue& object, const char* key, float defaultValue) {
    return toFloat(JSONDataParser::getNumber(object, key, defaultValue));
}

inline int16_t toInt16(int value) { return static_cast<int16_t>(std::max(-32768, std::min(32767, value))); }

}  // namespace jsonreader
}  // namespace dragonBones
