// The attachment loader over an Atlas: region and mesh attachments take the atlas
// region named by their path (kept as their renderer object). One thread at a time.
#pragma once

#include "editor-support/spine/AttachmentLoader.h"

namespace spine {

class Atlas;
class AtlasRegion;

class AtlasAttachmentLoader : public AttachmentLoader {
    RTTI_DECL
public:
    explicit AtlasAttachmentLoader(Atlas* atlas);
    ~AtlasAttachmentLoader() override;

    // Null (with a log line) when the atlas has no region of that path.
    RegionAttachment* newRegionAttachment(Skin& skin, const String& name, const String& path) override;
    MeshAttachment* newMeshAttachment(Skin& skin, const String& name, const String& path) override;
    BoundingBoxAttachment* newBoundingBoxAttachment(Skin& skin, const String& name) override;
    PathAttachment* newPathAttachment(Skin& skin, const String& name) override;
    PointAttachment* newPointAttachment(Skin& skin, const String& name) override;
    ClippingAttachment* newClippingAttachment(Skin& skin, const String& name) override;

    AtlasRegion* findRegion(const String& name);

private:
    Atlas* _atlas;
};

}  // namespace spine
