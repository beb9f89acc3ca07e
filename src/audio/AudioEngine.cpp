// The audio front end: id records, instance limits and profiles, the loading pool, and
// pause/resume with the window. Every static member runs on the main thread; the pool's
// queue is the only state shared with other threads.
#include "audio/AudioEngine.h"

#include "audio/AudioEngineImpl.h"
#include "audio/AudioLog.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "base/RefPtr.h"
#include "platform/FileUtils.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace orvel {

namespace {
constexpr const char* kLimitEngine = "Fail to play %s cause by limited max instance of AudioEngine";
constexpr const char* kLimitProfile = "Fail to play %s cause by limited max instance of AudioProfile";
constexpr const char* kLimitDelay = "Fail to play %s cause by limited minimum delay";
constexpr const char* kNoVolumeRecord = "AudioEngine::getVolume-->The audio instance %d is non-existent";
constexpr const char* kNoLoopRecord = "AudioEngine::isLoop-->The audio instance %d is non-existent";
constexpr const char* kNoDevice = "E/AudioEngine-Win32: no audio device could be opened; the game runs without sound";

bool s_isEnabled = true;
uint32_t s_maxInstances = AudioEngine::kDefaultMaxInstances;
// The back end, released by end(); never by the exit's static destruction, which may
// come while its threads still run.
RefPtr<AudioEngineImpl>& s_audioEngineImpl = *new RefPtr<AudioEngineImpl>();
// Made by lazyInit once a back end exists and deleted by end(), whose delete waits for the
// workers. addTask drops its task while this is null.
AudioEngine::AudioEngineThreadPool* s_threadPool = nullptr;
// Kept for the whole process: script objects may still point at its profile after end.
AudioEngine::ProfileState s_defaultProfileState;
// While false, a play without a profile belongs to no profile state, so just the engine-wide limit
// applies to it. getDefaultProfile sets it and end() clears it.
bool s_defaultProfileCreated = false;
// Number of the latest back end that initialised. onAudioStarted compares it with the number a
// start notice carries, to ignore notices from a back end that has since been replaced.
uint32_t s_backEndGeneration = 0;
bool s_noDeviceLogged = false;
// One record per live id, whether starting, playing or paused; its size is the count that the
// instance limit and getPlayingAudioCount use.
std::unordered_map<int, AudioEngine::AudioIdRecord> s_audioIDInfoMap;
// The ids of each file, for uncache to find. remove() takes an id out but leaves the path's key
// with a possibly empty list.
std::unordered_map<std::string, std::list<int>> s_audioPathIDMap;
// Keyed by profile name. Records and callers hold pointers into the values: unordered_map keeps
// them in place when it grows, but erasing an entry would leave those pointers dangling.
std::unordered_map<std::string, AudioEngine::ProfileState> s_audioPathProfileHelperMap;
// Ids paused by onEnterBackground, waiting for onEnterForeground. An id may have lost its record
// in the meantime.
std::vector<int> s_breakAudioID;

// The pointer holds until that record is erased; adding other records does not move it. Look the
// id up again after a call that may stop or finish sounds.
AudioEngine::AudioIdRecord* findRecord(int audioID) {
    auto it = s_audioIDInfoMap.find(audioID);
    return it == s_audioIDInfoMap.end() ? nullptr : &it->second;
}

float clampVolume(float volume) { return volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume); }

// Must run before the record is erased, since the record holds the way to its profile. An id left
// behind would keep counting against the profile's maxInstances.
void dropFromProfile(const AudioEngine::AudioIdRecord& record, int audioID) {
    if (record.profileState != nullptr) record.profileState->audioIDs.remove(audioID);
}

// What an uncache held back, run once the tables agree again: the finish callbacks its
// stops met, then the loads it dropped, answered with false. Touches no back end: any of
// them may end the engine.
void answerLater(std::vector<AudioEngineImpl::HeldFinish> finishes, AudioEngineImpl::LoadCallbacks loads) {
    // Both lists are owned by this call, so a callback that stops sounds or ends the engine cannot
    // change what is being walked.
    for (auto& finish : finishes) finish.callback(finish.audioID, finish.filePath);
    for (auto& load : loads) load(false);
}
}  // namespace

