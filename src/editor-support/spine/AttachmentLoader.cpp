// Attachment loaders: the interface, and the one that reads regions from an atlas.
// One thread at a time.
#include "editor-support/spine/AttachmentLoader.h"

#include "editor-support/spine/Atlas.h"
#include "editor-support/spine/AtlasAttachmentLoader.h"
#include "editor-support/spine/BoundingBoxAttachment.h"
#include "editor-support/spine/ClippingAttachment.h"
#include "editor-support/spine/MeshAttachment.h"
#include "editor-support/spine/PathAttachment.h"
#include "editor-support/spine/PointAttachment.h"
#include "editor-support/spine/RegionAttachment.h"

namespace spine {

// Turns atlas regions into attachments on request. The region and mesh factories look up a region
// by path, make the attachment under its own name and copy the region's coordinates and sizes into
// it. The other four kinds need no texture, so they are made without asking the atlas. A region
// that isn't found ends in a log line and a null result, which the caller must check.
RTTI_IMPL_NOPARENT(AttachmentLoader)
RTTI_IMPL(AtlasAttachmentLoader, AttachmentLoader)

namespace {
// The log calls format with %s, which must not be handed a null pointer, so a String without a
// buffer prints as empty text.
const char* text(const String& s) { return s.buffer() ? s.buffer() : ""; }
}  // namespace

AttachmentLoader::AttachmentLoader() = default;
AttachmentLoader::~AttachmentLoader() = default;
void AttachmentLoader::configureAttachment(Attachment*) {}

// The atlas is only pointed to: the destructor doesn't delete it, so its owner must keep it alive
// while this loader is in use.
AtlasAttachmentLoader::AtlasAttachmentLoader(Atlas* atlas) : _atlas(atlas) {}
AtlasAttachmentLoader::~AtlasAttachmentLoader() = default;

// Without an atlas no region is ever found, so region and mesh requests fail while the other kinds
// still work.
AtlasRegion* AtlasAttachmentLoader::findRegion(const String& name) {
    return _atlas ? _atlas->findRegion(name) : nullptr;
}

RegionAttachment* AtlasAttachmentLoader::newRegionAttachment(Skin&, const String& name, const String& path) {
    AtlasRegion* region = findRegion(path);
    if (!region) {
        logError("Region not found in atlas: %s (region attachment: %s)", text(path), text(name));
        return nullptr;
    }
    RegionAttachment* attachment = new (__FILE__, __LINE__) RegionAttachment(name);
    if (!attachment) return nullptr;
    // The attachment refers to the atlas's own region object, so the atlas has to outlive it.
    attachment->setRendererObject(region);
    attachment->setUVs(region->u, region->v, region->u2, region->v2, region->rotate);
    attachment->setRegionOffsetX(region->offsetX);
    attachment->setRegionOffsetY(region->offsetY);
    attachment->setRegionWidth(float(region->width));
    attachment->setRegionHeight(float(region->height));
    attachment->setRegionOriginalWidth(float(region->originalWidth));
    attachment->setRegionOriginalHeight(float(region->originalHeight));
    return attachment;
}

// The lookup uses path, not name, so differently named meshes can share one region. Unlike region
// attachments, a mesh gets the turn in degrees as well as the flag.
MeshAttachment* AtlasAttachmentLoader::newMeshAttachment(Skin&, const String& name, const String& path) {
    AtlasRegion* region = findRegion(path);
    if (!region) {
        logError("Region not found in atlas: %s (mesh attachment: %s)", text(path), text(name));
        return nullptr;
    }
    MeshAttachment* attachment = new (__FILE__, __LINE__) MeshAttachment(name);
    if (!attachment) return nullptr;
    attachment->setRendererObject(region);
    attachment->setRegionU(region->u);
    attachment->setRegionV(region->v);
    attachment->setRegionU2(region->u2);
    attachment->setRegionV2(region->v2);
    attachment->setRegionRotate(region->rotate);
    attachment->setRegionDegrees(region->degrees);
    attachment->setRegionOffsetX(region->offsetX);
    attachment->setRegionOffsetY(region->offsetY);
    attachment->setRegionWidth(float(region->width));
    attachment->setRegionHeight(float(region->height));
    attachment->setRegionOriginalWidth(float(region->originalWidth));
    attachment->setRegionOriginalHeight(float(region->originalHeight));
    return attachment;
}

// The new attachment has no owners yet; it belongs to the caller until Attachment::acquire is
// called.
BoundingBoxAttachment* AtlasAttachmentLoader::newBoundingBoxAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) BoundingBoxAttachment(name);
}

PathAttachment* AtlasAttachmentLoader::newPathAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) PathAttachment(name);
}

PointAttachment* AtlasAttachmentLoader::newPointAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) PointAttachment(name);
}

ClippingAttachment* AtlasAttachmentLoader::newClippingAttachment(Skin&, const String& name) {
    return new (__FILE__, __LINE__) ClippingAttachment(name);
}

}  // namespace spine
