// Base of the seven attachment kinds. Skins own attachments through an owner count
// that only the runtime changes; the script-visible reference count is separate, so
// a script's dereference can never free an attachment still in use. One thread at a time.
#pragma once

#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

namespace spine {

enum AttachmentType {
    AttachmentType_Region = 0,
    AttachmentType_Boundingbox,
    AttachmentType_Mesh,
    AttachmentType_Linkedmesh,
    AttachmentType_Path,
    AttachmentType_Point,
    AttachmentType_Clipping
};

class Attachment : public SpineObject {
    RTTI_DECL_BASE
public:
    explicit Attachment(const String& name);
    ~Attachment() override;

    const String& getName() const { return _name; }
    // A new attachment of the same kind; it belongs to whoever asked for it.
    virtual Attachment* copy() = 0;

    int getRefCount() const { return _refCount; }
    void reference() { ++_refCount; }
    void dereference() {
        if (_refCount > 0) --_refCount;
    }

    // Owners (skins, linked meshes) take and give back a share; the last one deletes.
    static void acquire(Attachment* attachment);
    static void release(Attachment* attachment);

private:
    const String _name;
    int _refCount = 0;
    int _owners = 0;
};

}  // namespace spine
