// MeshAssembler: a mesh whose script arrays are uploaded into GPU buffers of its
// own, one input assembler per draw range, drawn with the model matrix of its
// node (or of another node set on it). Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "renderer/scene/CustomAssembler.h"
#include "renderer/scene/RenderData.h"

namespace orvel {
namespace renderer {

class DeviceGraphics;
class VertexFormat;

class MeshAssembler : public CustomAssembler {
public:
    MeshAssembler();
    ~MeshAssembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    // CustomAssembler's reset, and the meshes let go.
    void reset() override;

    // Its world matrix replaces the traversed node's.
    void setNode(NodeProxy* node);
    // Uploads one draw range: the arrays are kept as mesh index and copied into
    // the range's buffers (updated in place when they exist). False, after a log
    // line, when the data cannot be drawn (an index past the vertices, odd sizes).
    bool updateIAData(uint32_t index, VertexFormat* format, se::Object* vertices, se::Object* indices);
    bool updateIADataViews(uint32_t index, VertexFormat* format, SharedBufferView vertices, SharedBufferView indices);

    RenderDataList* getRenderDataList() { return _renderDataList.get(); }
    // Where new buffers are created; the process-wide device unless set.
    void setDevice(DeviceGraphics* device) { _device = device; }

private:
    bool upload(uint32_t index, VertexFormat* format);

    RefPtr<NodeProxy> _node;
    RefPtr<RenderDataList> _renderDataList;
    DeviceGraphics* _device = nullptr;
};

}  // namespace renderer
}  // namespace orvel
