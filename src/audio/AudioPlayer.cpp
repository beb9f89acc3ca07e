// Starting a voice on its source, stopping it, and the refill thread of streamed plays.
// play2d: the loading thread or the main thread; destroy and deletion: main thread;
// rotateBufferThread: the player's own thread.
#include "audio/AudioPlayer.h"

#include "audio/AudioCache.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioLog.h"
#include "audio/OpenAL.h"

#include <chrono>
#include <cstdlib>
#include <memory>

namespace orvel {

namespace {
constexpr const char* kNotReady = "E/AudioPlayer (156): alBuffer isn't ready for play!";
constexpr const char* kGenBuffersFailed = "E/AudioPlayer (187): %s:alGenBuffers error code:%x";
constexpr const char* kPlayFailed = "E/AudioPlayer (216): %s:alSourcePlay error code:%x";
constexpr const char* kNotPlaying = "E/AudioPlayer (224): state isn't playing, %d, %s, cache id=%u, player id=%u";
constexpr const char* kPlay2d = "orvel::AudioPlayer::play2d";
constexpr const char* kRanDry = "W/AudioPlayer: %s ran dry at %.2f s (its refill came late); it plays on from there";

std::atomic<uint32_t> s_playerIdCounter{0};

std::mutex s_refillHookMutex;
std::shared_ptr<const std::function<void(unsigned int)>> s_refillHook;

void runRefillHook(unsigned int source) {
    std::shared_ptr<const std::function<void(unsigned int)>> hook;
    {
        std::lock_guard<std::mutex> lock(s_refillHookMutex);
        hook = s_refillHook;
    }
    if (hook) (*hook)(source);
}
}  // namespace

namespace testing {
void setStreamRefillHook(std::function<void(unsigned int source)> hook) {
    std::lock_guard<std::mutex> lock(s_refillHookMutex);
    if (hook) {
        s_refillHook = std::make_shared<const std::function<void(unsigned int)>>(std::move(hook));
    } else {
        s_refillHook.reset();
    }
}
}  // namespace testing

AudioPlayer::AudioPlayer() : _id(++s_playerIdCounter) {}

AudioPlayer::~AudioPlayer() {
    destroy();
    if (_streamingSource) audio::al().deleteBuffers(AudioCache::kQueueBufferCount, _bufferIds);
}

bool AudioPlayer::play2d() {
    std::unique_lock<std::mutex> playLock(_play2dMutex);
    auto fail = [this]() {
        _removeByAudioEngine = true;
        return false;
    };
    if (_audioCache == nullptr || _audioCache->getState() != AudioCache::LoadState::READY) {
        audioLog("%s", kNotReady);
        return fail();
    }
    audio::al().getError();
    audio::al().sourcei(_alSource, AL_BUFFER, 0);
    audio::al().sourcef(_alSource, AL_PITCH, 1.0f);
    audio::al().sourcef(_alSource, AL_GAIN, _volume.load());
    audio::al().sourcei(_alSource, AL_LOOPING, AL_FALSE);

    if (_audioCache->isStreaming()) {
        audio::al().genBuffers(AudioCache::kQueueBufferCount, _bufferIds);
        ALenum error = audio::al().getError();
        if (error != AL_NO_ERROR) {
            audioLog(kGenBuffersFailed, kPlay2d, error);
            return fail();
        }
        for (int i = 0; i < AudioCache::kQueueBufferCount; ++i) {
            audio::al().bufferData(_bufferIds[i], _audioCache->_format, _audioCache->_queBuffers[i],
                                   _audioCache->_queBufferSize[i], _audioCache->_sampleRate);
        }
        _streamingSource = true;
    } else if (_loop) {
        audio::al().sourcei(_alSource, AL_LOOPING, AL_TRUE);
    }

    {
        std::lock_guard<std::mutex> sleepLock(_sleepMutex);
        if (_isDestroyed) return fail();
        if (_streamingSource) {
            audio::al().sourceQueueBuffers(_alSource, AudioCache::kQueueBufferCount, _bufferIds);
            // The three buffers hold frames [0, 3Q): the thread goes on from frame 3Q.
            const uint32_t startFrame = AudioCache::kQueueBufferCount * _audioCache->_queBufferFrames;
            _rotateBufferThread = new std::thread(&AudioPlayer::rotateBufferThread, this, startFrame);
        } else {
            audio::al().sourcei(_alSource, AL_BUFFER, static_cast<ALint>(_audioCache->_alBufferId));
        }
        audio::al().sourcePlay(_alSource);
    }

    ALenum error = audio::al().getError();
    if (error != AL_NO_ERROR) {
        audioLog(kPlayFailed, kPlay2d, error);
        return fail();
    }
    ALint state = 0;
    audio::al().getSourcei(_alSource, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
        audioLog(kNotPlaying, state, _audioCache->_fileFullPath.c_str(), _audioCache->_id, _id);
        return fail();
    }
    _ready = true;
    return true;
}

void AudioPlayer::destroy() {
    if (_isDestroyed.exchange(true)) return;
    bool started = true;
    if (_audioCache != nullptr) {
        if (_audioCache->getState() == AudioCache::LoadState::NOT_STARTED) {
            started = false;
        } else {
            const std::shared_ptr<AudioCache::Flags>& flags = _audioCache->getFlags();
            while (!flags->loadingFinished && !flags->skipped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(AudioCache::kWaitStepMs));
            }
        }
    }
    if (started) {
        { std::lock_guard<std::mutex> lock(_play2dMutex); }
        if (_streamingSource && _rotateBufferThread != nullptr) {
            while (!_isRotateThreadExited) {
                _sleepCondition.notify_one();
                std::this_thread::sleep_for(std::chrono::milliseconds(AudioCache::kWaitStepMs));
            }
            if (_rotateBufferThread->joinable()) _rotateBufferThread->join();
            delete _rotateBufferThread;
            _rotateBufferThread = nullptr;
        }
    }
    audio::al().sourceStop(_alSource);
    audio::al().sourcei(_alSource, AL_BUFFER, 0);
    _removeByAudioEngine = true;
    _ready = false;
}

