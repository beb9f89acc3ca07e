// The armature display's render walk (slots into the shared mesh buffer, one
// batch per texture and blend run), event forwarding and debug bone lines.
// Main thread only.
#include "editor-support/dragonbones-integration/OVArmatureDisplay.h"

#include "base/Log.h"
#include "editor-support/dragonbones-integration/AttachUtil.h"
#include "editor-support/dragonbones-integration/OVSlot.h"
#include "editor-support/dragonbones/Armature.h"
#include "editor-support/dragonbones/ArmatureData.h"
#include "editor-support/dragonbones/Bone.h"
#include "editor-support/middleware/IOTypedArray.h"
#include "editor-support/middleware/MiddlewareManager.h"
#include "editor-support/middleware/SkeletalBatch.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/NodeProxy.h"

#include <cmath>

namespace dragonBones {

namespace {
constexpr int kVertexFormat = orvel::middleware::MeshBuffer::kFormatPosUvColor;
constexpr uint32_t kVertexBytes = sizeof(OVVertex);
constexpr uint32_t kIndexBytes = sizeof(uint16_t);
constexpr float kByteMax = 255.0f;
// Each bone gives two points, its start and its end, as x and y.
constexpr float kDebugFloatsPerBone = 4.0f;

const char* const kDebugOverflowLines[] = {
    "Dragonbones debug data is too large,debug buffer has no space to put in it!!!!!!!!!!",
    "You can adjust MAX_DEBUG_BUFFER_SIZE in MiddlewareMacro",
};

// The batched transform's one temporary.
orvel::Mat4 gBatchMatrix;
}  // namespace

// The reference from new belongs to the autorelease pool, so whoever keeps the display must retain
// it before the pool drains. keepForArmature does that for the armature.
OVArmatureDisplay* OVArmatureDisplay::create() {
    auto* display = new OVArmatureDisplay();
    display->autorelease();
    return display;
}

OVArmatureDisplay::OVArmatureDisplay() = default;

OVArmatureDisplay::~OVArmatureDisplay() {
    dispose();
    _debugBuffer.reset();
    setAttachUtil(nullptr);
}

// Only the presence of the key counts; the stored bool is not looked at.
bool OVArmatureDisplay::hasDBEventListener(const std::string& type) const {
    return _listenerIDMap.find(type) != _listenerIDMap.end();
}

// One callback serves all types, so an event passes only if its type was added and a callback is
// set; otherwise it is dropped.
void OVArmatureDisplay::dispatchDBEvent(const std::string& type, EventObject* value) {
    if (!hasDBEventListener(type) || !_dbEventCallback) return;
    _dbEventCallback(value);
}

// The function argument is ignored. Adding a type twice is the same as adding it once, and one
// remove ends it.
void OVArmatureDisplay::addDBEventListener(const std::string& type, const std::function<void(EventObject*)>&) {
    _listenerIDMap[type] = true;
}

void OVArmatureDisplay::removeDBEventListener(const std::string& type, const std::function<void(EventObject*)>&) {
    _listenerIDMap.erase(type);
}

// Must come before the armature can reach dbClear, which releases without looking at the flag.
void OVArmatureDisplay::keepForArmature() {
    retain();
    _keptByArmature = true;
}

uint32_t OVArmatureDisplay::getReferencesOfOwnParts() const {
    // Only a clock plays or shows an armature from outside: it advances it (its events
    // reach script through this display) and its render draws it on the display's node; a
    // parent armature's slot hands its clock on to the child armature it shows and takes it
    // back when it stops. On a clock, the armature's reference stands for the clock's hold;
    // on none, or disposed, it is the display's own part's.
    if (!_keptByArmature) return 0;
    const bool played = _armature && !_armature->_disposed && _armature->getClock();
    return played ? 0 : 1;
}

// A plain pointer without a reference: the armature holds the display, not the other way round.
// dbClear and dispose null it.
void OVArmatureDisplay::dbInit(Armature* armature) { _armature = armature; }

void OVArmatureDisplay::dbClear() {
    _armature = nullptr;
    _keptByArmature = false;
    // Must stay last: this may drop the final reference and delete the display. By then _armature
    // is null, so the destructor's dispose has nothing to do.
    release();
}

// Nulling the pointer makes a repeated call, such as the destructor's, do nothing, and makes
// getAnimation return null from then on.
void OVArmatureDisplay::dispose(bool) {
    if (_armature) {
        _armature->dispose();
        _armature = nullptr;
    }
}

Animation* OVArmatureDisplay::getAnimation() const { return _armature ? _armature->getAnimation() : nullptr; }

unsigned OVArmatureDisplay::getRenderOrder() const {
    return _nodeProxy ? static_cast<unsigned>(_nodeProxy->getRenderOrder()) : 0u;
}

void OVArmatureDisplay::bindNodeProxy(orvel::renderer::NodeProxy* node) {
    if (_nodeProxy.get() != node) _nodeProxy = node;
}

void OVArmatureDisplay::setEffect(orvel::renderer::EffectVariant* effect) {
    if (_effect.get() != effect) _effect = effect;
}

void OVArmatureDisplay::setAttachUtil(RealTimeAttachUtil* attachUtil) { _attachUtil.reset(attachUtil); }

// Scales 0..255 channels to 0..1. The slot walk takes only red, green and blue from here; the
// node's opacity comes from the node proxy.
void OVArmatureDisplay::setColor(const orvel::Color4B& color) {
    _nodeColor = orvel::Color4F(color.r / kByteMax, color.g / kByteMax, color.b / kByteMax, color.a / kByteMax);
}

orvel::Vec2 OVArmatureDisplay::convertToRootSpace(const orvel::Vec2& point) const {
    Slot* parentSlot = _armature ? _armature->getParent() : nullptr;
    if (!parentSlot) return point;
    auto* slot = static_cast<OVSlot*>(parentSlot);
    // The slot's matrix may be older than the current pose, so it is refreshed before it is read.
    slot->updateWorldMatrix();
    const float* m = slot->worldMatrix.m;
    // A 2D affine transform: m[12] and m[13] hold the translation. With a scale of 2 and a
    // translation of (10, 5), the point (3, 4) becomes (16, 13).
    return orvel::Vec2(m[0] * point.x + m[4] * point.y + m[12], m[1] * point.x + m[5] * point.y + m[13]);
}

// Climbs from parent slot to owning armature until one has no parent slot. The cast at the end
// relies on each armature being built with an OVArmatureDisplay, as OVFactory::createArmature
// does.
OVArmatureDisplay* OVArmatureDisplay::getRootDisplay() {
    Slot* parentSlot = _armature ? _armature->getParent() : nullptr;
    if (!parentSlot) return this;
    Armature* root = parentSlot->getArmature();
    while (root && root->getParent()) root = root->getParent()->getArmature();
    if (!root) return this;
    return static_cast<OVArmatureDisplay*>(root->getDisplay());
}

// Null until the first render with debug bones enabled has made the buffer.
se::Object* OVArmatureDisplay::getDebugData() const { return _debugBuffer ? _debugBuffer->getTypeArray() : nullptr; }

void OVArmatureDisplay::dbRender() {
    if (!_nodeProxy || !_effect) return;
    _assembler = dynamic_cast<orvel::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!_assembler) return;
    // The reset comes before the armature checks, so a display that returns early below still
    // leaves its assembler reset.
    _assembler->reset();
    // Batched vertices are written in world space already, so the model matrix must not be applied
    // to them again.
    _assembler->setUseModel(!_batch);
    // A child armature is drawn by its root's walk; drawing it here too would put its slots in the
    // buffer twice.
    if (!_armature || _armature->getParent()) return;
    auto* manager = orvel::middleware::MiddlewareManager::getInstance();
    if (!manager->renderPassRunning) return;

