// The engine's side of the Spine runtime: extension, texture loader, attachment
// loader and the process-wide hook callbacks. The strong getDefaultExtension here
// replaces the runtime library's weak stand-in. Main thread only.
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"

#include "base/Data.h"
#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/RegionAttachment.h"
#include "platform/FileUtils.h"
#include "renderer/device/ResourceEnums.h"

#include <cstdlib>
#include <cstring>

namespace spine {

namespace {
constexpr int kRegionVertexCount = 4;
constexpr int kFloatsPerVertex = 2;

// Both hooks stay null until set, and their users check for that.
CustomTextureLoader g_textureLookup = nullptr;
SpineObjectDisposeCallback g_disposeCallback = nullptr;

void deleteAttachmentVertices(void* record) { delete static_cast<AttachmentVertices*>(record); }

// The texture a region or mesh draws with: its atlas region's page's texture.
orvel::middleware::Texture2D* pageTextureOf(void* atlasRegion) {
    // The cast holds only while the attachment's renderer object is still the atlas region, that
    // is, before a record replaces it.
    auto* region = static_cast<AtlasRegion*>(atlasRegion);
    if (!region || !region->page) return nullptr;
    return static_cast<orvel::middleware::Texture2D*>(region->page->getRendererObject());
}
}  // namespace

// Two triangles that share corners 0 and 2. Region records point at this array instead of copying
// it.
const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

// Allocates zeroed vertices but only borrows the index array, which therefore has to outlive the
// record. Negative counts are taken as 0.
AttachmentVertices::AttachmentVertices(orvel::middleware::Texture2D* pageTexture, int32_t vertCount,
                                       const uint16_t* indices, int32_t indexCount)
    : texture(pageTexture) {
    triangles = new orvel::middleware::Triangles();
    const int32_t count = vertCount > 0 ? vertCount : 0;
    if (count > 0) {
        triangles->verts = new orvel::middleware::VertexPosUvColor[count];
        std::memset(triangles->verts, 0, sizeof(orvel::middleware::VertexPosUvColor) * count);
    }
    triangles->vertCount = count;
    triangles->indices = indices;
    triangles->indexCount = indexCount > 0 ? indexCount : 0;
}

AttachmentVertices::~AttachmentVertices() {
    // The indices are not deleted, as they belong to the quad array or to the mesh.
    delete[] triangles->verts;
    delete triangles;
}

OrvelAtlasAttachmentLoader::OrvelAtlasAttachmentLoader(Atlas* atlas) : AtlasAttachmentLoader(atlas) {}
OrvelAtlasAttachmentLoader::~OrvelAtlasAttachmentLoader() = default;

// Gives region and mesh attachments a record with their texture, UVs and indices, in the triangle
// form fillSlotVertices takes. The UVs have to be final by now because they are copied. The exact
// type test leaves other kinds, subclasses included, untouched.
void OrvelAtlasAttachmentLoader::configureAttachment(Attachment* attachment) {
    if (!attachment) return;
    if (attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
        setRegionVertices(static_cast<RegionAttachment*>(attachment));
    } else if (attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
        setMeshVertices(static_cast<MeshAttachment*>(attachment));
    }
}

void OrvelAtlasAttachmentLoader::setRegionVertices(RegionAttachment* attachment) {
    auto* record =
        new AttachmentVertices(pageTextureOf(attachment->getRendererObject()), kRegionVertexCount, kQuadTriangles, 6);
    Vector<float>& uvs = attachment->getUVs();
    orvel::middleware::VertexPosUvColor* verts = record->triangles->verts;
    // Corners without a full UV pair keep 0; eight floats fill all four.
    for (int i = 0; i < kRegionVertexCount && size_t(i * 2 + 1) < uvs.size(); ++i) {
        verts[i].u = uvs[i * 2];
        verts[i].v = uvs[i * 2 + 1];
    }
    // Replaces the atlas region as renderer object, so the texture had to be looked up before
    // this. The attachment now holds the record and the function that deletes it.
    attachment->setRendererObject(record, deleteAttachmentVertices);
}

void OrvelAtlasAttachmentLoader::setMeshVertices(MeshAttachment* attachment) {
    const size_t length = attachment->getWorldVerticesLength();
    Vector<unsigned short>& triangles = attachment->getTriangles();
    // The length counts floats, so 10 gives 5 vertices. The indices point into the attachment's
    // own triangle list, which must not be reallocated while the record is in use.
    auto* record = new AttachmentVertices(pageTextureOf(attachment->getRendererObject()),
                                          static_cast<int32_t>(length / kFloatsPerVertex), triangles.buffer(),
                                          static_cast<int32_t>(triangles.size()));
    Vector<float>& uvs = attachment->getUVs();
    orvel::middleware::VertexPosUvColor* verts = record->triangles->verts;
    for (size_t i = 0, k = 0; i + 1 < length && i + 1 < uvs.size(); i += 2, ++k) {
        verts[k].u = uvs[i];
        verts[k].v = uvs[i + 1];
    }
    attachment->setRendererObject(record, deleteAttachmentVertices);
}

OrvelTextureLoader::OrvelTextureLoader() = default;
OrvelTextureLoader::~OrvelTextureLoader() = default;

// Ties an atlas page to the texture the lookup returns for its path. Without a lookup or a texture
// the page is left as it was.
void OrvelTextureLoader::load(AtlasPage& page, const String& path) {
    if (!g_textureLookup) return;
    orvel::middleware::Texture2D* texture = g_textureLookup(path.buffer() ? path.buffer() : "");
    if (!texture) return;
    // The page is given a bare pointer, so this reference keeps the texture alive until unload
    // releases it.
    texture->retain();
    orvel::middleware::Texture2D::TexParameters params;
    params.minFilter = filterToGL(page.minFilter);
    params.magFilter = filterToGL(page.magFilter);
    params.wrapS = wrapToGL(page.uWrap);
    params.wrapT = wrapToGL(page.vWrap);
    texture->setTexParameters(params);
    page.setRendererObject(texture);
    page.width = texture->getPixelsWide();
    page.height = texture->getPixelsHigh();
}

void OrvelTextureLoader::unload(void* texture) {
    if (texture) static_cast<orvel::middleware::Texture2D*>(texture)->release();
}

OrvelExtension::OrvelExtension() = default;
OrvelExtension::~OrvelExtension() = default;

void OrvelExtension::freeMemory(void* mem, const char* file, int line) {
    // Called before the free, while the address cannot yet be reused by a new allocation. It
    // receives each pointer freed here, null included, whether or not it was a Spine object.
    if (g_disposeCallback) g_disposeCallback(mem);
    std::free(mem);
}

// Returns a copy the caller has to free, or null on failure with length already at 0. No
// terminating zero is added, so readers have to go by length.
char* OrvelExtension::readFile(const String& path, int* length) {
    if (length) *length = 0;
    if (!path.buffer()) return nullptr;
    orvel::FileUtils* files = orvel::FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(path.buffer());
    if (fullPath.empty()) return nullptr;
    orvel::Data data = files->getDataFromFile(fullPath);
    if (data.isNull()) return nullptr;
    // Allocated with malloc to match the std::free in freeMemory.
    auto* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(data.getSize())));
    if (!bytes) return nullptr;
    std::memcpy(bytes, data.getBytes(), static_cast<size_t>(data.getSize()));
    if (length) *length = data.getSize();
    return bytes;
}

