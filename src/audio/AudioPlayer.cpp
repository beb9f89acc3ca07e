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

namespace orvel {

namespace {
constexpr const char* kNotReady = "E/AudioPlayer (156): alBuffer isn't ready for play!";
constexpr const char* kGenBuffersFailed = "E/AudioPlayer (187): %s:alGenBuffers error code:%x";
constexpr const char* kPlayFailed = "E/AudioPlayer (216): %s:alSourcePlay error code:%x";
constexpr const char* kNotPlaying = "E/AudioPlayer (224): state isn't playing, %d, %s, cache id=%u, player id=%u";
constexpr const char* kPlay2d = "orvel::AudioPlayer::play2d";

std::atomic<uint32_t> s_playerIdCounter{0};
}  // namespace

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
        bool needToExit = block == nullptr;
        while (!_isDestroyed && !needToExit) {
            ALint sourceState = 0;
            audio::al().getSourcei(_alSource, AL_SOURCE_STATE, &sourceState);
            if (sourceState == AL_PLAYING) {
                ALint processed = 0;
                audio::al().getSourcei(_alSource, AL_BUFFERS_PROCESSED, &processed);
                while (processed-- > 0) {
                    if (_timeDirty.exchange(false)) {
                        decoder->seek(static_cast<uint32_t>(_currTime.load() * sampleRate));
                    } else {
                        float time = _currTime.load() + AudioCache::kQueueBufferSeconds;
                        if (time > cache->_duration) time = _loop ? 0.0f : cache->_duration;
                        _currTime = time;
                    }
                    uint32_t got = decoder->readFixedFrames(frames, block);
                    if (got == 0) {
                        if (_loop) {
                            decoder->seek(0);
                            got = decoder->readFixedFrames(frames, block);
                        } else {
                            needToExit = true;
                            break;
                        }
                    }
                    ALuint buffer = 0;
                    audio::al().sourceUnqueueBuffers(_alSource, 1, &buffer);
                    audio::al().bufferData(buffer, cache->_format, block, static_cast<ALsizei>(got * bytesPerFrame),
                                           static_cast<ALsizei>(sampleRate));
                    audio::al().sourceQueueBuffers(_alSource, 1, &buffer);
                }
            }
            std::unique_lock<std::mutex> lock(_sleepMutex);
            if (_isDestroyed || needToExit) break;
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
