// TextureAtlasData (one atlas image and its regions) and TextureData (one region).
// The engine derives both to bind them to its textures. Main thread only.
#pragma once

#include "editor-support/dragonbones/BaseObject.h"
#include "editor-support/dragonbones/Geometry.h"

#include <map>
#include <string>

namespace dragonBones {

class TextureAtlasData;

class TextureData : public BaseObject {
public:
    // A rectangle nobody owns (the caller keeps or frees it).
    static Rectangle* createRectangle() { return new Rectangle(); }

    bool rotated;
    std::string name;
    Rectangle region;
    // The untrimmed frame: null, the region's own frame storage, or a rectangle the
    // caller keeps alive. The runtime never frees it.
    Rectangle* frame;
    TextureAtlasData* parent;

    // Gives the region a frame held by this record.
    void setOwnFrame(const Rectangle& value) {
        _frameStorage = value;
        frame = &_frameStorage;
    }
    void copyFrom(const TextureData& value);
    Rectangle* getRegion() { return &region; }
    Rectangle* getFrame() const { return frame; }
    void setFrame(Rectangle* value) { frame = value; }
    TextureAtlasData* getParent() const { return parent; }
    void setParent(TextureAtlasData* value) { parent = value; }

protected:
    void onClear() override {
        rotated = false;
        name.clear();
        region.clear();
        frame = nullptr;
        _frameStorage.clear();
        parent = nullptr;
    }

private:
    Rectangle _frameStorage;
};

class TextureAtlasData : public BaseObject {
public:
    bool autoSearch;
    unsigned width;
    unsigned height;
    float scale;
    std::string name;
    std::string imagePath;
    std::map<std::string, TextureData*> textures;  // owned when their parent is this atlas

    virtual TextureData* createTexture() const = 0;
    // Adds a region; a name already present keeps its first region.
    virtual void addTexture(TextureData* value);
    TextureData* getTexture(const std::string& textureName) const {
        auto it = textures.find(textureName);
        return it != textures.end() ? it->second : nullptr;
    }
    void copyFrom(const TextureAtlasData& value);

protected:
    void onClear() override;
};

}  // namespace dragonBones
