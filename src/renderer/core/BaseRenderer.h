// Turns one view of a scene into draws: binds the target, viewport and clear, lists
// the models the view can see, splits them by the stage their passes name, and hands
// each stage's items to the callback registered for it. draw uploads the per-object
// and per-pass uniforms the program uses, applies the pass state and draws.
// Main thread only; draw is not reentrant.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "math/Mat4.h"
#include "renderer/core/DefineMap.h"
#include "renderer/core/DrawItem.h"
#include "renderer/core/ProgramLib.h"
#include "renderer/core/RecyclePool.h"
#include "renderer/core/StencilState.h"
#include "renderer/core/TechniqueParameter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace renderer {

class DeviceGraphics;
class FrameBuffer;
class Pass;
class Program;
class Scene;
class Texture2D;
class View;

class BaseRenderer : public Ref {
public:
    static constexpr size_t kDrawItemsPoolSize = 100;
    static constexpr size_t kStageInfosPoolSize = 10;
    static constexpr size_t kViewsPoolSize = 8;

    struct StageItem {
        Model* model = nullptr;
        InputAssembler* ia = nullptr;
        EffectBase* effect = nullptr;
        std::vector<Pass*> passes;  // the effect's passes of the stage, in pass order
        int32_t sortKey = -1;
    };

    struct StageInfo {
        std::vector<StageItem> items;
        std::string stage;
    };

    using StageCallback = std::function<void(const View& view, std::vector<StageItem>& items)>;

    BaseRenderer();
    ~BaseRenderer() override;

    // Retains the device and builds the program library from the templates.
    bool init(DeviceGraphics* device, std::vector<ProgramLib::Template>& templates);
    // As above; the default texture (retained) stands in for 2D texture properties without one.
    bool init(DeviceGraphics* device, std::vector<ProgramLib::Template>& templates, Texture2D* defaultTexture);

    ProgramLib* getProgramLib() const { return _programLib; }
    DeviceGraphics* getDevice() const { return _device.get(); }
    // A name keeps its first callback.
    void registerStage(const std::string& name, const StageCallback& callback);
    View* requestView();
    void resetData();
    // The next texture unit of this pass (past the device's limit after a warning).
    int32_t allocTextureUnit();
    void resetTextureUnit() { _usedTextureUnits = 0; }

    // Starts a frame: the first view drawn to each target from now on clears the whole
    // target; a later view whose rectangle is part of the target clears only that.
    void beginFrame() { _drawnTargets.clear(); }
    void renderView(const View& view, const Scene& scene);
    void draw(const StageItem& item);
    // Uploads one property through the device.
    void setProperty(const Technique::Parameter& parameter);

    // Renderer-wide defines; they win over every pass's.
    DefineMap& getDefines() { return _defines; }
    const DefineMap& getDefines() const { return _defines; }
    uint32_t getDefinesKey() const { return _definesKey; }

    const RecyclePool<View>& getViewsPool() const { return _viewsPool; }
    const RecyclePool<DrawItem>& getDrawItemsPool() const { return _drawItemsPool; }
    const RecyclePool<StageInfo>& getStageInfosPool() const { return _stageInfosPool; }

protected:
    int32_t _usedTextureUnits = 0;
    RefPtr<DeviceGraphics> _device;
    ProgramLib* _programLib = nullptr;
    Program* _program = nullptr;
    RefPtr<Texture2D> _defaultTexture;
    std::unordered_map<std::string, StageCallback> _stageCallbacks;
    RecyclePool<DrawItem> _drawItemsPool;
    RecyclePool<StageInfo> _stageInfosPool;
    RecyclePool<View> _viewsPool;
    Mat4 _tmpMat4;
    DefineMap _defines;
    uint32_t _definesKey = 0;
    std::string _definesKeyText;

private:
    // True when the viewport (x, y, width, height) takes in all of the view's target.
    static bool coversTarget(const View& view, int32_t x, int32_t y, int32_t width, int32_t height);
    // True for the first view drawn to its target since beginFrame.
    bool firstOnTarget(const View& view);
    // True when the input assembler's range lies inside its buffers (else logged).
    bool checkRange(const InputAssembler& ia, uint32_t start, uint32_t count) const;
    // The pass's states, its stencil slots replaced by the model's stencil state
    // unless that leaves them to the passes.
    void applyPassState(const int32_t* state, const StencilState& stencil);
    // Sends a parameter that has data (its numbers or textures) to the device.
    void upload(const Technique::Parameter& parameter, const uint8_t* data);

    DefineStack _defineStack;  // reused by every draw
    // The targets views were drawn to in this frame; null is the default frame buffer.
    std::vector<const FrameBuffer*> _drawnTargets;
};

}  // namespace renderer
}  // namespace orvel
