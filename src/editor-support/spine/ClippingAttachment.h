// A polygon that clips the slots drawn after it, up to its end slot; never drawn.
// One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/VertexAttachment.h"

namespace spine {

class SlotData;

class ClippingAttachment : public VertexAttachment {
    RTTI_DECL
public:
    explicit ClippingAttachment(const String& name);
    ~ClippingAttachment() override;
    Attachment* copy() override;
    // Clipping stops after this slot in draw order; null: to the end.
    SlotData* getEndSlot() const { return _endSlot; }
    void setEndSlot(SlotData* slot) { _endSlot = slot; }
    Color& getColor() { return _color; }

private:
    SlotData* _endSlot = nullptr;
    Color _color{0xCE / 255.0f, 0x3A / 255.0f, 0x3A / 255.0f, 1};  // CE3A3AFF
};

}  // namespace spine