    // With -1 as the previous texture the first drawable slot opens a batch, and -1 as the segment
    // start means that no batch is open yet.
    _curBlendMode = -1;
    _preTextureIndex = -1;
    _curTextureIndex = -1;
    _preISegWritePos = -1;
    _curISegLen = 0;
    _materialLen = 0;

    traverseArmature(_armature, 1.0f);
    // Cleared only after the walk, so every flush of this render sees it. The early returns above
    // leave it set for the next render that draws.
    _refreshBatches = false;

    // flush closes a batch only when the next one starts, so the last is closed here. Slots with
    // textures A, A, B flush twice: the second flush sets the range of A, this line that of B.
    if (_preISegWritePos != -1) _assembler->updateIARange(_materialLen - 1, _preISegWritePos, _curISegLen);
    if (_attachUtil) _attachUtil->syncAttachedNode(_nodeProxy.get());
    if (_debugDraw) writeDebugData();
}

void OVArmatureDisplay::writeDebugData() {
    if (!_debugBuffer) {
        _debugBuffer.reset(new orvel::middleware::IOTypedArray(se::Object::TypedArrayType::FLOAT32, kDebugBufferBytes));
    }
    _debugBuffer->reset();
    const auto& bones = _armature->getBones();
    // The leading number counts the floats that follow, not the bones: 3 bones give 12.
    _debugBuffer->writeFloat32(kDebugFloatsPerBone * static_cast<float>(bones.size()));
    for (const Bone* bone : bones) {
        const Matrix& m = bone->globalTransformMatrix;
        // Bones that are very short or have no data still get a line long enough to see.
        const float length =
            bone->getBoneData() ? std::max(bone->getBoneData()->length, kMinDebugBoneLength) : kMinDebugBoneLength;
        _debugBuffer->writeFloat32(m.tx);
        _debugBuffer->writeFloat32(m.ty);
        // The end point lies length units along the bone's x axis (a, b). With a = 1, b = 0,
        // origin (10, 20) and length 30 it is (40, 20).
        _debugBuffer->writeFloat32(m.a * length + m.tx);
        _debugBuffer->writeFloat32(m.b * length + m.ty);
    }
    // The buffer size equals 102400 floats, so 25599 bones fit: 1 + 4 * 25599 = 102397. One more
    // bone needs 102401.
    if (_debugBuffer->isOutRange()) {
        // Zero bones for script; on a buffer without 4 bytes this only sets the flag again.
        _debugBuffer->writeUint32(0, 0);
        for (const char* line : kDebugOverflowLines) orvel::log("%s", line);
    }
}

