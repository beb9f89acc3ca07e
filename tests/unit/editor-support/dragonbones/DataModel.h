// Test views of parsed DragonBones data: a flat list of comparable records (every
// record decoded from the binary-layout arrays, so two parses compare up to record
// order), and a .dbbin writer so outside tools can read what a parse produced.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dragonBones {
class DragonBonesData;
}

namespace dbtest {

struct Record {
    std::string text;
    std::vector<double> numbers;
};
using Model = std::map<std::string, Record>;

// sampled: timelines as their values at every half frame instead of their key
// frames (for exports whose writer merged equal neighbouring key frames).
Model describe(const dragonBones::DragonBonesData& data, bool sampled = false);

// Differences between two models (empty when they agree within the tolerance).
std::vector<std::string> compareModels(const Model& expected, const Model& actual, double tolerance);

// The data as a version-1 .dbbin file.
std::string writeDbbin(const dragonBones::DragonBonesData& data);

}  // namespace dbtest