bool AudioPlayer::setLoop(bool loop) {
    if (_isDestroyed) return false;
    _loop = loop;
    return true;
}

bool AudioPlayer::setTime(float time) {
    if (_isDestroyed || _audioCache == nullptr || time < 0.0f || time >= _audioCache->_duration) return false;
    _currTime = time;
    _timeDirty = true;
    return true;
}

int AudioPlayer::sourceState() const {
    ALint state = 0;
    audio::al().getSourcei(_alSource, AL_SOURCE_STATE, &state);
    return state;
}

void AudioPlayer::pause() {
    std::lock_guard<std::mutex> lock(_sleepMutex);
    _paused = true;
    audio::al().sourcePause(_alSource);
}

void AudioPlayer::resume() {
    std::lock_guard<std::mutex> lock(_sleepMutex);
    _paused = false;
    if (_ready && _streamingSource) {
        if (_waitingForResume.exchange(false)) {
            audio::al().sourcePlay(_alSource);
            return;
        }
        // Ran dry while paused and not refilled yet: what it holds has played, so its
        // refill thread fills it again and starts it.
        if (sourceState() == AL_STOPPED) {
            _sleepCondition.notify_one();
            return;
        }
    }
    audio::al().sourcePlay(_alSource);
}

bool AudioPlayer::hasPlayedOut() {
    if (!_ready) return false;
    // Read before the source: a refill thread that has ended made its last start before.
    if (_streamingSource && (!_isRotateThreadExited || _waitingForResume)) return false;
    return sourceState() == AL_STOPPED;
}

