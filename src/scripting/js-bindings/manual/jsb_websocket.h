// Register callback of the global WebSocket class. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_websocket(se::Object* global);
