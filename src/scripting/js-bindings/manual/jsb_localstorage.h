// Script side of local storage: `sys.localStorage` and its six bound functions over
// the store in storage/LocalStorage.h. Main thread only.
#pragma once

namespace se {
class Object;
}

// Makes `sys` on the global object when missing, gives it a fresh `localStorage`,
// opens the store at the writable folder's "jsb.sqlite" and adds the hook that
// closes it when the engine cleans up. Called at every engine start.
bool register_localstorage(se::Object* global);
