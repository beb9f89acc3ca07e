// The decoders' shared frame loop and format check, and the factory that chooses a
// decoder by file extension. Decoder objects: one thread at a time; factory: any thread.
#include "audio/AudioDecoder.h"

#include "audio/AudioDecoderMp3.h"
#include "audio/AudioDecoderOgg.h"
#include "audio/AudioLog.h"
#include "platform/FileUtils.h"

#include <cstring>
#include <new>

namespace orvel {

// A single read may return less than asked, so this repeats with the rest until a read yields 0,
// which means the end or an error. With 4410 frames wanted and 4000 left, it returns 4000 and the
// last 410 are silence.
uint32_t AudioDecoder::readFixedFrames(uint32_t frames, char* buffer) {
    uint32_t got = 0;
    const size_t bytesPerFrame = _bytesPerFrame;
    while (got < frames) {
        uint32_t r = read(frames - got, buffer + static_cast<size_t>(got) * bytesPerFrame);
        if (r == 0) break;
        got += r;
    }
    if (got < frames) {
        memset(buffer + static_cast<size_t>(got) * bytesPerFrame, 0, static_cast<size_t>(frames - got) * bytesPerFrame);
    }
    return got;
}

// The values come in as signed 64-bit so that a negative length from a library is still visible
// here, before the caller narrows it to 32 bits.
bool AudioDecoder::checkFormat(const char* tag, const std::string& path, int64_t sampleRate, int64_t channels,
                               int64_t totalFrames) {
    // A rate of 0 would also make AudioCache divide by zero when it computes the duration.
    if (sampleRate < 1 || sampleRate > kMaxSampleRate) {
        audioLog("E/%s: unsupported sample rate %lld in %s", tag, static_cast<long long>(sampleRate), path.c_str());
        return false;
    }
    if (channels < 1 || channels > kMaxChannels) {
        audioLog("E/%s: unsupported channel count %lld in %s", tag, static_cast<long long>(channels), path.c_str());
        return false;
    }
    if (totalFrames < 0 || totalFrames > static_cast<int64_t>(UINT32_MAX)) {
        audioLog("E/%s: bad frame count %lld in %s", tag, static_cast<long long>(totalFrames), path.c_str());
        return false;
    }
    return true;
}

bool AudioDecoderFactory::init() { return true; }

// The caller owns the result and hands it back through destroyDecoder. Null can also mean out of
// memory, not just an unknown extension.
AudioDecoder* AudioDecoderFactory::createDecoder(const std::string& path) {
    std::string extension = FileUtils::getInstance()->getFileExtension(path);
    if (extension == ".ogg") return new (std::nothrow) AudioDecoderOgg();
    if (extension == ".mp3") return new (std::nothrow) AudioDecoderMp3();
    return nullptr;
}

void AudioDecoderFactory::destroyDecoder(AudioDecoder* decoder) { delete decoder; }

void AudioDecoderFactory::destroy() { AudioDecoderMp3::shutdownLibrary(); }

}  // namespace orvel
