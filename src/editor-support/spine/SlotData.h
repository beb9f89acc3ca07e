// Setup data of one slot: its bone, colours, setup attachment and blend mode.
// Belongs to SkeletonData. One thread at a time.
#pragma once

#include "editor-support/spine/Color.h"
#include "editor-support/spine/SpineObject.h"
#include "editor-support/spine/SpineString.h"

namespace spine {

class BoneData;

enum BlendMode { BlendMode_Normal = 0, BlendMode_Additive, BlendMode_Multiply, BlendMode_Screen };

class SlotData : public SpineObject {
public:
    SlotData(int index, const String& name, BoneData& boneData);
    ~SlotData() override;

    int getIndex() const { return _index; }
    const String& getName() const { return _name; }
    BoneData& getBoneData() { return _boneData; }
    Color& getColor() { return _color.get(); }
    Color& getDarkColor() { return _darkColor.get(); }
    bool hasDarkColor() const { return _hasDarkColor; }
    void setHasDarkColor(bool v) { _hasDarkColor = v; }
    const String& getAttachmentName() const { return _attachmentName; }
    void setAttachmentName(const String& name) { _attachmentName = name; }
    BlendMode getBlendMode() const { return _blendMode; }
    // A value outside the known modes is taken as normal.
    void setBlendMode(BlendMode mode) {
        _blendMode = unsigned(mode) <= unsigned(BlendMode_Screen) ? mode : BlendMode_Normal;
    }

private:
    const int _index;
    const String _name;
    BoneData& _boneData;
    OwnedColor _color{1, 1, 1, 1};
    OwnedColor _darkColor{0, 0, 0, 0};
    bool _hasDarkColor = false;
    String _attachmentName;
    BlendMode _blendMode = BlendMode_Normal;
};

}  // namespace spine
