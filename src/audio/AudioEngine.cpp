// Audio front end shutdown. Nothing is created yet (no back end, worker pool or event
// listeners), so there is nothing to stop or free. Main thread only.
#include "audio/AudioEngine.h"

namespace orvel {

void AudioEngine::end() {}

}  // namespace orvel
