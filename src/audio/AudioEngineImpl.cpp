// The OpenAL back end: device, sources, caches by path, players by id, and the update
// pass that retires finished players. Main thread, except _play2d on loading threads.
#include "audio/AudioEngineImpl.h"

#include "audio/AudioDecoder.h"
#include "audio/AudioEngine.h"
#include "audio/AudioLog.h"
#include "audio/OpenAL.h"
#include "base/RefPtr.h"
#include "base/Scheduler.h"
#include "base/StringUtils.h"
#include "platform/FileUtils.h"

#include <new>
#include <vector>

namespace orvel {

namespace {
// Each format must match its audioLog call in argument order and type. kCacheNotReady and
// kInitialized take no arguments, so they are passed through "%s" instead of being used as
// formats.
constexpr const char* kSourcesFailed = "E/AudioEngine-Win32 (159): %s:generating sources failed! error = %x\n";
constexpr const char* kInitialized = "I/AudioEngine-Win32 (169): OpenAL was initialized successfully!";
constexpr const char* kCacheNotReady =
    "D/AudioEngine-Win32 (284): AudioEngineImpl::_play2d, cache was destroyed or not ready!";
constexpr const char* kSetVolumeError = "E/AudioEngine-Win32 (306): %s: audio id = %d, error = %x";
constexpr const char* kSetLoopError = "E/AudioEngine-Win32 (330): %s: audio id = %d, error = %x";
constexpr const char* kPauseError = "E/AudioEngine-Win32 (350): %s: audio id = %d, error = %x\n";
constexpr const char* kResumeError = "E/AudioEngine-Win32 (367): %s: audio id = %d, error = %x\n";
constexpr const char* kCurrentTimeError = "E/AudioEngine-Win32 (444): %s, audio id:%d,error code:%x";
constexpr const char* kTimeBeyondLoaded = "E/AudioEngine-Win32 (472): %s: audio id = %d";
constexpr const char* kNulInPath = "E/AudioEngine-Win32: refused the audio file %s: a path cannot hold a NUL byte";
constexpr const char* kSetTimeError = "E/AudioEngine-Win32 (480): %s: audio id = %d, error = %x";

// Marks a queued load task that was dropped unrun (its pool stopped first), so the
// cache's destructor does not wait for it.
struct LoadTaskGuard {
    // The task holds this guard through a shared_ptr because std::function copies its target: the
    // destructor then runs once, when the last copy of the task is gone, not with each copy.
    explicit LoadTaskGuard(std::shared_ptr<AudioCache::Flags> f) : flags(std::move(f)) {}
    ~LoadTaskGuard() {
        // Without this flag AudioPlayer::destroy, which polls loadingFinished and skipped, would
        // wait forever on a load whose task was thrown away.
        if (!ran) flags->skipped = true;
    }
    std::shared_ptr<AudioCache::Flags> flags;
    bool ran = false;
};
}  // namespace

AudioEngineImpl::AudioEngineImpl(uint32_t generation) : _generation(generation) {}

AudioEngineImpl::~AudioEngineImpl() { shutdown(); }

void AudioEngineImpl::shutdown() {
    // OpenAL names sources and buffers per context and device: a second teardown, or
    // one run while a newer back end's context is current, would delete that one's.
    if (_shutDown) return;
    _shutDown = true;
    // The scheduler is held weakly, so a back end that outlives it just skips this step.
    if (auto scheduler = _scheduler.lock()) scheduler->unschedule(kUpdateKey, this);
    if (_context != nullptr) {
        // Order matters from here on: OpenAL refuses to delete a buffer still attached to a
        // source, so the sources go before the caches, and the caches go while their context still
        // exists.
        if (_sourcesGenerated) audio::al().deleteSources(kMaxAudioInstances, _alSources);
        _audioCaches.clear();
        // A current context cannot be destroyed, so it is released first, but only if it is this
        // one: another back end's context stays current.
        if (audio::al().getCurrentContext() == _context) audio::al().makeContextCurrent(nullptr);
        audio::al().destroyContext(_context);
        _context = nullptr;
    }
    // The device closes last, since OpenAL will not close one that still has a context.
    if (_device != nullptr) {
        audio::al().closeDevice(_device);
        _device = nullptr;
    }
    AudioDecoderFactory::destroy();
}

// Returns false at the first step that fails and leaves what was already opened in the members;
// shutdown, which the destructor also runs, closes it.
bool AudioEngineImpl::init() {
    _device = audio::al().openDevice(nullptr);
    if (_device == nullptr) return false;
    audio::al().getError();
    _context = audio::al().createContext(_device, nullptr);
    audio::al().makeContextCurrent(_context);
    // Clears any earlier error, so that the one read after genSources belongs to that call.
    audio::al().getError();
    audio::al().genSources(kMaxAudioInstances, _alSources);
    ALenum error = audio::al().getError();
    if (_context == nullptr || error != AL_NO_ERROR) {
        audioLog(kSourcesFailed, "orvel::AudioEngineImpl::init", error);
        return false;
    }
    // Set only after genSources succeeded; shutdown deletes the sources only when it is true.
    _sourcesGenerated = true;
    // Keyed by OpenAL's own source names, which need not run from 0 to 31.
    for (unsigned int source : _alSources) _alSourceUsed[source] = false;
    _scheduler = getSharedScheduler();
    bool ready = AudioDecoderFactory::init();
    audioLog("%s", kInitialized);
    return ready;
}

bool AudioEngineImpl::refusesPath(const std::string& filePath) {
    if (filePath.find('\0') == std::string::npos) return false;
    // The file opened would be the part before the NUL, the decoder chosen by the
    // extension after it.
    audioLog(kNulInPath, StringUtils::showNulBytes(filePath).c_str());
    return true;
}

// Takes no lock itself. The map changes only on the main thread and under _threadMutex, so
// main-thread callers may read it unlocked, while _play2d on a loading thread must hold the mutex.
AudioPlayer* AudioEngineImpl::findPlayer(int audioID) {
    auto it = _audioPlayers.find(audioID);
    return it == _audioPlayers.end() ? nullptr : it->second;
}

void AudioEngineImpl::freeSource(unsigned int source) { _alSourceUsed[source] = false; }

// Reserves a source and an id at once, but the sound starts later, when the cache calls _play2d.
// The source is marked taken and the id used up only after the last early return, so a refused
// play costs neither.
int AudioEngineImpl::play2d(const std::string& filePath, bool loop, float volume) {
    if (_device == nullptr) return AudioEngine::INVALID_AUDIO_ID;
    bool found = false;
    unsigned int source = 0;
    for (unsigned int candidate : _alSources) {
        if (!_alSourceUsed[candidate]) {
            source = candidate;
            found = true;
            break;
        }
    }
    if (!found) return AudioEngine::INVALID_AUDIO_ID;

    AudioPlayer* player = new (std::nothrow) AudioPlayer();
    if (player == nullptr) return AudioEngine::INVALID_AUDIO_ID;
    // Only stored for now: AudioPlayer::play2d applies volume and loop to the source when it
    // starts the voice.
    player->_alSource = source;
    player->_loop = loop;
    player->_volume = volume;

    AudioCache* cache = preload(filePath, nullptr);
    if (cache == nullptr) {
        delete player;
        return AudioEngine::INVALID_AUDIO_ID;
    }
    player->setCache(cache);
    const int audioID = _currentAudioID;
    {
        // The player must be in the map before the play callback is added, since _play2d looks it
        // up by id. The lock ends before that too: _play2d takes the same non-recursive mutex and
        // would deadlock if it ran inside addPlayCallback.
        std::lock_guard<std::mutex> lock(_threadMutex);
        _audioPlayers.emplace(audioID, player);
    }
    _alSourceUsed[source] = true;
    cache->addPlayCallback([this, cache, audioID]() { _play2d(cache, audioID); });
    scheduleUpdate();
    ++_currentAudioID;
    return audioID;
}

void AudioEngineImpl::_play2d(AudioCache* cache, int audioID) {
    if (cache->getFlags()->destroyed || cache->getState() != AudioCache::LoadState::READY) {
        audioLog("%s", kCacheNotReady);
        std::lock_guard<std::mutex> lock(_threadMutex);
        // The next update pass retires a player flagged this way, without calling its finish
        // callback.
        if (AudioPlayer* player = findPlayer(audioID)) player->_removeByAudioEngine = true;
        return;
    }
    // Held through the whole start: update erases a player under this mutex before deleting it, so
    // the player cannot vanish while play2d runs. If it was retired earlier, the lookup gives null
    // and nothing starts.
    std::lock_guard<std::mutex> lock(_threadMutex);
    AudioPlayer* player = findPlayer(audioID);
    if (player != nullptr && player->play2d()) {
        if (auto scheduler = _scheduler.lock()) {
            // The posted function captures plain values and not this, because the back end may be
            // gone when the main thread runs it.
            const uint32_t generation = _generation;
            scheduler->performFunctionInMainThread(
                [generation, audioID]() { AudioEngine::onAudioStarted(generation, audioID); });
        }
    }
}

// _lazyInitLoop is true while no timer runs. The first play clears it, later plays return here,
// and update sets it again once the last player is gone.
void AudioEngineImpl::scheduleUpdate() {
    if (!_lazyInitLoop) return;
    _lazyInitLoop = false;
    if (auto scheduler = _scheduler.lock()) {
        scheduler->schedule([this](float dt) { update(dt); }, this, kUpdateInterval, false, kUpdateKey);
    }
}

AudioCache* AudioEngineImpl::preload(const std::string& filePath, const std::function<void(bool)>& callback) {
    if (refusesPath(filePath)) {
        if (callback) callback(false);
        return nullptr;
    }
    auto it = _audioCaches.find(filePath);
    if (it != _audioCaches.end()) {
        if (callback) it->second.addLoadCallback(callback);
        return &it->second;
    }
    // unordered_map never moves its elements, even on a rehash, so this pointer, kept by players
    // and the load task, stays valid until the entry is erased.
    AudioCache* cache = &_audioCaches.try_emplace(filePath).first->second;
    cache->_fileFullPath = FileUtils::getInstance()->fullPathForFilename(filePath);
    // On the list before the load can start: a new load answers from the frame loop, never
    // from inside this call because its worker was quicker.
    if (callback) cache->addLoadCallback(callback);
    std::shared_ptr<AudioCache::Flags> flags = cache->getFlags();
    auto guard = std::make_shared<LoadTaskGuard>(flags);
    AudioEngine::addTask([cache, flags, guard]() {
        guard->ran = true;
        // Looks at the shared flags and not at the cache, whose memory may already be gone when a
        // queued task gets its turn.
        if (flags->destroyed) {
            flags->skipped = true;
            return;
        }
        cache->readDataTask();
    });
    return cache;
}

void AudioEngineImpl::setVolume(int audioID, float volume) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr) return;
    player->_volume = volume;
    // Before the start the stored value is enough, as play2d reads it then.
    if (player->_ready) {
        audio::al().sourcef(player->_alSource, AL_GAIN, volume);
        ALenum error = audio::al().getError();
        if (error != AL_NO_ERROR) audioLog(kSetVolumeError, "orvel::AudioEngineImpl::setVolume", audioID, error);
    }
}

