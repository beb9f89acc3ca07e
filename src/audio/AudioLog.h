// The audio subsystem's log sink: back end, caches, players and decoders write here.
// Any thread.
#pragma once

#include "base/Log.h"

namespace orvel {

// One line to standard error, ended with one newline (added when the text has none,
// never a second). Each message starts with its level letter, tag and fixed line
// number ("E/AudioCache (192): ...").
void audioLog(const char* format, ...) ORVEL_PRINTF_FORMAT(1, 2);

}  // namespace orvel
