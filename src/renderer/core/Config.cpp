// Stage names and their bit ids. Main thread only.
#include "renderer/core/Config.h"

#include <unordered_map>

namespace orvel {
namespace renderer {

namespace {

constexpr uint32_t kStageBits = 32;

struct Stages {
    std::unordered_map<std::string, uint32_t> ids;
    uint32_t count = 0;
};

// Built on first use, so no other static depends on its construction order.
Stages& stages() {
    static Stages instance;
    return instance;
}

}  // namespace

void Config::addStage(const std::string& name) {
    Stages& s = stages();
    if (s.ids.count(name)) return;
    s.ids.emplace(name, 1u << (s.count % kStageBits));
    ++s.count;
}

int32_t Config::getStageID(const std::string& name) {
    const Stages& s = stages();
    auto it = s.ids.find(name);
    return it == s.ids.end() ? -1 : static_cast<int32_t>(it->second);
}

uint32_t Config::getStageIDs(const std::vector<std::string>& names) {
    const Stages& s = stages();
    uint32_t ids = 0;
    for (const std::string& name : names) {
        auto it = s.ids.find(name);
        if (it != s.ids.end()) ids |= it->second;
    }
    return ids;
}

}  // namespace renderer
}  // namespace orvel
