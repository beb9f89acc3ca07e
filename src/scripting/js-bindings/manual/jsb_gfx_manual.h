// Register callback of the hand-written gfx members. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_gfx_manual(se::Object* global);
