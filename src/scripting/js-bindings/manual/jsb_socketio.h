// Register callback of the global SocketIO class. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_socketio(se::Object* global);
