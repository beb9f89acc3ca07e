// TiledMapAssembler: one tile-map layer whose draw ranges are committed like any
// assembler's, with registered child nodes drawn between them (before a range,
// or after the last one); those children are skipped by the ordinary traversal
// in the same frame. Main thread only.
#pragma once

#include "renderer/scene/Assembler.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class TiledMapAssembler : public Assembler {
public:
    TiledMapAssembler() = default;
    ~TiledMapAssembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    void beforeFillBuffers(uint32_t index) override;

    // The children (by node id) drawn before range index; the range count draws
    // them after the last range.
    void updateNodes(uint32_t index, const std::vector<std::string>& ids) { _nodesMap[index] = ids; }
    void clearNodes(uint32_t index) { _nodesMap.erase(index); }

private:
    void renderNodes(uint32_t index);

    std::map<uint32_t, std::vector<std::string>> _nodesMap;
    // The ids being drawn, copied per nesting depth into storage kept from frame
    // to frame (a deque: a deeper copy never moves a shallower one).
    std::deque<std::vector<std::string>> _idCopies;
    size_t _depth = 0;
    // Valid only during the traversal that set them.
    NodeProxy* _node = nullptr;
    ModelBatcher* _batcher = nullptr;
};

}  // namespace renderer
}  // namespace orvel
