// Writing label quads into mesh buffers and handing them to the node's assembler.
// Main thread only (GL).
#include "label/TextRenderGroup.h"

#include "base/RefPtr.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Pass.h"
#include "renderer/device/Texture2D.h"
#include "renderer/scene/CustomAssembler.h"

#include <algorithm>
#include <cstring>

namespace orvel {

namespace {

constexpr uint32_t kMinVerticesReserved = 16;
constexpr int32_t kIndicesPerQuad = 6;
constexpr uint32_t kGrowthFactor = 4;
// A new item's storage: the reserved minimum of vertices, grown fourfold as quads
// are written, instead of a whole frame's 65535 vertices for every texture of every
// label (most labels are a few words).
constexpr uint32_t kInitialQuads = kMinVerticesReserved / 4;

// The effect property every text mesh samples its atlas frame through.
const std::string& textureProperty() {
    static const std::string name("texture");
    return name;
}

uint32_t firstPassDefinesKey(const renderer::EffectVariant& effect) {
    const auto& passes = effect.getPasses();
    return passes.empty() ? 0 : passes.at(0)->getDefinesKey();
}

// The effect of input assembler index: the one it keeps while it is still a copy
// of effect's material with its defines (so what was set on it directly survives a
// relayout), else a fresh copy of effect. A label given another material with the
// same defines must draw with it, so the material is compared too.
renderer::EffectVariant* effectFor(renderer::CustomAssembler* assembler, uint32_t index,
                                   renderer::EffectVariant* effect) {
    renderer::EffectVariant* own = assembler->getEffect(index);
    if (!own) {
        auto fresh = RefPtr<renderer::EffectVariant>::adopt(new renderer::EffectVariant());
        fresh->copy(*effect);
        assembler->updateEffect(index, fresh.get());
        return assembler->getEffect(index);
    }
    if (own->getEffect() != effect->getEffect() || own->getPasses().empty() != effect->getPasses().empty() ||
        firstPassDefinesKey(*own) != firstPassDefinesKey(*effect))
        own->copy(*effect);
    return own;
}

struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(Vertex) == TextRenderGroupItem::kBytesPerVertex, "vertex format 5 is 20 bytes");

}  // namespace

// ---------------------------------------------------------------------------
// TextRenderGroupItem

TextRenderGroupItem::TextRenderGroupItem(renderer::Texture2D* texture)
    : _meshBuffer(new middleware::MeshBuffer(middleware::MeshBuffer::kFormatPosUvColor, kInitialQuads * kBytesPerQuad,
                                             kInitialQuads * kIndexBytesPerQuad)),
      _texture(texture) {}

TextRenderGroupItem::~TextRenderGroupItem() = default;

void TextRenderGroupItem::addQuad(const Rect& rect, const Rect& uv, const Color4B& color, bool italic) {
    if (isFull()) return;
    middleware::IOBuffer& vb = _meshBuffer->getVB();
    const uint32_t needed = std::max(4 * uint32_t(_quadCount + 1), kMinVerticesReserved) * kBytesPerVertex;
    if (vb.getCapacity() < needed)
        vb.resize(std::min(needed * kGrowthFactor, uint32_t(kMaxQuads) * kBytesPerQuad), true);
    if (vb.getCapacity() < needed) return;  // no memory: the quad is left out

    const float minX = rect.getMinX();
    const float minY = rect.getMinY();
    const float maxX = rect.getMaxX();
    const float maxY = rect.getMaxY();
    const float uLeft = uv.getMinX();
    const float vTop = uv.getMinY();
    const float uRight = uv.getMaxX();
    const float vBottom = uv.getMaxY();
    const float shear = italic ? kItalicShear * rect.size.height : 0.0f;
    const Vertex quad[4] = {
        {minX + shear, maxY, uLeft, vTop, color.r, color.g, color.b, color.a},
        {maxX + shear, maxY, uRight, vTop, color.r, color.g, color.b, color.a},
        {minX - shear, minY, uLeft, vBottom, color.r, color.g, color.b, color.a},
        {maxX - shear, minY, uRight, vBottom, color.r, color.g, color.b, color.a},
    };
    std::memcpy(vb.getBuffer() + size_t(_quadCount) * kBytesPerQuad, quad, sizeof quad);
    ++_quadCount;
}

void TextRenderGroupItem::upload() {
    middleware::IOBuffer& ib = _meshBuffer->getIB();
    middleware::IOBuffer& vb = _meshBuffer->getVB();
    const uint32_t indexBytes = uint32_t(_quadCount) * kIndexBytesPerQuad;
    if (ib.getCapacity() < indexBytes) ib.resize(indexBytes, true);
    if (ib.getCapacity() >= indexBytes) {
        for (int32_t q = _indexedQuadCount; q < _quadCount; ++q) {
            const auto first = static_cast<uint16_t>(4 * q);
            const uint16_t indices[6] = {first,
                                         uint16_t(first + 1),
                                         uint16_t(first + 2),
                                         uint16_t(first + 1),
                                         uint16_t(first + 3),
                                         uint16_t(first + 2)};
            std::memcpy(ib.getBuffer() + size_t(q) * kIndexBytesPerQuad, indices, sizeof indices);
        }
        _indexedQuadCount = _quadCount;
    }
    // The write positions cover exactly the quads written (a full storage flags out of range).
    vb.reset();
    ib.reset();
    vb.move(uint32_t(_quadCount) * kBytesPerQuad);
    ib.move(indexBytes);
    _meshBuffer->uploadIB();
    _meshBuffer->uploadVB();
}

// ---------------------------------------------------------------------------
// TextRenderGroup

TextRenderGroup::TextRenderGroup() : _items(kInitialBuckets) {}

TextRenderGroup::~TextRenderGroup() = default;

void TextRenderGroup::addQuad(renderer::Texture2D* texture, const Rect& rect, const Rect& uv, const Color4B& color,
                              bool italic) {
    std::vector<std::shared_ptr<TextRenderGroupItem>>& items = _items[texture];
    if (items.empty() || items.back()->isFull()) items.push_back(std::make_shared<TextRenderGroupItem>(texture));
    items.back()->addQuad(rect, uv, color, italic);
}

int32_t TextRenderGroup::commit(renderer::CustomAssembler* assembler, int32_t index, renderer::EffectVariant* effect) {
    for (auto& entry : _items) {
        for (auto& item : entry.second) {
            if (item->getQuadCount() == 0) continue;
            item->upload();
            // Without an assembler the meshes are only uploaded (they can still be drawn directly).
            if (!assembler || !effect || index < 0) continue;
            const auto slot = static_cast<uint32_t>(index);
            middleware::MeshBuffer* mesh = item->getMeshBuffer();
            assembler->updateIABuffer(slot, mesh->getGLVB(), mesh->getGLIB());
            assembler->updateIARange(slot, 0, item->getQuadCount() * kIndicesPerQuad);
            if (!assembler->getIA(slot)) continue;  // refused (logged) by the assembler
            renderer::EffectVariant* own = effectFor(assembler, slot, effect);
            if (own) own->setProperty(textureProperty(), item->getTexture());
            ++index;
        }
    }
    return index;
}

void TextRenderGroup::reset() {
    _items.clear();
    _items.rehash(kInitialBuckets);
}

std::vector<const TextRenderGroupItem*> TextRenderGroup::getItems() const {
    std::vector<const TextRenderGroupItem*> out;
    for (const auto& entry : _items) {
        for (const auto& item : entry.second) out.push_back(item.get());
    }
    return out;
}

}  // namespace orvel
