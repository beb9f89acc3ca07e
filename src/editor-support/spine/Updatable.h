// What the skeleton's update order holds: bones and the three constraint kinds.
// One thread at a time.
#pragma once

#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"

namespace spine {

class Updatable : public SpineObject {
    RTTI_DECL_BASE
public:
    ~Updatable() override;
    virtual void update() = 0;
    virtual bool isActive() = 0;
    virtual void setActive(bool active) = 0;
};

}  // namespace spine
