// OpenAL opened on first use through the operating-system layer's library loader.
// Any thread.
#include "audio/OpenAL.h"

#include "os/SharedLibrary.h"

namespace orvel {
namespace audio {

namespace {

constexpr char kOpenALLibrary[] = "libopenal.so.1";

// Stands in for an entry point when OpenAL is missing: zero, null or nothing.
template <typename F>
struct Unavailable;
template <typename R, typename... A>
struct Unavailable<R (*)(A...)> {
    static R call(A...) { return R(); }
};

#define ORVEL_OPENAL_ENTRIES(X)                     \
    X(bufferData, alBufferData)                     \
    X(deleteBuffers, alDeleteBuffers)               \
    X(deleteSources, alDeleteSources)               \
    X(genBuffers, alGenBuffers)                     \
    X(genSources, alGenSources)                     \
    X(getError, alGetError)                         \
    X(getSourcef, alGetSourcef)                     \
    X(getSourcei, alGetSourcei)                     \
    X(isBuffer, alIsBuffer)                         \
    X(sourcePause, alSourcePause)                   \
    X(sourcePlay, alSourcePlay)                     \
    X(sourceQueueBuffers, alSourceQueueBuffers)     \
    X(sourceStop, alSourceStop)                     \
    X(sourceUnqueueBuffers, alSourceUnqueueBuffers) \
    X(sourcef, alSourcef)                           \
    X(sourcei, alSourcei)                           \
    X(closeDevice, alcCloseDevice)                  \
    X(createContext, alcCreateContext)              \
    X(destroyContext, alcDestroyContext)            \
    X(getCurrentContext, alcGetCurrentContext)      \
    X(makeContextCurrent, alcMakeContextCurrent)    \
    X(openDevice, alcOpenDevice)

struct LoadedOpenAL {
    OpenALApi api{};

    LoadedOpenAL() {
#define ORVEL_OPENAL_SYMBOL(member, name) {#name, reinterpret_cast<void**>(&api.member)},
        const os::LibrarySymbol symbols[] = {ORVEL_OPENAL_ENTRIES(ORVEL_OPENAL_SYMBOL)};
#undef ORVEL_OPENAL_SYMBOL
        if (os::openLibrary(kOpenALLibrary, symbols)) return;
#define ORVEL_OPENAL_STUB(member, name) api.member = &Unavailable<decltype(api.member)>::call;
        ORVEL_OPENAL_ENTRIES(ORVEL_OPENAL_STUB)
#undef ORVEL_OPENAL_STUB
    }
};

#undef ORVEL_OPENAL_ENTRIES

}  // namespace

const OpenALApi& al() {
    // Built once, by whichever thread comes first; the others wait for it.
    static const LoadedOpenAL loaded;
    return loaded.api;
}

}  // namespace audio
}  // namespace orvel