// --- Loading pool ---

AudioEngine::AudioEngineThreadPool::AudioEngineThreadPool(int threads) {
    for (int i = 0; i < threads; ++i) _workers.emplace_back(&AudioEngineThreadPool::threadFunc, this);
}

// Blocks the caller until the tasks now running return. Tasks still queued are discarded without
// being run.
AudioEngine::AudioEngineThreadPool::~AudioEngineThreadPool() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // Set under the queue's lock: a worker that has just read _stop as false holds that lock
        // until it waits, so it cannot miss the wake-up and leave join() hanging.
        _stop = true;
        _taskCondition.notify_all();
    }
    for (std::thread& worker : _workers) worker.join();
}

void AudioEngine::AudioEngineThreadPool::addTask(const std::function<void()>& task) {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _taskQueue.push_back(task);
    _taskCondition.notify_one();
}

// The lock is held except while a task runs or the worker waits, so the flag and the queue are
// examined together.
void AudioEngine::AudioEngineThreadPool::threadFunc() {
    std::unique_lock<std::mutex> lock(_queueMutex);
    for (;;) {
        // Tested before the queue, which is why shutting the pool down does not work through the
        // remaining tasks.
        if (_stop) break;
        if (!_taskQueue.empty()) {
            std::function<void()> task = std::move(_taskQueue.front());
            _taskQueue.pop_front();
            // Released before the call so that other workers can fetch tasks, and so that a task
            // which itself queues another does not block on a mutex its own thread holds.
            lock.unlock();
            task();
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
        } else {
            // A wake-up with nothing to do is harmless: the loop tests the flag and the queue
            // again.
            _taskCondition.wait(lock);
        }
    }
}

// --- Front end ---

bool AudioEngine::lazyInit() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::lazyInit");
    if (s_audioEngineImpl == nullptr) {
        // The new back end is told its number before init, but the counter rises only after init
        // succeeds. With the counter at 1, the next back end is given 2, and if it fails the
        // following attempt is given 2 again.
        auto impl = RefPtr<AudioEngineImpl>::adopt(new (std::nothrow) AudioEngineImpl(s_backEndGeneration + 1));
        if (impl == nullptr) return false;
        if (!impl->init()) {
            impl.reset();
            // A failed init is tried again at the next call that needs sound, so the message is
            // limited to once per process.
            if (!s_noDeviceLogged) {
                s_noDeviceLogged = true;
                audioLog("%s", kNoDevice);
            }
            return false;
        }
        ++s_backEndGeneration;
        s_audioEngineImpl = std::move(impl);
    }
    // Separate from creating the back end, so a pool that could not be allocated is tried again on
    // a later call.
    if (s_audioEngineImpl != nullptr && s_threadPool == nullptr) {
        s_threadPool = new (std::nothrow) AudioEngineThreadPool(kLoadThreads);
    }
    return true;
}

