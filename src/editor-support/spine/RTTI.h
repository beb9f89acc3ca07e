// Class identity of the Spine runtime's polymorphic objects: an exact-class test
// (isExactly) and a kind-of test (instanceOf) without the compiler's RTTI. Any thread.
#pragma once

namespace spine {

class RTTI {
public:
    RTTI(const char* className, const RTTI* parent) : _className(className), _parent(parent) {}
    RTTI(const RTTI&) = delete;
    RTTI& operator=(const RTTI&) = delete;

    const char* getClassName() const { return _className; }
    bool isExactly(const RTTI& other) const { return this == &other; }
    bool instanceOf(const RTTI& other) const {
        for (const RTTI* r = this; r; r = r->_parent) {
            if (r == &other) return true;
        }
        return false;
    }

private:
    const char* _className;
    const RTTI* _parent;
};

}  // namespace spine

// Inside a class body: its identity and the virtual accessor.
#define RTTI_DECL                                                \
public:                                                          \
    static const spine::RTTI rtti;                               \
    const spine::RTTI& getRTTI() const override { return rtti; } \
                                                                 \
private:

#define RTTI_DECL_BASE                                          \
public:                                                         \
    static const spine::RTTI rtti;                              \
    virtual const spine::RTTI& getRTTI() const { return rtti; } \
                                                                \
private:

// In one source file.
#define RTTI_IMPL(name, parent) const spine::RTTI name::rtti(#name, &parent::rtti);
#define RTTI_IMPL_NOPARENT(name) const spine::RTTI name::rtti(#name, nullptr);
