// The texture atlas of the Spine runtime: pages (one image each) and the regions
// packed on them, read from atlas text (the 3.8 form, and the later one with
// bounds/offsets). Pages get their textures from a TextureLoader. Main thread only.
#pragma once

#include "editor-support/spine/HasRendererObject.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"
#include "editor-support/spine/Vector.h"

namespace spine {

enum Format {
    Format_Alpha,
    Format_Intensity,
    Format_LuminanceAlpha,
    Format_RGB565,
    Format_RGBA4444,
    Format_RGB888,
    Format_RGBA8888
};

// Numbers fixed by what the engine maps to GL.
enum TextureFilter {
    TextureFilter_Unknown,
    TextureFilter_Nearest,
    TextureFilter_Linear,
    TextureFilter_MipMap,
    TextureFilter_MipMapNearestNearest,
    TextureFilter_MipMapLinearNearest,
    TextureFilter_MipMapNearestLinear,
    TextureFilter_MipMapLinearLinear
};

enum TextureWrap { TextureWrap_MirroredRepeat, TextureWrap_ClampToEdge, TextureWrap_Repeat };

class AtlasPage : public SpineObject, public HasRendererObject {
public:
    explicit AtlasPage(const String& inName) : name(inName) {}
    ~AtlasPage() override;

    String name;
    String texturePath;  // atlas directory + "/" + name, or the name alone
    Format format = Format_RGBA8888;
    TextureFilter minFilter = TextureFilter_Nearest;
    TextureFilter magFilter = TextureFilter_Nearest;
    TextureWrap uWrap = TextureWrap_ClampToEdge;
    TextureWrap vWrap = TextureWrap_ClampToEdge;
    int width = 0, height = 0;  // replaced by the texture's size when the loader binds one
    bool pma = false;           // information only (later atlas form)
};

class AtlasRegion : public SpineObject {
public:
    AtlasRegion() = default;
    ~AtlasRegion() override;

    AtlasPage* page = nullptr;
    String name;
    int x = 0, y = 0, width = 0, height = 0;  // packed rectangle; width/height before turning
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    int index = -1;
    bool rotate = false;
    int degrees = 0;
    Vector<int> splits;
    Vector<int> pads;
};

class TextureLoader : public SpineObject {
public:
    ~TextureLoader() override;
    // Binds a texture to the page (its renderer object) and may set its size.
    virtual void load(AtlasPage& page, const String& path) = 0;
    virtual void unload(void* texture) = 0;
};

class Atlas : public SpineObject {
public:
    // Reads the atlas file through the extension; pages resolve beside it.
    Atlas(const String& path, TextureLoader* textureLoader, bool createTexture = true);
    // dir may be null or empty: page paths are then the page names alone.
    Atlas(const char* data, int length, const char* dir, TextureLoader* textureLoader, bool createTexture = true);
    ~Atlas() override;

    // The first region of that name, in file order; null when none.
    AtlasRegion* findRegion(const String& name);
    Vector<AtlasPage*>& getPages() { return _pages; }
    Vector<AtlasRegion*>& getRegions() { return _regions; }

    // Empty when the text was read; otherwise why it was refused (the atlas is then empty).
    const String& getError() const { return _error; }

private:
    bool load(const char* data, size_t length, const char* dir);
    void clear();

    Vector<AtlasPage*> _pages;
    Vector<AtlasRegion*> _regions;
    TextureLoader* _textureLoader;
    bool _createTexture;
    String _error;
};

}  // namespace spine
