// The native side of a script text label: the two records it shares with its
// script object (settings and layout, in buffers the script object owns), the
// node proxy it draws into and the effect it draws with. Main thread only.
#pragma once

#include "base/Color4B.h"
#include "base/Ref.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace se {
class Object;
}

namespace orvel {

namespace renderer {
class EffectVariant;
class NodeProxy;
}  // namespace renderer

class LabelLayout;

// The 12-byte settings record shared with script (little-endian).
struct LabelConfig {
    int32_t updateFlags;  // see the kUpdate* bits
    float fontSize;
    float fontSizeRetina;
};

// The 60-byte layout record shared with script (little-endian; byte 59 unused).
struct LabelLayoutInfo {
    float lineHeight;
    float outlineSize;
    float spaceX;
    float width;
    float height;
    float anchorX;
    float anchorY;
    float shadowX;
    float shadowY;
    int32_t shadowBlur;  // negative: no shadow
    Color4B shadowColor;
    Color4B color;
    Color4B outlineColor;
    bool wrap;
    bool bold;
    bool italic;
    bool underline;
    int8_t valign;
    int8_t halign;
    int8_t overflow;
};

static_assert(sizeof(LabelConfig) == 12, "the settings record is 12 bytes");
static_assert(offsetof(LabelConfig, fontSizeRetina) == 8, "settings record layout");
static_assert(sizeof(LabelLayoutInfo) == 60, "the layout record fills 60 bytes");
static_assert(offsetof(LabelLayoutInfo, shadowBlur) == 36 && offsetof(LabelLayoutInfo, shadowColor) == 40 &&
                  offsetof(LabelLayoutInfo, wrap) == 52 && offsetof(LabelLayoutInfo, overflow) == 58,
              "layout record layout");

class LabelRenderer : public Ref {
public:
    // Bits of LabelConfig::updateFlags.
    static constexpr int32_t kUpdateString = 1;
    static constexpr int32_t kUpdateLayout = 2;
    static constexpr int32_t kUpdateEffect = 4;

    LabelRenderer() = default;
    ~LabelRenderer() override;

    // Keeps the script object without owning it, and views of the two buffers
    // whose bytes are the records: a script may replace or drop the properties
    // that carry them, and the records must outlive that. A view too small for
    // its record binds nothing. A second init lets the first views go.
    void init(se::Object* scriptObj, const SharedBufferView& config, const SharedBufferView& layoutInfo);
    // Holds the proxy (retained) until another one, or null, is bound.
    void bindNodeProxy(renderer::NodeProxy* node);
    // Holds the effect (retained); a new one asks for a new layout.
    void setEffect(renderer::EffectVariant* effect);
    // Brings the drawn label up to date with the shared records.
    void render();

    renderer::NodeProxy* getNodeProxy() const { return _nodeProxy.get(); }
    renderer::EffectVariant* getEffect() const { return _effect.get(); }
    LabelConfig* getConfig() const { return _config.as<LabelConfig>(); }
    LabelLayoutInfo* getLayoutInfo() const { return _layoutInfo.as<LabelLayoutInfo>(); }

private:
    // A string property of the script object; absent or not a string reads as empty.
    std::string readScriptString(const char* name) const;

    LabelLayout* _layout = nullptr;  // owned; built by the first render that can lay the text out
    se::Object* _scriptObj = nullptr;
    SharedBufferView _config;
    SharedBufferView _layoutInfo;
    RefPtr<renderer::NodeProxy> _nodeProxy;
    RefPtr<renderer::EffectVariant> _effect;
};

}  // namespace orvel
