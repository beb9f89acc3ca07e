/*
 * Searches the text's full length for a NUL byte and, on finding one, logs the text in readable
 * form and raises a running count, so log lines and count advance together.
 */
#include "scripting/js-bindings/jswrapper/v8/PathText.h"

#include "base/Log.h"
#include "base/StringUtils.h"

namespace se {

namespace {
constexpr const char* kLogNulInPath = "E/jswrapper: refused the path %s: a path cannot hold a NUL byte\n";
uint64_t gRefusedPaths = 0;  // main thread only, as every script text
}  // namespace

bool acceptPathText(const std::string& text) {
    if (text.find('\0') == std::string::npos) return true;
    orvel::printErrorLog(kLogNulInPath, orvel::StringUtils::showNulBytes(text).c_str());
    ++gRefusedPaths;
    return false;
}

uint64_t refusedPathCount() { return gRefusedPaths; }

}  // namespace se
