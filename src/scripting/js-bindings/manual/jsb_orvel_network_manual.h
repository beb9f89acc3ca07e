// Register callback of the hand-written downloader functions. Main thread only.
#pragma once

namespace se {
class Object;
}

bool register_all_network_manual(se::Object* global);
