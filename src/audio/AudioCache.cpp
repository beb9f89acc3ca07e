// Loading of one audio file into an OpenAL buffer or the head of a stream, and the hand-
// over of the result to waiting players (loading thread) and load callbacks (main thread).
#include "audio/AudioCache.h"

#include "audio/AudioDecoder.h"
#include "audio/AudioLog.h"
#include "audio/OpenAL.h"
#include "base/Scheduler.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace orvel {

namespace {
constexpr const char* kSeekFailed =
    "E/AudioCache (192): (!decoder->seek(0)) failed, message: AudioDecoder::seek(0) failed!";
constexpr const char* kBufferFailed = "E/AudioCache (205): %s: attaching audio to buffer fail: %x";
constexpr const char* kZeroQueueFrames =
    "E/AudioCache (252): (_queBufferFrames == 0) failed, message: _queBufferFrames == 0";
constexpr const char* kInvalidPlayState = "E/AudioCache (314): Invalid state: %d";
constexpr const char* kInvalidLoadState = "E/AudioCache (348): Invalid state: %d";
constexpr const char* kBufferNotReady = "W/AudioCache (109): AudioCache (%p), id=%u, buffer isn't ready, state=%d";
constexpr const char* kSeekFailedFile = "E/AudioCache: cannot load %s: the decoder cannot go back to its start";
constexpr const char* kNoMemory = "E/AudioCache: out of memory loading %s";
constexpr const char* kTooLong = "W/AudioCache: %s decodes past %llu bytes; the rest is left out";
constexpr const char* kReadDataTask = "orvel::AudioCache::readDataTask";
constexpr float kWholeReadSeconds = 0.3f;  // frames per read of a whole-file load

std::atomic<uint32_t> s_cacheIdCounter{0};

// Takes the id by reference and resets it to kNoBuffer, so a second call on the same field does
// nothing.
void deleteBufferIfKnown(uint32_t& buffer) {
    if (buffer != AudioCache::kNoBuffer && audio::al().isBuffer(buffer)) audio::al().deleteBuffers(1, &buffer);
    buffer = AudioCache::kNoBuffer;
}
}  // namespace

AudioCache::AudioCache() : _id(++s_cacheIdCounter), _flags(std::make_shared<Flags>()) {}

