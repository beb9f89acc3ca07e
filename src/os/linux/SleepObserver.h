// The sleep observer of OS.h (os::testing::setSleepObserver), for the sleeps of the
// layer's other files. Any thread.
#pragma once

#include <cstdint>

namespace orvel {
namespace os {

// Tells the observer, when one is set, that the calling thread sleeps ns nanoseconds.
void observeSleep(int64_t ns);

}  // namespace os
}  // namespace orvel
