// Sprite frames of middleware texture pages. Main thread only.
#include "editor-support/middleware/SpriteFrame.h"

namespace orvel {
namespace middleware {

// Makes autoreleased frames; both factories end in the five-argument init, which sets every field,
// so calling it again leaves nothing of the earlier region.
SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect) {
    auto* frame = new SpriteFrame();
    frame->initWithTexture(texture, rect);
    frame->autorelease();
    return frame;
}

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                                            const Size& originalSize) {
    auto* frame = new SpriteFrame();
    frame->initWithTexture(texture, rect, rotated, offset, originalSize);
    frame->autorelease();
    return frame;
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect) {
    return initWithTexture(texture, rect, false, Vec2::ZERO, rect.size);
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                                  const Size& originalSize) {
    // The RefPtr takes its own reference here and drops the one on any texture set before.
    _texture = texture;
    _rect = rect;
    _rotated = rotated;
    _offset = offset;
    _originalSize = originalSize;
    // No argument is checked, so the result is true for any input and the factories ignore it.
    return true;
}

}  // namespace middleware
}  // namespace orvel
