// Register callback of the global XMLHttpRequest class. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_xmlhttprequest(se::Object* global);