int AudioEngine::play2d(const std::string& filePath, bool loop, float volume, const AudioProfile* profile) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::play2d");
    if (!s_isEnabled || AudioEngineImpl::refusesPath(filePath) || !lazyInit() ||
        !FileUtils::getInstance()->isFileExist(filePath)) {
        return INVALID_AUDIO_ID;
    }

    ProfileState* profileState = nullptr;
    // The default profile is recognised by its address, others by name. The caller's limits are
    // copied into the state for that name, so two profile objects with the same name share one id
    // list and one last play time, and the limits passed last apply.
    if (profile != nullptr && profile != &s_defaultProfileState.profile) {
        ProfileState& state = s_audioPathProfileHelperMap[profile->name];
        state.profile.name = profile->name;
        state.profile.maxInstances = profile->maxInstances;
        state.profile.minDelay = profile->minDelay;
        profileState = &state;
    } else if (s_defaultProfileCreated) {
        // Once the default profile has been asked for, a play that passes no profile is counted
        // and limited by it too.
        profileState = &s_defaultProfileState;
    }

    // Paused and starting sounds take up room as well. With a limit of 3 and three records the
    // next play is refused until one of them goes.
    if (s_audioIDInfoMap.size() >= s_maxInstances) {
        log(kLimitEngine, filePath.c_str());
        return INVALID_AUDIO_ID;
    }
    // A maxInstances of 0 means the profile sets no limit of its own; the engine's limit above
    // still holds.
    if (profileState != nullptr && profileState->profile.maxInstances != 0 &&
        profileState->audioIDs.size() >= profileState->profile.maxInstances) {
        log(kLimitProfile, filePath.c_str());
        return INVALID_AUDIO_ID;
    }
    // With a minDelay of 0.5 and the last play at 10.0, a play at 10.3 is refused because 0.5 >=
    // 0.3, and one at 10.6 goes on. An exact tie is refused. A state that has never played has no
    // earlier time to measure from.
    if (profileState != nullptr && profileState->profile.minDelay > kMinDelayThreshold) {
        double now = utils::gettime();
        if (profileState->lastPlayTime > kMinDelayThreshold &&
            profileState->profile.minDelay >= now - profileState->lastPlayTime) {
            log(kLimitDelay, filePath.c_str());
            return INVALID_AUDIO_ID;
        }
    }

    // Clamped before both uses, so the record and the back end start from the same value;
    // setVolume relies on that when it skips an unchanged volume.
    volume = clampVolume(volume);
    int audioID = s_audioEngineImpl->play2d(filePath, loop, volume);
    if (audioID == INVALID_AUDIO_ID) return INVALID_AUDIO_ID;

    // From here the id must stand in the path list, the record map and, if there is one, the
    // profile's list. remove, stopAll and uncache take it out of all three.
    s_audioPathIDMap[filePath].push_back(audioID);
    AudioIdRecord& record = s_audioIDInfoMap[audioID];
    record = AudioIdRecord();
    record.filePath = filePath;
    record.volume = volume;
    record.loop = loop;
    if (profileState != nullptr) {
        // Noted only for a play that succeeded, so refused attempts do not push the next permitted
        // time further away.
        profileState->lastPlayTime = utils::gettime();
        profileState->audioIDs.push_back(audioID);
        record.profileState = profileState;
    }
    return audioID;
}

void AudioEngine::preload(const std::string& filePath, const std::function<void(bool)>& callback) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::preload");
    if (!s_isEnabled) {
        // A refusal is answered before preload returns, so the caller must be ready for the
        // callback during its own call.
        if (callback) callback(false);
        return;
    }
    // Without a device the answer is the failed load's: a game waiting for it goes on.
    if (AudioEngineImpl::refusesPath(filePath) || !lazyInit() || !FileUtils::getInstance()->isFileExist(filePath)) {
        if (callback) callback(false);
        return;
    }
    s_audioEngineImpl->preload(filePath, callback);
}

int AudioEngine::getState(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getState");
    AudioIdRecord* record = findRecord(audioID);
    return record != nullptr ? record->state : static_cast<int>(PlayState::NONE);
}

float AudioEngine::getVolume(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getVolume");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr) {
        log(kNoVolumeRecord, audioID);
        return 0.0f;
    }
    return record->volume;
}

bool AudioEngine::isLoop(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::isLoop");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr) {
        log(kNoLoopRecord, audioID);
        return false;
    }
    return record->loop;
}

AudioProfile* AudioEngine::getProfile(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getProfile");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr || record->profileState == nullptr) return nullptr;
    // Points into the live state, so a limit changed through it applies to later plays. For a
    // named profile, the next play passing another object with that name overwrites it.
    return &record->profileState->profile;
}

AudioProfile* AudioEngine::getProfile(const std::string& name) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getProfile");
    auto it = s_audioPathProfileHelperMap.find(name);
    return it == s_audioPathProfileHelperMap.end() ? nullptr : &it->second.profile;
}

