// Reads skeleton data from Spine 3.8 JSON. The text is outside input: every type,
// name and index is checked and any fault refuses the whole file with an error.
// One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

#include <cstddef>

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonJson : public SpineObject {
public:
    // Makes and owns an AtlasAttachmentLoader over the atlas.
    explicit SkeletonJson(Atlas* atlas);
    // Uses the loader, which must outlive the reader.
    explicit SkeletonJson(AttachmentLoader* attachmentLoader);
    ~SkeletonJson() override;

    // Null on failure, with getError() telling why (also logged).
    SkeletonData* readSkeletonDataFile(const String& path);
    SkeletonData* readSkeletonData(const char* json);
    SkeletonData* readSkeletonData(const char* json, size_t length);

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
