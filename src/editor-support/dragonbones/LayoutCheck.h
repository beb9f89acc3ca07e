// Checks of an armature's records in the binary layout (meshes, weights, paths,
// timelines, frames, values, deform headers) before anything reads them, and the
// frame index tables derived from the key frame positions. Both readers run them,
// so the runtime's array reads never leave their arrays. Main thread only.
#pragma once

#include <string>

namespace dragonBones {

class ArmatureData;
class DragonBonesData;

// False with the reason in `error` when any record points outside its array or
// breaks the format's rules.
bool checkArmatureLayout(const DragonBonesData& data, const ArmatureData& armature, std::string& error);

// Appends the frame index table of every timeline with more than one key frame to
// data.frameIndices and records where each starts. Runs after checkArmatureLayout.
bool buildFrameIndices(DragonBonesData& data, ArmatureData& armature, std::string& error);

}  // namespace dragonBones