AudioProfile* AudioEngine::getDefaultProfile() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getDefaultProfile");
    // Asking for the profile is what switches it on. Sounds already playing without a profile are
    // not added to its count.
    s_defaultProfileCreated = true;
    return &s_defaultProfileState.profile;
}

float AudioEngine::getCurrentTime(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getCurrentTime");
    AudioIdRecord* record = findRecord(audioID);
    // While the sound is still starting the back end is not asked, and the answer is the same 0 as
    // for an unknown id.
    if (record == nullptr || record->state == static_cast<int>(PlayState::STARTING) || s_audioEngineImpl == nullptr) {
        return 0.0f;
    }
    return s_audioEngineImpl->getCurrentTime(audioID);
}

float AudioEngine::getDuration(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getDuration");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr || record->state == static_cast<int>(PlayState::STARTING) || s_audioEngineImpl == nullptr) {
        return TIME_UNKNOWN;
    }
    // A known duration is kept in the record; while it is TIME_UNKNOWN each call asks the back end
    // again.
    if (record->duration == TIME_UNKNOWN) record->duration = s_audioEngineImpl->getDuration(audioID);
    return record->duration;
}

float AudioEngine::getDurationFromFile(const std::string& filePath) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getDurationFromFile");
    if (AudioEngineImpl::refusesPath(filePath)) return TIME_UNKNOWN;
    // The result is not needed because the pointer is tested next. No id or record is involved, so
    // this works for a file that is not playing.
    lazyInit();
    return s_audioEngineImpl != nullptr ? s_audioEngineImpl->getDurationFromFile(filePath) : TIME_UNKNOWN;
}

bool AudioEngine::setCurrentTime(int audioID, float time) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::setCurrentTime");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr || record->state == static_cast<int>(PlayState::STARTING) || s_audioEngineImpl == nullptr) {
        return false;
    }
    return s_audioEngineImpl->setCurrentTime(audioID, time);
}

void AudioEngine::setVolume(int audioID, float volume) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::setVolume");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr) return;
    volume = clampVolume(volume);
    if (record->volume != volume) {
        // No null test is needed: a record is made only once a back end exists, and end() clears
        // the records before it releases the back end. The other calls made after finding a record
        // rest on the same rule.
        s_audioEngineImpl->setVolume(audioID, volume);
        record->volume = volume;
    }
}

void AudioEngine::setLoop(int audioID, bool loop) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::setLoop");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr || record->loop == loop) return;
    s_audioEngineImpl->setLoop(audioID, loop);
    record->loop = loop;
}

void AudioEngine::pause(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::pause");
    AudioIdRecord* record = findRecord(audioID);
    // Only a playing sound can be paused; a call on one that is still starting changes nothing.
    if (record == nullptr || record->state != static_cast<int>(PlayState::PLAYING)) return;
    s_audioEngineImpl->pause(audioID);
    record->state = static_cast<int>(PlayState::PAUSED);
}

void AudioEngine::resume(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::resume");
    AudioIdRecord* record = findRecord(audioID);
    if (record == nullptr || record->state != static_cast<int>(PlayState::PAUSED)) return;
    s_audioEngineImpl->resume(audioID);
    record->state = static_cast<int>(PlayState::PLAYING);
}

void AudioEngine::pauseAll() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::pauseAll");
    // The loop walks the live map, so the back end's pause must not add or erase records. The same
    // goes for resumeAll and onEnterBackground.
    for (auto& entry : s_audioIDInfoMap) {
        if (entry.second.state != static_cast<int>(PlayState::PLAYING)) continue;
        s_audioEngineImpl->pause(entry.first);
        entry.second.state = static_cast<int>(PlayState::PAUSED);
    }
}

void AudioEngine::resumeAll() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::resumeAll");
    for (auto& entry : s_audioIDInfoMap) {
        if (entry.second.state != static_cast<int>(PlayState::PAUSED)) continue;
        s_audioEngineImpl->resume(entry.first);
        entry.second.state = static_cast<int>(PlayState::PLAYING);
    }
}

void AudioEngine::stop(int audioID) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::stop");
    if (findRecord(audioID) == nullptr) return;
    s_audioEngineImpl->stop(audioID);
    // remove accepts an id that is already gone, so it does not matter whether the record outlived
    // the back end's stop.
    remove(audioID);
}

