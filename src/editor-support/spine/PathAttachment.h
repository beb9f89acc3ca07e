// A cubic bezier path (in-handle, point, out-handle per point) that path
// constraints follow; never drawn. One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/VertexAttachment.h"

namespace spine {

class PathAttachment : public VertexAttachment {
    RTTI_DECL
public:
    explicit PathAttachment(const String& name);
    ~PathAttachment() override;
    Attachment* copy() override;
    // Curve lengths up to each point.
    Vector<float>& getLengths() { return _lengths; }
    bool isClosed() const { return _closed; }
    void setClosed(bool v) { _closed = v; }
    bool isConstantSpeed() const { return _constantSpeed; }
    void setConstantSpeed(bool v) { _constantSpeed = v; }
    Color& getColor() { return _color; }

private:
    Vector<float> _lengths;
    bool _closed = false;
    bool _constantSpeed = true;
    Color _color{1, 0x7F / 255.0f, 0, 1};  // FF7F00FF
};

}  // namespace spine
