// The shared label atlases and their registry of weak references. Main thread only.
#include "label/LabelAtlasRegistry.h"

#include "base/Log.h"
#include "platform/FileUtils.h"

#include <cstdio>

namespace orvel {

namespace {
// Hands out one font and glyph atlas per key of resolved path, whole-pixel size and glyph kind.
// load checks the size, builds the key and returns the atlas still held under it, or else makes
// and initialises a new one. The map holds weak references, so an atlas lives only as long as its
// users.
constexpr char kKeyFormat[] = "s:%d/sdf:%d/p:%s";
}  // namespace

TTFLabelAtals::TTFLabelAtals(const std::string& fontPath, float fontSize, const LabelLayoutInfo* info)
    : _fontPath(fontPath), _fontSize(fontSize), _distanceField(info && usesDistanceField(*info)) {}

TTFLabelAtals::~TTFLabelAtals() = default;

bool TTFLabelAtals::init() {
    auto ttf = std::make_shared<FontFreeType>(_fontPath, _fontSize);
    // Both members stay null unless the font loads.
    if (!ttf->loadFont()) return false;
    _ttf = std::move(ttf);
    _fontAtlas =
        std::make_shared<FontAtlas>(GlyphPixelMode::GRAY, FontAtlas::kFrameSize, FontAtlas::kFrameSize, _distanceField);
    _fontAtlas->init();
    return true;
}

LabelAtlasRegistry* LabelAtlasRegistry::getInstance() {
    // Never destroyed, so it stays usable during static destruction at exit.
    static LabelAtlasRegistry* instance = new LabelAtlasRegistry();
    return instance;
}

std::string LabelAtlasRegistry::makeKey(const std::string& fullPath, float fontSize, bool distanceField) {
    char key[kKeyLimit];
    // Callers pass checked sizes (FontFreeType::checkSize), so the int conversion is defined.
    std::snprintf(key, sizeof key, kKeyFormat, static_cast<int>(fontSize), distanceField ? 1 : 0, fullPath.c_str());
    return key;
}

std::shared_ptr<TTFLabelAtals> LabelAtlasRegistry::load(const std::string& fontPath, float fontSize,
                                                        const LabelLayoutInfo* info) {
    if (!FontFreeType::checkSize(fontPath, fontSize)) return nullptr;
    const bool distanceField = info && usesDistanceField(*info);
    const std::string key = makeKey(FileUtils::getInstance()->fullPathForFilename(fontPath), fontSize, distanceField);
    std::weak_ptr<TTFLabelAtals>& entry = _atlases[key];
    if (std::shared_ptr<TTFLabelAtals> live = entry.lock()) return live;
    auto atlas = std::make_shared<TTFLabelAtals>(fontPath, fontSize, info);
    if (!atlas->init()) return nullptr;
    // Stored only after init succeeds, so a failed load is tried again next time.
    entry = atlas;
    return atlas;
}

}  // namespace orvel