void AudioEngineImpl::setLoop(int audioID, bool loop) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr) return;
    if (!player->_ready) {
        player->_loop = loop;
    } else if (player->_streamingSource) {
        // A streamed source keeps AL_LOOPING off, since it would repeat only the queued buffers;
        // its refill thread reads the loop flag and seeks back to the start instead.
        player->setLoop(loop);
    } else {
        audio::al().sourcei(player->_alSource, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
        ALenum error = audio::al().getError();
        if (error != AL_NO_ERROR) audioLog(kSetLoopError, "orvel::AudioEngineImpl::setLoop", audioID, error);
    }
}

bool AudioEngineImpl::pause(int audioID) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr) return false;
    player->pause();
    ALenum error = audio::al().getError();
    if (error != AL_NO_ERROR) {
        audioLog(kPauseError, "orvel::AudioEngineImpl::pause", audioID, error);
        return false;
    }
    return true;
}

bool AudioEngineImpl::resume(int audioID) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr) return false;
    player->resume();
    ALenum error = audio::al().getError();
    if (error != AL_NO_ERROR) {
        audioLog(kResumeError, "orvel::AudioEngineImpl::resume", audioID, error);
        return false;
    }
    return true;
}

// destroy can block the main thread until the cache's load has ended. It also flags the player, so
// the update pass retires it now and without its finish callback. That same pass may retire other
// sounds that have played out and call theirs.
void AudioEngineImpl::stop(int audioID) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr) return;
    player->destroy();
    update(0.0f);
}

