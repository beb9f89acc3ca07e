// A technique: an ordered list of passes, each retained, with a serial id.
// Technique::Parameter (one typed uniform value) lives in TechniqueParameter.h.
// Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/Vector.h"

#include <string>

namespace orvel {
namespace renderer {

class Pass;

class Technique : public Ref {
public:
    class Parameter;

    // id 0, no passes: the target of copy.
    Technique();
    // Takes the next id of the process-wide counter (the first is 0) and retains
    // every pass. The name is not kept.
    Technique(const std::string& name, const Vector<Pass*>& passes);
    ~Technique() override;

    // Takes other's id and a deep copy of each of its passes; the own passes go.
    void copy(const Technique& other);

    const Vector<Pass*>& getPasses() const { return _passes; }
    Vector<Pass*>& getPasses() { return _passes; }
    int32_t getId() const { return _id; }

private:
    int32_t _id = 0;
    Vector<Pass*> _passes;
};

}  // namespace renderer
}  // namespace orvel
