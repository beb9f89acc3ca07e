// Static audio front end. Only its shutdown exists so far; the application calls it
// first when it is destroyed. Main thread only.
#pragma once

namespace orvel {

class AudioEngine {
public:
    // Stops every audio and frees the worker pool, the back end and the pause and resume
    // listeners; does nothing for parts that were never created.
    static void end();

    AudioEngine() = delete;
};

}  // namespace orvel
