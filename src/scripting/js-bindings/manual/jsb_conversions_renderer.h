// Conversions of the renderer's records that scripts describe as plain objects:
// the texture creation and upload options of the gfx texture bindings, technique
// parameters, effect properties, whole effects (techniques, passes and their render
// states) and shader templates. Pixel pointers borrow the script's typed arrays for
// the duration of one call. Main thread only.
#pragma once

#include "base/Value.h"
#include "base/Vector.h"
#include "renderer/core/BlendFunc.h"
#include "renderer/core/Pass.h"
#include "renderer/core/ProgramLib.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/device/Texture.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace renderer {
class EffectBase;
}  // namespace renderer
}  // namespace orvel

namespace se {
class Value;
}  // namespace se

// Fills the record in place: fields whose property is absent keep their value.
bool seval_to_TextureOptions(const se::Value& v, orvel::renderer::Texture::Options* ret);
bool seval_to_TextureImageOption(const se::Value& v, orvel::renderer::Texture::ImageOption* ret);
// A typed array holding a 32-byte header and then the pixels; the data never
// reaches past the array.
bool seval_to_TextureSubImageOption(const se::Value& v, orvel::renderer::Texture::SubImageOption* ret);
// Appends the native texture of each object element (null for an unbound object).
bool seval_to_std_vector_Texture(const se::Value& v, std::vector<orvel::renderer::Texture*>* ret);

// --- Technique parameters and effect properties ---

// {name, type, size, value} or a script texture (an unnamed TEXTURE_2D parameter).
// A type these readers do not build leaves the output as it was.
bool seval_to_TechniqueParameter(const se::Value& v, orvel::renderer::Technique::Parameter* ret);
// Undefined and null give an empty vector; an element that does not convert is kept as
// an empty parameter.
bool seval_to_std_vector_TechniqueParameter(const se::Value& v,
                                            std::vector<orvel::renderer::Technique::Parameter>* ret);
// An object of technique-parameter objects, each stored under the hash of its key.
bool seval_to_EffectProperty(const se::Value& v, orvel::renderer::Pass::Properties* ret);
// Sets the named property on the selected passes (passIdx -1: all) that have it,
// reading the value as the type the pass holds. With directly set, a typed array
// value is shared rather than copied.
bool seval_to_Effect_setProperty(const std::string& name, const se::Value& v, orvel::renderer::EffectBase* effect,
                                 int32_t passIdx, bool directly);

// --- Effects ---

// An array of {_name, _passes}: one new technique per element (retained by ret).
bool seval_to_EffectAsset(const se::Value& v, orvel::Vector<orvel::renderer::Technique*>* ret);
// One technique, autoreleased (the caller retains what it keeps).
bool seval_to_EffectTechnique(const se::Value& v, orvel::renderer::Technique** ret);
// The _passes of a technique: one pass per object element (retained by ret).
bool seval_to_std_vector_Pass(const se::Value& v, orvel::Vector<orvel::renderer::Pass*>* ret);
bool seval_to_EffectDefineTemplate(const se::Value& v, std::vector<orvel::ValueMap>* ret);

// --- Shader templates ---

bool seval_to_ProgramLib_Template(const se::Value& v, orvel::renderer::ProgramLib::Template* ret);
// Elements that do not convert are left out (after their own log lines).
bool seval_to_std_vector_ProgramLib_Template(const se::Value& v,
                                             std::vector<orvel::renderer::ProgramLib::Template>* ret);
// Drops "precision <qualifier> float;" statements and a qualifier between two spaces
// (leaving one blank), as the script regular expressions would.
void stripPrecisionQualifiers(std::string& source);

// --- Blend functions ---

// {src, dst}; without both, {GL_ONE, GL_ZERO} and false.
bool seval_to_blendfunc(const se::Value& v, orvel::renderer::BlendFunc* ret);

// --- Writers ---

bool blendfunc_to_seval(const orvel::renderer::BlendFunc& v, se::Value* ret);
// {type, name}.
bool TechniqueParameter_to_seval(const orvel::renderer::Technique::Parameter& v, se::Value* ret);
// The parameter's value: a Number, {x, y[, z[, w]]}, {m00..}, a texture or an array of
// textures; a type without a script form leaves ret as it was.
bool EffectProperty_to_seval(const orvel::renderer::Technique::Parameter& v, se::Value* ret);
bool std_unordered_map_string_EffectProperty_to_seval(
    const std::unordered_map<std::string, orvel::renderer::Technique::Parameter>& v, se::Value* ret);
bool std_vector_TechniqueParameter_to_seval(const std::vector<orvel::renderer::Technique::Parameter>& v,
                                            se::Value* ret);
