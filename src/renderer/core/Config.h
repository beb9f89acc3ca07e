// The process-wide registry that gives stage names single-bit ids for script.
// Main thread only (plain statics, no lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {
namespace renderer {

class Config {
public:
    Config() = delete;

    // Registers a new name with the next bit: 1 << (count of registered names mod 32),
    // in unsigned 32 bits, so the 32nd name gets bit 31 and the 33rd bit 0 again.
    static void addStage(const std::string& name);
    // The id of a registered name as a signed 32-bit value (bit 31 reads negative),
    // or -1 when the name is not registered.
    static int32_t getStageID(const std::string& name);
    // OR of the ids of the registered names among these.
    static uint32_t getStageIDs(const std::vector<std::string>& names);
};

}  // namespace renderer
}  // namespace orvel
