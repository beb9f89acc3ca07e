// The shader program library: templates registered by name (GLSL with named
// defines), and one compiled and linked program per combination of a template and
// define values, built on first request and cached. Main thread only (GL work).
#pragma once

#include "base/RefPtr.h"
#include "base/Value.h"
#include "renderer/core/DefineMap.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {
namespace renderer {

class DeviceGraphics;
class Program;

class ProgramLib {
public:
    // A template as it arrives from script: {id, name, vert, frag, defines}.
    struct Template {
        uint32_t id = 0;  // ignored on input; the library assigns its own
        std::string name;
        std::string vert;
        std::string frag;
        ValueVector defines;  // one ValueMap per define the template declares
    };

    // Retains the device and defines every template in order.
    ProgramLib(DeviceGraphics* device, std::vector<Template>& templates);
    // Releases every program, then the device.
    ~ProgramLib();
    ProgramLib(const ProgramLib&) = delete;
    ProgramLib& operator=(const ProgramLib&) = delete;

    // Registers a template under name's hash (a name already defined keeps its first
    // sources) and writes each define's 1-based position into it as "_offset".
    void define(const std::string& name, const std::string& vert, const std::string& frag, ValueVector& defines);
    // The linked program of a template for the define values the stack holds (their
    // summary is definesKey), or null when no template has that name hash.
    Program* getProgram(uint32_t programNameHash, uint32_t definesKey, const DefineStack& stack);

    // The stored template of a name hash, or null.
    const Template* getTemplate(uint32_t nameHash) const;
    size_t getProgramCount() const { return _programs.size(); }

    // The text pieces of a program build, exposed for their users and tests.
    static std::string generateDefines(const DefineStack& stack);
    static std::string replaceMacroNums(const std::string& source, const DefineStack& stack);

private:
    RefPtr<DeviceGraphics> _device;
    std::unordered_map<uint32_t, Template> _templates;
    std::unordered_map<uint32_t, RefPtr<Program>> _programs;
    Program* _lastProgram = nullptr;
    uint32_t _lastKey = 0;
};

}  // namespace renderer
}  // namespace orvel