// All players are flagged before the single pass, so it calls no finish callback.
void AudioEngineImpl::stopAll() {
    for (auto& entry : _audioPlayers) entry.second->destroy();
    update(0.0f);
}

float AudioEngineImpl::getDuration(int audioID) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr || !player->_ready) return AudioEngine::TIME_UNKNOWN;
    return player->_audioCache->_duration;
}

// An unknown path starts a load and gives TIME_UNKNOWN, a load under way gives 0, and an ended one
// gives the cache's duration, so callers have to ask again later.
float AudioEngineImpl::getDurationFromFile(const std::string& filePath) {
    auto it = _audioCaches.find(filePath);
    if (it == _audioCaches.end()) {
        preload(filePath, nullptr);
        return AudioEngine::TIME_UNKNOWN;
    }
    // The duration is written by the load; read it only once the load has ended.
    AudioCache::LoadState state = it->second.getState();
    if (state == AudioCache::LoadState::READY || state == AudioCache::LoadState::FAILED) return it->second._duration;
    return 0.0f;
}

float AudioEngineImpl::getCurrentTime(int audioID) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr || !player->_ready) return 0.0f;
    if (player->_streamingSource) return player->getTime();
    float time = 0.0f;
    audio::al().getSourcef(player->_alSource, AL_SEC_OFFSET, &time);
    ALenum error = audio::al().getError();
    if (error != AL_NO_ERROR) audioLog(kCurrentTimeError, "orvel::AudioEngineImpl::getCurrentTime", audioID, error);
    return time;
}