void AudioEngine::stopAll() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::stopAll");
    if (s_audioEngineImpl == nullptr) return;
    s_audioEngineImpl->stopAll();
    // Profile states outlive the records, so each id is taken off its profile's list before the
    // maps are cleared.
    for (auto& entry : s_audioIDInfoMap) dropFromProfile(entry.second, entry.first);
    s_audioPathIDMap.clear();
    s_audioIDInfoMap.clear();
}

void AudioEngine::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::setFinishCallback");
    if (findRecord(audioID) == nullptr) return;
    s_audioEngineImpl->setFinishCallback(audioID, callback);
}

void AudioEngine::uncache(const std::string& filePath) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::uncache");
    AudioEngineImpl* impl = s_audioEngineImpl.get();
    // Stopping the file's ids runs update passes. The finish callbacks they meet wait until
    // the file's cache is gone: one that played the file again would be given the cache
    // freed below. With them held no script runs in between, so the back end stays.
    if (impl != nullptr) impl->holdFinishCallbacks();
    auto it = s_audioPathIDMap.find(filePath);
    if (it != s_audioPathIDMap.end()) {
        // A copy, because remove edits the path's own list and must not disturb this loop.
        std::list<int> ids = it->second;
        for (int audioID : ids) {
            if (impl != nullptr) impl->stop(audioID);
            // Looked up only after the stop, so a record erased during it is not touched.
            auto record = s_audioIDInfoMap.find(audioID);
            if (record != s_audioIDInfoMap.end()) {
                dropFromProfile(record->second, audioID);
                s_audioIDInfoMap.erase(record);
            }
        }
        // Erased by key rather than by the iterator found earlier, which is harmless if the entry
        // has already gone.
        s_audioPathIDMap.erase(filePath);
    }
    if (impl == nullptr) return;
    AudioEngineImpl::LoadCallbacks unanswered;
    impl->uncache(filePath, &unanswered);
    // The held callbacks are fetched from the back end before any of them runs. Nothing may use
    // impl after this line, as a callback may have ended the engine.
    answerLater(impl->releaseFinishCallbacks(), std::move(unanswered));
}

void AudioEngine::uncacheAll() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::uncacheAll");
    if (s_audioEngineImpl == nullptr) return;
    // The ids stop before the caches are dropped, so no sound is left playing from one.
    stopAll();
    AudioEngineImpl::LoadCallbacks unanswered;
    s_audioEngineImpl->uncacheAll(&unanswered);
    answerLater({}, std::move(unanswered));
}

int AudioEngine::getMaxAudioInstance() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getMaxAudioInstance");
    return static_cast<int>(s_maxInstances);
}

bool AudioEngine::setMaxAudioInstance(int maxInstances) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::setMaxAudioInstance");
    const uint32_t n = static_cast<uint32_t>(maxInstances);
    // One unsigned test covers both ends of the range 1 to kDefaultMaxInstances: 0 minus 1 wraps
    // to 4294967295, and -3 becomes 4294967292, both far above the bound.
    if (n - 1 > kDefaultMaxInstances - 1) return false;
    // Lowering the limit stops nothing; new plays are refused until the number of records falls
    // below it.
    s_maxInstances = n;
    return true;
}

int AudioEngine::getPlayingAudioCount() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::getPlayingAudioCount");
    return static_cast<int>(s_audioIDInfoMap.size());
}

void AudioEngine::setEnabled(bool enabled) {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::setEnabled");
    if (s_isEnabled == enabled) return;
    s_isEnabled = enabled;
    // The flag is already false here, so play2d refuses anything asked for while the sounds are
    // being stopped.
    if (!enabled) stopAll();
}

bool AudioEngine::isEnabled() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::isEnabled");
    return s_isEnabled;
}

