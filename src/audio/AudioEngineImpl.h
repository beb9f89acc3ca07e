// The OpenAL back end: one device and context, 32 sources, one cache per file path and
// one player per live audio id, and the 0.05 s timer that retires finished players.
// Main thread only, except _play2d (the loading thread that finished a cache).
#pragma once

#include "audio/AudioCache.h"
#include "audio/AudioPlayer.h"
#include "base/Ref.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct ALCdevice_struct;
struct ALCcontext_struct;

namespace orvel {

class Scheduler;

class AudioEngineImpl : public Ref {
public:
    static constexpr int kMaxAudioInstances = 32;
    static constexpr float kUpdateInterval = 0.05f;
    static constexpr const char* kUpdateKey = "AudioEngine";

    // generation: the front end's count of back ends, carried by posted start reports so
    // one of an earlier back end cannot mark an id of this one.
    explicit AudioEngineImpl(uint32_t generation = 0);
    ~AudioEngineImpl() override;

    bool init();
    // A file name holding a NUL byte: logs the refusal and answers true. The system would
    // take the name up to the NUL, so every audio entry asks before any file call.
    static bool refusesPath(const std::string& filePath);
    // Ends every use of OpenAL: the update timer, the sources, the caches' buffers, the
    // context and the device. The front end's end calls it before it lets go: an update
    // pass calling a finish callback still holds this back end, and a callback may make
    // a new one, whose context is current by the time that pass lets go. Once only.
    void shutdown();
    int play2d(const std::string& filePath, bool loop, float volume);
    void setVolume(int audioID, float volume);
    void setLoop(int audioID, bool loop);
    bool pause(int audioID);
    bool resume(int audioID);
    void stop(int audioID);
    void stopAll();
    float getDuration(int audioID);
    float getDurationFromFile(const std::string& filePath);
    float getCurrentTime(int audioID);
    bool setCurrentTime(int audioID, float time);
    void setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback);
    // Erase the path's cache (every cache). The load callbacks a dropped cache has not
    // answered yet are appended to *unanswered, for the caller to answer with false.
    using LoadCallbacks = std::vector<std::function<void(bool)>>;
    void uncache(const std::string& filePath, LoadCallbacks* unanswered);
    void uncacheAll(LoadCallbacks* unanswered);
    AudioCache* preload(const std::string& filePath, const std::function<void(bool)>& callback);
    void update(float dt);

    // Forgets every finish and load callback (they hold script functions of an engine
    // that is going away).
    void dropCallbacks();
    bool isPlayerReady(int audioID);

    // A finish callback an update pass met while callbacks were held.
    struct HeldFinish {
        AudioPlayer::FinishCallback callback;
        int audioID;
        std::string filePath;
    };
    // While held, update passes keep the finish callbacks they meet instead of calling
    // them, so no script runs; release hands them over, to be called by the caller.
    void holdFinishCallbacks() { ++_finishHolds; }
    std::vector<HeldFinish> releaseFinishCallbacks();
    size_t getPlayerCount() const { return _audioPlayers.size(); }

private:
    void _play2d(AudioCache* cache, int audioID);
    void scheduleUpdate();
    AudioPlayer* findPlayer(int audioID);
    void freeSource(unsigned int source);

    unsigned int _alSources[kMaxAudioInstances] = {};
    std::unordered_map<unsigned int, bool> _alSourceUsed;
    std::unordered_map<std::string, AudioCache> _audioCaches;
    std::unordered_map<int, AudioPlayer*> _audioPlayers;
    std::mutex _threadMutex;
    bool _lazyInitLoop = true;
    int _currentAudioID = 0;
    std::weak_ptr<Scheduler> _scheduler;
    const uint32_t _generation;
    bool _sourcesGenerated = false;
    bool _shutDown = false;
    int _finishHolds = 0;
    std::vector<HeldFinish> _heldFinishes;
    // Each back end owns its device and context, so one being torn down can never close
    // the device of a newer one.
    ALCdevice_struct* _device = nullptr;
    ALCcontext_struct* _context = nullptr;
};

}  // namespace orvel
