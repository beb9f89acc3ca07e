// Reads skeleton data from the Spine 3.8 binary format (.skel). The bytes are outside
// input: every read, count, index and string is checked and the data must end exactly
// at its last byte; any fault refuses the whole file with an error. One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonBinary : public SpineObject {
public:
    // Makes and owns an AtlasAttachmentLoader over the atlas.
    explicit SkeletonBinary(Atlas* atlas);
    // Uses the loader, which must outlive the reader.
    explicit SkeletonBinary(AttachmentLoader* attachmentLoader);
    ~SkeletonBinary() override;

    // Null on failure, with getError() telling why (also logged).
    SkeletonData* readSkeletonData(const unsigned char* binary, int length);
    SkeletonData* readSkeletonDataFile(const String& path);

    // Multiplies positions, lengths and sizes as they are read.
    void setScale(float scale) { _scale = scale; }
    float getScale() const { return _scale; }
    const String& getError() const { return _error; }

private:
    AttachmentLoader* _attachmentLoader;
    bool _ownsLoader;
    float _scale = 1;
    String _error;
};

}  // namespace spine
