// MeshBuffer: requests, growth, GPU pair switching and uploads. Main thread only.
#include "renderer/scene/MeshBuffer.h"

#include "base/Log.h"
#include "renderer/device/ResourceEnums.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/RenderFlow.h"

#include <cstddef>

namespace orvel {
namespace renderer {

namespace {

constexpr char kTooManyVertices[] =
    "W/renderer: A request of %u vertices cannot be drawn with 16-bit indices (at most %u); refused\n";
constexpr char kTooLarge[] = "W/renderer: A request of %u vertices and %u indices is too large; refused\n";

constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kIndexBytes = 2;

// capacity doubled until it holds needed.
size_t grown(size_t capacity, size_t needed) {
    // Zero doubled stays zero and the loop would never end. From 100, a need of 350 goes through
    // 200 to 400.
    if (capacity == 0) capacity = 1;
    while (capacity < needed) capacity *= 2;
    return capacity;
}

}  // namespace

MeshBuffer::MeshBuffer(ModelBatcher* batcher, VertexFormat* format)
    : _vertexFormat(format), _bytesPerVertex(format ? format->getBytes() : 0), _batcher(batcher) {
    // _vData is sized in 4-byte words, so the byte size is divided by 4; without a format the
    // stride is 0 and the array starts empty.
    _vData.resize(size_t(_bytesPerVertex) * kInitVertices / kWordBytes);
    _iData.resize(kInitIndices);
    addPair(false);
    selectPair(0);
}

MeshBuffer::~MeshBuffer() {
    for (auto& vb : _vbArr) vb->destroy();
    for (auto& ib : _ibArr) ib->destroy();
}

void MeshBuffer::addPair(bool presetStorage) {
    DeviceGraphics* device = _batcher && _batcher->getFlow() ? _batcher->getFlow()->getDevice() : nullptr;
    auto vb = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    auto ib = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    // A later pair takes the CPU capacities at once, so its first upload fits.
    const uint32_t vertices =
        presetStorage && _bytesPerVertex ? static_cast<uint32_t>(_vData.size() * kWordBytes / _bytesPerVertex) : 0;
    const uint32_t indices = presetStorage ? static_cast<uint32_t>(_iData.size()) : 0;
    vb->init(device, _vertexFormat.get(), usage::kDynamicDraw, nullptr, 0, vertices);
    ib->init(device, indexType::kUint16, usage::kStaticDraw, nullptr, 0, indices);
    _vbArr.push_back(std::move(vb));
    _ibArr.push_back(std::move(ib));
}

void MeshBuffer::selectPair(uint32_t index) {
    _arrOffset = index;
    _vb = _vbArr[index].get();
    _ib = _ibArr[index].get();
}

// Makes room in up to three steps: the batcher is switched to this buffer, a full pair is left for
// the next one, and the CPU arrays grow. False means no room was taken, though the switch of
// buffer or pair may already have happened.
bool MeshBuffer::requestSlow(uint32_t vertexCount, uint32_t indexCount) {
    if (vertexCount > kMaxVertices) {
        printDebugLog(kTooManyVertices, vertexCount, kMaxVertices);
        return false;
    }
    const size_t vertexBytes = size_t(vertexCount) * _bytesPerVertex;
    const size_t indexBytes = size_t(indexCount) * kIndexBytes;
    if (vertexBytes > kMaxArrayBytes / 2 || indexBytes > kMaxArrayBytes / 2) {
        printDebugLog(kTooLarge, vertexCount, indexCount);
        return false;
    }
    // What the batcher collected from another buffer has to be flushed before it is pointed at
    // this one.
    if (_batcher && _batcher->getCurrentBuffer() != this) {
        _batcher->flush();
        _batcher->setCurrentBuffer(this);
    }
    // Indices are 16 bits wide, so a pair takes at most kMaxVertices; the first check ensures that
    // the request fits an empty one.
    if (_vertexOffset + vertexCount > kMaxVertices) {
        // Upload and flush come before the offsets are cleared and the pair changes: uploadData
        // reads those offsets and writes to the selected pair.
        uploadData();
        if (_batcher) _batcher->flush();
        const uint32_t next = _arrOffset + 1;
        _byteOffset = 0;
        _vertexOffset = 0;
        _indexOffset = 0;
        _indexStart = 0;
        // Pairs added before a reset are still in the arrays and are used again.
        if (next >= _vbArr.size()) addPair(true);
        selectPair(next);
    }

    const size_t neededBytes = size_t(_byteOffset) + vertexBytes;
    if (neededBytes > _vData.size() * kWordBytes) {
        // Rounded up to whole words: 10 bytes need (10 + 3) / 4 = 3.
        const size_t words = grown(_vData.size(), (neededBytes + kWordBytes - 1) / kWordBytes);
        if (words * kWordBytes > kMaxArrayBytes) {
            printDebugLog(kTooLarge, vertexCount, indexCount);
            return false;
        }
        _vData.resize(words);
    }
    const size_t neededIndices = size_t(_indexOffset) + indexCount;
    if (neededIndices > _iData.size()) {
        const size_t count = grown(_iData.size(), neededIndices);
        if (count * kIndexBytes > kMaxArrayBytes) {
            printDebugLog(kTooLarge, vertexCount, indexCount);
            return false;
        }
        _iData.resize(count);
    }

    takeRoom(vertexCount, indexCount, neededBytes);
    return true;
}

// The offsets must come from the pair still selected. Room taken after them is given up too; grown
// arrays keep their size.
void MeshBuffer::cancelRequest(const OffsetInfo& offsets) {
    _byteOffset = offsets.byteOffset;
    _indexOffset = offsets.indexOffset;
    _vertexOffset = offsets.vertexOffset;
}

void MeshBuffer::uploadData() {
    // Only the filled front part is sent, each time from the start. _byteOffset counts bytes, but
    // _indexOffset counts indices, hence the factor in the next step.
    if (_byteOffset > 0) _vb->update(0, _vData.data(), _byteOffset);
    if (_indexOffset > 0) _ib->update(0, _iData.data(), _indexOffset * kIndexBytes);
}

void MeshBuffer::reset() {
    selectPair(0);
    _byteOffset = 0;
    _indexStart = 0;
    _indexOffset = 0;
    _vertexOffset = 0;
}

}  // namespace renderer
}  // namespace orvel
