// AssemblerBase: what every assembler attached to a node proxy has: the dirty
// word it shares with script (first uint32 of a script array), the use-model
// flag and an optional world matrix of its own, and the steps the node traversal
// calls. The assembler families derive from it. Main thread only.
#pragma once

#include "base/Ref.h"
#include "math/Mat4.h"
#include "renderer/scene/ScriptArray.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace se {
class Object;
}

namespace orvel {
namespace renderer {

class ModelBatcher;
class NodeProxy;
class Scene;

class AssemblerBase : public Ref {
public:
    AssemblerBase() = default;
    ~AssemblerBase() override;

    // The traversal's steps for the node this assembler is attached to.
    virtual void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {}
    virtual void postHandle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {}
    virtual void reset() {}
    // True for the sprite assemblers; the node's dirty word tells script so.
    virtual bool isSpriteAssembler() const { return false; }

    // The dirty array, attached like a node memory array.
    void setDirty(se::Object* array);
    void setDirtyView(SharedBufferView view);
    // A dirty array is attached and its first word has any of the flags.
    // Inline: the batcher asks these for every sprite of every frame.
    bool isDirty(uint32_t flags) const { return hasDirtyArray() && (readDirty() & flags) != 0; }
    void disableDirty(uint32_t flags) {
        if (hasDirtyArray()) writeDirty(readDirty() & ~flags);
    }
    void enableDirty(uint32_t flags) {
        if (hasDirtyArray()) writeDirty(readDirty() | flags);
    }
    bool hasDirtyArray() const { return _dirty.length() >= sizeof(uint32_t); }
    // The dirty word's bytes, null without an array.
    const uint8_t* dirtyData() const { return _dirty.data(); }

    void setUseModel(bool useModel) { _useModel = useModel; }
    bool getUseModel() const { return _useModel; }

    void setCustomWorldMatrix(const Mat4& matrix);
    void clearCustomWorldMatrix() { _customWorldMatrix.reset(); }
    const Mat4* getCustomWorldMatrix() const { return _customWorldMatrix.get(); }

private:
    // The word may sit at any offset of the script's buffer: read and written bytewise.
    uint32_t readDirty() const {
        uint32_t value = 0;
        std::memcpy(&value, _dirty.data(), sizeof(value));
        return value;
    }
    void writeDirty(uint32_t value) { std::memcpy(_dirty.data(), &value, sizeof(value)); }

    ScriptArray _dirty;
    bool _useModel = false;
    std::unique_ptr<Mat4> _customWorldMatrix;
};

}  // namespace renderer
}  // namespace orvel
