// SkeletonRenderer: construction, ownership, settings and the render pass. The pass
// writes straight into the shared mesh buffer at its write position and moves it on
// only once a slot's vertices are coloured, placed and rebased. Main thread only.
#include "editor-support/spine-tessel-support/SkeletonRenderer.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "editor-support/middleware/IOTypedArray.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/SkeletalBatch.h"
#include "editor-support/middleware/SlotBlend.h"
#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine-tessel-support/AttachUtil.h"
#include "editor-support/spine-tessel-support/SkeletonDataMgr.h"
#include "editor-support/spine-tessel-support/SlotVertices.h"
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"
#include "editor-support/spine-tessel-support/VertexEffectDelegate.h"
#include "editor-support/spine/spine.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeProxy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace spine {

// The debug data: a float typed array whose overflow a frame can clear again.
class SkeletonDebugBuffer : public orvel::middleware::IOTypedArray {
public:
    SkeletonDebugBuffer(uint32_t size) : IOTypedArray(se::Object::TypedArrayType::FLOAT32, size, false) {}
    void clearOutRange() { _outRange = false; }
};

using orvel::middleware::IOBuffer;
using orvel::middleware::MeshBuffer;
using orvel::middleware::MiddlewareManager;
using orvel::middleware::SlotBlend;
using orvel::middleware::slotBlendFactors;

namespace {
constexpr char kLogDebugTooLarge[] = "Spine debug data is too large, debug buffer has no space to put in it!!!!!!!!!!";
constexpr char kLogDebugAdjust[] = "You can adjust MAX_DEBUG_BUFFER_SIZE macro";
constexpr char kLogNoData[] = "Spine: no skeleton data for uuid %s";
constexpr char kLogReadFailed[] = "Spine: cannot read skeleton %s: %s";
constexpr char kLogAtlasFailed[] = "Spine: cannot read atlas %s";

// The batch key is a whole number below 2^32, and a double holds such a number plus one half
// exactly. So a premultiplied hash cannot equal a plain one, whatever the two keys are.
constexpr double kPremultipliedHashPart = 0.5;
// Markers of the debug stream. A record is its marker, the number of floats that follow, then
// those floats: a region is 1, 8 and four x,y pairs, a mesh of 6 indices is 2, 12 and twelve
// floats. The 0 stands where the next marker would be and ends the stream.
constexpr float kDebugSlot = 1, kDebugMesh = 2, kDebugBones = 3, kDebugEnd = 0;
// Four corners with x and y each. It serves both as the debug record's length and as the room
// getBoundingBox asks for.
constexpr uint32_t kRegionFloats = 8;
constexpr uint32_t kScratchStart = 1024;

struct Layout {
    int format;      // middleware vertex format: floats per vertex
    uint32_t bytes;  // bytes per vertex
};

// The runtime's blend modes are numbered as the shared rule's.
static_assert(int(SlotBlend::Normal) == BlendMode_Normal && int(SlotBlend::Additive) == BlendMode_Additive &&
              int(SlotBlend::Multiply) == BlendMode_Multiply && int(SlotBlend::Screen) == BlendMode_Screen);

// The record's GL texture name, 0 when the page had no texture.
uint32_t glNameOf(const AttachmentVertices* record) {
    // Returning 0 for a gap anywhere in the chain lets render test one value. Slots with 0 are
    // left out there, which is why flushBatch can follow record->texture->getNativeTexture()
    // without checking again.
    if (!record || !record->texture || !record->texture->getNativeTexture()) return 0;
    return record->texture->getNativeTexture()->getHandle();
}

void writeDebugFloat(orvel::middleware::IOBuffer* buffer, float value) { buffer->writeFloat32(value); }

// Atlases are handed a pointer to this loader, and the runtime's Atlas calls it again to unload
// its pages. It therefore has to outlive the function that reads the atlas, so it is a static and
// not a local.
OrvelTextureLoader* fileTextureLoader() {
    static OrvelTextureLoader loader;
    return &loader;
}
}  // namespace

OrvelTextureLoader* SkeletonRenderer::sharedTextureLoader() { return fileTextureLoader(); }

// The renderer has no skeleton and is not scheduled until one of the init methods succeeds. As
// with the other create functions, the result is autoreleased: a caller that wants to keep it must
// retain it.
SkeletonRenderer* SkeletonRenderer::create() {
    auto* renderer = new SkeletonRenderer();
    renderer->autorelease();
    return renderer;
}

SkeletonRenderer* SkeletonRenderer::createWithData(SkeletonData* data, bool ownsSkeletonData) {
    auto* renderer = new SkeletonRenderer(data, ownsSkeletonData);
    renderer->autorelease();
    return renderer;
}

