// Templates, the program cache and the text build of a program: define lines,
// integer macro substitution and loop unrolling. Main thread only.
#include "renderer/core/ProgramLib.h"

#include "base/Log.h"
#include "base/NameHash.h"
#include "math/MathUtil.h"
#include "renderer/core/ShaderText.h"
#include "renderer/device/DeviceGraphics.h"
#include "renderer/device/Program.h"

#include <map>
#include <set>

namespace orvel {
namespace renderer {

namespace {

// The arguments are the template name only; the sources already stored under it stay in use.
constexpr char kAlreadyDefined[] = "W/renderer (194): Failed to define shader %s: already exists.\n";
constexpr char kOffsetKey[] = "_offset";

// One process-wide counter: the first template defined anywhere gets id 1.
uint32_t templateIdCounter = 0;

bool isInteger(const Value& value) {
    return value.getType() == Value::Type::INTEGER || value.getType() == Value::Type::UNSIGNED;
}

}  // namespace

ProgramLib::ProgramLib(DeviceGraphics* device, std::vector<Template>& templates) : _device(device) {
    // Each t.defines is passed by reference, so the caller's own vector also receives the
    // "_offset" entries.
    for (Template& t : templates) define(t.name, t.vert, t.frag, t.defines);
}

// Members are destroyed in reverse order of declaration, so _programs goes before _device; keep
// _device declared first.
ProgramLib::~ProgramLib() = default;

void ProgramLib::define(const std::string& name, const std::string& vert, const std::string& frag,
                        ValueVector& defines) {
    uint32_t hash = hashName(name);
    // Tested before the counter moves, so a duplicate uses up no id and its defines are left
    // without "_offset".
    if (_templates.count(hash)) {
        printDebugLog(kAlreadyDefined, name.c_str());
        return;
    }
    uint32_t id = ++templateIdCounter;
    for (size_t i = 0; i < defines.size(); ++i) {
        // Only maps describe a define; anything else has no key to write.
        if (defines[i].getType() == Value::Type::MAP) {
            // The position counts skipped entries too: for a map, a number and a map, the two maps
            // get 1 and 3.
            defines[i].asValueMap()[kOffsetKey] = Value(static_cast<unsigned int>(i + 1));
        }
    }
    Template& stored = _templates[hash];
    stored.id = id;
    stored.name = name;
    stored.vert = shadertext::stripPrecision(vert);
    stored.frag = shadertext::stripPrecision(frag);
    // Copied after the loop above so that the stored maps carry their "_offset".
    stored.defines = defines;
}

const ProgramLib::Template* ProgramLib::getTemplate(uint32_t nameHash) const {
    auto it = _templates.find(nameHash);
    return it == _templates.end() ? nullptr : &it->second;
}

std::string ProgramLib::generateDefines(const DefineStack& stack) {
    std::string text;
    std::set<std::string> seen;
    // The stack has the root first, so walking it backwards lets the pass nearest the draw win.
    // With X = 1 in the parent and X = 2 in the child, only "#define X 2" is written.
    for (size_t i = stack.size(); i-- > 0;) {
        if (!stack[i]) continue;
        for (const auto& entry : *stack[i]) {
            if (!seen.insert(entry.first).second) continue;
            const Value& value = entry.second;
            std::string valueText = value.getType() == Value::Type::BOOLEAN ? (value.asBool() ? "1" : "0")
                                                                            : std::to_string(value.asUnsignedInt());
            text += "#define " + entry.first + " " + valueText + "\n";
        }
    }
    return text;
}

std::string ProgramLib::replaceMacroNums(const std::string& source, const DefineStack& stack) {
    std::map<std::string, Value> integers;
    // Same backward walk as in generateDefines; emplace keeps the value found first, so a child's
    // integer hides its parent's.
    for (size_t i = stack.size(); i-- > 0;) {
        if (!stack[i]) continue;
        for (const auto& entry : *stack[i]) {
            if (isInteger(entry.second)) integers.emplace(entry.first, entry.second);
        }
    }
    std::string out = source;
    for (const auto& entry : integers) out = shadertext::replaceAll(out, entry.first, entry.second.asString());
    return out;
}

Program* ProgramLib::getProgram(uint32_t programNameHash, uint32_t definesKey, const DefineStack& stack) {
    unsigned key = 0;
    hashCombine(key, programNameHash);
    hashCombine(key, definesKey);
    // _lastProgram is a plain pointer; the reference held in _programs keeps it alive, so removing
    // an entry there would also have to clear it.
    if (_lastProgram && _lastKey == key) return _lastProgram;
    auto cached = _programs.find(key);
    if (cached != _programs.end()) return cached->second.get();

    const Template* t = getTemplate(programNameHash);
    if (!t) {
        // Nothing is cached for an unknown name, so a template defined later is found by the next
        // call.
        _lastProgram = nullptr;
        return nullptr;
    }
    // Kept apart from the template text until the macros are replaced; otherwise a define N = 4
    // would turn its own line into "#define 4 4".
    const std::string defineText = generateDefines(stack) + "\n";
    // Macros go first because unrollLoops accepts only digits as bounds: with N = 4, "range(0, N)"
    // must already read "range(0, 4)" to be matched.
    const std::string vert = defineText + shadertext::unrollLoops(replaceMacroNums(t->vert, stack));
    const std::string frag = defineText + shadertext::unrollLoops(replaceMacroNums(t->frag, stack));
    auto* program = new Program();
    program->init(_device.get(), vert, frag);
    program->link();
    // adopt takes over the reference that new made, so the map is the owner and callers get a
    // borrowed pointer.
    _programs[key] = RefPtr<Program>::adopt(program);
    _lastProgram = program;
    _lastKey = key;
    return program;
}

}  // namespace renderer
}  // namespace orvel
