/*
 * Drops references: at once, deleting at zero, or by handing one to the current pool.
 */
#include "base/Ref.h"

#include "base/AutoreleasePool.h"

namespace orvel {

void Ref::release() {
    if (--_referenceCount == 0) delete this;
}

Ref* Ref::autorelease() {
    PoolManager::getInstance()->getCurrentPool()->addObject(this);
    return this;
}

}  // namespace orvel
