// Register callback of the hand-written renderer members. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_renderer_manual(se::Object* global);
