// IMiddleware: what the middleware manager drives every frame (skeletons,
// armatures, particle emitters). Main thread only.
#pragma once

#include <cstdint>

namespace orvel {

class Ref;

namespace middleware {

class IMiddleware {
public:
    virtual ~IMiddleware() = default;
    // Advances the object's own state by dt seconds; once per update pass.
    virtual void update(float dt) = 0;
    // Writes this frame's geometry into the shared mesh buffer of its vertex format
    // and sets up its assembler; once per render pass.
    virtual void render(float dt) = 0;
    // The object's place in the frame's draw order: the render order of the node
    // proxy it is bound to (last frame's), 0 while unbound.
    virtual uint32_t getRenderOrder() const = 0;
    // The object's reference count, for objects that have one: the passes hold a
    // reference while they call the object, so script that its step runs (a
    // callback that lets a collection free it) cannot delete it mid-call.
    virtual Ref* getMiddlewareRef() { return nullptr; }
};

}  // namespace middleware
}  // namespace orvel
