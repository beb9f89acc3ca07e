// Makes the attachments the skeleton readers ask for, and configures each once its
// texture coordinates are final. A null result fails the read. One thread at a time.
#pragma once

#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

namespace spine {

class Attachment;
class BoundingBoxAttachment;
class ClippingAttachment;
class MeshAttachment;
class PathAttachment;
class PointAttachment;
class RegionAttachment;
class Skin;

class AttachmentLoader : public SpineObject {
    RTTI_DECL_BASE
public:
    AttachmentLoader();
    ~AttachmentLoader() override;

    virtual RegionAttachment* newRegionAttachment(Skin& skin, const String& name, const String& path) = 0;
    virtual MeshAttachment* newMeshAttachment(Skin& skin, const String& name, const String& path) = 0;
    virtual BoundingBoxAttachment* newBoundingBoxAttachment(Skin& skin, const String& name) = 0;
    virtual PathAttachment* newPathAttachment(Skin& skin, const String& name) = 0;
    virtual PointAttachment* newPointAttachment(Skin& skin, const String& name) = 0;
    virtual ClippingAttachment* newClippingAttachment(Skin& skin, const String& name) = 0;
    // Called by the readers once the attachment's UVs are final (linked meshes after their parent).
    virtual void configureAttachment(Attachment* attachment);
};

}  // namespace spine
