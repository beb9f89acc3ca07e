// Wiring of the runtime: fills the platform's seam table with the script engine, the
// event dispatcher, the GL state cache and the audio engine, and gives the render flow
// the middleware passes. Main thread only; call it once before the application object
// is made.
#pragma once

namespace orvel {

void installRuntimeSeams();

}  // namespace orvel
