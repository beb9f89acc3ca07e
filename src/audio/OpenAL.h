// OpenAL's entry points, opened on the first audio use instead of at start-up: a game
// that plays no sound never maps OpenAL nor the sound-system libraries it brings.
// Any thread.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

namespace orvel {
namespace audio {

struct OpenALApi {
    decltype(&::alBufferData) bufferData;
    decltype(&::alDeleteBuffers) deleteBuffers;
    decltype(&::alDeleteSources) deleteSources;
    decltype(&::alGenBuffers) genBuffers;
    decltype(&::alGenSources) genSources;
    decltype(&::alGetError) getError;
    decltype(&::alGetSourcef) getSourcef;
    decltype(&::alGetSourcei) getSourcei;
    decltype(&::alIsBuffer) isBuffer;
    decltype(&::alSourcePause) sourcePause;
    decltype(&::alSourcePlay) sourcePlay;
    decltype(&::alSourceQueueBuffers) sourceQueueBuffers;
    decltype(&::alSourceStop) sourceStop;
    decltype(&::alSourceUnqueueBuffers) sourceUnqueueBuffers;
    decltype(&::alSourcef) sourcef;
    decltype(&::alSourcei) sourcei;
    decltype(&::alcCloseDevice) closeDevice;
    decltype(&::alcCreateContext) createContext;
    decltype(&::alcDestroyContext) destroyContext;
    decltype(&::alcGetCurrentContext) getCurrentContext;
    decltype(&::alcMakeContextCurrent) makeContextCurrent;
    decltype(&::alcOpenDevice) openDevice;
};

// The table, loaded by the first call on any thread. When OpenAL cannot be loaded
// (one log line says why) every entry point does nothing and returns zero, so opening
// the device fails and the engine reports audio as unavailable.
const OpenALApi& al();

}  // namespace audio
}  // namespace orvel
