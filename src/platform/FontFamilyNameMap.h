// Fonts that scripts loaded by family name: family -> full path of the font file.
// Filled by the script function loadFont, read by the canvas when it picks a
// font. Lives for the whole process and only grows. Main thread only.
#pragma once

#include <string>
#include <unordered_map>

using FontFamilyNameMap = std::unordered_map<std::string, std::string>;

// The process-wide map. A family keeps the first file recorded for it: add
// entries with emplace, never by assignment.
FontFamilyNameMap& getFontFamilyNameMap();
