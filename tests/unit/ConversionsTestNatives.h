// Native classes of the conversion tests' binding module
// (bindings/jsb_conv_test_auto.bind): one of each shape the class-type
// registry meets. They count their lives so tests see every release.
// Main thread only.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <string>

namespace conv_test {

struct Lives {
    int created = 0;
    int destroyed = 0;
    int alive() const { return created - destroyed; }
};

inline Lives& spriteLives() {
    static Lives lives;
    return lives;
}

inline Lives& skeletonLives() {
    static Lives lives;
    return lives;
}

// Reference-counted, single inheritance; owns one child sprite.
class Sprite : public orvel::Ref {
public:
    Sprite() { ++spriteLives().created; }
    ~Sprite() override {
        if (_child) _child->release();
        ++spriteLives().destroyed;
    }
    Sprite* getChild() {
        if (!_child) _child = new Sprite();
        return _child;
    }
    void adopt(Sprite* other) { adopted = other; }

    int32_t tag = 0;
    Sprite* adopted = nullptr;

private:
    Sprite* _child = nullptr;
};

// Bound subclass with its own script class.
class FancySprite : public Sprite {};

// Subclass without a binding: reaches script as a Sprite.
class PlainSprite : public Sprite {};

// Runtime data objects: polymorphic, not reference-counted, rooted in script.
class Attachment {
public:
    explicit Attachment(std::string attachmentName) : name(std::move(attachmentName)) {}
    virtual ~Attachment() = default;
    std::string name;
};

class MeshAttachment : public Attachment {
public:
    using Attachment::Attachment;
};

// Without a binding: reaches script as an Attachment.
class RegionAttachment : public Attachment {
public:
    using Attachment::Attachment;
};

// A first base with virtual functions and state, so the Ref part of a
// Skeleton lies at an offset from the object's start.
class Renderable {
public:
    virtual ~Renderable() = default;
    virtual int32_t draw() { return 1; }
    double bounds[4] = {};
};

class Skeleton : public Renderable, public orvel::Ref {
public:
    Skeleton() : _attachment("mesh") { ++skeletonLives().created; }
    ~Skeleton() override { ++skeletonLives().destroyed; }
    int32_t draw() override { return 2; }
    // A derived runtime object handed over as its base class.
    Attachment* getAttachment() { return &_attachment; }

    int32_t tag = 0;

private:
    MeshAttachment _attachment;
};

// No virtual functions, not reference-counted.
struct Record {
    int32_t value = 0;
};

// Reference-counted but bound by no script class at all.
class Unbound : public orvel::Ref {};

}  // namespace conv_test
