// orvel::middleware::SpriteFrame: a region of a middleware texture page
// (rectangle, rotation flag, offset, untrimmed size), as the DragonBones
// texture atlas data keeps one per texture region. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/Texture2D.h"
#include "math/Rect.h"
#include "math/Size.h"
#include "math/Vec2.h"

namespace orvel {
namespace middleware {

class SpriteFrame : public Ref {
public:
    SpriteFrame() = default;
    ~SpriteFrame() override = default;

    // A new frame in the autorelease pool; the caller retains it to keep it.
    static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect);
    static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                                          const Size& originalSize);

    // Not rotated, no offset, untrimmed size = the rectangle's size.
    bool initWithTexture(Texture2D* texture, const Rect& rect);
    bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                         const Size& originalSize);

    Texture2D* getTexture() const { return _texture.get(); }
    // Holds one reference of the texture while set.
    void setTexture(Texture2D* texture) { _texture = texture; }

    const Rect& getRect() const { return _rect; }
    bool isRotated() const { return _rotated; }
    const Vec2& getOffset() const { return _offset; }
    const Size& getOriginalSize() const { return _originalSize; }

private:
    Rect _rect;
    bool _rotated = false;
    Vec2 _offset;
    Size _originalSize;
    RefPtr<Texture2D> _texture;
};

}  // namespace middleware
}  // namespace orvel
