// Texture atlas and region records.
#include "editor-support/dragonbones/TextureAtlasData.h"

#include "editor-support/dragonbones/BaseFactory.h"

namespace dragonBones {

// Copies atlas regions and files them by name. Regions are pooled records, and an atlas returns to
// the pool just those whose parent is itself, so a region that belongs to another atlas stays with
// its owner. TextureData::copyFrom puts a frame into the copy's own storage, so the copy does not
// point at the source's rectangle; TextureAtlasData::copyFrom builds on it to duplicate a whole
// atlas.
void TextureData::copyFrom(const TextureData& value) {
    rotated = value.rotated;
    name = value.name;
    region = value.region;
    parent = value.parent;
    if (value.frame) {
        setOwnFrame(*value.frame);
    } else {
        frame = nullptr;
    }
}

void TextureAtlasData::addTexture(TextureData* value) {
    if (!value) return;
    auto known = textures.find(value->name);
    if (known != textures.end()) {
        if (known->second == value) return;
        // The first region of a name wins; a duplicate the atlas made is dropped.
        if (value->parent == this || value->parent == nullptr) value->returnToPool();
        return;
    }
    if (value->parent == nullptr) value->parent = this;
    textures[value->name] = value;
}

void TextureAtlasData::copyFrom(const TextureAtlasData& value) {
    autoSearch = value.autoSearch;
    scale = value.scale;
    width = value.width;
    height = value.height;
    name = value.name;
    imagePath = value.imagePath;
    for (auto& entry : textures) {
        if (entry.second->parent == this) entry.second->returnToPool();
    }
    textures.clear();
    for (const auto& entry : value.textures) {
        TextureData* texture = createTexture();
        texture->copyFrom(*entry.second);
        // TextureData::copyFrom has just copied the source's parent; unless it is replaced, the
        // ownership checks here would pass over the new region.
        texture->parent = this;
        textures[entry.first] = texture;
    }
}

void TextureAtlasData::onClear() {
    BaseFactory::_forgetLetGo(this);
    for (auto& entry : textures) {
        if (entry.second->parent == this && !entry.second->isInPool()) entry.second->returnToPool();
    }
    autoSearch = false;
    width = 0;
    height = 0;
    scale = 1.0f;
    name.clear();
    imagePath.clear();
    textures.clear();
}

}  // namespace dragonBones
