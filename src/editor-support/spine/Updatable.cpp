// Identity of the update-order element base. One thread at a time.
#include "editor-support/spine/Updatable.h"

namespace spine {

RTTI_IMPL_NOPARENT(Updatable)

Updatable::~Updatable() = default;

}  // namespace spine
