// Attachment base: names and ownership. One thread at a time.
#include "editor-support/spine/Attachment.h"

namespace spine {

RTTI_IMPL_NOPARENT(Attachment)

Attachment::Attachment(const String& name) : _name(name) {}

Attachment::~Attachment() = default;

void Attachment::acquire(Attachment* attachment) {
    if (!attachment) return;
    ++attachment->_owners;
    ++attachment->_refCount;
}

void Attachment::release(Attachment* attachment) {
    if (!attachment) return;
    attachment->dereference();
    if (--attachment->_owners <= 0) delete attachment;
}

}  // namespace spine