bool AudioEngineImpl::setCurrentTime(int audioID, float time) {
    AudioPlayer* player = findPlayer(audioID);
    if (player == nullptr || !player->_ready) return false;
    // Only records the target; the refill thread seeks there when it next fills a buffer.
    if (player->_streamingSource) return player->setTime(time);
    AudioCache* cache = player->_audioCache;
    // A partly loaded sound can seek only within what was read. With 22050 frames read at 44100
    // Hz, 0.5 s gives 22050 and passes, while 1.0 s gives 44100 and is refused.
    if (cache->_framesRead != cache->_totalFrames &&
        time * static_cast<float>(cache->_sampleRate) > static_cast<float>(cache->_framesRead)) {
        audioLog(kTimeBeyondLoaded, "orvel::AudioEngineImpl::setCurrentTime", audioID);
        return false;
    }
    audio::al().sourcef(player->_alSource, AL_SEC_OFFSET, time);
    ALenum error = audio::al().getError();
    if (error != AL_NO_ERROR) {
        audioLog(kSetTimeError, "orvel::AudioEngineImpl::setCurrentTime", audioID, error);
        return false;
    }
    return true;
}

void AudioEngineImpl::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback) {
    AudioPlayer* player = findPlayer(audioID);
    if (player != nullptr) player->_finishCallback = callback;
}

