// A polygon for hit tests (SkeletonBounds); never drawn. One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/VertexAttachment.h"

namespace spine {

class BoundingBoxAttachment : public VertexAttachment {
    RTTI_DECL
public:
    explicit BoundingBoxAttachment(const String& name);
    ~BoundingBoxAttachment() override;
    Attachment* copy() override;
    Color& getColor() { return _color; }

private:
    Color _color{0x60 / 255.0f, 0xF0 / 255.0f, 0, 1};  // 60F000FF
};

}  // namespace spine
