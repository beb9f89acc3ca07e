// spine::Color: four float channels, normally 0..1. Colours that script can hold
// (slot, slot data, skeleton, region and mesh colours) live in blocks of their own
// from the extension, so releasing their owner releases them at their own address.
// One thread at a time.
#pragma once

#include "editor-support/spine/SpineObject.h"

namespace spine {

class Color {
public:
    Color() = default;
    Color(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}

    Color& set(float red, float green, float blue, float alpha) {
        r = red;
        g = green;
        b = blue;
        a = alpha;
        return *this;
    }
    Color& set(const Color& other) { return set(other.r, other.g, other.b, other.a); }
    Color& add(float red, float green, float blue, float alpha) {
        r += red;
        g += green;
        b += blue;
        a += alpha;
        return *this;
    }
    // Each channel limited to 0..1; returns the colour itself.
    Color& clamp() {
        r = limit(r);
        g = limit(g);
        b = limit(b);
        a = limit(a);
        return *this;
    }
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }

    // Owned colours are made with new (__FILE__, __LINE__) Color(...) and deleted.
    static void* operator new(size_t size, const char* file, int line) noexcept {
        return SpineExtension::getInstance()->allocate(size, file, line);
    }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept { SpineExtension::free(p, __FILE__, __LINE__); }
    static void operator delete(void* p, const char*, int) noexcept { SpineExtension::free(p, __FILE__, __LINE__); }
    static void operator delete(void*, void*) noexcept {}

    float r = 1, g = 1, b = 1, a = 1;

private:
    static float limit(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
};

// A colour that lives in its own extension block and belongs to one owner.
class OwnedColor {
public:
    OwnedColor(float r = 1, float g = 1, float b = 1, float a = 1)
        : _color(new (__FILE__, __LINE__) Color(r, g, b, a)) {}
    ~OwnedColor() { delete _color; }
    OwnedColor(const OwnedColor&) = delete;
    OwnedColor& operator=(const OwnedColor&) = delete;

    Color& get() { return *_color; }
    const Color& get() const { return *_color; }

private:
    Color* _color;
};

}  // namespace spine
