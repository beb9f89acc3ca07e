// System font lookup (fontconfig): a family name to a font file, and a file that
// covers a character the chosen font lacks. The canvas's only window on the
// system's fonts. Any thread (fontconfig locks its own configuration).
#pragma once

#include <string>

namespace orvel {
namespace os {

struct FontFileRef {
    std::string path;
    int faceIndex = 0;  // face inside a collection (.ttc)
};

// Best installed match for the family (generic names such as "sans-serif" work);
// an unknown family gives the system's default face, as a font mapper does.
// False only when no font is installed or fontconfig cannot start.
bool findFontFile(const std::string& family, bool bold, FontFileRef& out);

// A font near the family that has a glyph for ch; false when none is installed.
bool findFontFileForCharacter(const std::string& family, bool bold, char32_t ch, FontFileRef& out);

}  // namespace os
}  // namespace orvel