void AudioEngine::end() {
    ORVEL_ASSERT_MAIN_THREAD("AudioEngine::end");
    stopAll();
    if (s_threadPool != nullptr) {
        // Joins the workers while the back end still exists, so a loading task in progress
        // finishes before the back end is shut down.
        delete s_threadPool;
        s_threadPool = nullptr;
    }
    if (s_audioEngineImpl != nullptr) {
        // An update pass that is calling a finish callback holds its own reference: the
        // back end lets go of OpenAL now, before that callback can make a new one.
        s_audioEngineImpl->shutdown();
        s_audioEngineImpl.reset();
    }
    if (s_defaultProfileCreated) {
        // Script objects may still wrap this profile: reset it in place, never free it.
        s_defaultProfileState.profile = AudioProfile();
        s_defaultProfileState.audioIDs.clear();
        s_defaultProfileState.lastPlayTime = 0.0;
        // Plays without a profile are free of its limits again until getDefaultProfile is next
        // called. Named profiles keep their limits and last play times across end().
        s_defaultProfileCreated = false;
    }
}

void AudioEngine::remove(int audioID) {
    auto it = s_audioIDInfoMap.find(audioID);
    if (it == s_audioIDInfoMap.end()) return;
    dropFromProfile(it->second, audioID);
    auto path = s_audioPathIDMap.find(it->second.filePath);
    if (path != s_audioPathIDMap.end()) path->second.remove(audioID);
    // Erased last, because the profile and the file path used above are read from this record.
    s_audioIDInfoMap.erase(it);
}

void AudioEngine::addTask(const std::function<void()>& task) {
    lazyInit();
    // Without a back end or a pool the task is dropped and the caller is not told.
    if (s_audioEngineImpl != nullptr && s_threadPool != nullptr) s_threadPool->addTask(task);
}

std::string AudioEngine::getFilePath(int audioID) {
    AudioIdRecord* record = findRecord(audioID);
    return record != nullptr ? record->filePath : std::string();
}

void AudioEngine::onAudioStarted(uint32_t generation, int audioID) {
    // If back end 1 ended and back end 2 took over, a late notice from 1 fails the number test. If
    // none took over, the number still matches and the null test stops it.
    if (generation != s_backEndGeneration || s_audioEngineImpl == nullptr) return;
    AudioIdRecord* record = findRecord(audioID);
    if (record != nullptr && record->state == static_cast<int>(PlayState::STARTING)) {
        record->state = static_cast<int>(PlayState::PLAYING);
    }
}

void AudioEngine::onEnterBackground() {
    if (s_audioEngineImpl == nullptr) return;
    for (auto& entry : s_audioIDInfoMap) {
        if (entry.second.state != static_cast<int>(PlayState::PLAYING)) continue;
        s_audioEngineImpl->pause(entry.first);
        // The record stays at PLAYING although the sound is paused, so getState does not show the
        // break, and onEnterForeground can tell these sounds from ones the script paused.
        s_breakAudioID.push_back(entry.first);
    }
}

void AudioEngine::onEnterForeground() {
    // Only ids still playing by their record come back: one the script stopped or paused
    // while the window was minimised stays as the script left it.
    for (int audioID : s_breakAudioID) {
        AudioIdRecord* record = findRecord(audioID);
        if (s_audioEngineImpl != nullptr && record != nullptr &&
            record->state == static_cast<int>(PlayState::PLAYING)) {
            s_audioEngineImpl->resume(audioID);
        }
    }
    // Emptied even when nothing was resumed, so old ids do not carry over to the next time the
    // window is minimised.
    s_breakAudioID.clear();
}

void AudioEngine::stopForRelaunch() {
    if (s_audioEngineImpl == nullptr) return;
    // A stop calls no finish callback; the loads still under way would answer the new
    // game with the old one's functions.
    s_audioEngineImpl->dropCallbacks();
    // The relaunch has already cleared the update timer: the stop retires every player
    // itself, which leaves the back end to schedule its update at the next play.
    stopAll();
}

// Lent, not handed over: null before the first successful lazyInit and after end(), and not to be
// kept across end().
AudioEngineImpl* AudioEngine::getBackEnd() { return s_audioEngineImpl.get(); }

}  // namespace orvel
