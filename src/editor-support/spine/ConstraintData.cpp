// Class identities and destructors of the constraint setup data. One thread at a time.
#include "editor-support/spine/ConstraintData.h"

#include "editor-support/spine/IkConstraintData.h"
#include "editor-support/spine/PathConstraintData.h"
#include "editor-support/spine/TransformConstraintData.h"

namespace spine {

RTTI_IMPL_NOPARENT(ConstraintData)
RTTI_IMPL(IkConstraintData, ConstraintData)
RTTI_IMPL(TransformConstraintData, ConstraintData)
RTTI_IMPL(PathConstraintData, ConstraintData)

ConstraintData::~ConstraintData() = default;
IkConstraintData::~IkConstraintData() = default;
TransformConstraintData::~TransformConstraintData() = default;
PathConstraintData::~PathConstraintData() = default;

}  // namespace spine