SkeletonRenderer* SkeletonRenderer::createWithSkeleton(Skeleton* skeleton, bool ownsSkeleton, bool ownsSkeletonData) {
    auto* renderer = new SkeletonRenderer(skeleton, ownsSkeleton, ownsSkeletonData);
    renderer->autorelease();
    return renderer;
}

SkeletonRenderer* SkeletonRenderer::createWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile,
                                                       float scale) {
    auto* renderer = new SkeletonRenderer(skeletonFile, atlasFile, scale);
    renderer->autorelease();
    return renderer;
}

SkeletonRenderer* SkeletonRenderer::createWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    auto* renderer = new SkeletonRenderer(skeletonFile, atlas, scale);
    renderer->autorelease();
    return renderer;
}

SkeletonRenderer::SkeletonRenderer() = default;

SkeletonRenderer::SkeletonRenderer(Skeleton* skeleton, bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas) {
    initWithSkeleton(skeleton, ownsSkeleton, ownsSkeletonData, ownsAtlas);
}

// The init result is dropped in these constructors. After a failed init the object still exists
// but has no skeleton, and the methods below check for that.
SkeletonRenderer::SkeletonRenderer(SkeletonData* data, bool ownsSkeletonData) { initWithData(data, ownsSkeletonData); }

SkeletonRenderer::SkeletonRenderer(const std::string& skeletonFile, Atlas* atlas, float scale) {
    initWithJsonFile(skeletonFile, atlas, scale);
}

SkeletonRenderer::SkeletonRenderer(const std::string& skeletonFile, const std::string& atlasFile, float scale) {
    initWithJsonFile(skeletonFile, atlasFile, scale);
}

// Owned data is reached through the skeleton, so it goes while the skeleton pointer is still
// valid. The registry entry is given back only after the skeleton built on its data is gone,
// because that release may delete the data. For a uuid-based renderer _ownsSkeletonData is false,
// which leaves the entry as the data's only owner.
SkeletonRenderer::~SkeletonRenderer() {
    _effectDelegate.reset();
    if (_skeleton && _ownsSkeletonData) delete _skeleton->getData();
    if (_ownsSkeleton) delete _skeleton;
    _skeleton = nullptr;
    if (_ownsAtlas) delete _atlas;
    _atlas = nullptr;
    delete _attachmentLoader;
    _attachmentLoader = nullptr;
    if (_dataInfo) SkeletonDataMgr::getInstance()->releaseInfo(_dataInfo);
    _dataInfo = nullptr;
    delete _clipper;
    _clipper = nullptr;
    _debugBuffer.reset();
    _attachUtil.reset();
    _nodeProxy.reset();
    _effect.reset();
    MiddlewareManager::getInstance()->removeMiddleware(this);
}

// Shared by the four file-based init methods. The members are set only after the file has been
// read, so a failed read leaves the renderer as it was. With ownsAtlas the atlas is this method's
// to free on failure and the renderer's afterwards; otherwise it stays with the caller, who must
// keep it alive while the skeleton uses it.
bool SkeletonRenderer::initWithFile(const std::string& skeletonFile, Atlas* atlas, bool ownsAtlas, bool binary,
                                    float scale) {
    if (!atlas) {
        orvel::log(kLogAtlasFailed, skeletonFile.c_str());
        return false;
    }
    auto* loader = new OrvelAtlasAttachmentLoader(atlas);
    SkeletonData* data = nullptr;
    String error;
    if (binary) {
        SkeletonBinary reader(loader);
        reader.setScale(scale);
        data = reader.readSkeletonDataFile(String(skeletonFile.c_str()));
        // The error text belongs to the reader, which ends with this block, so it is copied out
        // before that.
        if (!data) error = reader.getError();
    } else {
        SkeletonJson reader(loader);
        reader.setScale(scale);
        data = reader.readSkeletonDataFile(String(skeletonFile.c_str()));
        if (!data) error = reader.getError();
    }
    if (!data) {
        // Never a skeleton without data: the renderer stays empty.
        orvel::log(kLogReadFailed, skeletonFile.c_str(), error.buffer() ? error.buffer() : "");
        // No member points to the loader or the atlas yet, so the destructor would not free them.
        // A borrowed atlas is left to its caller.
        delete loader;
        if (ownsAtlas) delete atlas;
        return false;
    }
    _atlas = atlas;
    _ownsAtlas = ownsAtlas;
    _attachmentLoader = loader;
    _ownsSkeleton = true;
    // The data was read just for this renderer, so it is owned and deleted along with the
    // skeleton.
    setSkeletonData(data, true);
    initialize();
    return true;
}

