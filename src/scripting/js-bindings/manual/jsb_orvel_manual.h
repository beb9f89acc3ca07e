// Register callback of the hand-written engine bindings and sys.localStorage. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_engine_manual(se::Object* global);
