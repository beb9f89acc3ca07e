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
    // Main thread. A stream that ran dry while paused starts again on resume, not before.
    void pause();
    void resume();
    // Main thread: the sound has played to its end; for a stream, once its refill thread
    // has queued the last frames and they have played.
    bool hasPlayedOut();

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
    int sourceState() const;

    std::thread* _rotateBufferThread = nullptr;
    std::condition_variable _sleepCondition;
    // Also orders the starts of a streamed source: the refill thread's after it ran dry
    // against the game's pause and resume.
    std::mutex _sleepMutex;
    bool _paused = false;  // under _sleepMutex
    // A stream that ran dry while paused, refilled and waiting for resume to start it.
    std::atomic<bool> _waitingForResume{false};
    std::atomic<bool> _timeDirty{false};
    std::atomic<bool> _isRotateThreadExited{false};
    std::mutex _play2dMutex;
};

namespace testing {
// Tests: called by every streamed play's refill thread at the start of each pass, with
// the play's OpenAL source. A hook that blocks holds the refills, so the stream runs
// dry. Null removes it.
void setStreamRefillHook(std::function<void(unsigned int source)> hook);
}  // namespace testing

}  // namespace orvel