static Atlas* readAtlasFile(const std::string& atlasFile) {
    auto* atlas = new Atlas(String(atlasFile.c_str()), SkeletonRenderer::sharedTextureLoader(), true);
    // An atlas without pages counts as a failed read. Returning null sends initWithFile down its
    // early exit, so no loader or reader is made for it.
    if (atlas->getPages().size() == 0) {
        orvel::log(kLogAtlasFailed, atlasFile.c_str());
        delete atlas;
        return nullptr;
    }
    return atlas;
}

bool SkeletonRenderer::initWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile, float scale) {
    // The atlas is read here, so the renderer owns it (first flag). The overloads that take an
    // Atlas pass false instead. The second flag chooses between the JSON and the binary reader.
    return initWithFile(skeletonFile, readAtlasFile(atlasFile), true, false, scale);
}

bool SkeletonRenderer::initWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    return initWithFile(skeletonFile, atlas, false, false, scale);
}

bool SkeletonRenderer::initWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile, float scale) {
    return initWithFile(skeletonFile, readAtlasFile(atlasFile), true, true, scale);
}

bool SkeletonRenderer::initWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    return initWithFile(skeletonFile, atlas, false, true, scale);
}

bool SkeletonRenderer::initWithData(SkeletonData* data, bool ownsSkeletonData) {
    if (!data) return false;
    _ownsSkeleton = true;
    setSkeletonData(data, ownsSkeletonData);
    initialize();
    return true;
}

// The skeleton is used as it is, not copied, but initialize puts it back in the setup pose, so a
// pose set by the caller beforehand is lost.
bool SkeletonRenderer::initWithSkeleton(Skeleton* skeleton, bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas) {
    if (!skeleton) return false;
    _skeleton = skeleton;
    _ownsSkeleton = ownsSkeleton;
    _ownsSkeletonData = ownsSkeletonData;
    _ownsAtlas = ownsAtlas;
    initialize();
    return true;
}

bool SkeletonRenderer::initWithUUID(const std::string& uuid) {
    // The new entry is retained before the old one is released, which matters when both are the
    // same. If this renderer is the last holder, the count goes 1, 2, 1; the other way round it
    // would reach 0, and the entry would be unlisted and deleted before it could be found again.
    SkeletonDataInfo* info = SkeletonDataMgr::getInstance()->retainInfoByUUID(uuid);
    if (!info || !info->data) {
        // An entry can be listed with null data. The reference just taken has to go back, or the
        // entry would never be freed.
        if (info) SkeletonDataMgr::getInstance()->releaseInfo(info);
        orvel::log(kLogNoData, uuid.c_str());
        return false;
    }
    if (_dataInfo) SkeletonDataMgr::getInstance()->releaseInfo(_dataInfo);
    _dataInfo = info;
    _ownsSkeleton = true;
    _uuid = uuid;
    // The data belongs to the registry entry, which _dataInfo keeps alive, so the renderer must
    // not delete it.
    setSkeletonData(info->data, false);
    initialize();
    return true;
}

// Null data keeps the current skeleton. Otherwise a new Skeleton is built, and bone or slot
// pointers taken from a skeleton deleted here are no longer valid and have to be looked up again.
void SkeletonRenderer::setSkeletonData(SkeletonData* data, bool ownsSkeletonData) {
    if (!data) return;
    // A skeleton this renderer made for earlier data would otherwise be lost.
    if (_skeleton && _ownsSkeleton) {
        if (_ownsSkeletonData) delete _skeleton->getData();
        delete _skeleton;
    }
    _skeleton = new Skeleton(data);
    _ownsSkeletonData = ownsSkeletonData;
}

// The last step of each successful init. The clipper is kept when a renderer is initialised again.
// World transforms are computed here because render only reads them: without this step, a frame
// drawn before the first update would use bones that were never placed.
void SkeletonRenderer::initialize() {
    if (!_clipper) _clipper = new SkeletonClipping();
    if (_skeleton) {
        _skeleton->setToSetupPose();
        _skeleton->updateWorldTransform();
    }
    beginSchedule();
}

void SkeletonRenderer::beginSchedule() { MiddlewareManager::getInstance()->addMiddleware(this); }

void SkeletonRenderer::stopSchedule() {
    MiddlewareManager::getInstance()->removeMiddleware(this);
    if (_debugBuffer && _debugBuffer->getBuffer()) {
        _debugBuffer->reset();
        // An all-zero buffer starts with the end marker, so whoever reads the debug data after the
        // stop finds an empty stream and not the last frame's shapes.
        std::memset(_debugBuffer->getBuffer(), 0, _debugBuffer->getCapacity());
    }
}

uint32_t SkeletonRenderer::getRenderOrder() const {
    return _nodeProxy ? static_cast<uint32_t>(_nodeProxy->getRenderOrder()) : 0;
}

