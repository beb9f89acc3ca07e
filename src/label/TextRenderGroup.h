// A label's glyph quads grouped by atlas texture: one mesh per texture, written
// straight into a middleware mesh buffer, and committed as one input assembler
// per mesh to the label node's custom assembler. Main thread only (GL).
#pragma once

#include "base/Color4B.h"
#include "math/Rect.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace orvel {

namespace middleware {
class MeshBuffer;
}
namespace renderer {
class CustomAssembler;
class EffectVariant;
class Texture2D;
}  // namespace renderer

class TextRenderGroupItem {
public:
    // Quads one item holds: four vertices each within the mesh buffer's 65535.
    static constexpr int32_t kMaxQuads = 16383;
    static constexpr uint32_t kBytesPerVertex = 20;  // x, y, u, v, RGBA
    static constexpr uint32_t kBytesPerQuad = 4 * kBytesPerVertex;
    static constexpr uint32_t kIndexBytesPerQuad = 6 * sizeof(uint16_t);
    // Top edge moved right and bottom edge left by this much of the height.
    static constexpr float kItalicShear = 0.21255f;

    explicit TextRenderGroupItem(renderer::Texture2D* texture);
    virtual ~TextRenderGroupItem();
    TextRenderGroupItem(const TextRenderGroupItem&) = delete;
    TextRenderGroupItem& operator=(const TextRenderGroupItem&) = delete;

    // Writes one quad (rect in the node's space, y up; uv with v down the atlas);
    // nothing once the item holds kMaxQuads.
    void addQuad(const Rect& rect, const Rect& uv, const Color4B& color, bool italic);
    // Completes the indices and sends vertices and indices to the GPU buffers.
    void upload();

    bool isFull() const { return _quadCount >= kMaxQuads; }
    int32_t getQuadCount() const { return _quadCount; }
    renderer::Texture2D* getTexture() const { return _texture; }
    middleware::MeshBuffer* getMeshBuffer() const { return _meshBuffer.get(); }

private:
    std::unique_ptr<middleware::MeshBuffer> _meshBuffer;
    renderer::Texture2D* _texture;  // not retained: the atlas frame keeps it
    int32_t _quadCount = 0;
    int32_t _indexedQuadCount = 0;
};

class TextRenderGroup {
public:
    static constexpr size_t kInitialBuckets = 8;

    TextRenderGroup();
    ~TextRenderGroup();

    // Adds the quad to the texture's mesh; a texture whose mesh is full gets
    // another one, so no index wraps.
    void addQuad(renderer::Texture2D* texture, const Rect& rect, const Rect& uv, const Color4B& color, bool italic);
    // Turns every non-empty mesh into input assembler index, index + 1, ... of
    // assembler, each with its own copy of effect holding the texture; returns the
    // next index.
    int32_t commit(renderer::CustomAssembler* assembler, int32_t index, renderer::EffectVariant* effect);
    // Destroys every mesh.
    void reset();

    // Meshes in commit order.
    std::vector<const TextRenderGroupItem*> getItems() const;

private:
    std::unordered_map<renderer::Texture2D*, std::vector<std::shared_ptr<TextRenderGroupItem>>> _items;
};

}  // namespace orvel
