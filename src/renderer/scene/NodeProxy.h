// The native view of one script scene node. For now only what a text label
// holds of it: a reference-counted object it keeps while bound; the render
// flow gives it its tree, matrices and assembler. Main thread only.
#pragma once

#include "base/Ref.h"

namespace orvel {
namespace renderer {

class NodeProxy : public Ref {
public:
    NodeProxy() = default;
    ~NodeProxy() override = default;
};

}  // namespace renderer
}  // namespace orvel
