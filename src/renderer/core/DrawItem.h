// One model as the base renderer sees it for a view: the model, its input
// assembler and its effect. Plain record, main thread only.
#pragma once

namespace orvel {
namespace renderer {

class EffectBase;
class InputAssembler;
class Model;

struct DrawItem {
    Model* model = nullptr;
    InputAssembler* ia = nullptr;
    EffectBase* effect = nullptr;
};

}  // namespace renderer
}  // namespace orvel
