// One voice: binds a loaded cache to one OpenAL source and, for long files, keeps the
// source's buffer queue filled from a thread of its own. Created, destroyed and deleted on
// the main thread; started on the loading thread (or the main thread when already loaded).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvel {

class AudioCache;

class AudioPlayer {
public:
    using FinishCallback = std::function<void(int, const std::string&)>;

    static constexpr int kMaxSleepMs = 75;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void setCache(AudioCache* cache) { _audioCache = cache; }
    // Starts the source; on failure logs, flags the player for removal and returns false.
    bool play2d();
    // Stops the source and any streaming thread; the back end retires the player next.
    void destroy();
    bool setLoop(bool loop);
    // Streamed plays only: the next refilled buffer starts at this time.
    bool setTime(float time);
    float getTime() const { return _currTime.load(); }

    AudioCache* _audioCache = nullptr;
    std::atomic<float> _volume{1.0f};
    std::atomic<bool> _loop{false};
    FinishCallback _finishCallback;
    std::atomic<bool> _isDestroyed{false};
    std::atomic<bool> _removeByAudioEngine{false};
    std::atomic<bool> _ready{false};
    unsigned int _alSource = 0;
    std::atomic<float> _currTime{0.0f};
    bool _streamingSource = false;
    unsigned int _bufferIds[3] = {};
    const uint32_t _id;

private:
    void rotateBufferThread(uint32_t offsetFrame);

    std::thread* _rotateBufferThread = nullptr;
    std::condition_variable _sleepCondition;
    std::mutex _sleepMutex;
    std::atomic<bool> _timeDirty{false};
    std::atomic<bool> _isRotateThreadExited{false};
    std::mutex _play2dMutex;
};

}  // namespace orvel
