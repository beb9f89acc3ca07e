// The engine's side of three runtime classes: the slot that keeps a drawable
// vertex/index copy of its region or mesh (flipped to the engine's y-up axis
// here and nowhere else), the atlas bound to a middleware texture, and the
// region holding its sprite frame. Pooled runtime objects; main thread only.
#pragma once
#include <cstdint>
#include <string>
#include "base/Color4B.h"
#include "base/RefPtr.h"
#include "editor-support/dragonbones/Slot.h"
#include "editor-support/dragonbones/TextureAtlasData.h"
#include "editor-support/middleware/SlotBlend.h"
#include "editor-support/middleware/SpriteFrame.h"
#include "editor-support/middleware/Texture2D.h"
#include "math/Mat4.h"

namespace dragonBones {

// Vertex record of the shared mesh buffer's format 5 (20 bytes).
struct OVVertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    orvel::Color4B color;
};
static_assert(sizeof(OVVertex) == 20, "vertex record must match mesh buffer format 5");

// Shared names of the integration.
extern const std::string kEventStart;         // "start"
extern const std::string kEventComplete;      // "complete"
extern const std::string kEventLoopComplete;  // "loopComplete"

// The shared rule's name for a slot's blend mode (the modes it does not name draw as Normal).
inline orvel::middleware::SlotBlend slotBlendOf(BlendMode mode) {
    switch (mode) {
        case BlendMode::Add: return orvel::middleware::SlotBlend::Additive;
        case BlendMode::Multiply: return orvel::middleware::SlotBlend::Multiply;
        case BlendMode::Screen: return orvel::middleware::SlotBlend::Screen;
        default: return orvel::middleware::SlotBlend::Normal;
    }
}

class OVTextureData : public TextureData {
    DRAGONBONES_POOLED(OVTextureData)
public:
    ~OVTextureData() override;
    orvel::RefPtr<orvel::middleware::SpriteFrame> spriteFrame;

protected:
    OVTextureData() { onClear(); }
    void onClear() override;
};

class OVTextureAtlasData : public TextureAtlasData {
    DRAGONBONES_POOLED(OVTextureAtlasData)
public:
    ~OVTextureAtlasData() override;
    TextureData* createTexture() const override;
    // Binds the atlas to a texture page: regions without a sprite frame get one on
    // it; null drops every region's frame.
    void setRenderTexture(orvel::middleware::Texture2D* texture);
    orvel::middleware::Texture2D* getRenderTexture() const { return _renderTexture.get(); }

protected:
    OVTextureAtlasData() { onClear(); }
    void onClear() override;

private:
    orvel::RefPtr<orvel::middleware::Texture2D> _renderTexture;
};

class OVSlot : public Slot {
    DRAGONBONES_POOLED(OVSlot)
public:
    ~OVSlot() override;

    // Brings the world matrix (relative to the root armature) up to date.
    void updateWorldMatrix();
    // The page of the shown region; null without texture data or sprite frame.
    orvel::middleware::Texture2D* getTexture() const;

    orvel::Mat4 worldMatrix;
    bool worldMatDirty = true;
    OVVertex* localVertices = nullptr;
    uint16_t* indices = nullptr;
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    OVVertex* worldVertices = nullptr;
    orvel::Color4B color;
    orvel::Mat4 localMatrix;

    void adjustTriangles(uint32_t newVertexCount, uint32_t newIndexCount);
    void disposeTriangles();

protected:
    OVSlot() { onClear(); }
    void onClear() override;

public:
    void initDisplay(void* value, bool isRetain) override {}
    void disposeDisplay(void* value, bool isRelease) override {}
    void onUpdateDisplay() override {}
    void addDisplay() override { _visible = true; }
    void replaceDisplay(void* value, bool isArmatureDisplay) override {}
    void removeDisplay() override { _visible = false; }
    void updateZOrder() override {}
    void updateFrame() override;
    void updateMesh() override;
    void updateTransform() override;
    void identityTransform() override;
    void updateVisible() override;
    void updateBlendMode() override;
    void _updateColor() override;

private:
    void computeWorldMatrix();
};

}  // namespace dragonBones
