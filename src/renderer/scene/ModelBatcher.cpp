// ModelBatcher: batching keys, model emission and the frame's start and end.
// Main thread only.
#include "renderer/scene/ModelBatcher.h"

#include "renderer/core/EffectVariant.h"
#include "renderer/core/Model.h"
#include "renderer/core/Scene.h"
#include "renderer/scene/Assembler.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/MeshBuffer.h"
#include "renderer/scene/NodeProxy.h"
#include "renderer/scene/RenderFlags.h"
#include "renderer/scene/RenderFlow.h"
#include "renderer/scene/StencilManager.h"

namespace orvel {
namespace renderer {

namespace {
constexpr uint8_t kFullOpacity = 255;
constexpr size_t kCacheLine = 64;
constexpr size_t kHintObjectBytes = 320;
constexpr size_t kModelsAhead = 4;

// The input assembler's index count, all of its buffer for -1.
int32_t rangeCount(const InputAssembler& ia) {
    return ia.getCount() >= 0 ? ia.getCount() : static_cast<int32_t>(ia.getPrimitiveCount());
}
}  // namespace

ModelBatcher::ModelBatcher(RenderFlow* flow) : _flow(flow), _stencilManager(StencilManager::getInstance()) {
    _modelPool.reserve(kInitModels);
    for (size_t i = 0; i < kInitModels; ++i) _modelPool.push_back(new Model());
}

ModelBatcher::~ModelBatcher() {
    setCurrentEffect(nullptr);
    _ia.clear();
    for (Model* model : _modelPool) delete model;
    for (auto& entry : _buffers) delete entry.second;
}

void ModelBatcher::startBatch() {
    reset();
    _walking = true;
}

void ModelBatcher::terminateBatch() {
    flush();
    flushIA();
    for (auto& entry : _buffers) entry.second->uploadData();
    _walking = false;
}

void ModelBatcher::setCurrentEffect(EffectVariant* effect) {
    if (_currentEffect == effect) return;
    _currentEffect.reset(effect);
}

void ModelBatcher::changeCommitState(CommitState state) {
    if (_commitState == state) return;
    if (_commitState == COMMON) {
        flush();
    } else if (_commitState == CUSTOM) {
        flushIA();
    }
    setCurrentEffect(nullptr);
    _commitState = state;
}

void ModelBatcher::openBatch(EffectVariant* effect, const Mat4& world, bool useModel, int32_t cullingMask) {
    setCurrentEffect(effect);
    _modelMat = world;
    _useModel = useModel;
    _cullingMask = cullingMask;
}

uint32_t ModelBatcher::beginHint() {
    const uint32_t slot = _commitIndex++;
    if (!_hinting) return slot;
    if (slot >= _hints.size()) _hints.emplace_back();
    const size_t ahead = size_t(slot) + kHintsAhead;
    if (ahead >= _hints.size()) return slot;
    // Here, not in a helper: a function that only prefetches counts as free of
    // effects, and the compiler drops calls to it.
    const CommitHint& h = _hints[ahead];
    // The assembler object's first lines, where the fields a commit reads lie.
    const auto object = reinterpret_cast<uintptr_t>(h.object);
    for (uintptr_t offset = 0; offset < kHintObjectBytes; offset += kCacheLine) {
        __builtin_prefetch(reinterpret_cast<const void*>(object + offset));
    }
    __builtin_prefetch(h.list);
    __builtin_prefetch(h.data);
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(h.data) + kCacheLine));
    __builtin_prefetch(h.dataLast);
    __builtin_prefetch(h.vertices);
    __builtin_prefetch(h.verticesLast);
    __builtin_prefetch(h.indices);
    __builtin_prefetch(h.local);
    __builtin_prefetch(h.dirty);
    __builtin_prefetch(h.effect);
    __builtin_prefetch(h.pass);
    return slot;
}

void ModelBatcher::commit(NodeProxy* node, Assembler* assembler, int32_t cullingMask) {
    if (!assembler) return;
    ++_commitSerial;
    const uint32_t hint = beginHint();
    if (_commitState != COMMON) changeCommitState(COMMON);

    const bool useModel = assembler->getUseModel();
    const Mat4* custom = assembler->getCustomWorldMatrix();
    const Mat4& world = (!useModel || assembler->isIgnoreWorldMatrix()) ? Mat4::IDENTITY
                        : custom                                        ? *custom
                        : node                                          ? node->getWorldMatrix()
                                                                        : Mat4::IDENTITY;
    const uint32_t nodeFlags = node ? node->getDirtyFlags() : 0;
    const bool needOpacity =
        (assembler->isDirty(AssemblerFlag::UPDATE_OPACITY) || (nodeFlags & NodeFlag::OPACITY_CHANGED)) &&
        !assembler->isIgnoreOpacityFlag();
    const uint8_t opacity = node ? node->getRealOpacity() : kFullOpacity;

    // The count is read every turn: a tiled map's children run inside the loop.
    for (uint32_t i = 0; i < assembler->getIACount(); ++i) {
        assembler->beforeFillBuffers(i);
        EffectVariant* effect = assembler->getEffect(i);
        if (!effect) continue;
        // A use-model batch carries its own matrix: it never takes geometry of
        // another assembler, whichever side brings the matrix.
        if (!_currentEffect || _currentEffect->getHash() != effect->getHash() || _cullingMask != cullingMask ||
            useModel || _useModel) {
            flush();
            openBatch(effect, world, useModel, cullingMask);
        }
        if (needOpacity) assembler->updateOpacity(i, opacity);
        assembler->fillBuffers(node, this, i);
    }
    // By index: a tiled map's children may have grown the hints meanwhile.
    if (_hinting) assembler->collectHint(&_hints[hint]);
}