// Makes a new object on each call and keeps no pointer to it, so the caller takes ownership.
SpineExtension* getDefaultExtension() { return new OrvelExtension(); }

// Null switches the lookup off; pages loaded earlier keep their textures.
void spAtlasPage_setCustomTextureLoader(CustomTextureLoader loader) { g_textureLookup = loader; }

void spAtlasPage_setSpineObjectDisposeCallback(SpineObjectDisposeCallback callback) { g_disposeCallback = callback; }

// The plain MipMap filter gives the same result as MipMapLinearLinear, and values not listed fall
// back to linear without mipmaps.
uint32_t filterToGL(TextureFilter filter) {
    namespace glFilter = orvel::renderer::filter;
    switch (filter) {
        case TextureFilter_Nearest: return glFilter::kNearest;
        case TextureFilter_MipMap: return glFilter::kLinearMipmapLinear;
        case TextureFilter_MipMapNearestNearest: return glFilter::kNearestMipmapNearest;
        case TextureFilter_MipMapLinearNearest: return glFilter::kLinearMipmapNearest;
        case TextureFilter_MipMapNearestLinear: return glFilter::kNearestMipmapLinear;
        case TextureFilter_MipMapLinearLinear: return glFilter::kLinearMipmapLinear;
        default: return glFilter::kLinear;
    }
}

uint32_t wrapToGL(TextureWrap wrap) {
    // Mirrored repeat also ends up as plain repeat.
    return wrap == TextureWrap_ClampToEdge ? orvel::renderer::wrap::kClampToEdge : orvel::renderer::wrap::kRepeat;
}

}  // namespace spine