void AudioPlayer::rotateBufferThread(uint32_t offsetFrame) {
    AudioCache* cache = _audioCache;
    char* block = nullptr;
    AudioDecoder* decoder = AudioDecoderFactory::createDecoder(cache->_fileFullPath);
    if (decoder != nullptr && decoder->open(cache->_fileFullPath)) {
        const uint32_t frames = cache->_queBufferFrames;
        const uint32_t bytesPerFrame = decoder->getBytesPerFrame();
        const float sampleRate = static_cast<float>(decoder->getSampleRate());
        block = static_cast<char*>(calloc(static_cast<size_t>(frames) * bytesPerFrame, 1));
        if (block != nullptr && offsetFrame != 0) decoder->seek(offsetFrame);
        // The decoder has given its last frames (a play that does not loop).
        bool ended = block == nullptr;

        // Decodes the next part of the sound into buffer and queues it; false (the buffer
        // left out) at the end.
        auto queueNext = [&](ALuint buffer) {
            if (_timeDirty.exchange(false)) {
                decoder->seek(static_cast<uint32_t>(_currTime.load() * sampleRate));
            } else {
                float time = _currTime.load() + AudioCache::kQueueBufferSeconds;
                if (time > cache->_duration) time = _loop ? 0.0f : cache->_duration;
                _currTime = time;
            }
            uint32_t got = decoder->readFixedFrames(frames, block);
            if (got == 0) {
                if (!_loop) return false;
                decoder->seek(0);
                got = decoder->readFixedFrames(frames, block);
            }
            audio::al().bufferData(buffer, cache->_format, block, static_cast<ALsizei>(got * bytesPerFrame),
                                   static_cast<ALsizei>(sampleRate));
            audio::al().sourceQueueBuffers(_alSource, 1, &buffer);
            return true;
        };
        // Takes count played buffers off the front of the queue and fills them again, in
        // order; returns how many went back.
        auto refill = [&](ALint count) {
            if (count <= 0) return 0;
            if (count > AudioCache::kQueueBufferCount) count = AudioCache::kQueueBufferCount;
            ALuint buffers[AudioCache::kQueueBufferCount] = {};
            audio::al().sourceUnqueueBuffers(_alSource, count, buffers);
            int queued = 0;
            for (ALint i = 0; i < count && !ended; ++i) {
                if (queueNext(buffers[i])) {
                    ++queued;
                } else {
                    ended = true;
                }
            }
            return queued;
        };

        while (!_isDestroyed && !ended) {
            runRefillHook(_alSource);
            const float fedTo = static_cast<float>(decoder->tell()) / sampleRate;
            // Before the state: a resume clears it before it starts the source.
            const bool waiting = _waitingForResume;
            ALint state = sourceState();
            int queued = 0;
            if (state == AL_PLAYING) {
                ALint processed = 0;
                audio::al().getSourcei(_alSource, AL_BUFFERS_PROCESSED, &processed);
                queued = refill(processed);
                // It may have run dry before these were queued.
                if (queued > 0) state = sourceState();
            }
            // A source that ran dry (its refill came late) has played all it holds but
            // the buffers just queued; it stopped, but the sound has not ended. One
            // waiting for resume with its queue filled is left alone.
            bool restart = false;
            if (state == AL_STOPPED && _ready && !waiting) {
                ALint held = 0;
                audio::al().getSourcei(_alSource, AL_BUFFERS_QUEUED, &held);
                queued += refill(held - queued);
                restart = queued > 0;
                if (restart) audioLog(kRanDry, cache->_fileFullPath.c_str(), static_cast<double>(fedTo));
            }
            std::unique_lock<std::mutex> lock(_sleepMutex);
            if (_isDestroyed) break;
            if (restart) {
                if (_paused) {
                    _waitingForResume = true;
                } else {
                    audio::al().sourcePlay(_alSource);
                }
            }
            if (ended) break;
            _sleepCondition.wait_for(lock, std::chrono::milliseconds(kMaxSleepMs));
        }
    } else {
        // The file changed since its head was loaded (a hot update replaced it): the play
        // ends as a failed load does, without a finish callback.
        _removeByAudioEngine = true;
    }
    if (decoder != nullptr) {
        decoder->close();
        AudioDecoderFactory::destroyDecoder(decoder);
    }
    free(block);
    _isRotateThreadExited = true;
}

}  // namespace orvel
