// Label atlases shared between labels: a TTFLabelAtals bundles one font with the
// atlas of its glyphs, and the registry hands the same one to every label asking
// for the same font file, whole-pixel size and glyph kind while some label still
// holds it. Main thread only.
#pragma once

#include "label/FontAtlas.h"
#include "label/FontFreeType.h"
#include "label/LabelRecords.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace orvel {

// (The name is spelled so.)
class TTFLabelAtals {
public:
    // Keeps the glyph kind the creating label asked for; nothing of its record.
    TTFLabelAtals(const std::string& fontPath, float fontSize, const LabelLayoutInfo* info);
    ~TTFLabelAtals();
    TTFLabelAtals(const TTFLabelAtals&) = delete;
    TTFLabelAtals& operator=(const TTFLabelAtals&) = delete;

    // Loads the font and starts the atlas; false when the font cannot be loaded.
    bool init();

    const std::string& getFontPath() const { return _fontPath; }
    float getFontSize() const { return _fontSize; }
    bool isDistanceField() const { return _distanceField; }
    const std::shared_ptr<FontAtlas>& getFontAtlas() const { return _fontAtlas; }
    const std::shared_ptr<FontFreeType>& getTTF() const { return _ttf; }

private:
    std::string _fontPath;
    float _fontSize;
    bool _distanceField;
    std::shared_ptr<FontAtlas> _fontAtlas;
    std::shared_ptr<FontFreeType> _ttf;
};

class LabelAtlasRegistry {
public:
    // Keys are cut to this many bytes with the terminating zero.
    static constexpr size_t kKeyLimit = 511;

    static LabelAtlasRegistry* getInstance();

    // The live atlas of the key for (font path, size, glyph kind of info), or a
    // new one; null when the font cannot be loaded or the size is unusable.
    std::shared_ptr<TTFLabelAtals> load(const std::string& fontPath, float fontSize, const LabelLayoutInfo* info);

    static std::string makeKey(const std::string& fullPath, float fontSize, bool distanceField);

private:
    std::unordered_map<std::string, std::weak_ptr<TTFLabelAtals>> _atlases;
};

}  // namespace orvel
