// Setup data shared by the three constraint kinds (IK, transform, path).
// Belongs to SkeletonData. One thread at a time.
#pragma once

#include "editor-support/spine/RTTI.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

#include <cstddef>

namespace spine {

class ConstraintData : public SpineObject {
    RTTI_DECL_BASE
public:
    explicit ConstraintData(const String& name) : _name(name) {}
    ~ConstraintData() override;

    const String& getName() const { return _name; }
    // Position in the skeleton's update order.
    size_t getOrder() const { return _order; }
    void setOrder(size_t order) { _order = order; }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }

private:
    const String _name;
    size_t _order = 0;
    bool _skinRequired = false;
};

}  // namespace spine