void SkeletonRenderer::setToSetupPose() {
    if (_skeleton) _skeleton->setToSetupPose();
}
void SkeletonRenderer::setBonesToSetupPose() {
    if (_skeleton) _skeleton->setBonesToSetupPose();
}
void SkeletonRenderer::setSlotsToSetupPose() {
    if (_skeleton) _skeleton->setSlotsToSetupPose();
}
// Needed after bones are moved or reset from outside, since render takes the world transforms as
// they stand and does not refresh them.
void SkeletonRenderer::updateWorldTransform() {
    if (_skeleton) _skeleton->updateWorldTransform();
}

void SkeletonRenderer::setSkin(const std::string& skinName) {
    if (!_skeleton) return;
    _skeleton->setSkin(skinName.empty() ? String() : String(skinName.c_str()));
    // Changing the skin alone can leave slots showing attachments of the former skin. The reset
    // picks them anew, and also undoes slot colours and attachments set by hand, so call
    // setAttachment after setSkin.
    _skeleton->setSlotsToSetupPose();
}

void SkeletonRenderer::setSkin(const char* skinName) {
    if (!_skeleton) return;
    _skeleton->setSkin(String(skinName));
    _skeleton->setSlotsToSetupPose();
}

bool SkeletonRenderer::setAttachment(const std::string& slotName, const std::string& attachmentName) {
    if (_skeleton) {
        _skeleton->setAttachment(String(slotName.c_str()),
                                 attachmentName.empty() ? String() : String(attachmentName.c_str()));
    }
    // The result is true even without a skeleton, so it does not tell whether the slot or the
    // attachment was found.
    return true;
}

bool SkeletonRenderer::setAttachment(const std::string& slotName, const char* attachmentName) {
    if (_skeleton) _skeleton->setAttachment(String(slotName.c_str()), String(attachmentName));
    return true;
}

Bone* SkeletonRenderer::findBone(const std::string& boneName) const {
    return _skeleton ? _skeleton->findBone(String(boneName.c_str())) : nullptr;
}

Slot* SkeletonRenderer::findSlot(const std::string& slotName) const {
    return _skeleton ? _skeleton->findSlot(String(slotName.c_str())) : nullptr;
}

Attachment* SkeletonRenderer::getAttachment(const std::string& slotName, const std::string& attachmentName) const {
    return _skeleton ? _skeleton->getAttachment(String(slotName.c_str()), String(attachmentName.c_str())) : nullptr;
}

// Bytes become factors from 0 to 1, for example 51 becomes 0.2. The alpha stored here lasts only
// until the next drawn frame, where render replaces it with the node's real opacity.
void SkeletonRenderer::setColor(const orvel::Color4B& color) {
    _nodeColor.r = color.r / 255.0f;
    _nodeColor.g = color.g / 255.0f;
    _nodeColor.b = color.b / 255.0f;
    _nodeColor.a = color.a / 255.0f;
}

// Both ends are slot data indices and both are included, but the range runs in draw order. With 3
// to 5 and a draw order of 2, 3, 7, 5, 4, the slots 3, 7 and 5 are drawn. An end of -1 draws from
// the start slot to the last one, and -1 for both draws everything.
void SkeletonRenderer::setSlotsRange(int32_t startSlotIndex, int32_t endSlotIndex) {
    _startSlotIndex = startSlotIndex;
    _endSlotIndex = endSlotIndex;
}

void SkeletonRenderer::setVertexEffectDelegate(VertexEffectDelegate* delegate) { _effectDelegate.reset(delegate); }
void SkeletonRenderer::bindNodeProxy(orvel::renderer::NodeProxy* node) { _nodeProxy.reset(node); }
void SkeletonRenderer::setEffect(orvel::renderer::EffectVariant* effect) { _effect.reset(effect); }
void SkeletonRenderer::setAttachUtil(RealTimeAttachUtil* attachUtil) { _attachUtil.reset(attachUtil); }

orvel::middleware::IOTypedArray* SkeletonRenderer::getDebugBuffer() const { return _debugBuffer.get(); }

// Null until a frame has been rendered with one of the debug options on, because render makes the
// buffer on first need.
se::Object* SkeletonRenderer::getDebugData() const { return _debugBuffer ? _debugBuffer->getTypeArray() : nullptr; }

namespace {

// One render call's batch bookkeeping.
struct BatchState {
    // Wider than a GL texture name, so that -1 equals none of them and the first drawn slot has to
    // open a batch.
    int64_t prevTexture = -1;
    int64_t curTexture = -1;
    int prevBlend = -1;
    // In indices, not bytes; -1 means that no batch is open yet and there is no range to report.
    int32_t firstIndex = -1;
    int32_t indexCount = 0;
    // Batches opened so far, so the open one is number batchCount - 1.
    uint32_t batchCount = 0;
    // Passed by reference to the fill and clip steps. Once set, it stays set until a batch is
    // opened, even if the slot that set it is dropped, so the next drawn slot still starts a new
    // batch.
    bool switchPending = false;
};

}  // namespace

