// The static audio front end: audio ids and their records, the global and per-profile
// instance limits, the loading pool, and pause/resume with the window. Main thread only,
// except AudioEngineThreadPool::addTask (any thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel {

class AudioEngineImpl;

struct AudioProfile {
    std::string name;
    uint32_t maxInstances = 0;  // 0: no limit
    double minDelay = 0.0;      // seconds between two plays; 0.0001 or less: no rule
};

class AudioEngine {
public:
    enum class PlayState : int { NONE = -1, STARTING = 0, PLAYING = 1, PAUSED = 2 };

    static constexpr int INVALID_AUDIO_ID = -1;
    static constexpr float TIME_UNKNOWN = -1.0f;
    static constexpr uint32_t kDefaultMaxInstances = 32;
    static constexpr double kMinDelayThreshold = 0.0001;
    static constexpr int kLoadThreads = 4;

    struct ProfileState {
        AudioProfile profile;
        std::list<int> audioIDs;
        double lastPlayTime = 0.0;
    };

    struct AudioIdRecord {
        std::string filePath;  // as passed to play2d
        ProfileState* profileState = nullptr;
        float volume = 1.0f;
        bool loop = false;
        float duration = TIME_UNKNOWN;
        int state = static_cast<int>(PlayState::STARTING);
    };

    class AudioEngineThreadPool {
    public:
        explicit AudioEngineThreadPool(int threads);
        // Tasks still queued are dropped unrun.
        ~AudioEngineThreadPool();
        // any thread
        void addTask(const std::function<void()>& task);

    private:
        void threadFunc();

        std::vector<std::thread> _workers;
        std::deque<std::function<void()>> _taskQueue;
        std::mutex _queueMutex;
        std::condition_variable _taskCondition;
        bool _stop = false;
    };

    AudioEngine() = delete;

    static bool lazyInit();
    static int play2d(const std::string& filePath, bool loop = false, float volume = 1.0f,
                      const AudioProfile* profile = nullptr);
    static void preload(const std::string& filePath, const std::function<void(bool)>& callback = nullptr);
    static int getState(int audioID);
    static float getVolume(int audioID);
    static bool isLoop(int audioID);
    static AudioProfile* getProfile(int audioID);
    static AudioProfile* getProfile(const std::string& name);
    static AudioProfile* getDefaultProfile();
    static float getCurrentTime(int audioID);
    static float getDuration(int audioID);
    static float getDurationFromFile(const std::string& filePath);
    static bool setCurrentTime(int audioID, float time);
    static void setVolume(int audioID, float volume);
    static void setLoop(int audioID, bool loop);
    static void pause(int audioID);
    static void resume(int audioID);
    static void pauseAll();
    static void resumeAll();
    static void stop(int audioID);
    static void stopAll();
    static void setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback);
    static void uncache(const std::string& filePath);
    static void uncacheAll();
    static int getMaxAudioInstance();
    static bool setMaxAudioInstance(int maxInstances);
    static int getPlayingAudioCount();
    static void setEnabled(bool enabled);
    static bool isEnabled();
    // Stops every audio and frees the worker pool, the back end and the pause and resume
    // listeners; does nothing for parts that were never created.
    static void end();

    // Used by the back end.
    static void remove(int audioID);
    static void addTask(const std::function<void()>& task);
    static std::string getFilePath(int audioID);
    // A start report posted by a back end (generation tells which one).
    static void onAudioStarted(uint32_t generation, int audioID);

    // Window events, called by the app before the native pause/resume listeners hear them.
    static void onEnterBackground();
    static void onEnterForeground();

    // Script restart, before the engine cleans up: every sound the old game started
    // stops, and none of its callbacks (they hold its script functions) is called, now or
    // later. Loaded files stay loaded for the new game.
    static void stopForRelaunch();

    // Tests: the back end, or null.
    static AudioEngineImpl* getBackEnd();
};

}  // namespace orvel