void ModelBatcher::commitIA(NodeProxy* node, CustomAssembler* assembler, int32_t cullingMask) {
    if (!assembler) return;
    ++_commitSerial;
    // Custom input reads buffers that are drawn in place; its slot keeps the
    // numbering of the common commits around it.
    const uint32_t hint = beginHint();
    if (_hinting) _hints[hint] = CommitHint();
    changeCommitState(CUSTOM);

    EffectVariant* effect0 = assembler->getEffect(0);
    InputAssembler* ia0 = assembler->getIA(0);
    if (!effect0 || !ia0) return;
    const bool useModel = assembler->getUseModel();
    const Mat4* custom = assembler->getCustomWorldMatrix();
    const Mat4& world = !useModel ? Mat4::IDENTITY : custom ? *custom : node ? node->getWorldMatrix() : Mat4::IDENTITY;

    auto reopen = [&](EffectVariant* effect, const InputAssembler& ia) {
        openBatch(effect, world, useModel, cullingMask);
        _ia.setVertexBuffer(ia.getVertexBuffer());
        _ia.setIndexBuffer(ia.getIndexBuffer());
        _ia.setPrimitiveType(ia.getPrimitiveType());
        _ia.setStart(ia.getStart());
        _ia.setCount(0);
    };
    if (!_currentEffect || _currentEffect->getHash() != effect0->getHash() || _cullingMask != cullingMask || useModel ||
        _useModel || !_ia.isMergeable(*ia0)) {
        flushIA();
        reopen(effect0, *ia0);
    }
    const uint32_t count = assembler->getIACount();
    for (uint32_t i = 0; i < count; ++i) {
        InputAssembler* ia = assembler->getIA(i);
        EffectVariant* effect = assembler->getEffect(i);
        if (!ia || !effect) continue;
        if (i > 0) {
            flushIA();
            reopen(effect, *ia);
        }
        _ia.setCount(_ia.getCount() + rangeCount(*ia));
    }
}

void ModelBatcher::flush() {
    if (_commitState != COMMON || !_walking || !_currentEffect || !_buffer) return;
    const uint32_t start = _buffer->getIndexStart();
    const uint32_t end = _buffer->getIndexOffset();
    if (end <= start) return;
    _ia.setVertexBuffer(_buffer->getVB());
    _ia.setIndexBuffer(_buffer->getIB());
    _ia.setStart(static_cast<int32_t>(start));
    _ia.setCount(static_cast<int32_t>(end - start));
    emitModel();
    _buffer->setIndexStart(end);
}

void ModelBatcher::flushIA() {
    if (_commitState != CUSTOM) return;
    if (!_walking || !_currentEffect || _ia.getCount() <= 0) {
        _ia.clear();
        return;
    }
    emitModel();
}

void ModelBatcher::emitModel() {
    Scene* scene = _flow ? _flow->getScene() : nullptr;
    if (!scene) {
        _ia.clear();
        return;
    }
    if (static_cast<size_t>(_modelOffset) >= _modelPool.size()) _modelPool.push_back(new Model());
    // The pool is walked in order every frame; its models are separate objects.
    const size_t next = static_cast<size_t>(_modelOffset) + kModelsAhead;
    if (next < _modelPool.size()) __builtin_prefetch(_modelPool[next], 1);
    Model* model = _modelPool[static_cast<size_t>(_modelOffset++)];
    model->setWorldMatrix(_modelMat);
    model->setCullingMask(_cullingMask);
    model->setEffect(_currentEffect.get());
    // Kept with the model, never written into the effect: models of other places
    // among the masks may share it, and all are drawn after the walk.
    model->setStencil(_stencilManager->getState());
    model->setInputAssembler(_ia);
    _ia.clear();
    scene->addModel(model);
}

void ModelBatcher::setCurrentBuffer(MeshBuffer* buffer) {
    _buffer = buffer;
    _bufferFormat = buffer ? buffer->getVertexFormat() : nullptr;
}

MeshBuffer* ModelBatcher::findBuffer(VertexFormat* format) {
    if (!format) return nullptr;
    auto it = _buffers.find(format);
    if (it != _buffers.end()) return it->second;
    auto* buffer = new MeshBuffer(this, format);
    _buffers.emplace(format, buffer);
    return buffer;
}

void ModelBatcher::reset() {
    for (int32_t i = 0; i < _modelOffset; ++i) _modelPool[static_cast<size_t>(i)]->reset();
    Scene* scene = _flow ? _flow->getScene() : nullptr;
    if (scene) scene->removeModels();
    _modelOffset = 0;
    _hinting = _commitIndex >= kHintFromCommits;
    // Room for as many commits as the last frame's at once, not by doubling in the frame.
    if (_hinting && _hints.capacity() < _commitIndex) _hints.reserve(_commitIndex);
    _commitIndex = 0;
    for (auto& entry : _buffers) entry.second->reset();
    setCurrentBuffer(nullptr);
    _commitState = NONE;
    setCurrentEffect(nullptr);
    _ia.clear();
    _cullingMask = 0;
    _useModel = false;
    _walking = false;
    _modelMat.setIdentity();
    _stencilManager->reset();
}

}  // namespace renderer
}  // namespace orvel