// Each slot passes through the same steps: fill, clip, colour, open a batch if needed, place,
// rebase, advance. Until the advance its data lies beyond the used part of the buffers, so leaving
// a slot out needs no undoing: the next slot simply writes over it.
void SkeletonRenderer::render(float) {
    ORVEL_ASSERT_MAIN_THREAD("SkeletonRenderer::render");
    if (!_nodeProxy || !_effect) return;
    orvel::RefPtr<orvel::renderer::CustomAssembler> assembler(
        dynamic_cast<orvel::renderer::CustomAssembler*>(_nodeProxy->getAssembler()));
    if (!assembler) return;
    // Done before the checks below, so a frame that returns early does not leave the previous
    // frame's batches in the assembler.
    assembler->reset();
    // In batch mode the loop below moves the vertices into world space itself. Applying the node's
    // matrix again when drawing would transform them twice.
    assembler->setUseModel(!_batch);
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    if (!_skeleton || !manager->renderPassRunning) return;
    _nodeColor.a = _nodeProxy->getRealOpacity() / 255.0f;
    const Color& skeletonColor = _skeleton->getColor();
    if (skeletonColor.a == 0) return;

    BatchState state;
    bool inRange = _startSlotIndex == -1 && _endSlotIndex == -1;
    // A format is its number of floats per vertex: x, y, u, v and one packed colour make 5, or 20
    // bytes; a second, dark colour makes 6, or 24 bytes.
    const int format = _useTint ? MeshBuffer::kFormatPosUvTwoColor : MeshBuffer::kFormatPosUvColor;
    const uint32_t vertexBytes = static_cast<uint32_t>(format) * sizeof(float);
    MeshBuffer* meshBuffer = manager->getMeshBuffer(format);
    IOBuffer& vb = meshBuffer->getVB();
    IOBuffer& ib = meshBuffer->getIB();
    const orvel::Mat4& world = _nodeProxy->getWorldMatrix();

    const bool debugOn = _debugSlots || _debugMesh || _debugBones;
    if (debugOn) {
        if (!_debugBuffer) {
            _debugBuffer.reset(new SkeletonDebugBuffer(kMaxDebugBufferSize));
        }
        _debugBuffer->reset();
    }
    SkeletonDebugBuffer* debug = _debugBuffer.get();

    VertexEffect* vertexEffect = _effectDelegate ? _effectDelegate->getVertexEffect() : nullptr;
    // There is no return between this call and the matching end(), and new code in the loop must
    // keep it that way.
    if (vertexEffect) vertexEffect->begin(*_skeleton);

    // Closes the open batch by reporting its index range, then opens one at the current index
    // position. It must run before the slot's indices are committed: at byte 120 the new batch
    // starts at index 60, which is this slot's first index.
    auto flushBatch = [&](Slot& slot, const AttachmentVertices* record) {
        if (state.firstIndex >= 0) assembler->updateIARange(state.batchCount - 1, state.firstIndex, state.indexCount);
        const int blendMode = slot.getData().getBlendMode();
        const auto factors = slotBlendFactors(static_cast<SlotBlend>(blendMode), _premultipliedAlpha);
        const uint32_t key = orvel::middleware::skeletalBatchKey(_effect->getHash(), {_useTint, _batch}, blendMode,
                                                                 static_cast<uint32_t>(state.curTexture));
        // The key leaves out premultiplied alpha, which changes the blend factors too:
        // half a unit keeps a variant set up for the other mode from being reused.
        const double hash = key + (_premultipliedAlpha ? kPremultipliedHashPart : 0.0);
        orvel::middleware::useBatchMaterial(*assembler, state.batchCount, *_effect, hash,
                                            record->texture->getNativeTexture(), factors);
        state.firstIndex = static_cast<int32_t>(ib.getCurPos() / sizeof(uint16_t));
        // The buffers are asked for at each new batch, because the mesh buffer may have changed to
        // another GPU pair since the last one.
        assembler->updateIABuffer(state.batchCount, meshBuffer->getGLVB(), meshBuffer->getGLIB());
        state.prevBlend = blendMode;
        state.prevTexture = state.curTexture;
        state.indexCount = 0;
        ++state.batchCount;
    };

    // Without inactive bones every slot's bones are active: nothing to check per slot.
    const bool someBoneInactive = _skeleton->hasInactiveBones();
    Vector<Slot*>& drawOrder = _skeleton->getDrawOrder();
    for (size_t i = 0; i < drawOrder.size(); ++i) {
        Slot* slot = drawOrder[i];
        if (!slot) continue;
        const int slotIndex = slot->getData().getIndex();
        // The start is tested before the slot is handled and the end only after the range check,
        // so both end slots are drawn. With start equal to end, exactly that slot is.
        if (_startSlotIndex >= 0 && _startSlotIndex == slotIndex) inRange = true;
        if (!inRange) {
            // A clipping range ends at a given slot, whether or not that slot is drawn. Each way
            // out for a non-null slot therefore calls clipEnd, except the one that starts a clip;
            // a new early exit that forgot it would let the clip run on over later slots.
            _clipper->clipEnd(*slot);
            continue;
        }
        if (_endSlotIndex >= 0 && _endSlotIndex == slotIndex) inRange = false;

        Attachment* attachment = slot->getAttachment();
        // A slot on an inactive bone is not drawn, but it still ends a clipping range.
        if (!attachment || slot->getColor().a == 0 || (someBoneInactive && !slot->hasActiveBones())) {
            _clipper->clipEnd(*slot);
            continue;
        }

        const AttachmentVertices* record = nullptr;
        const Color* attachmentColor = nullptr;
        SlotVertices geometry;
        // Exact type tests: a class derived from these attachments matches neither and ends up in
        // the last branch, which draws nothing.
        const bool isRegion = attachment->getRTTI().isExactly(RegionAttachment::rtti);
        const bool isMesh = !isRegion && attachment->getRTTI().isExactly(MeshAttachment::rtti);
        if (isRegion || isMesh) {
            record = static_cast<const AttachmentVertices*>(
                isRegion ? static_cast<RegionAttachment*>(attachment)->getRendererObject()
                         : static_cast<MeshAttachment*>(attachment)->getRendererObject());
            attachmentColor = isRegion ? &static_cast<RegionAttachment*>(attachment)->getColor()
                                       : &static_cast<MeshAttachment*>(attachment)->getColor();
            // A page without a texture has nothing to bind: the slot is not drawn.
            if (!record || !record->triangles || glNameOf(record) == 0 || attachmentColor->a == 0) {
                _clipper->clipEnd(*slot);
                continue;
            }
            const orvel::middleware::Triangles& triangles = *record->triangles;
            // Each block is checked once; a slot the buffers could not make room
            // for is left out.
            if (!fillSlotVertices(*slot, *attachment, isRegion, triangles, format, vb, ib, geometry,
                                  state.switchPending)) {
                _clipper->clipEnd(*slot);
                continue;
            }
            const float* vertices = geometry.vertices;
            const uint32_t vertexCount = geometry.vertexCount;

            // The shapes are recorded before clipping, vertex effect and world matrix, so they
            // show the full attachment in skeleton space.
            if (debug && isRegion && _debugSlots) {
                writeDebugFloat(debug, kDebugSlot);
                writeDebugFloat(debug, kRegionFloats);
                for (uint32_t v = 0; v < 4 && v < vertexCount; ++v) {
                    writeDebugFloat(debug, vertices[v * format]);
                    writeDebugFloat(debug, vertices[v * format + 1]);
                }
            } else if (debug && isMesh && _debugMesh) {
                // The fill step left this slot's indices at the write position. They are not
                // rebased yet, so they still count from the slot's own first vertex.
                const uint16_t* indices = reinterpret_cast<const uint16_t*>(ib.getBuffer() + ib.getCurPos());
                const uint32_t indexCount = static_cast<uint32_t>(triangles.indexCount);
                writeDebugFloat(debug, kDebugMesh);
                writeDebugFloat(debug, static_cast<float>(indexCount * 2));
                for (uint32_t n = 0; n < indexCount; ++n) {
                    // Bounded: a bad index reads no vertex outside this slot's.
                    const uint32_t v = indices[n] < vertexCount ? indices[n] : 0;
                    writeDebugFloat(debug, vertices[v * format]);
                    writeDebugFloat(debug, vertices[v * format + 1]);
                }
            }
        } else if (attachment->getRTTI().isExactly(ClippingAttachment::rtti)) {
            // A clipping attachment has nothing to draw. The clip stays on for the following
            // slots, which is why clipEnd is not called here.
            _clipper->clipStart(*slot, static_cast<ClippingAttachment*>(attachment));
            continue;
        } else {
            _clipper->clipEnd(*slot);
            continue;
        }

        const Color& slotColor = slot->getColor();
        // Four factors from 0 to 1 brought to the byte range. With slot alpha 0.5, node opacity
        // 0.5 and the others 1, the result is 63.75.
        const float alpha = skeletonColor.a * slotColor.a * attachmentColor->a * _nodeColor.a * 255;
        if (alpha == 0) {
            _clipper->clipEnd(*slot);
            continue;
        }
        // With premultiplied alpha the colour channels are scaled by alpha and not by 255: at an
        // alpha of 63.75, full red becomes 63.75. Otherwise it stays 255.
        const float multiplier = _premultipliedAlpha ? alpha : 255;
        const float baseR = _nodeColor.r * skeletonColor.r * attachmentColor->r * multiplier;
        const float baseG = _nodeColor.g * skeletonColor.g * attachmentColor->g * multiplier;
        const float baseB = _nodeColor.b * skeletonColor.b * attachmentColor->b * multiplier;
        const Color colour(baseR * slotColor.r, baseG * slotColor.g, baseB * slotColor.b, alpha);
        // This alpha is not an opacity: it only tells premultiplied (255) from plain (0) colours.
        Color dark(0, 0, 0, _premultipliedAlpha ? 255.0f : 0.0f);
        if (slot->hasDarkColor()) {
            const Color& slotDark = slot->getDarkColor();
            dark.r = baseR * slotDark.r;
            dark.g = baseG * slotDark.g;
            dark.b = baseB * slotDark.b;
        }

        if (_clipper->isClipping() && !clipSlotVertices(*_clipper, format, vb, ib, geometry, state.switchPending)) {
            _clipper->clipEnd(*slot);
            continue;
        }

        // Read again after clipping, which can change the vertices and their number; the values
        // used for the debug shapes may no longer hold.
        float* vertices = geometry.vertices;
        const uint32_t vertexCount = geometry.vertexCount;
        const uint32_t vbBytes = geometry.vbBytes;
        const uint32_t ibBytes = geometry.ibBytes;
        if (vertexEffect) {
            for (uint32_t v = 0; v < vertexCount; ++v) {
                float* vertex = vertices + v * format;
                auto* bytes = reinterpret_cast<uint8_t*>(vertex + 4);
                // The effect works on colours from 0 to 1. Both are made afresh for each vertex,
                // so a change the effect makes to one vertex does not carry over to the next.
                Color light(colour.r / 255, colour.g / 255, colour.b / 255, colour.a / 255);
                Color darkLight = format == MeshBuffer::kFormatPosUvTwoColor
                                      ? Color(dark.r / 255, dark.g / 255, dark.b / 255, dark.a / 255)
                                      : Color(0, 0, 0, 0);
                vertexEffect->transform(vertex[0], vertex[1], vertex[2], vertex[3], light, darkLight);
                bytes[0] = toColorByte(light.r * 255);
                bytes[1] = toColorByte(light.g * 255);
                bytes[2] = toColorByte(light.b * 255);
                bytes[3] = toColorByte(light.a * 255);
                if (format == MeshBuffer::kFormatPosUvTwoColor) {
                    bytes[4] = toColorByte(darkLight.r * 255);
                    bytes[5] = toColorByte(darkLight.g * 255);
                    bytes[6] = toColorByte(darkLight.b * 255);
                    // Taken from dark and not from the effect's result, so an effect cannot alter
                    // the premultiplied flag.
                    bytes[7] = toColorByte(dark.a);
                }
            }
        } else {
            writeSlotColors(vertices, vertexCount, format, colour, dark);
        }

        state.curTexture = glNameOf(record);
        // Neighbouring slots with the same texture and blend mode share a batch. Textures 5, 5, 7
        // with one blend mode give two batches; 5, 7, 5 give three, since the draw order has to be
        // kept.
        if (state.curTexture != state.prevTexture || slot->getData().getBlendMode() != state.prevBlend ||
            state.switchPending) {
            flushBatch(*slot, record);
            state.switchPending = false;
        }

        if (vbBytes > 0 && ibBytes > 0) {
            // The vertices already in front of this slot: 400 bytes at 20 per vertex give 20. The
            // division is exact because a mesh buffer holds vertices of a single format.
            const uint32_t vertexOffset = vb.getCurPos() / vertexBytes;
            if (_batch) {
                for (uint32_t v = 0; v < vertexCount; ++v) {
                    float* vertex = vertices + v * format;
                    const float saved = vertex[2];
                    // The third float of a vertex is u, not z. The position is transformed in a
                    // separate point with z 0, so the texture coordinates stay as they are.
                    orvel::Vec3 point(vertex[0], vertex[1], 0);
                    world.transformPoint(&point);
                    vertex[0] = point.x;
                    vertex[1] = point.y;
                    vertex[2] = saved;
                }
            }
            if (vertexOffset > 0) {
                // The mesh buffer never holds more than 65535 vertices per GPU pair,
                // so a rebased index always fits in 16 bits.
                auto* indices = reinterpret_cast<uint16_t*>(ib.getBuffer() + ib.getCurPos());
                // A slot's indices start at 0. With 20 vertices in front, 0, 1, 2 become 20, 21,
                // 22.
                for (uint32_t n = 0; n < ibBytes / sizeof(uint16_t); ++n) {
                    indices[n] = static_cast<uint16_t>(indices[n] + vertexOffset);
                }
            }
            // From here on the slot is part of the buffer, so everything that changes its vertices
            // or indices has to come before this.
            vb.move(vbBytes);
            ib.move(ibBytes);
            state.indexCount += static_cast<int32_t>(ibBytes / sizeof(uint16_t));
        }
        _clipper->clipEnd(*slot);
    }
    // Ends a clip whose end slot did not come up in the loop; otherwise it would still be active
    // in the next frame.
    _clipper->clipEnd();
    if (vertexEffect) vertexEffect->end();
    // flushBatch reports a batch only when the next one opens, so the last one is reported here.
    if (state.firstIndex >= 0) assembler->updateIARange(state.batchCount - 1, state.firstIndex, state.indexCount);

    if (debug && _debugBones) {
        Vector<Bone*>& bones = _skeleton->getBones();
        writeDebugFloat(debug, kDebugBones);
        writeDebugFloat(debug, static_cast<float>(bones.size() * 4));
        for (size_t b = 0; b < bones.size(); ++b) {
            Bone* bone = bones[b];
            const float length = bone->getData().getLength();
            writeDebugFloat(debug, bone->getWorldX());
            writeDebugFloat(debug, bone->getWorldY());
            // The bone's tip is the local point (length, 0) in world terms. A bone of length 10 at
            // (5, 5), turned by 90 degrees so that a is 0 and c is 1, has its tip at (5, 15).
            writeDebugFloat(debug, length * bone->getA() + bone->getWorldX());
            writeDebugFloat(debug, length * bone->getC() + bone->getWorldY());
        }
    }
    if (debug) {
        if (debug->isOutRange()) {
            // A stream cut off midway could not be read, so the whole frame's data is given up.
            // After the rewind the end marker is written first, and readers see an empty stream.
            debug->reset();
            debug->clearOutRange();
            orvel::log(kLogDebugTooLarge);
            orvel::log(kLogDebugAdjust);
        }
        writeDebugFloat(debug, kDebugEnd);
    }
    if (_attachUtil) _attachUtil->syncAttachedNode(_nodeProxy.get(), _skeleton);
}