// Closes the open batch, if there is one, and opens the next with this slot's texture and blend
// mode. It must run before the slot's indices are written, because the new range starts at the
// current index position.
void OVArmatureDisplay::flush(OVSlot* slot, orvel::middleware::Texture2D* texture) {
    auto* manager = orvel::middleware::MiddlewareManager::getInstance();
    orvel::middleware::MeshBuffer* meshBuffer = manager->getMeshBuffer(kVertexFormat);
    orvel::middleware::IOBuffer& ib = meshBuffer->getIB();
    if (_preISegWritePos != -1) _assembler->updateIARange(_materialLen - 1, _preISegWritePos, _curISegLen);

    const auto blendMode = static_cast<int32_t>(slot->getBlendMode());
    const auto factors = orvel::middleware::slotBlendFactors(slotBlendOf(slot->getBlendMode()), _premultipliedAlpha);

    const uint32_t key = orvel::middleware::skeletalBatchKey(_effect->getHash(), {_batch}, blendMode,
                                                             static_cast<uint32_t>(_curTextureIndex));
    orvel::middleware::useBatchMaterial(*_assembler, static_cast<uint32_t>(_materialLen), *_effect,
                                        static_cast<double>(key), texture->getNativeTexture(), factors,
                                        _refreshBatches);

    // Counted in indices, not bytes: byte position 120 is index 60.
    _preISegWritePos = static_cast<int32_t>(ib.getCurPos() / kIndexBytes);
    _assembler->updateIABuffer(_materialLen, meshBuffer->getGLVB(), meshBuffer->getGLIB());

    _curBlendMode = blendMode;
    _preTextureIndex = _curTextureIndex;
    _curISegLen = 0;
    // Raised last, so that _materialLen - 1 names the open batch in the later updateIARange calls.
    _materialLen++;
}

