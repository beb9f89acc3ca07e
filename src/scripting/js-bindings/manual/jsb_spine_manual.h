// Register callback of the hand-written spine functions. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_spine_manual(se::Object* global);