void AudioEngineImpl::uncache(const std::string& filePath, LoadCallbacks* unanswered) {
    auto it = _audioCaches.find(filePath);
    if (it == _audioCaches.end()) return;
    // Handed to the caller and not called here, since a callback could change the cache map in the
    // middle of the work.
    for (auto& callback : it->second.takeLoadCallbacks()) unanswered->push_back(std::move(callback));
    _audioCaches.erase(it);
}

void AudioEngineImpl::uncacheAll(LoadCallbacks* unanswered) {
    for (auto& entry : _audioCaches) {
        for (auto& callback : entry.second.takeLoadCallbacks()) unanswered->push_back(std::move(callback));
    }
    _audioCaches.clear();
}

// Holds nest: after two holds the first release returns nothing and the second returns all the
// kept callbacks, leaving the list empty.
std::vector<AudioEngineImpl::HeldFinish> AudioEngineImpl::releaseFinishCallbacks() {
    if (_finishHolds > 0) --_finishHolds;
    if (_finishHolds > 0) return {};
    return std::move(_heldFinishes);
}

bool AudioEngineImpl::isPlayerReady(int audioID) {
    AudioPlayer* player = findPlayer(audioID);
    return player != nullptr && player->_ready;
}

void AudioEngineImpl::dropCallbacks() {
    for (auto& entry : _audioPlayers) entry.second->_finishCallback = nullptr;
    for (auto& entry : _audioCaches) entry.second.clearLoadCallbacks();
}

void AudioEngineImpl::update(float /*dt*/) {
    // A finish callback may stop players, uncache files or end the whole front end, which
    // releases this back end: keep it alive for the pass and walk a snapshot of the ids.
    RefPtr<AudioEngineImpl> self(this);
    std::vector<int> ids;
    ids.reserve(_audioPlayers.size());
    for (auto& entry : _audioPlayers) ids.push_back(entry.first);
    for (int audioID : ids) {
        AudioPlayer* player = findPlayer(audioID);
        // A finish callback called earlier in this pass may have retired this id.
        if (player == nullptr) continue;
        const bool removal = player->_removeByAudioEngine;
        if (!removal && !player->hasPlayedOut()) continue;

        AudioPlayer::FinishCallback callback;
        std::string filePath;
        // Only a sound that played to its end gets its callback; a stopped or failed one does not.
        // Callback and path are taken out before the id and the player go.
        if (!removal && player->_finishCallback) {
            callback = std::move(player->_finishCallback);
            filePath = AudioEngine::getFilePath(audioID);
        }
        AudioEngine::remove(audioID);
        {
            // Waits for a _play2d that is starting this player; one that comes later no longer
            // finds the id, so the delete below has no rival.
            std::lock_guard<std::mutex> lock(_threadMutex);
            _audioPlayers.erase(audioID);
        }
        // The player lets go of its cache and takes the cache's buffer off its source
        // before the callback, which may uncache this very file. Every OpenAL call of the
        // retirement comes before it too: the callback may end this back end and make a
        // new one, whose context a later call would act on. The source stays taken until
        // the callback has returned.
        const unsigned int source = player->_alSource;
        delete player;
        if (callback && _finishHolds > 0) {
            // Kept for releaseFinishCallbacks; the player is retired all the same.
            _heldFinishes.push_back({std::move(callback), audioID, std::move(filePath)});
        } else if (callback) {
            callback(audioID, filePath);
        }
        freeSource(source);
    }
    // A callback may have started a new sound, in which case the map is not empty and the timer
    // runs on.
    if (_audioPlayers.empty()) {
        _lazyInitLoop = true;
        if (auto scheduler = _scheduler.lock()) scheduler->unschedule(kUpdateKey, this);
    }
}

}  // namespace orvel