// Draws slots in the armature's order and goes into a child armature at its slot's place, so
// batches may run across armatures. parentOpacity is the 0..1 product of the alphas of the slots
// above.
void OVArmatureDisplay::traverseArmature(Armature* armature, float parentOpacity) {
    if (!armature || !_nodeProxy || !_assembler) return;
    const orvel::Mat4& nodeWorldMat = _nodeProxy->getWorldMatrix();
    // Applied once, where a slot's colour is computed. It is not part of the opacity handed to
    // children, which would count it again at each level.
    const float nodeOpacity = _nodeProxy->getRealOpacity() / kByteMax;
    orvel::middleware::MeshBuffer* meshBuffer =
        orvel::middleware::MiddlewareManager::getInstance()->getMeshBuffer(kVertexFormat);
    orvel::middleware::IOBuffer& vb = meshBuffer->getVB();
    orvel::middleware::IOBuffer& ib = meshBuffer->getIB();

    for (Slot* baseSlot : armature->getSlots()) {
        auto* slot = static_cast<OVSlot*>(baseSlot);
        // Hiding a slot also hides the whole child armature it shows.
        if (!slot->getVisible()) continue;
        slot->updateWorldMatrix();
        if (Armature* child = slot->getChildArmature()) {
            // Only the slot's alpha reaches the child, not its red, green or blue. An alpha of 51
            // under a parent opacity of 1 hands on 0.2.
            traverseArmature(child, slot->color.a * parentOpacity / kByteMax);
            continue;
        }
        orvel::middleware::Texture2D* texture = slot->getTexture();
        if (!texture || !slot->worldVertices || slot->vertexCount <= 0) continue;
        orvel::renderer::Texture2D* native = texture->getNativeTexture();
        _curTextureIndex = native ? static_cast<int32_t>(native->getHandle()) : 0;

        const uint32_t vertexBytes = static_cast<uint32_t>(slot->vertexCount) * kVertexBytes;
        // Kept outside the condition below so that the space check runs for each drawn slot, even
        // when a texture or blend change already forces a flush. A true result needs a new batch
        // although texture and blend are unchanged.
        const bool full = vb.checkSpace(vertexBytes, true);
        if (_preTextureIndex != _curTextureIndex || _curBlendMode != static_cast<int32_t>(slot->getBlendMode()) ||
            full) {
            flush(slot, texture);
        }

        // Stays in 0..255: a slot alpha of 255 with node and parent opacity of 0.5 each gives
        // 63.75, stored as 63. With premultiplied alpha the multiplier is then 0.25, so a red of
        // 200 under a white node colour becomes 50.
        const float alpha = slot->color.a * nodeOpacity * parentOpacity;
        const float multiplier = _premultipliedAlpha ? alpha / kByteMax : 1.0f;
        const float red = slot->color.r * _nodeColor.r * multiplier;
        const float green = slot->color.g * _nodeColor.g * multiplier;
        const float blue = slot->color.b * _nodeColor.b * multiplier;
        const orvel::Color4B color(static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue),
                                   static_cast<uint8_t>(alpha));

        const orvel::Mat4* matrix = &slot->worldMatrix;
        if (_batch) {
            // One shared temporary is enough, because a slot's vertices are all transformed before
            // the next slot is visited.
            orvel::Mat4::multiply(nodeWorldMat, slot->worldMatrix, &gBatchMatrix);
            matrix = &gBatchMatrix;
        }
        const float* m = matrix->m;
        for (int i = 0; i < slot->vertexCount; ++i) {
            const OVVertex& local = slot->localVertices[i];
            // The results go to a separate array, so localVertices stays unchanged and can be
            // transformed afresh at the next render.
            OVVertex& world = slot->worldVertices[i];
            world.x = m[0] * local.x + m[4] * local.y + m[12];
            world.y = m[1] * local.x + m[5] * local.y + m[13];
            world.color = color;
        }

        // Taken before the write moves the position. Slot indices count from the slot's own first
        // vertex, so they are shifted by this: with 8 vertices already in the buffer, index 2
        // becomes 10. The sum must fit in 16 bits.
        const uint32_t baseVertex = vb.getCurPos() / kVertexBytes;
        vb.writeBytes(slot->worldVertices, vertexBytes);
        ib.checkSpace(static_cast<uint32_t>(slot->indexCount) * kIndexBytes, true);
        if (baseVertex != 0) {
            orvel::middleware::IOBuffer::Writer indices(ib);
            for (int i = 0; i < slot->indexCount; ++i) {
                indices.writeUint16(static_cast<uint16_t>(slot->indices[i] + baseVertex));
            }
        } else {
            // With nothing before it in the vertex buffer, the slot's indices are right as they
            // are and can be copied in one block.
            ib.writeBytes(slot->indices, static_cast<uint32_t>(slot->indexCount) * kIndexBytes);
        }
        _curISegLen += slot->indexCount;
    }
}

}  // namespace dragonBones
