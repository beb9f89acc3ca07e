// fontconfig behind the font lookup seam: one pattern per query, substituted
// and matched against the installed fonts.
#include "os/FontLookup.h"

#include "os/SharedLibrary.h"
#include "os/linux/LogLine.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>

namespace orvel {
namespace os {

namespace {

// Answers font queries through a table of fontconfig function pointers filled at run time. Both
// public lookups first go through initialised(), which loads the library, starts fontconfig once
// and keeps the outcome for the life of the process. They then build a pattern with familyPattern,
// pass it to match and destroy it themselves. The table is written only during that one-time step,
// so later queries read it without a lock.
constexpr char kFontconfigFailed[] = "FontLookup: fontconfig could not be initialised";
// fontconfig is opened on the first lookup: a game drawing only with its own font
// files never maps it.
constexpr char kFontconfigLibrary[] = "libfontconfig.so.1";

// The field types come from fontconfig's own header. decltype does not evaluate its operand, so
// naming the functions here creates no link-time dependency on the library.
struct FontconfigApi {
    decltype(&FcCharSetAddChar) charSetAddChar;
    decltype(&FcCharSetCreate) charSetCreate;
    decltype(&FcCharSetDestroy) charSetDestroy;
    decltype(&FcCharSetHasChar) charSetHasChar;
    decltype(&FcConfigSubstitute) configSubstitute;
    decltype(&FcDefaultSubstitute) defaultSubstitute;
    decltype(&FcFini) fini;
    decltype(&FcFontMatch) fontMatch;
    decltype(&FcInit) init;
    decltype(&FcPatternAddBool) patternAddBool;
    decltype(&FcPatternAddCharSet) patternAddCharSet;
    decltype(&FcPatternAddInteger) patternAddInteger;
    decltype(&FcPatternAddString) patternAddString;
    decltype(&FcPatternCreate) patternCreate;
    decltype(&FcPatternDestroy) patternDestroy;
    decltype(&FcPatternGetCharSet) patternGetCharSet;
    decltype(&FcPatternGetInteger) patternGetInteger;
    decltype(&FcPatternGetString) patternGetString;
};

// Every pointer is null until loadFontconfig succeeds, so nothing may be called through fc()
// before then.
FontconfigApi gFontconfig{};

const FontconfigApi& fc() { return gFontconfig; }

// Each row ties an exported name to the field that receives its address. The casts discard the
// function types, so the compiler cannot notice a name paired with the wrong field; a new function
// needs both a field and a row.
bool loadFontconfig() {
    auto& table = gFontconfig;
    const LibrarySymbol symbols[] = {
        {"FcCharSetAddChar", reinterpret_cast<void**>(&table.charSetAddChar)},
        {"FcCharSetCreate", reinterpret_cast<void**>(&table.charSetCreate)},
        {"FcCharSetDestroy", reinterpret_cast<void**>(&table.charSetDestroy)},
        {"FcCharSetHasChar", reinterpret_cast<void**>(&table.charSetHasChar)},
        {"FcConfigSubstitute", reinterpret_cast<void**>(&table.configSubstitute)},
        {"FcDefaultSubstitute", reinterpret_cast<void**>(&table.defaultSubstitute)},
        {"FcFini", reinterpret_cast<void**>(&table.fini)},
        {"FcFontMatch", reinterpret_cast<void**>(&table.fontMatch)},
        {"FcInit", reinterpret_cast<void**>(&table.init)},
        {"FcPatternAddBool", reinterpret_cast<void**>(&table.patternAddBool)},
        {"FcPatternAddCharSet", reinterpret_cast<void**>(&table.patternAddCharSet)},
        {"FcPatternAddInteger", reinterpret_cast<void**>(&table.patternAddInteger)},
        {"FcPatternAddString", reinterpret_cast<void**>(&table.patternAddString)},
        {"FcPatternCreate", reinterpret_cast<void**>(&table.patternCreate)},
        {"FcPatternDestroy", reinterpret_cast<void**>(&table.patternDestroy)},
        {"FcPatternGetCharSet", reinterpret_cast<void**>(&table.patternGetCharSet)},
        {"FcPatternGetInteger", reinterpret_cast<void**>(&table.patternGetInteger)},
        {"FcPatternGetString", reinterpret_cast<void**>(&table.patternGetString)},
    };
    return openLibrary(kFontconfigLibrary, symbols);
}

// A failure is remembered as well: later lookups return false at once, without another attempt.
// Threads arriving during the first call wait for the static's initialiser to finish.
bool initialised() {
    // Loaded and initialised once, by whichever thread comes first.
    static const bool ok = [] {
        if (!loadFontconfig()) return false;
        if (fc().init() != FcTrue) {
            logLine(kFontconfigFailed);
            return false;
        }
        // Nothing keeps fontconfig objects past a query, so its caches can go at
        // exit (leak checkers then see a clean exit).
        std::atexit(fc().fini);
        return true;
    }();
    return ok;
}

// Matches a pattern built by the caller (family and weight already added). With
// a character, the match must cover it: the best match may lack it when no
// installed font has it.
bool match(FcPattern* pattern, FontFileRef& out, const FcChar32* ch = nullptr) {
    // Both substitutions must come before fontMatch: the first applies the configuration's rules
    // (null means the current one), the second fills in properties still unset.
    fc().configSubstitute(nullptr, pattern, FcMatchPattern);
    fc().defaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = fc().fontMatch(nullptr, pattern, &result);
    if (!found) return false;
    FcChar8* file = nullptr;
    int index = 0;
    // The string belongs to found, so it is valid only until found is destroyed; out.path takes
    // its copy before that.
    bool ok = fc().patternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file && *file;
    if (ok && ch) {
        FcCharSet* covered = nullptr;
        // For example, asked for U+4E00 with only Latin fonts installed, fontMatch still returns
        // its nearest font, but charSetHasChar fails, so the result is false and out stays
        // untouched.
        ok = fc().patternGetCharSet(found, FC_CHARSET, 0, &covered) == FcResultMatch && covered &&
             fc().charSetHasChar(covered, *ch);
    }
    if (ok) {
        // A match without an index counts as face 0, the first in the file.
        if (fc().patternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        out.path = reinterpret_cast<const char*>(file);
        out.faceIndex = index;
    }
    fc().patternDestroy(found);
    return ok;
}

// The caller owns the result. An empty family is left out, so substitution picks one. Scalable is
// a preference in matching, not a filter.
FcPattern* familyPattern(const std::string& family, bool bold) {
    FcPattern* pattern = fc().patternCreate();
    if (!pattern) return nullptr;
    if (!family.empty()) fc().patternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    fc().patternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    fc().patternAddBool(pattern, FC_SCALABLE, FcTrue);
    return pattern;
}

}  // namespace

// With no character passed, the nearest font is accepted whatever it covers.
bool findFontFile(const std::string& family, bool bold, FontFileRef& out) {
    if (!initialised()) return false;
    FcPattern* pattern = familyPattern(family, bold);
    if (!pattern) return false;
    bool ok = match(pattern, out);
    fc().patternDestroy(pattern);
    return ok;
}

bool findFontFileForCharacter(const std::string& family, bool bold, char32_t ch, FontFileRef& out) {
    if (!initialised()) return false;
    FcPattern* pattern = familyPattern(family, bold);
    if (!pattern) return false;
    const FcChar32 wanted = static_cast<FcChar32>(ch);
    FcCharSet* chars = fc().charSetCreate();
    bool ok = false;
    // Any step that fails skips the match and leaves ok false, while the clean-up below still
    // runs.
    if (chars && fc().charSetAddChar(chars, wanted) && fc().patternAddCharSet(pattern, FC_CHARSET, chars)) {
        ok = match(pattern, out, &wanted);
    }
    // The pattern holds its own reference to the set, so this releases only the one made here.
    if (chars) fc().charSetDestroy(chars);
    fc().patternDestroy(pattern);
    return ok;
}

}  // namespace os
}  // namespace orvel
