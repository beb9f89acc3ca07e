// What the engine hands the Spine runtime: its extension (memory release with the
// dispose hook, file reading through the engine's file system), the texture loader
// that binds atlas pages to middleware textures, the attachment loader that hangs
// ready-made vertices on every region and mesh, and the two process-wide callbacks
// the script bindings install. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "editor-support/middleware/MiddlewareTypes.h"
#include "editor-support/spine/Atlas.h"
#include "editor-support/spine/AtlasAttachmentLoader.h"
#include "editor-support/spine/SpineObject.h"

#include <cstdint>

namespace orvel {
namespace middleware {
class Texture2D;
}  // namespace middleware
}  // namespace orvel

namespace spine {

class Attachment;
class MeshAttachment;
class RegionAttachment;

// The per-attachment record every Spine render path reads: the page texture
// (retained) and the attachment's vertices with their texture coordinates filled in.
class AttachmentVertices {
public:
    AttachmentVertices(orvel::middleware::Texture2D* texture, int32_t vertCount, const uint16_t* indices,
                       int32_t indexCount);
    virtual ~AttachmentVertices();
    AttachmentVertices(const AttachmentVertices&) = delete;
    AttachmentVertices& operator=(const AttachmentVertices&) = delete;

    orvel::RefPtr<orvel::middleware::Texture2D> texture;
    orvel::middleware::Triangles* triangles = nullptr;
};

// The indices of every region quad: 0, 1, 2, 2, 3, 0.
extern const uint16_t kQuadTriangles[6];

class OrvelAtlasAttachmentLoader : public AtlasAttachmentLoader {
public:
    explicit OrvelAtlasAttachmentLoader(Atlas* atlas);
    ~OrvelAtlasAttachmentLoader() override;

    void configureAttachment(Attachment* attachment) override;

private:
    static void setRegionVertices(RegionAttachment* attachment);
    static void setMeshVertices(MeshAttachment* attachment);
};

class OrvelTextureLoader : public TextureLoader {
public:
    OrvelTextureLoader();
    ~OrvelTextureLoader() override;

    void load(AtlasPage& page, const String& path) override;
    void unload(void* texture) override;
};

class OrvelExtension : public DefaultSpineExtension {
public:
    OrvelExtension();
    ~OrvelExtension() override;

    // The dispose callback sees the address first, then the C library frees it.
    void freeMemory(void* mem, const char* file, int line) override;
    // The whole file through the engine's file system; null (length 0) when missing or empty.
    char* readFile(const String& path, int* length) override;
};

using CustomTextureLoader = orvel::middleware::Texture2D* (*)(const char* path);
using SpineObjectDisposeCallback = void (*)(void* address);

void spAtlasPage_setCustomTextureLoader(CustomTextureLoader loader);
void spAtlasPage_setSpineObjectDisposeCallback(SpineObjectDisposeCallback callback);

// GL enumerations of the runtime's page filters and wraps.
uint32_t filterToGL(TextureFilter filter);
uint32_t wrapToGL(TextureWrap wrap);

}  // namespace spine
