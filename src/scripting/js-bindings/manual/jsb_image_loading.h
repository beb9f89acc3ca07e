// Image loading and saving for script: jsb.loadImage over the native image
// loader (files, data URLs and downloads, decoded off the main thread) and
// jsb.saveImageData. Main thread only.
#pragma once

namespace se {
class State;
}  // namespace se

// Bodies of jsb.loadImage and jsb.saveImageData.
bool js_loadImage(se::State& s);
bool js_saveImageData(se::State& s);

// Starts the decode workers (engine registration).
void jsb_image_loading_start();
// Before every engine clean-up: stops the workers and forgets the waiting
// callbacks, so a result that arrives later finds nothing to call.
void jsb_image_loading_before_cleanup();
