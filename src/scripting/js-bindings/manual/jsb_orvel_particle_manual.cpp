// Hand-written bodies of the particle binding (rows of jsb_orvel_particle_auto):
// the stop and finished callbacks. The function is kept by se::ScriptCallback,
// owned by the emitter's script object (a listener: an emitter another holder keeps
// calls it after script let go of the object); anything that is not a function
// clears the callback. Main thread only.
#include "editor-support/particle/ParticleSimulator.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptCallback.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"

#include <memory>

namespace {

constexpr const char kAutoPath[] = "scripting/js-bindings/auto/jsb_orvel_particle_auto";
// The rows' lines (invoke is the row's first number).
constexpr int kFinishedNativeLine = 691;
constexpr int kFinishedCountLine = 692;
constexpr int kStopNativeLine = 701;
constexpr int kStopCountLine = 702;

using Setter = void (orvel::ParticleSimulator::*)(orvel::ParticleSimulator::Callback);

bool setCallback(se::State& s, Setter setter, const char* function, int nativeLine, int countLine) {
    auto* cobj = static_cast<orvel::ParticleSimulator*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, nativeLine, function);
    const auto& args = s.args();
    if (args.size() != 1) return se::bind::wrongArgCount(kAutoPath, countLine, args.size(), 1);
    auto holder = std::make_shared<se::ScriptCallback>();
    if (args[0].isObject() && holder->setListener(s.thisObject(), args[0])) {
        (cobj->*setter)([holder] { holder->call(se::EmptyValueArray); });
    } else {
        (cobj->*setter)(nullptr);
    }
    return true;
}

}  // namespace

bool js_orvel_particle_ParticleSimulator_setFinishedCallback(se::State& s) {
    return setCallback(s, &orvel::ParticleSimulator::setFinishedCallback,
                       "js_orvel_particle_ParticleSimulator_setFinishedCallback", kFinishedNativeLine,
                       kFinishedCountLine);
}

bool js_orvel_particle_ParticleSimulator_setStopCallback(se::State& s) {
    return setCallback(s, &orvel::ParticleSimulator::setStopCallback,
                       "js_orvel_particle_ParticleSimulator_setStopCallback", kStopNativeLine, kStopCountLine);
}
