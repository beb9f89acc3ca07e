// Conversions of the renderer's records that scripts describe as plain objects:
// the texture creation and upload options of the gfx texture bindings. Pixel
// pointers borrow the script's typed arrays for the duration of one call.
// Main thread only.
#pragma once

#include "renderer/device/Texture.h"

#include <vector>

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
