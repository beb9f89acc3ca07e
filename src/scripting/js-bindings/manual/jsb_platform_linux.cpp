// Platform bindings: jsb.loadFont records a font file under a family name so the
// 2D canvas can draw with it. Main thread only (the family map has no lock).
#include "scripting/js-bindings/manual/jsb_platform_linux.h"

#include "scripting/js-bindings/auto/jsb_platform_auto.h"

#include "base/Log.h"
#include "platform/FileUtils.h"
#include "platform/FontFamilyNameMap.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

#include <string>

namespace {

// The source path that these lines print (the spelling is part of the texts).
constexpr const char kPath[] = "scripting/js-bindings/manual/jsb_platfrom_win32";

constexpr int kCountLine = 84;
constexpr se::bind::Line kFamilyArg{54, "JSB_loadFont : Error processing argument: originalFamilyName"};
constexpr se::bind::Line kSourceArg{58, "JSB_loadFont : Error processing argument: source"};
constexpr const char* kLogMissingFont = "E/jswrapper (71): Font (%s) doesn't exist!";

bool isCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// The path in url( '...' ): the first match of url\(\s*'\s*(.*?)\s*'\s*\)
// searched anywhere in the text, with ECMAScript's blanks and '.' (any
// character but a line terminator). Written out: std::regex recurses per
// character and a long script string could overflow the stack.
std::string jsb_font_path_from_source(const std::string& source) {
    const size_t n = source.size();
    for (size_t start = source.find("url("); start != std::string::npos; start = source.find("url(", start + 1)) {
        size_t i = start + 4;
        while (i < n && isCssSpace(source[i])) ++i;
        if (i >= n || source[i] != '\'') continue;
        ++i;
        // The lazy group grows one character at a time until the rest,
        // \s*'\s*\), matches; it never crosses a line terminator.
        for (size_t end = i; end <= n; ++end) {
            size_t k = end;
            while (k < n && isCssSpace(source[k])) ++k;
            if (k < n && source[k] == '\'') {
                size_t m = k + 1;
                while (m < n && isCssSpace(source[m])) ++m;
                if (m < n && source[m] == ')') {
                    // \s* before the group is greedy but gives back: the group
                    // starts after every blank that follows the quote.
                    size_t groupStart = i;
                    while (groupStart < end && isCssSpace(source[groupStart])) ++groupStart;
                    size_t groupEnd = end;
                    return source.substr(groupStart, groupEnd - groupStart);
                }
            }
            if (end == n || source[end] == '\n' || source[end] == '\r') break;
        }
    }
    return std::string();
}

// The body of jsb.loadFont (a row of the platform table).
bool JSB_loadFont(se::State& s) {
    const auto& args = s.args();
    if (args.size() < 2) return se::bind::wrongArgCount(kPath, kCountLine, args.size(), 2);
    s.rval().setNull();

    std::string family;
    if (!seval_to_std_string(args[0], &family)) return se::bind::checkFailed(kPath, kFamilyArg, "JSB_loadFont");
    std::string source;
    // The source names the font file (url('...')).
    if (!seval_to_path(args[1], &source)) return se::bind::checkFailed(kPath, kSourceArg, "JSB_loadFont");

    const std::string fontPath = jsb_font_path_from_source(source);
    const std::string fullPath = orvel::FileUtils::getInstance()->fullPathForFilename(fontPath);
    if (!fullPath.empty()) {
        // The first file recorded for a family stays.
        getFontFamilyNameMap().emplace(family, fullPath);
        s.rval().setString(family);
    } else {
        orvel::printErrorLog(kLogMissingFont, fontPath.c_str());
    }
    return true;
}

bool register_platform_bindings(se::Object* global) {
    register_platform_functions(global);
    return true;
}
