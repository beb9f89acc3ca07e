// MeshAssembler: the upload of script meshes into the ranges' GPU buffers.
// Main thread only.
#include "renderer/scene/MeshAssembler.h"

#include "base/Log.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/IndexBuffer.h"
#include "renderer/device/ResourceEnums.h"
#include "renderer/device/VertexBuffer.h"
#include "renderer/device/VertexFormat.h"
#include "renderer/scene/ModelBatcher.h"
#include "renderer/scene/NodeProxy.h"

#include <utility>

namespace orvel {
namespace renderer {

namespace {

constexpr char kBadMesh[] = "W/renderer: Mesh range %u: %s; the range keeps what it drew before\n";
constexpr char kNoFormat[] = "it has no vertex format";
constexpr char kOddSize[] = "its data is not a whole number of vertices and 16-bit indices";
constexpr char kIndexPastVertices[] = "an index points past its vertices";
constexpr char kNoDevice[] = "there is no graphics device";

constexpr uint32_t kIndexBytes = 2;

}  // namespace

// adopt takes over the reference that new starts with instead of adding a second one. The vertices
// are uploaded as the script wrote them, hence the model matrix has to be applied when drawing.
MeshAssembler::MeshAssembler() : _renderDataList(RefPtr<RenderDataList>::adopt(new RenderDataList())) {
    setUseModel(true);
}

MeshAssembler::~MeshAssembler() = default;

// A node set through setNode replaces the traversed one for the commit, but the culling mask still
// comes from the traversed node, or is 0 without one. The flush follows at once instead of waiting
// for a later commit.
void MeshAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (!batcher) return;
    batcher->commitIA(_node ? _node.get() : node, this, node ? node->getCullingMask() : 0);
    batcher->flushIA();
}

void MeshAssembler::reset() {
    CustomAssembler::reset();
    _renderDataList->clear();
}

void MeshAssembler::setNode(NodeProxy* node) { _node = node; }

bool MeshAssembler::updateIAData(uint32_t index, VertexFormat* format, se::Object* vertices, se::Object* indices) {
    if (!_renderDataList->updateMesh(index, vertices, indices)) return false;
    return upload(index, format);
}

bool MeshAssembler::updateIADataViews(uint32_t index, VertexFormat* format, SharedBufferView vertices,
                                      SharedBufferView indices) {
    if (!_renderDataList->updateMeshViews(index, std::move(vertices), std::move(indices))) return false;
    return upload(index, format);
}

// The checks on the data run before an input assembler is taken or a buffer written, so a mesh
// they refuse leaves the range's buffers and count alone. Mesh index must already be stored in the
// list, since the bytes are read from there.
bool MeshAssembler::upload(uint32_t index, VertexFormat* format) {
    RenderData* data = _renderDataList->getRenderData(index);
    if (!data) return false;
    if (!format || format->getBytes() == 0) {
        printDebugLog(kBadMesh, index, kNoFormat);
        return false;
    }
    const uint32_t vBytes = data->getVBytes();
    const uint32_t iBytes = data->getIBytes();
    const uint32_t bytesPerVertex = format->getBytes();
    // With a stride of 20, 80 bytes make 4 vertices, while 90 leave a remainder of 10 and are
    // refused. Zero bytes pass this test and give a count of 0.
    if (vBytes % bytesPerVertex != 0 || iBytes % kIndexBytes != 0) {
        printDebugLog(kBadMesh, index, kOddSize);
        return false;
    }
    // The GPU would read past the vertex buffer for such an index.
    const uint32_t vertexCount = vBytes / bytesPerVertex;
    const uint32_t indexCount = iBytes / kIndexBytes;
    for (uint32_t k = 0; k < indexCount; ++k) {
        // Indices count from 0, so 4 vertices allow 0 to 3.
        if (data->getIndex(k) >= vertexCount) {
            printDebugLog(kBadMesh, index, kIndexPastVertices);
            return false;
        }
    }
    // Null when index skips past the pool's end, so new ranges have to be uploaded in order,
    // without gaps.
    InputAssembler* ia = adjustIA(index);
    if (!ia) return false;
    DeviceGraphics* device = _device ? _device : DeviceGraphics::getInstance();

    if (IndexBuffer* ib = ia->getIndexBuffer()) {
        ib->update(0, data->getIData(), iBytes);
    } else {
        // A device is needed only to create a buffer; one that exists is updated without it.
        if (!device) {
            printDebugLog(kBadMesh, index, kNoDevice);
            return false;
        }
        auto buffer = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
        buffer->init(device, indexType::kUint16, usage::kStaticDraw, data->getIData(), iBytes, indexCount);
        ia->setIndexBuffer(buffer.get());
    }
    if (VertexBuffer* vb = ia->getVertexBuffer()) {
        vb->update(0, data->getVData(), vBytes);
    } else {
        if (!device) {
            printDebugLog(kBadMesh, index, kNoDevice);
            return false;
        }
        auto buffer = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
        buffer->init(device, format, usage::kStaticDraw, data->getVData(), vBytes, vertexCount);
        ia->setVertexBuffer(buffer.get());
    }
    // The count of this upload: a buffer that keeps larger storage from an earlier
    // upload still reports its old count.
    ia->getIndexBuffer()->setCount(indexCount);
    ia->setCount(static_cast<int32_t>(indexCount));
    return true;
}

}  // namespace renderer
}  // namespace orvel