// The box is in skeleton space, without the node's matrix. It covers regions and meshes on active
// bones, even those that are transparent, clipped or outside the slot range.
orvel::Rect SkeletonRenderer::getBoundingBox() const {
    // Shared by all renderers and refilled for each slot, so its contents hold only until the next
    // slot is measured.
    static IOBuffer scratch(kScratchStart);
    if (!_skeleton) return orvel::Rect(0, 0, 0, 0);
    // The maxima start at -FLT_MAX because FLT_MIN is the smallest positive normal float: a
    // skeleton lying wholly at negative coordinates would get a wrong box from it.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    const bool someBoneInactive = _skeleton->hasInactiveBones();
    Vector<Slot*>& slots = _skeleton->getSlots();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot* slot = slots[i];
        Attachment* attachment = slot ? slot->getAttachment() : nullptr;
        if (!attachment || (someBoneInactive && !slot->hasActiveBones())) continue;
        uint32_t floats = 0;
        if (attachment->getRTTI().isExactly(RegionAttachment::rtti)) {
            floats = kRegionFloats;
            scratch.reset();
            scratch.checkSpace(floats * sizeof(float), false);
            static_cast<RegionAttachment*>(attachment)
                ->computeWorldVertices(slot->getBone(), reinterpret_cast<float*>(scratch.getBuffer()), 0, 2);
        } else if (attachment->getRTTI().isExactly(MeshAttachment::rtti)) {
            auto* mesh = static_cast<MeshAttachment*>(attachment);
            floats = static_cast<uint32_t>(mesh->getWorldVerticesLength());
            if (floats == 0) continue;
            scratch.reset();
            scratch.checkSpace(floats * sizeof(float), false);
            mesh->computeWorldVertices(*slot, 0, floats, reinterpret_cast<float*>(scratch.getBuffer()), 0, 2);
        } else {
            continue;
        }
        // The pointer is taken after checkSpace, which may have replaced the memory to make room.
        const auto* points = reinterpret_cast<const float*>(scratch.getBuffer());
        for (uint32_t n = 0; n + 1 < floats; n += 2) {
            minX = std::min(minX, points[n]);
            maxX = std::max(maxX, points[n]);
            minY = std::min(minY, points[n + 1]);
            maxY = std::max(maxY, points[n + 1]);
        }
    }
    // Still at its start value, so no vertex was measured. Without this check the subtraction
    // below would give a huge negative size.
    if (minX == FLT_MAX) return orvel::Rect(0, 0, 0, 0);
    return orvel::Rect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace spine
