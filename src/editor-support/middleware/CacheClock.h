// The clock of the skeleton cache modes (Spine and DragonBones): which recorded frame
// a player shows at a time into a pass, and how far a looping animation is into its
// next pass when one ends. Both recorders step a fixed frame time per frame, frame i
// holding the pose after i + 1 steps. Any thread (plain arithmetic).
#pragma once

#include <cstdint>

namespace orvel {
namespace middleware {

// The frame recorded at `time` (seconds into the pass): -1 before the first step's,
// bounded above so that no time overflows it. A player's time and the recorder's are
// both float sums of steps, which land now above, now below whole steps (below by up
// to a twentieth of a step within the 120 s a recording may last), so the frame is
// chosen within a tenth of a step rather than by a plain floor.
int32_t cacheFrameAt(float time, float frameTime);

// The frame shown when the frame reached at a time (cacheFrameAt) is -1: the first
// frame in a first pass, the last in a later pass of a loop, whose end pose is its
// start pose. Other frames stand as reached.
int32_t cacheFrameShown(int32_t reached, bool laterPass, int32_t lastFrame);

// Time into the next pass once `time` has reached the end of a pass lasting
// `passDuration`, as the runtimes loop: what is left past the end (nothing when a
// runtime ended the pass a hair early, its summed steps just short of the end; a
// remainder of whole passes dropped). 0 without a known duration.
float cacheTimeIntoNextPass(float time, float passDuration);

}  // namespace middleware
}  // namespace orvel
