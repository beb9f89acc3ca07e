// What one audio file yields: the whole PCM in one OpenAL buffer, or, for long files, the
// first three 0.1 s buffers from which players stream on. Loaded once on a pool worker;
// callbacks are added on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvel {

class AudioCache {
public:
    enum class LoadState : int { NOT_STARTED = 0, LOADING = 1, READY = 2, FAILED = 3 };

    static constexpr int kQueueBufferCount = 3;
    static constexpr float kQueueBufferSeconds = 0.1f;
    // PCM above this size streams; up to it the whole file is decoded into one buffer.
    static constexpr uint64_t kWholeFileLimit = 1048576;
    // Frames a decoder yields past its reported total are kept up to this whole size.
    static constexpr uint64_t kWholeFileHardLimit = 16 * kWholeFileLimit;
    static constexpr int kWaitStepMs = 5;

    // Flags the load task and posted functions keep their own reference to, so they can
    // tell that the cache is gone.
    struct Flags {
        std::atomic<bool> destroyed{false};
        std::atomic<bool> loadingFinished{false};
        std::atomic<bool> skipped{false};
    };

    AudioCache();
    ~AudioCache();
    AudioCache(const AudioCache&) = delete;
    AudioCache& operator=(const AudioCache&) = delete;

    // pool worker: decodes the file at the full path.
    void readDataTask();
    // main thread: called with the load result on the main thread (now when loaded).
    void addLoadCallback(const std::function<void(bool)>& callback);
    // main thread: called on the loading thread when the load ends (now when it has).
    void addPlayCallback(const std::function<void()>& callback);
    // main thread: forgets the load callbacks not yet called (script restart).
    void clearLoadCallbacks() { _loadCallbacks.clear(); }
    // main thread: hands over the load callbacks not yet called (the cache is dropped).
    std::vector<std::function<void(bool)>> takeLoadCallbacks() { return std::move(_loadCallbacks); }

    LoadState getState() const { return _state.load(std::memory_order_acquire); }
    bool isStreaming() const { return _queBufferFrames != 0; }
    const std::shared_ptr<Flags>& getFlags() const { return _flags; }

    // Set by the back end before the load task is queued.
    std::string _fileFullPath;

    // Written by the load before its state becomes final; read after.
    int _format = -1;
    int _sampleRate = 0;
    float _duration = 0.0f;
    uint32_t _totalFrames = 0;
    uint32_t _framesRead = 0;
    uint32_t _alBufferId = kNoBuffer;
    char* _pcmData = nullptr;
    char* _queBuffers[kQueueBufferCount] = {};
    int _queBufferSize[kQueueBufferCount] = {};
    uint32_t _queBufferFrames = 0;
    const uint32_t _id;

    static constexpr uint32_t kNoBuffer = 0xFFFFFFFFu;

private:
    void invokingPlayCallbacks();
    void invokingLoadCallbacks();
    bool loadWholeFile(class AudioDecoder* decoder, uint32_t totalFrames, uint32_t bytesPerFrame);
    bool loadStreamHead(class AudioDecoder* decoder, uint32_t bytesPerFrame);

    std::mutex _playCallbackMutex;
    std::vector<std::function<void()>> _playCallbacks;
    std::vector<std::function<void(bool)>> _loadCallbacks;
    std::mutex _readDataTaskMutex;
    std::atomic<LoadState> _state{LoadState::NOT_STARTED};
    std::shared_ptr<Flags> _flags;

    friend class AudioPlayer;
};

}  // namespace orvel
