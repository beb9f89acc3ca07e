// The renderer's hand-written binding bodies, and the register callback of the
// hand-written renderer members (none yet). The render flow's constructor and
// render are hand-written while the scene, the forward renderer and the camera
// have no script classes: until then those arguments must be null or undefined.
// Main thread only.
#include "scripting/js-bindings/manual/jsb_renderer_manual.h"

#include "renderer/device/DeviceGraphics.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlow.h"
#include "scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/NonRefNativePtrMap.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

namespace {

// These bodies print the generated file's path: they stand for its members.
constexpr const char kAutoPath[] = "scripting/js-bindings/auto/jsb_renderer_auto";

constexpr int kRenderNativeLine = 2270;
constexpr int kRenderArgsLine = 2279;
constexpr int kRenderCountLine = 2283;
constexpr size_t kRenderMaxArgs = 3;
constexpr int kFlowCtorArgsLine = 2292;
constexpr int kFlowCtorCountLine = 2295;
constexpr size_t kFlowCtorArgs = 3;

}  // namespace

bool js_renderer_RenderFlow_constructor(se::State& s) {
    const auto& args = s.args();
    if (args.size() != kFlowCtorArgs) {
        return se::bind::wrongArgCount(kAutoPath, kFlowCtorCountLine, args.size(), kFlowCtorArgs);
    }
    orvel::renderer::DeviceGraphics* device = nullptr;
    bool ok = se::bind::toNativeObject(args[0], jsb_orvel_renderer_DeviceGraphics_class, &device);
    ok &= args[1].isNullOrUndefined() && args[2].isNullOrUndefined();
    if (!ok) return se::bind::argumentError(kAutoPath, kFlowCtorArgsLine, "js_renderer_RenderFlow_constructor");
    auto* cobj = new orvel::renderer::RenderFlow(device, nullptr, nullptr);
    s.thisObject()->setPrivateData(cobj);
    se::NonRefNativePtrMap::emplace(cobj);
    return true;
}

bool js_renderer_RenderFlow_render(se::State& s) {
    auto* cobj = static_cast<orvel::renderer::RenderFlow*>(s.nativeThisObject());
    if (!cobj) return se::bind::invalidNative(kAutoPath, kRenderNativeLine, "js_renderer_RenderFlow_render");
    const auto& args = s.args();
    if (args.size() != 2 && args.size() != kRenderMaxArgs) {
        return se::bind::wrongArgCount(kAutoPath, kRenderCountLine, args.size(), kRenderMaxArgs);
    }
    orvel::renderer::NodeProxy* root = nullptr;
    float dt = 0.0f;
    bool ok = se::bind::toNativeObject(args[0], jsb_orvel_renderer_NodeProxy_class, &root);
    ok &= seval_to_float(args[1], &dt);
    if (args.size() == kRenderMaxArgs) ok &= args[2].isNullOrUndefined();
    if (!ok) return se::bind::argumentError(kAutoPath, kRenderArgsLine, "js_renderer_RenderFlow_render");
    cobj->render(root, dt, nullptr);
    return true;
}

bool register_all_renderer_manual(se::Object* /*global*/) { return true; }
