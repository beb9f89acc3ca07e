// The base renderer: view set-up, draw lists per stage, and the per-pass draw with
// its program lookup, property upload and render state. Main thread only.
#include "renderer/core/BaseRenderer.h"

#include "base/Log.h"
#include "renderer/core/BuiltinNames.h"
#include "renderer/core/EffectBase.h"
#include "renderer/core/Model.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Scene.h"
#include "renderer/core/View.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/Program.h"
#include "renderer/device/Texture2D.h"
#include "renderer/device/VertexBuffer.h"

#include <algorithm>

namespace orvel {
namespace renderer {

namespace {

// Each view passes through renderView, which clears the target, gathers a draw item for each model
// whose mask matches, and regroups those items by stage name for the registered callbacks. A
// callback gets a StageItem list, and draw turns such an item into one device draw per pass: range
// check, program choice, property upload, state, draw. The pools, the define stack, the texture
// unit counter and the current program are scratch storage shared by these calls. The list of
// drawn targets outlives a view and is emptied by beginFrame. Until init has set the device,
// renderView and draw return at once.
constexpr char kTextureUnits[] = "W/renderer (376): Trying to use %d texture uints while this GPU only supports %d\n";
constexpr char kTypeUnknown[] = "W/renderer (209): Failed to set technique property, type unknown\n";
constexpr char kValueNotFound[] = "W/renderer (225): Failed to set technique property %s, value not found\n";
constexpr char kRangeOutside[] = "W/renderer: Draw skipped: range %u + %u is outside the %u %s of its buffer\n";
constexpr char kNoBuffers[] = "W/renderer: Draw skipped: the input assembler has no vertex buffer\n";

// Tested as a bit of a view's clearFlags: flags of 3 include it, flags of 2 do not.
constexpr uint8_t kClearColorFlag = 1;
constexpr uint32_t kStencilByteMask = 0xFF;

using Type = Technique::Parameter::Type;

}  // namespace

BaseRenderer::BaseRenderer()
    : _drawItemsPool([] { return new DrawItem(); }, kDrawItemsPoolSize),
      _stageInfosPool([] { return new StageInfo(); }, kStageInfosPoolSize),
      _viewsPool([] { return new View(); }, kViewsPoolSize) {}

BaseRenderer::~BaseRenderer() {
    // The library was built on the raw device pointer, so it goes first, while _device still holds
    // its reference.
    delete _programLib;
    _device.reset();
    _defaultTexture.reset();
}

bool BaseRenderer::init(DeviceGraphics* device, std::vector<ProgramLib::Template>& templates) {
    // Without a default texture, setProperty builds the fallback of a 2D texture from its name and
    // type alone.
    return init(device, templates, nullptr);
}

bool BaseRenderer::init(DeviceGraphics* device, std::vector<ProgramLib::Template>& templates,
                        Texture2D* defaultTexture) {
    _device.reset(device);
    delete _programLib;
    _programLib = new ProgramLib(device, templates);
    _defaultTexture.reset(defaultTexture);
    return true;
}

void BaseRenderer::registerStage(const std::string& name, const StageCallback& callback) {
    // emplace leaves an existing entry untouched, so a second callback for the same name is
    // dropped without a message.
    _stageCallbacks.emplace(name, callback);
}

View* BaseRenderer::requestView() { return _viewsPool.add(); }

// The draw items are not reset here because renderView resets that pool itself before it fills it.
void BaseRenderer::resetData() {
    _viewsPool.reset();
    _stageInfosPool.reset();
}

int32_t BaseRenderer::allocTextureUnit() {
    int32_t limit = _device ? _device->getCapacity().maxTextureUnits : 0;
    // Units count from 0. With a limit of 8, the eighth call returns 7 quietly; the ninth logs the
    // warning and still returns 8. Without a device the limit is 0, so the first call already
    // warns.
    if (_usedTextureUnits >= limit) printDebugLog(kTextureUnits, _usedTextureUnits, limit);
    return _usedTextureUnits++;
}

void BaseRenderer::renderView(const View& view, const Scene& scene) {
    if (!_device) return;
    _device->setFrameBuffer(view.frameBuffer);
    // The casts cut off any fraction. The viewport, the coverage test and the partial clear below
    // all use these same whole numbers, so they agree on the rectangle.
    const auto x = static_cast<int32_t>(view.rect.origin.x);
    const auto y = static_cast<int32_t>(view.rect.origin.y);
    const auto width = static_cast<int32_t>(view.rect.size.width);
    const auto height = static_cast<int32_t>(view.rect.size.height);
    _device->setViewport(x, y, width, height);
    float color[4] = {0, 0, 0, 0};
    if (view.clearFlags & kClearColorFlag) {
        color[0] = view.color.r;
        color[1] = view.color.g;
        color[2] = view.color.b;
        color[3] = view.color.a;
    }
    // GL's clear ignores the viewport. The first view drawn to a target in a frame clears
    // all of it, the bars beside a letterboxed view too; a later one on part of the target
    // (a split screen, an inset) clears only its own pixels, so what earlier views drew
    // stays.
    const bool first = firstOnTarget(view);
    // firstOnTarget has noted the target even if this view's clearFlags are 0, so a later partial
    // view still clears only its own rectangle.
    if (first || coversTarget(view, x, y, width, height)) {
        _device->clear(view.clearFlags, color, view.depth, view.stencil);
    } else if (view.clearFlags != 0) {
        _device->clear(view.clearFlags, color, view.depth, view.stencil, x, y, width, height);
    }

    // Draw items last for one view; the stage lists below copy the pointers they need out of them.
    _drawItemsPool.reset();
    for (Model* model : scene.getModels()) {
        // One shared bit is enough: a model mask of 6 meets a view mask of 4, while a model mask
        // of 1 does not. A model with mask 0 is in no view.
        if ((model->getCullingMask() & view.cullingMask) == 0) continue;
        model->extractDrawItem(*_drawItemsPool.add());
    }

    _stageInfosPool.reset();
    for (const std::string& stage : view.stages) {
        StageInfo* info = _stageInfosPool.add();
        info->stage = stage;
        // Items are refilled in place so their pass lists keep their storage.
        size_t used = 0;
        // Every draw item is looked at again for each stage. A model with two passes of this stage
        // gives one stage item holding both; a model with none gives no item.
        for (size_t i = 0; i < _drawItemsPool.getLength(); ++i) {
            const DrawItem* drawItem = _drawItemsPool.getData(i);
            if (!drawItem->effect) continue;
            bool listed = false;
            for (Pass* pass : drawItem->effect->getPasses()) {
                if (pass->getStage() != stage) continue;
                if (!listed) {
                    // The list grows only once the recycled items are used up. The reference is
                    // taken after that, since emplace_back may move the items.
                    if (used == info->items.size()) info->items.emplace_back();
                    StageItem& item = info->items[used++];
                    item.model = drawItem->model;
                    item.ia = drawItem->ia;
                    item.effect = drawItem->effect;
                    item.passes.clear();
                    // A recycled item may still carry the key of an earlier use.
                    item.sortKey = -1;
                    listed = true;
                }
                info->items[used - 1].passes.push_back(pass);
            }
        }
        // Cuts off what a longer earlier list left behind: with five old items and three filled
        // now, the last two go. Otherwise the callback would be handed models of another view.
        info->items.resize(used);
    }

    // Callbacks start only when all stage lists are complete. A callback must not call renderView,
    // which would reset the pool this loop is walking.
    for (size_t i = 0; i < _stageInfosPool.getLength(); ++i) {
        StageInfo* info = _stageInfosPool.getData(i);
        auto callback = _stageCallbacks.find(info->stage);
        // A stage nobody registered for is skipped without a message.
        if (callback == _stageCallbacks.end()) continue;
        callback->second(view, info->items);
    }
}

bool BaseRenderer::coversTarget(const View& view, int32_t x, int32_t y, int32_t width, int32_t height) {
    // A view made without its target's size is taken as covering it.
    if (view.targetWidth <= 0 || view.targetHeight <= 0) return true;
    // For a 960 x 640 target, a viewport at x = -10 with width 970 still reaches the right edge
    // (960), but one at x = 480 fails the first test. The sums are made in 64 bits so that a large
    // origin plus width cannot overflow.
    return x <= 0 && y <= 0 && int64_t{x} + width >= view.targetWidth && int64_t{y} + height >= view.targetHeight;
}

// Asking also records the target, so a second call for the same view answers false; renderView
// calls it exactly once per view.
bool BaseRenderer::firstOnTarget(const View& view) {
    const FrameBuffer* target = view.frameBuffer;
    if (std::find(_drawnTargets.begin(), _drawnTargets.end(), target) != _drawnTargets.end()) return false;
    _drawnTargets.push_back(target);
    return true;
}

// Without an index buffer the vertex buffer is dereferenced, so the caller has to make sure it
// exists, as draw does.
bool BaseRenderer::checkRange(const InputAssembler& ia, uint32_t start, uint32_t count) const {
    const IndexBuffer* indexBuffer = ia.getIndexBuffer();
    uint32_t available = 0;
    const char* unit = "indices";
    if (indexBuffer) {
        available = indexBuffer->getCount();
        if (indexBuffer->getBytesPerIndex() > 0) {
            // The smaller figure counts: 100 bytes of 2-byte indices allow 50, even if the buffer
            // claims 60.
            available = std::min(available, indexBuffer->getBytes() / indexBuffer->getBytesPerIndex());
        }
    } else {
        available = ia.getVertexBuffer()->getCount();
        unit = "vertices";
    }
    // The count is compared first so that the subtraction cannot wrap below zero. With 36
    // available and a count of 6, start 30 passes and start 31 is refused. A negative start
    // arrives here as a huge unsigned number, hence the check on the signed original.
    if (ia.getStart() < 0 || count > available || start > available - count) {
        printDebugLog(kRangeOutside, start, count, available, unit);
        return false;
    }
    return true;
}

// Meant for the items a stage callback receives. The world matrix is set once, ahead of the loop,
// because all passes of the item share it.
void BaseRenderer::draw(const StageItem& item) {
    if (!_device || !_programLib || !item.model || !item.ia) return;
    const Mat4& world = item.model->getWorldMatrix();
    _device->setUniformMat4(builtin::kMatWorld, world);
    // The inverse transpose reaches GL only through a program that declares it, so it
    // is computed (once per item) only for such a program.
    bool worldITSet = false;

    const InputAssembler& ia = *item.ia;
    for (Pass* pass : item.passes) {
        // Comes before checkRange, which relies on the vertex buffer. Both failures leave the
        // whole item, as the remaining passes would use the same input assembler.
        if (!ia.getVertexBuffer()) {
            printDebugLog(kNoBuffers);
            return;
        }
        uint32_t start = static_cast<uint32_t>(ia.getStart());
        uint32_t count = ia.getPrimitiveCount();
        if (!checkRange(ia, start, count)) return;

        _device->setVertexBuffer(0, ia.getVertexBuffer(), 0);
        if (ia.getIndexBuffer()) _device->setIndexBuffer(ia.getIndexBuffer());
        _device->setPrimitiveType(static_cast<uint16_t>(ia.getPrimitiveType()));

        // The key starts from the renderer-wide one, and the pass then adds its part along with
        // its defines.
        uint32_t key = _definesKey;
        _defineStack.clear();
        pass->extractDefines(key, _defineStack);
        // Pushed after the pass's own defines; this last place on the stack is the renderer-wide
        // set's.
        _defineStack.push_back(&_defines);

        _program = _programLib->getProgram(pass->getProgramNameHash(), key, _defineStack);
        _device->setProgram(_program);
        // A program that failed to build was reported when it was built; drawing with
        // it would draw with whatever program GL used last.
        if (!_program || !_program->isLinked()) continue;

        // The chain's states and the parameters of the program's uniforms, looked up
        // again only after some pass changed.
        const std::vector<Program::Uniform>& uniforms = _program->getUniforms();
        Pass::DrawCache& cache = pass->getDrawCache();
        // The change count is shared by all passes, so a change to one makes each pass refresh its
        // cache at its next draw.
        if (cache.changes != Pass::getChangeCount()) {
            pass->getStates(cache.states);
            // Forces the property lookup below to run again even when the program is the same as
            // last time.
            cache.programId = UINT32_MAX;
            cache.changes = Pass::getChangeCount();
        }
        // The cache remembers one program only. When other defines select another program for this
        // pass, the properties are looked up anew.
        if (cache.programId != _program->getID()) {
            cache.properties.clear();
            for (const Program::Uniform& uniform : uniforms)
                cache.properties.push_back(pass->getProperty(uniform.hash));
            // The properties now run parallel to the program's uniforms. A uniform the pass has no
            // property for keeps its place as null, so index u fits both lists.
            cache.programId = _program->getID();
        }
        for (size_t u = 0; u < uniforms.size(); ++u) {
            if (uniforms[u].hash == builtin::kMatWorldIT && !worldITSet) {
                // Worked out in a scratch copy, because world refers to the model's own matrix.
                _tmpMat4 = world;
                _tmpMat4.inverse();
                _tmpMat4.transpose();
                _device->setUniformMat4(builtin::kMatWorldIT, _tmpMat4);
                worldITSet = true;
            }
            if (cache.properties[u]) setProperty(*cache.properties[u]);
        }
        applyPassState(cache.states, item.model->getStencil());
        _device->draw(start, static_cast<int32_t>(count));
        // The next pass counts its texture units from 0 again. The early continue above needs no
        // reset, since it leaves before any unit is taken.
        resetTextureUnit();
    }
}

// Features are only switched on here, never off: where a pass leaves blending or depth testing
// unset, this method makes no call for it.
void BaseRenderer::applyPassState(const int32_t* state, const StencilState& stencil) {
    auto u16 = [&](uint32_t slot) { return static_cast<uint16_t>(state[slot]); };
    // Keeps the low eight bits, so a slot holding -1 becomes 0xFF.
    auto mask = [&](uint32_t slot) { return static_cast<uint32_t>(state[slot]) & kStencilByteMask; };
    _device->setCullMode(u16(Pass::CULL_MODE));
    if (state[Pass::BLEND]) {
        _device->enableBlend();
        _device->setBlendFuncSeparate(u16(Pass::BLEND_SRC), u16(Pass::BLEND_DST), u16(Pass::BLEND_SRC_ALPHA),
                                      u16(Pass::BLEND_DST_ALPHA));
        _device->setBlendEquationSeparate(u16(Pass::BLEND_EQ), u16(Pass::BLEND_ALPHA_EQ));
        _device->setBlendColor(static_cast<uint32_t>(state[Pass::BLEND_COLOR]));
    }
    if (state[Pass::DEPTH_TEST]) {
        _device->enableDepthTest();
        _device->setDepthFunc(u16(Pass::DEPTH_FUNC));
    }
    if (state[Pass::DEPTH_WRITE]) _device->enableDepthWrite();
    // A model's own stencil state wins and is applied alike to front and back faces. Otherwise the
    // pass's separate front and back slots are used, provided the model leaves the choice to the
    // passes and the pass asks for the test. In the remaining cases the stencil test is not
    // enabled.
    if (stencil.isSet()) {
        _device->enableStencilTest();
        _device->setStencilFuncFront(stencil.func(), stencil.ref, stencil.readMask);
        _device->setStencilOpFront(stencil.failOp(), stencil.zFailOp(), stencil.zPassOp(), stencil.writeMask);
        _device->setStencilFuncBack(stencil.func(), stencil.ref, stencil.readMask);
        _device->setStencilOpBack(stencil.failOp(), stencil.zFailOp(), stencil.zPassOp(), stencil.writeMask);
    } else if (stencil.mode == StencilState::FROM_PASSES && state[Pass::STENCIL_TEST]) {
        _device->enableStencilTest();
        _device->setStencilFuncFront(u16(Pass::STENCIL_FUNC_FRONT), state[Pass::STENCIL_REF_FRONT],
                                     mask(Pass::STENCIL_MASK_FRONT));
        _device->setStencilOpFront(u16(Pass::STENCIL_FAIL_OP_FRONT), u16(Pass::STENCIL_ZFAIL_OP_FRONT),
                                   u16(Pass::STENCIL_ZPASS_OP_FRONT), mask(Pass::STENCIL_WRITE_MASK_FRONT));
        _device->setStencilFuncBack(u16(Pass::STENCIL_FUNC_BACK), state[Pass::STENCIL_REF_BACK],
                                    mask(Pass::STENCIL_MASK_BACK));
        _device->setStencilOpBack(u16(Pass::STENCIL_FAIL_OP_BACK), u16(Pass::STENCIL_ZFAIL_OP_BACK),
                                  u16(Pass::STENCIL_ZPASS_OP_BACK), mask(Pass::STENCIL_WRITE_MASK_BACK));
    }
}

void BaseRenderer::setProperty(const Technique::Parameter& parameter) {
    Type type = parameter.getType();
    // Without a type there is no way to choose the device call, so nothing is uploaded.
    if (type == Type::UNKNOWN) {
        printDebugLog(kTypeUnknown);
        return;
    }
    if (!parameter.hasValue()) {
        // Built only for the upload that needs it: zeros, or the default texture.
        Technique::Parameter fallback = type == Type::TEXTURE_2D && _defaultTexture
                                            ? Technique::Parameter(parameter.getName(), type, _defaultTexture.get())
                                            : Technique::Parameter(parameter.getName(), type);
        // Even the fallback can be without a value; then the property is named in the log and its
        // uniform is left alone.
        if (!fallback.hasValue()) {
            printDebugLog(kValueNotFound, parameter.getName().c_str());
            return;
        }
        upload(fallback, fallback.getData());
        return;
    }
    upload(parameter, parameter.getData());
}

void BaseRenderer::upload(const Technique::Parameter& parameter, const uint8_t* data) {
    const Technique::Parameter* p = &parameter;
    Type type = p->getType();
    uint32_t hash = p->getHashName();
    if (Technique::Parameter::isTextureType(type)) {
        uint8_t count = p->getCount();
        // A count of 0 uploads nothing and takes no unit.
        if (count == 1) {
            _device->setTexture(hash, p->getTexture(), allocTextureUnit());
        } else if (count > 1) {
            std::vector<int32_t> units(count);
            // Each texture of the array gets its own unit, in order: three textures following one
            // single texture get 1, 2 and 3.
            for (int32_t& unit : units) unit = allocTextureUnit();
            _device->setTextureArray(hash, p->getTextureArray(), units);
        }
        return;
    }

    // Never more items than the numbers hold: a shared script array may be shorter
    // than its declared count.
    size_t itemBytes = static_cast<size_t>(p->getElements()) * sizeof(float);
    size_t bytes = p->getBytes();
    size_t count = p->getCount();
    // A property of 16 elements takes 64 bytes per item, so 128 bytes with a declared count of 4
    // upload 2 items. The test also avoids a division by zero for a type without elements.
    if (itemBytes > 0) count = std::min(count, bytes / itemBytes);
    if (Technique::Parameter::isIntegerType(type)) {
        // The second argument counts single numbers, the last one whole items: 24 bytes of
        // two-element items are 6 numbers and 3 items.
        _device->setUniformiv(hash, bytes / sizeof(int32_t), reinterpret_cast<const int32_t*>(data), count);
    } else {
        _device->setUniformfv(hash, bytes / sizeof(float), reinterpret_cast<const float*>(data), count);
    }
}

}  // namespace renderer
}  // namespace orvel