// Setting destroyed first lets a running load give up at its next check. The loop then polls every
// 5 ms, so a cache whose load will never run must have skipped set, or the wait never ends. The
// lock after it is needed because readDataTask raises loadingFinished while still holding that
// mutex: the members may go only once the task has let go of it.
AudioCache::~AudioCache() {
    _flags->destroyed = true;
    while (!_flags->loadingFinished && !_flags->skipped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    { std::lock_guard<std::mutex> lock(_readDataTaskMutex); }
    // Only the whole-file path fills _pcmData. In any state but READY there is no OpenAL buffer
    // left to delete, since the failed load has already done that.
    if (_pcmData != nullptr) {
        if (getState() == LoadState::READY) {
            deleteBufferIfKnown(_alBufferId);
        } else {
            audioLog(kBufferNotReady, static_cast<void*>(this), _id, static_cast<int>(getState()));
        }
        free(_pcmData);
        _pcmData = nullptr;
    }
    // loadStreamHead sets the frame count before it allocates, so a head that ran out of memory
    // halfway is released here too; the slots it never reached are null, which free accepts.
    if (_queBufferFrames != 0) {
        for (char*& buffer : _queBuffers) {
            free(buffer);
            buffer = nullptr;
        }
    }
}

bool AudioCache::loadStreamHead(AudioDecoder* decoder, uint32_t bytesPerFrame) {
    // At 44100 Hz this gives 4410 frames, or 17640 bytes per buffer in 16-bit stereo. A rate below
    // 10 Hz truncates to 0 and fails the load. A non-zero count is also what makes isStreaming
    // true.
    _queBufferFrames = static_cast<uint32_t>(static_cast<float>(_sampleRate) * kQueueBufferSeconds);
    if (_queBufferFrames == 0) {
        audioLog("%s", kZeroQueueFrames);
        return false;
    }
    const size_t bytes = static_cast<size_t>(_queBufferFrames) * bytesPerFrame;
    for (int i = 0; i < kQueueBufferCount; ++i) {
        _queBuffers[i] = static_cast<char*>(malloc(bytes));
        if (_queBuffers[i] == nullptr) {
            audioLog(kNoMemory, _fileFullPath.c_str());
            return false;
        }
        _queBufferSize[i] = static_cast<int>(bytes);
        // The three reads follow one another, so the buffers hold the first 0.3 s in order. A
        // decode that stops early still leaves a full buffer, padded with silence.
        decoder->readFixedFrames(_queBufferFrames, _queBuffers[i]);
    }
    return true;
}

// Works in two passes: first it collects frames beyond the reported total, because the allocation
// must have the final size, then it goes back to 0 and decodes the reported part in front of them.
// A false return, also when the cache is being destroyed, makes readDataTask drop the buffer.
bool AudioCache::loadWholeFile(AudioDecoder* decoder, uint32_t totalFrames, uint32_t bytesPerFrame) {
    const uint64_t framesPerReadWanted = static_cast<uint64_t>(static_cast<float>(_sampleRate) * kWholeReadSeconds);
    // At 44100 Hz a read is 13230 frames; a file of 10000 frames is read in one piece of 10000.
    const uint32_t framesPerRead =
        static_cast<uint32_t>(totalFrames < framesPerReadWanted ? totalFrames : framesPerReadWanted);
    uint64_t allFrames = totalFrames;
    uint64_t remaining = totalFrames;
    uint64_t extraFrames = 0;
    std::vector<char> extraData;

    // Some files decode past the total their header reports; keep those frames too.
    if (framesPerRead > 0 && decoder->seek(totalFrames)) {
        const size_t readBytes = static_cast<size_t>(framesPerRead) * bytesPerFrame;
        std::unique_ptr<char[]> block(new (std::nothrow) char[readBytes]);
        if (!block) {
            audioLog(kNoMemory, _fileFullPath.c_str());
            return false;
        }
        extraData.reserve(readBytes);
        for (;;) {
            uint32_t got = decoder->read(framesPerRead, block.get());
            if (got == 0) break;
            // The limit covers the reported part plus the extras, and the block that would cross
            // it is dropped whole. With 4 bytes per frame, 4194304 frames still fit.
            if ((allFrames + extraFrames + got) * bytesPerFrame > kWholeFileHardLimit) {
                audioLog(kTooLong, _fileFullPath.c_str(), static_cast<unsigned long long>(kWholeFileHardLimit));
                break;
            }
            extraData.insert(extraData.end(), block.get(), block.get() + static_cast<size_t>(got) * bytesPerFrame);
            extraFrames += got;
        }
        if (extraFrames > 0) {
            allFrames = totalFrames + extraFrames;
            _totalFrames = static_cast<uint32_t>(allFrames);
            remaining = allFrames;
        }
    }
    if (!decoder->seek(0)) {
        audioLog("%s", kSeekFailed);
        audioLog(kSeekFailedFile, _fileFullPath.c_str());
        return false;
    }
    const size_t size = static_cast<size_t>(allFrames * bytesPerFrame);
    // An empty file still asks for one byte, because calloc may return null for zero bytes and
    // null must mean out of memory here.
    _pcmData = static_cast<char*>(calloc(size == 0 ? 1 : size, 1));
    if (_pcmData == nullptr) {
        audioLog(kNoMemory, _fileFullPath.c_str());
        return false;
    }
    if (extraFrames > 0) {
        // The extras go to the tail, which starts exactly at totalFrames * bytesPerFrame, behind
        // the space for the reported part.
        memcpy(_pcmData + size - extraData.size(), extraData.data(), extraData.size());
    }

    // Clears an older error, so the check below reports only what genBuffers did.
    audio::al().getError();
    ALuint buffer = 0;
    audio::al().genBuffers(1, &buffer);
    ALenum error = audio::al().getError();
    if (error != AL_NO_ERROR) {
        audioLog(kBufferFailed, kReadDataTask, error);
        return false;
    }
    _alBufferId = buffer;

    if (_flags->destroyed) return false;
    uint32_t first = static_cast<uint32_t>(framesPerRead < remaining ? framesPerRead : remaining);
    uint32_t got = decoder->readFixedFrames(first, _pcmData + static_cast<size_t>(_framesRead) * bytesPerFrame);
    _framesRead += got;
    remaining -= got;
    if (_flags->destroyed) return false;

    while (_framesRead < totalFrames && !_flags->destroyed) {
        uint64_t n = framesPerRead < remaining ? framesPerRead : remaining;
        // remaining also counts the extras, so without this clamp a read could overwrite them.
        // With 20000 reported frames, 500 extras and 13230 already read, remaining is 7270 and n
        // is cut to 6770.
        if (_framesRead + n > totalFrames) n = totalFrames - _framesRead;
        got = decoder->read(static_cast<uint32_t>(n), _pcmData + static_cast<size_t>(_framesRead) * bytesPerFrame);
        if (got == 0) break;
        _framesRead += got;
        remaining -= got;
    }
    if (_flags->destroyed) return false;
    // A file that ended early leaves silence, not whatever followed; the frames appended
    // past the reported total stay.
    if (_framesRead < totalFrames) {
        memset(_pcmData + static_cast<size_t>(_framesRead) * bytesPerFrame, 0,
               static_cast<size_t>(totalFrames - _framesRead) * bytesPerFrame);
    }
    _framesRead += static_cast<uint32_t>(extraFrames);
    audio::al().bufferData(_alBufferId, _format, _pcmData, static_cast<ALsizei>(size), _sampleRate);
    return true;
}

void AudioCache::readDataTask() {
    std::lock_guard<std::mutex> lock(_readDataTaskMutex);
    _state = LoadState::LOADING;
    bool ready = false;
    AudioDecoder* decoder = AudioDecoderFactory::createDecoder(_fileFullPath);
    if (decoder != nullptr && decoder->open(_fileFullPath)) {
        const uint32_t totalFrames = decoder->getTotalFrames();
        const uint32_t bytesPerFrame = decoder->getBytesPerFrame();
        _sampleRate = static_cast<int>(decoder->getSampleRate());
        _format = decoder->getChannelCount() > 1 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        _duration = static_cast<float>(totalFrames) / static_cast<float>(_sampleRate);
        _totalFrames = totalFrames;
        // Computed in 64 bits: a frame count near the 32-bit maximum times 4 bytes would wrap and
        // pass for a small file.
        const uint64_t size = static_cast<uint64_t>(totalFrames) * bytesPerFrame;
        // Exactly 1048576 bytes, about 5.9 s of 16-bit stereo at 44100 Hz, is still loaded whole.
        if (size > kWholeFileLimit) {
            ready = loadStreamHead(decoder, bytesPerFrame);
        } else {
            ready = loadWholeFile(decoder, totalFrames, bytesPerFrame);
        }
    }
    if (decoder != nullptr) {
        decoder->close();
        AudioDecoderFactory::destroyDecoder(decoder);
    }
    if (ready) {
        // The release store pairs with the acquire load in getState: whoever sees READY also sees
        // the fields written above.
        _state.store(LoadState::READY, std::memory_order_release);
    } else {
        deleteBufferIfKnown(_alBufferId);
        _state.store(LoadState::FAILED, std::memory_order_release);
    }
    // The final state must be stored before the lists are emptied; a play callback added in
    // between is then called directly instead of waiting in a list nobody empties again.
    invokingPlayCallbacks();
    invokingLoadCallbacks();
    _flags->loadingFinished = true;
}

void AudioCache::invokingPlayCallbacks() {
    std::lock_guard<std::mutex> lock(_playCallbackMutex);
    // Runs with the mutex held, so a play callback must not add another one to the same cache.
    for (auto& callback : _playCallbacks) callback();
    _playCallbacks.clear();
}

void AudioCache::invokingLoadCallbacks() {
    if (_flags->destroyed) return;
    std::shared_ptr<Scheduler> scheduler = getSharedScheduler();
    if (!scheduler) return;
    // The posted function may outlive the cache, so it owns a reference to the flags and tests
    // them before it touches the cache pointer.
    std::shared_ptr<Flags> flags = _flags;
    AudioCache* cache = this;
    scheduler->performFunctionInMainThread([flags, cache]() {
        if (flags->destroyed) return;
        // A callback may uncache this very file: take the list out before calling.
        std::vector<std::function<void(bool)>> callbacks;
        callbacks.swap(cache->_loadCallbacks);
        // Read before the loop because a callback may destroy the cache; from here on only locals
        // are used.
        const bool success = cache->getState() == LoadState::READY;
        for (auto& callback : callbacks) callback(success);
    });
}

// The list needs no lock: it is filled and emptied on the main thread. A callback added just as
// the load ends is still found, since the posted function can only run after this call returns.
void AudioCache::addLoadCallback(const std::function<void(bool)>& callback) {
    switch (getState()) {
        case LoadState::NOT_STARTED:
        case LoadState::LOADING: _loadCallbacks.push_back(callback); break;
        case LoadState::READY: callback(true); break;
        case LoadState::FAILED: callback(false); break;
        default: audioLog(kInvalidLoadState, static_cast<int>(getState())); break;
    }
}

void AudioCache::addPlayCallback(const std::function<void()>& callback) {
    // State check and insertion share the lock with invokingPlayCallbacks, so a callback is either
    // in the list before it is emptied or sees the final state and runs now.
    std::lock_guard<std::mutex> lock(_playCallbackMutex);
    switch (getState()) {
        case LoadState::NOT_STARTED:
        case LoadState::LOADING: _playCallbacks.push_back(callback); break;
        case LoadState::READY:
        case LoadState::FAILED: callback(); break;
        default: audioLog(kInvalidPlayState, static_cast<int>(getState())); break;
    }
}

}  // namespace orvel
