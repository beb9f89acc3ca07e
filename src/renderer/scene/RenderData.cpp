// Render data: script vertex and index arrays attached by the shared-array rules.
// Main thread only.
#include "renderer/scene/RenderData.h"

#include "base/Log.h"
#include "scripting/js-bindings/jswrapper/v8/HandleScope.h"

#include <cstring>
#include <utility>

namespace orvel {
namespace renderer {

namespace {
// Holds, for each mesh index, the vertex and index bytes an assembler draws from, and keeps the
// colours saved for opacity in step with them. A list update first grows the list to cover the
// index, then hands each array to that mesh. New vertices drop the saved colours, while new
// indices leave them alone.
constexpr char kMeshIndexTooLarge[] =
    "W/renderer: Render data index %u is beyond the %u meshes a list holds; ignored\n";
}  // namespace

void RenderData::setVertices(se::Object* array) {
    // The colours are forgotten only when set returns true, so a null array leaves both vertices
    // and saved colours as they were.
    if (array && _vertices.set(array)) forgetColors();
}

void RenderData::setIndices(se::Object* array) {
    if (array) _indices.set(array);
}

void RenderData::setVerticesView(SharedBufferView view) {
    _vertices.setView(std::move(view));
    forgetColors();
}

void RenderData::forgetColors() {
    _writtenColors.clear();
    _sourceColors.clear();
}

void RenderData::setIndicesView(SharedBufferView view) { _indices.setView(std::move(view)); }

void RenderData::clear() {
    forgetColors();
    _vertices.reset();
    _indices.reset();
}

bool RenderDataList::grow(uint32_t index) {
    if (index >= kMaxMeshes) {
        printDebugLog(kMeshIndexTooLarge, index, kMaxMeshes);
        return false;
    }
    // Index 65535 is the last one accepted and gives 65536 meshes. Growing may move the meshes, so
    // a pointer taken earlier from getRenderData must not be used afterwards.
    if (_datas.size() <= index) _datas.resize(size_t(index) + 1);
    return true;
}

bool RenderDataList::updateMesh(uint32_t index, se::Object* vertices, se::Object* indices) {
    if (!grow(index)) return false;
    se::HandleScope scope;
    _datas[index].setVertices(vertices);
    _datas[index].setIndices(indices);
    return true;
}

bool RenderDataList::updateMeshViews(uint32_t index, SharedBufferView vertices, SharedBufferView indices) {
    if (!grow(index)) return false;
    _datas[index].setVerticesView(std::move(vertices));
    _datas[index].setIndicesView(std::move(indices));
    return true;
}

void RenderDataList::clear() { _datas.clear(); }

}  // namespace renderer
}  // namespace orvel
