// fontconfig behind the font lookup seam: one pattern per query, substituted
// and matched against the installed fonts.
#include "os/FontLookup.h"

#include "os/linux/LogLine.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>

namespace orvel {
namespace os {

namespace {

constexpr char kFontconfigFailed[] = "FontLookup: fontconfig could not be initialised";

bool initialised() {
    static const bool ok = [] {
        if (FcInit() != FcTrue) {
            logLine(kFontconfigFailed);
            return false;
        }
        // Nothing keeps fontconfig objects past a query, so its caches can go at
        // exit (leak checkers then see a clean exit).
        std::atexit(FcFini);
        return true;
    }();
    return ok;
}

// Matches a pattern built by the caller (family and weight already added). With
// a character, the match must cover it: the best match may lack it when no
// installed font has it.
bool match(FcPattern* pattern, FontFileRef& out, const FcChar32* ch = nullptr) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    if (!found) return false;
    FcChar8* file = nullptr;
    int index = 0;
    bool ok = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file && *file;
    if (ok && ch) {
        FcCharSet* covered = nullptr;
        ok = FcPatternGetCharSet(found, FC_CHARSET, 0, &covered) == FcResultMatch && covered &&
             FcCharSetHasChar(covered, *ch);
    }
    if (ok) {
        if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        out.path = reinterpret_cast<const char*>(file);
        out.faceIndex = index;
    }
    FcPatternDestroy(found);
    return ok;
}

FcPattern* familyPattern(const std::string& family, bool bold) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    return pattern;
}

}  // namespace

bool findFontFile(const std::string& family, bool bold, FontFileRef& out) {
    if (!initialised()) return false;
    FcPattern* pattern = familyPattern(family, bold);
    if (!pattern) return false;
    bool ok = match(pattern, out);
    FcPatternDestroy(pattern);
    return ok;
}

bool findFontFileForCharacter(const std::string& family, bool bold, char32_t ch, FontFileRef& out) {
    if (!initialised()) return false;
    FcPattern* pattern = familyPattern(family, bold);
    if (!pattern) return false;
    const FcChar32 wanted = static_cast<FcChar32>(ch);
    FcCharSet* chars = FcCharSetCreate();
    bool ok = false;
    if (chars && FcCharSetAddChar(chars, wanted) && FcPatternAddCharSet(pattern, FC_CHARSET, chars)) {
        ok = match(pattern, out, &wanted);
    }
    if (chars) FcCharSetDestroy(chars);
    FcPatternDestroy(pattern);
    return ok;
}

}  // namespace os
}  // namespace orvel
