// Register callback of the hand-written dragonBones members. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_dragonbones_manual(se::Object* global);
