// The native side of a script text label: the two records it shares with its
// script object (settings and layout, in buffers the script object owns), the
// node proxy it draws into, the effect it draws with, and the layout it keeps
// up to date with the records. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/RefPtr.h"
#include "base/SharedBufferView.h"
#include "label/LabelRecords.h"

#include <memory>
#include <string>

namespace orvel {

namespace renderer {
class EffectVariant;
class NodeProxy;
}  // namespace renderer

class LabelLayout;

class LabelRenderer : public Ref {
public:
    // Bits of LabelConfig::updateFlags.
    static constexpr int32_t kUpdateString = LabelUpdate::STRING;
    static constexpr int32_t kUpdateLayout = LabelUpdate::LAYOUT;
    static constexpr int32_t kUpdateEffect = LabelUpdate::EFFECT;

    LabelRenderer();
    ~LabelRenderer() override;

    // Keeps views of the two buffers whose bytes are the records (the strings are
    // read from the label's script object, found through the native-to-object map): a script may replace or drop the
    // properties that carry them, and the records must outlive that. A view too small for its record binds nothing. A
    // second init lets the first views and the layout built from them go.
    void init(const SharedBufferView& config, const SharedBufferView& layoutInfo);
    // Holds the proxy (retained) until another one, or null, is bound.
    void bindNodeProxy(renderer::NodeProxy* node);
    // Holds the effect (retained); a new one asks for a new layout.
    void setEffect(renderer::EffectVariant* effect);
    // Brings the drawn label up to date with the shared records: nothing unless
    // updateFlags asks for it.
    void render();

    renderer::NodeProxy* getNodeProxy() const { return _nodeProxy.get(); }
    renderer::EffectVariant* getEffect() const { return _effect.get(); }
    LabelConfig* getConfig() const { return _config.as<LabelConfig>(); }
    LabelLayoutInfo* getLayoutInfo() const { return _layoutInfo.as<LabelLayoutInfo>(); }
    LabelLayout* getLayout() const { return _layout.get(); }

private:
    // The label's "string" and "fontPath" from its script object; absent or not a string reads as
    // empty, and so does a font path holding a NUL byte (refused with one line per such path).
    void readScriptStrings(std::string* text, std::string* fontPath);
    // A new layout of the current settings.
    void buildLayout(const std::string& fontPath, const std::string& text);
    // Hands the layout's geometry to the node's assembler, when there is one to fill.
    void fillAssembler();

    std::unique_ptr<LabelLayout> _layout;  // built by the first render that can lay the text out
    SharedBufferView _config;
    SharedBufferView _layoutInfo;
    RefPtr<renderer::NodeProxy> _nodeProxy;
    RefPtr<renderer::EffectVariant> _effect;
    std::string _refusedFontPath;  // told once: render reads the path again every frame
};

}  // namespace orvel
