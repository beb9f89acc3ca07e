// The audio front end and back end on OpenAL Soft's null output (real time, no sound
// card): ids, limits, profiles, finish callbacks, stop, window pause, preload, restart,
// and shutdown while loads are queued.
#include "AudioTestSupport.h"
#include "ExpectedLogLines.h"
#include "app/RuntimeSeamTable.h"
#include "audio/AudioEngine.h"
#include "audio/AudioEngineImpl.h"
#include "audio/AudioPlayer.h"
#include "audio/OpenAL.h"
#include "platform/RuntimeSeams.h"
#include "platform/linux/FileUtilsLinux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvel::AudioEngine;
using orvel::AudioProfile;
using PlayState = orvel::AudioEngine::PlayState;

// OpenAL Soft reads its driver choice once, at its first call in the process.
const bool kNullOutput = [] {
    setenv("ALSOFT_DRIVERS", "null", 0);
    return true;
}();

int state(int id) { return AudioEngine::getState(id); }
constexpr int kPlaying = static_cast<int>(PlayState::PLAYING);
constexpr int kNone = static_cast<int>(PlayState::NONE);

class AudioEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testutil::TempDir();
        s_short = audiotest::makeFixture(*s_dir, {"short.ogg", 22050, 1, 0.3});
        s_long = audiotest::makeFixture(*s_dir, {"long.ogg", 22050, 1, 3.0});
        s_stream = audiotest::makeFixture(*s_dir, {"stream.mp3", 44100, 2, 6.5});
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(kNullOutput);
        ASSERT_FALSE(s_short.empty() || s_long.empty() || s_stream.empty()) << "fixture tools failed";
    }
    void TearDown() override {
        AudioEngine::end();
        AudioEngine::setMaxAudioInstance(AudioEngine::kDefaultMaxInstances);
        AudioEngine::setEnabled(true);
    }
    bool waitPlaying(int id) {
        return _driver.runUntil([id]() { return state(id) == kPlaying; });
    }

    audiotest::SchedulerDriver _driver;
    static testutil::TempDir* s_dir;
    static std::string s_short, s_long, s_stream;
};

testutil::TempDir* AudioEngineTest::s_dir = nullptr;

// Makes a stream run dry as a late refill thread does: once armed, the next refill pass
// waits until the source has played all it holds, then until the test lets it go on.
class RefillHold {
public:
    RefillHold() : _state(std::make_shared<State>()) {
        orvel::testing::setStreamRefillHook([state = _state](unsigned int source) { hold(*state, source); });
    }
    ~RefillHold() {
        letGo();
        orvel::testing::setStreamRefillHook(nullptr);
    }
    void arm() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->armed = true;
    }
    // Waits without running frames, so no update pass sees the stopped source first.
    bool waitDry() {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, kLimit, [this]() { return _state->dry; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->go = true;
        _state->changed.notify_all();
    }
    int sourceState() const {
        ALint state = 0;
        orvel::audio::al().getSourcei(_state->source, AL_SOURCE_STATE, &state);
        return state;
    }

private:
    static constexpr std::chrono::seconds kLimit{60};  // a hang guard
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool dry = false;
        bool go = false;
        unsigned int source = 0;
    };

    // On the refill thread.
    static void hold(State& state, unsigned int source) {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.armed) return;
            state.armed = false;
            state.source = source;
        }
        const auto end = std::chrono::steady_clock::now() + kLimit;
        ALint sourceState = 0;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            orvel::audio::al().getSourcei(source, AL_SOURCE_STATE, &sourceState);
        } while (sourceState != AL_STOPPED && std::chrono::steady_clock::now() < end);
        std::unique_lock<std::mutex> lock(state.mutex);
        state.dry = true;
        state.changed.notify_all();
        state.changed.wait_for(lock, kLimit, [&state]() { return state.go; });
    }

    std::shared_ptr<State> _state;
};
std::string AudioEngineTest::s_short, AudioEngineTest::s_long, AudioEngineTest::s_stream;

TEST_F(AudioEngineTest, InstanceLimitAndVolumeClamp) {
    struct LimitCase {
        int value;
        bool accepted;
    };
    for (const LimitCase& c : {LimitCase{0, false}, {33, false}, {-1, false}, {32, true}, {1, true}}) {
        const int before = AudioEngine::getMaxAudioInstance();
        EXPECT_EQ(AudioEngine::setMaxAudioInstance(c.value), c.accepted) << c.value;
        EXPECT_EQ(AudioEngine::getMaxAudioInstance(), c.accepted ? c.value : before) << c.value;
    }
    // Limit 1: a STARTING id counts, and so does a PAUSED one.
    const int first = AudioEngine::play2d(s_long, true, 3.0f);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(AudioEngine::getVolume(first), 1.0f);
    EXPECT_EQ(AudioEngine::play2d(s_short), AudioEngine::INVALID_AUDIO_ID);
    ASSERT_TRUE(waitPlaying(first));
    AudioEngine::pause(first);
    EXPECT_EQ(state(first), static_cast<int>(PlayState::PAUSED));
    EXPECT_EQ(AudioEngine::play2d(s_short), AudioEngine::INVALID_AUDIO_ID);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 1);

    AudioEngine::setMaxAudioInstance(32);
    const int second = AudioEngine::play2d(s_short, false, -2.0f);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(AudioEngine::getVolume(second), 0.0f);
    AudioEngine::setVolume(second, 7.0f);
    EXPECT_EQ(AudioEngine::getVolume(second), 1.0f);
}

TEST_F(AudioEngineTest, ProfilesLimitTheirOwnPlays) {
    // The profile table outlives end(), and with it a profile's last play time: each run
    // of this test (--gtest_repeat) plays with profiles of its own.
    static int run = 0;
    const std::string suffix = std::to_string(++run);
    AudioProfile counted;
    counted.name = "counted" + suffix;
    counted.maxInstances = 2;
    EXPECT_GE(AudioEngine::play2d(s_long, true, 1.0f, &counted), 0);
    EXPECT_GE(AudioEngine::play2d(s_long, true, 1.0f, &counted), 0);
    EXPECT_EQ(AudioEngine::play2d(s_long, true, 1.0f, &counted), AudioEngine::INVALID_AUDIO_ID);
    // A later change of the object takes effect on its next play.
    counted.maxInstances = 0;
    EXPECT_GE(AudioEngine::play2d(s_long, true, 1.0f, &counted), 0);
    ASSERT_NE(AudioEngine::getProfile(counted.name), nullptr);
    EXPECT_EQ(AudioEngine::getProfile(counted.name)->maxInstances, 0u);
    EXPECT_EQ(AudioEngine::getProfile("missing"), nullptr);

    AudioProfile delayed;
    delayed.name = "delayed" + suffix;
    delayed.minDelay = 30.0;
    const int id = AudioEngine::play2d(s_short, false, 1.0f, &delayed);
    EXPECT_GE(id, 0);  // the first play with a profile is never delayed
    EXPECT_EQ(AudioEngine::getProfile(id), AudioEngine::getProfile(delayed.name));
    EXPECT_EQ(AudioEngine::play2d(s_short, false, 1.0f, &delayed), AudioEngine::INVALID_AUDIO_ID);
    delayed.minDelay = 0.0001;  // at the threshold: no delay rule
    EXPECT_GE(AudioEngine::play2d(s_short, false, 1.0f, &delayed), 0);

    // The default profile takes part only once it has been asked for.
    const int plain = AudioEngine::play2d(s_short);
    EXPECT_EQ(AudioEngine::getProfile(plain), nullptr);
    AudioProfile* defaults = AudioEngine::getDefaultProfile();
    defaults->maxInstances = 1;
    EXPECT_GE(AudioEngine::play2d(s_short), 0);
    EXPECT_EQ(AudioEngine::play2d(s_short), AudioEngine::INVALID_AUDIO_ID);
    EXPECT_EQ(AudioEngine::play2d(s_short, false, 1.0f, defaults), AudioEngine::INVALID_AUDIO_ID);

    // end() resets the default profile in place; the pointer stays usable.
    AudioEngine::end();
    EXPECT_EQ(defaults->maxInstances, 0u);
    EXPECT_EQ(AudioEngine::play2d(s_short), 0);
}

TEST_F(AudioEngineTest, FinishCallbackRunsAfterTheIdIsGone) {
    const int id = AudioEngine::play2d(s_short);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(AudioEngine::getDuration(id), AudioEngine::TIME_UNKNOWN);
    EXPECT_EQ(AudioEngine::getCurrentTime(id), 0.0f);
    EXPECT_FALSE(AudioEngine::setCurrentTime(id, 0.1f));
    int calledWith = -2;
    int stateInside = 99;
    std::string pathInside;
    AudioEngine::setFinishCallback(id, [&](int audioID, const std::string& path) {
        calledWith = audioID;
        stateInside = state(audioID);
        pathInside = path;
    });
    ASSERT_TRUE(waitPlaying(id));
    EXPECT_NEAR(AudioEngine::getDuration(id), 0.3f, 0.01f);
    ASSERT_TRUE(_driver.runUntil([&]() { return calledWith != -2; }));
    EXPECT_EQ(calledWith, id);
    EXPECT_EQ(stateInside, kNone);
    EXPECT_EQ(pathInside, s_short);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
}

TEST_F(AudioEngineTest, StopAndFailedLoadsRetireWithoutCallback) {
    const std::string unknown = *s_dir / "sound.wav";
    const std::string broken = *s_dir / "broken.ogg";
    testutil::writeFile(unknown, "RIFF");
    testutil::writeFile(broken, std::string(3000, 'x'));
    // A setup header with one byte changed used to kill the process on the load thread.
    const std::string damaged = audiotest::dataFile("setup-header-damaged.ogg");
    struct Case {
        std::string path;
        bool stopIt;
        std::string logged;  // the error line of a failed load: the file and why
    };
    const Case cases[] = {
        {s_long, true, ""},
        {s_stream, true, ""},
        {unknown, false, ""},
        {broken, false, "E/AudioDecoderOgg: cannot open " + broken + ": not Vorbis data\n"},
        {damaged, false,
         "E/AudioDecoderOgg: cannot open " + damaged +
             ": the decoder of stream section 0 cannot be set up (damaged setup header)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool called = false;
        int preloaded = -1;
        int id = -1;
        bool retired = false;
        // The load may fail on its worker before play2d returns: capture from the play on.
        loglines::Captured said = loglines::capture([&]() {
            id = AudioEngine::play2d(c.path);
            AudioEngine::setFinishCallback(id, [&](int, const std::string&) { called = true; });
            if (!c.stopIt) {
                retired = _driver.runUntil([id]() { return state(id) == kNone; });
                AudioEngine::preload(c.path, [&](bool ok) { preloaded = ok; });
            }
        });
        ASSERT_GE(id, 0);
        if (c.stopIt) {
            ASSERT_TRUE(waitPlaying(id));
            AudioEngine::stop(id);
            EXPECT_EQ(state(id), kNone);
            EXPECT_EQ(AudioEngine::getBackEnd()->getPlayerCount(), 0u);  // retired within stop
        } else {
            ASSERT_TRUE(retired);
            EXPECT_EQ(preloaded, 0);  // the load failed, and says so at once from now on
            EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
            if (!c.logged.empty()) {
                EXPECT_NE(said.err.find(c.logged), std::string::npos) << said.err;
            }
        }
        _driver.runFor(0.2);
        EXPECT_FALSE(called);
    }
    // The engine plays on.
    const int after = AudioEngine::play2d(s_short);
    EXPECT_TRUE(waitPlaying(after));
}

TEST_F(AudioEngineTest, StreamOfAFileDamagedAfterItsLoadEndsAsAFailedLoad) {
    // A hot update replaces a file whose head is cached: the player's own decoder cannot
    // open it, and the play ends without a finish callback, as a failed load does.
    const std::string path = audiotest::makeFixture(*s_dir, {"replaced.ogg", 44100, 2, 6.2});
    ASSERT_FALSE(path.empty());
    AudioEngine::preload(path);
    ASSERT_TRUE(_driver.runUntil([&]() { return AudioEngine::getDurationFromFile(path) > 0.0f; }));
    testutil::writeFile(path, std::string(3000, 'x'));
    bool called = false;
    int id = -1;
    loglines::Captured said = loglines::capture([&]() {
        id = AudioEngine::play2d(path);
        AudioEngine::setFinishCallback(id, [&](int, const std::string&) { called = true; });
        _driver.runUntil([id]() { return state(id) == kNone; });
    });
    ASSERT_GE(id, 0);
    EXPECT_EQ(state(id), kNone);
    EXPECT_FALSE(called);
    EXPECT_NE(said.err.find("E/AudioDecoderOgg: cannot open " + path + ": not Vorbis data\n"), std::string::npos)
        << said.err;
}

TEST_F(AudioEngineTest, DurationFromFileLoadsOnFirstAsk) {
    EXPECT_EQ(AudioEngine::getDurationFromFile(s_long), AudioEngine::TIME_UNKNOWN);
    float answer = AudioEngine::getDurationFromFile(s_long);
    EXPECT_TRUE(answer == 0.0f || std::abs(answer - 3.0f) < 0.01f) << answer;
    ASSERT_TRUE(_driver.runUntil([&]() { return AudioEngine::getDurationFromFile(s_long) > 0.0f; }));
    EXPECT_NEAR(AudioEngine::getDurationFromFile(s_long), 3.0f, 0.01f);
}

TEST_F(AudioEngineTest, PreloadReportsOnTheMainThread) {
    std::vector<std::pair<std::string, bool>> results;
    auto record = [&](const std::string& what) {
        return [&results, what](bool ok) { results.emplace_back(what, ok); };
    };
    const std::string broken = *s_dir / "preload-broken.mp3";
    testutil::writeFile(broken, std::string(2000, '\0'));

    AudioEngine::preload(*s_dir / "missing.ogg", record("missing"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(std::string("missing"), false));
    AudioEngine::preload(s_short, record("short"));
    AudioEngine::preload(broken, record("broken"));
    EXPECT_EQ(results.size(), 1u);  // loads report later, from the frame loop
    ASSERT_TRUE(_driver.runUntil([&]() { return results.size() == 3; }));
    // Loaded files answer at once.
    AudioEngine::preload(s_short, record("again"));
    AudioEngine::preload(broken, record("broken again"));
    ASSERT_EQ(results.size(), 5u);
    std::sort(results.begin(), results.end());
    const std::vector<std::pair<std::string, bool>> expected = {
        {"again", true}, {"broken", false}, {"broken again", false}, {"missing", false}, {"short", true}};
    EXPECT_EQ(results, expected);

    AudioEngine::setEnabled(false);
    AudioEngine::preload(s_short, record("disabled"));
    AudioEngine::preload(s_short);  // no callback: nothing happens
    EXPECT_EQ(results.back(), std::make_pair(std::string("disabled"), false));
    EXPECT_EQ(AudioEngine::play2d(s_short), AudioEngine::INVALID_AUDIO_ID);
}

TEST_F(AudioEngineTest, MinimiseResumesOnlyWhatItPaused) {
    int ids[3];
    for (int& id : ids) {
        id = AudioEngine::play2d(s_long, true);
        ASSERT_GE(id, 0);
    }
    for (int id : ids) ASSERT_TRUE(waitPlaying(id));
    // As the window reports a minimise and a restore.
    orvel::installRuntimeSeams();
    orvel::seams::dispatchOnPauseEvent();
    EXPECT_EQ(state(ids[0]), kPlaying);  // the record is not changed by a minimise
    const float pausedAt = AudioEngine::getCurrentTime(ids[0]);
    _driver.runFor(0.3);
    EXPECT_EQ(AudioEngine::getCurrentTime(ids[0]), pausedAt);
    // While minimised the script stops one and pauses another.
    AudioEngine::stop(ids[1]);
    AudioEngine::pause(ids[2]);
    const float pausedTwo = AudioEngine::getCurrentTime(ids[2]);
    orvel::seams::dispatchOnResumeEvent();
    _driver.runFor(0.3);
    EXPECT_GT(AudioEngine::getCurrentTime(ids[0]), pausedAt);
    EXPECT_EQ(state(ids[1]), kNone);
    EXPECT_EQ(state(ids[2]), static_cast<int>(PlayState::PAUSED));
    EXPECT_EQ(AudioEngine::getCurrentTime(ids[2]), pausedTwo);
}

TEST_F(AudioEngineTest, CallbacksMayPlayStopOrEndTheEngine) {
    // With every source busy, a play from a finish callback fails: the finishing
    // player's source is freed only after its callback.
    for (int i = 0; i < 31; ++i) ASSERT_GE(AudioEngine::play2d(s_long, true), 0);
    const int last = AudioEngine::play2d(s_short);
    ASSERT_GE(last, 0);
    int fromCallback = 0;
    AudioEngine::setFinishCallback(last, [&](int, const std::string&) { fromCallback = AudioEngine::play2d(s_short); });
    ASSERT_TRUE(_driver.runUntil([&]() { return fromCallback != 0; }));
    EXPECT_EQ(fromCallback, AudioEngine::INVALID_AUDIO_ID);
    EXPECT_GE(AudioEngine::play2d(s_short), 0);
    AudioEngine::stopAll();

    // A callback that ends the whole engine; the next play starts a new one at id 0.
    const int a = AudioEngine::play2d(s_short);
    const int b = AudioEngine::play2d(s_short);
    bool ended = false;
    auto endAll = [&](int, const std::string&) {
        AudioEngine::end();
        ended = true;
    };
    AudioEngine::setFinishCallback(a, endAll);
    AudioEngine::setFinishCallback(b, endAll);
    ASSERT_TRUE(_driver.runUntil([&]() { return ended; }));
    EXPECT_EQ(AudioEngine::getBackEnd(), nullptr);
    EXPECT_EQ(AudioEngine::play2d(s_short), 0);
}

TEST_F(AudioEngineTest, AnEngineEndedAndMadeAgainInAFinishCallbackPlays) {
    // The pass that calls the callback still holds the old back end when the callback
    // returns; the new one must play as one made in a frame would. Also when the sound
    // that ends and the one played from its callback stream (their buffers are their
    // players' own).
    for (const std::string& path : {s_short, s_stream}) {
        SCOPED_TRACE(path);
        const bool streamed = path == s_stream;
        const int first = AudioEngine::play2d(path);
        ASSERT_TRUE(waitPlaying(first));
        if (streamed) {
            ASSERT_TRUE(AudioEngine::setCurrentTime(first, 6.3f));
        }
        int again = -2;
        bool againFinished = false;
        AudioEngine::setFinishCallback(first, [&](int, const std::string&) {
            AudioEngine::end();
            again = AudioEngine::play2d(path);
            AudioEngine::setFinishCallback(again, [&](int, const std::string&) { againFinished = true; });
        });
        bool playing = false, finished = false;
        loglines::Captured said = loglines::capture([&]() {
            playing = _driver.runUntil([&]() { return again >= 0 && state(again) == kPlaying; });
            if (playing && streamed) AudioEngine::setCurrentTime(again, 6.3f);
            finished = playing && _driver.runUntil([&]() { return againFinished; });
        });
        EXPECT_EQ(again, 0);  // a new back end counts from 0
        EXPECT_TRUE(playing);
        EXPECT_TRUE(finished);
        EXPECT_EQ(said.err.find("AudioPlayer"), std::string::npos) << said.err;
        // And so does the next sound.
        const int later = AudioEngine::play2d(s_short);
        bool laterFinished = false;
        AudioEngine::setFinishCallback(later, [&](int, const std::string&) { laterFinished = true; });
        EXPECT_TRUE(_driver.runUntil([&]() { return laterFinished; }));
        AudioEngine::end();
    }
}

TEST_F(AudioEngineTest, FinishCallbacksMayUncacheTheirOwnFile) {
    // The finishing player is retired after its callback: the cache it still reads then,
    // and the OpenAL buffer still on its source, must not be what the callback freed.
    const std::function<void()> uncaches[] = {[] { AudioEngine::uncache(s_short); }, [] { AudioEngine::uncacheAll(); }};
    for (const auto& uncache : uncaches) {
        const int id = AudioEngine::play2d(s_short);
        ASSERT_TRUE(waitPlaying(id));
        const uint32_t buffer = AudioEngine::getBackEnd()->preload(s_short, nullptr)->_alBufferId;
        ASSERT_TRUE(orvel::audio::al().isBuffer(buffer));
        bool called = false;
        AudioEngine::setFinishCallback(id, [&](int, const std::string&) {
            uncache();
            called = true;
        });
        ASSERT_TRUE(_driver.runUntil([&]() { return called; }));
        EXPECT_FALSE(orvel::audio::al().isBuffer(buffer));  // deleted, not left on the source
        EXPECT_EQ(AudioEngine::getBackEnd()->getPlayerCount(), 0u);
        // The file loads again for the next play.
        EXPECT_TRUE(waitPlaying(AudioEngine::play2d(s_short)));
        AudioEngine::stopAll();
    }
}

TEST_F(AudioEngineTest, CallbacksRunInsideUncacheLeaveNoPlayerOnItsCache) {
    // Two short sounds end before an update pass looks at them, so one pass meets both.
    // The first finish callback uncaches the looping file; stopping its id there runs an
    // update pass, which meets the second sound, whose callback plays that file again.
    const int looped = AudioEngine::play2d(s_long, true);
    const int ends[] = {AudioEngine::play2d(s_short), AudioEngine::play2d(s_short)};
    ASSERT_TRUE(waitPlaying(looped));
    for (int id : ends) ASSERT_TRUE(waitPlaying(id));
    _driver.scheduler().unschedule(orvel::AudioEngineImpl::kUpdateKey, AudioEngine::getBackEnd());
    for (int id : ends) ASSERT_TRUE(AudioEngine::setCurrentTime(id, 0.2f));
    // A stopped source reads offset 0: both have played out.
    ASSERT_TRUE(_driver.runUntil([&]() {
        return AudioEngine::getCurrentTime(ends[0]) == 0.0f && AudioEngine::getCurrentTime(ends[1]) == 0.0f;
    }));
    bool uncached = false;
    int replayed = -2;
    auto finished = [&](int, const std::string&) {
        if (!uncached) {
            uncached = true;
            AudioEngine::uncache(s_long);
        } else {
            replayed = AudioEngine::play2d(s_long, true);
        }
    };
    for (int id : ends) AudioEngine::setFinishCallback(id, finished);

    // A player left on the freed cache reads freed memory when stopped, or waits for ever.
    std::promise<void> done;
    auto watchdog = std::async(std::launch::async, [finished = done.get_future()]() {
        if (finished.wait_for(testsupport::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
            ADD_FAILURE() << "stopping a sound played from a callback inside uncache hangs";
            std::quick_exit(1);
        }
    });
    AudioEngine::getBackEnd()->update(0.0f);
    EXPECT_EQ(state(looped), kNone);
    ASSERT_GE(replayed, 0);
    EXPECT_TRUE(waitPlaying(replayed));
    // The new play belongs to the file as it is now: the next uncache stops it too.
    AudioEngine::uncache(s_long);
    EXPECT_EQ(state(replayed), kNone);
    EXPECT_EQ(AudioEngine::getBackEnd()->getPlayerCount(), 0u);
    AudioEngine::end();
    done.set_value();
    watchdog.wait();
}

TEST_F(AudioEngineTest, LoadsDroppedByUncacheAreAnsweredFalse) {
    // Whichever preload answers first drops every cache; the others are answered then.
    std::vector<std::pair<std::string, bool>> answers;
    for (const std::string& path : {s_short, s_long, s_stream}) {
        AudioEngine::preload(path, [&answers, path](bool ok) {
            answers.emplace_back(path, ok);
            if (answers.size() == 1) AudioEngine::uncacheAll();
        });
    }
    ASSERT_TRUE(_driver.runUntil([&]() { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].second);
    EXPECT_FALSE(answers[1].second);
    EXPECT_FALSE(answers[2].second);
    // A load dropped by uncache while it runs is answered too, and only once.
    int answered = 0;
    bool result = true;
    AudioEngine::preload(s_long, [&](bool ok) {
        ++answered;
        result = ok;
    });
    AudioEngine::uncache(s_long);
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(result);
    _driver.runFor(0.3);
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(answered, 1);
}

// The file system as the engine's, with a record of every name it was asked to find.
class RecordingFileUtils : public orvel::FileUtilsLinux {
public:
    std::vector<std::string> asked() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _asked;
    }
    std::string fullPathForFilename(const std::string& filename) const override {
        note(filename);
        return FileUtilsLinux::fullPathForFilename(filename);
    }

protected:
    bool isFileExistInternal(const std::string& filePath) const override {
        note(filePath);
        return FileUtilsLinux::isFileExistInternal(filePath);
    }

private:
    void note(const std::string& name) const {
        std::lock_guard<std::mutex> lock(_mutex);
        _asked.push_back(name);
    }
    mutable std::mutex _mutex;
    mutable std::vector<std::string> _asked;
};

TEST_F(AudioEngineTest, PathsHoldingANulAreRefused) {
    auto* files = new RecordingFileUtils();
    ASSERT_TRUE(files->init());
    orvel::FileUtils::setDelegate(files);
    struct Restore {
        ~Restore() { orvel::FileUtils::setDelegate(nullptr); }
    } restore;

    // The part before the NUL names a file that plays, or none; the part after would
    // choose the MP3 decoder. Either way the answer is the same, with the refusal line,
    // and the file system is never asked for the name.
    const std::string absent = *s_dir / "absent.ogg";
    struct Entry {
        std::function<std::string(const std::string&)> call;  // the answer a game sees
        std::string answer;
    };
    const Entry entries[] = {
        {[](const std::string& path) { return std::to_string(AudioEngine::play2d(path)); }, "-1"},
        {[](const std::string& path) {
             std::string answer = "no callback";
             AudioEngine::preload(path, [&](bool ok) { answer = ok ? "loaded" : "failed"; });
             return answer;
         },
         "failed"},
        {[](const std::string& path) { return std::to_string(AudioEngine::getDurationFromFile(path)); },
         std::to_string(AudioEngine::TIME_UNKNOWN)},
    };
    for (const std::string& cut : {s_short, absent}) {
        const std::string path = cut + std::string("\0.mp3", 5);
        for (const Entry& entry : entries) {
            SCOPED_TRACE(cut + " to answer " + entry.answer);
            std::string answer;
            loglines::Captured said = loglines::capture([&]() { answer = entry.call(path); });
            EXPECT_EQ(answer, entry.answer);
            EXPECT_EQ(said.err, "E/AudioEngine-Win32: refused the audio file " + cut +
                                    "\\0.mp3: a path cannot hold a NUL byte\n");
        }
    }
    _driver.runFor(0.2);
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    for (const std::string& name : files->asked()) {
        EXPECT_EQ(name.find('\0'), std::string::npos) << "the file system was asked for " << name;
    }
}

TEST_F(AudioEngineTest, ARelaunchStopsTheOldGamesSoundsAndKeepsTheirFiles) {
    // What the old game leaves: a loop, a stream with its refill thread, a play and a
    // preload whose files may still load; each with a callback.
    int finished = 0, answered = 0;
    std::vector<int> oldIds;
    for (const auto& play : {std::make_pair(s_short, true), std::make_pair(s_stream, false)}) {
        const int id = AudioEngine::play2d(play.first, play.second);
        ASSERT_TRUE(waitPlaying(id));
        oldIds.push_back(id);
    }
    oldIds.push_back(AudioEngine::play2d(s_long));
    for (int id : oldIds) AudioEngine::setFinishCallback(id, [&](int, const std::string&) { ++finished; });
    const std::string late = audiotest::makeFixture(*s_dir, {"relaunch.ogg", 22050, 1, 0.3});
    ASSERT_FALSE(late.empty());
    AudioEngine::preload(late, [&](bool) { ++answered; });

    // The relaunch: every timer and queued function gone, then the engine's clean-up.
    _driver.scheduler().unscheduleAll();
    _driver.scheduler().removeAllFunctionsToBePerformedInMainThread();
    AudioEngine::stopForRelaunch();
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    EXPECT_EQ(AudioEngine::getBackEnd()->getPlayerCount(), 0u);
    for (int id : oldIds) EXPECT_EQ(state(id), kNone) << id;

    // The new game: its ids work and its sounds end with their callbacks; the files the
    // old game loaded are still loaded. None of the old callbacks is called.
    const int id = AudioEngine::play2d(s_short);
    for (int old : oldIds) EXPECT_NE(id, old);
    std::string finishedPath;
    AudioEngine::setFinishCallback(id, [&](int, const std::string& path) { finishedPath = path; });
    ASSERT_TRUE(waitPlaying(id));
    EXPECT_NEAR(AudioEngine::getDuration(id), 0.3f, 0.01f);
    ASSERT_TRUE(_driver.runUntil([&]() { return !finishedPath.empty(); }));
    EXPECT_EQ(finishedPath, s_short);
    int loaded = -1;
    AudioEngine::preload(s_long, [&](bool ok) { loaded = ok; });
    EXPECT_EQ(loaded, 1);
    EXPECT_NEAR(AudioEngine::getDurationFromFile(s_stream), 6.5f, 0.01f);
    _driver.runFor(0.2);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(answered, 0);
}

TEST_F(AudioEngineTest, StreamedPlaysSeekInsideTheirDuration) {
    const int id = AudioEngine::play2d(s_stream);
    ASSERT_TRUE(waitPlaying(id));
    EXPECT_NEAR(AudioEngine::getDuration(id), 6.5f, 0.01f);
    struct Case {
        float time;
        bool accepted;
    };
    for (const Case& c : {Case{-0.5f, false}, {6.5f, false}, {7.0f, false}, {0.0f, true}, {4.0f, true}}) {
        EXPECT_EQ(AudioEngine::setCurrentTime(id, c.time), c.accepted) << c.time;
    }
    EXPECT_EQ(AudioEngine::getCurrentTime(id), 4.0f);
    _driver.runFor(0.5);
    EXPECT_GT(AudioEngine::getCurrentTime(id), 4.0f);
}

TEST_F(AudioEngineTest, AStreamThatRanDryPlaysOnToItsEnd) {
    // 96 kHz stereo passes the whole-file limit in 3 s: the file streams.
    const std::string path = audiotest::makeFixture(*s_dir, {"dry.ogg", 96000, 2, 3.0});
    ASSERT_FALSE(path.empty());
    // Also when the game pauses it while it is dry: it stays silent until resumed.
    for (const bool pausedWhileDry : {false, true}) {
        SCOPED_TRACE(pausedWhileDry ? "paused while dry" : "playing");
        RefillHold hold;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        int id = -1;
        bool started = false, dry = false, ended = false;
        int whilePaused = 0, sourceWhilePaused = 0;
        int finished = 0;
        double finishedAfter = 0.0;
        // Failures inside a capture would print into it: the steps only record.
        loglines::Captured said = loglines::capture([&]() {
            id = AudioEngine::play2d(path);
            AudioEngine::setFinishCallback(id, [&](int, const std::string&) {
                ++finished;
                finishedAfter = std::chrono::duration<double>(Clock::now() - start).count();
            });
            started = waitPlaying(id);
            hold.arm();
            dry = hold.waitDry();
            if (pausedWhileDry) AudioEngine::pause(id);
            hold.letGo();
            if (pausedWhileDry) {
                _driver.runFor(0.5);
                whilePaused = state(id);
                sourceWhilePaused = hold.sourceState();
                AudioEngine::resume(id);
            }
            ended = _driver.runUntil([&]() { return finished != 0; }, 30.0);
            _driver.runFor(0.2);
        });
        ASSERT_TRUE(started && dry) << said.err;
        if (pausedWhileDry) {
            EXPECT_EQ(whilePaused, static_cast<int>(PlayState::PAUSED));
            EXPECT_EQ(sourceWhilePaused, AL_STOPPED);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(state(id), kNone);
        // Not cut short: the mixer plays in real time and never ahead of it.
        EXPECT_GE(finishedAfter, 3.0);
        // The hold makes one stop; a loaded machine may add stops of its own.
        EXPECT_GE(loglines::occurrences(said.err, "W/AudioPlayer: " + path + " ran dry at "), 1) << said.err;
    }
}

TEST_F(AudioEngineTest, EndReturnsWhileLoadsAreStillQueued) {
    // Far more distinct files than loading threads, so most load tasks are still queued
    // when the pool stops and are dropped unrun.
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i) {
        std::string copy = *s_dir / ("queued" + std::to_string(i) + ".mp3");
        std::filesystem::copy_file(s_stream, copy, std::filesystem::copy_options::overwrite_existing);
        paths.push_back(copy);
    }
    for (const std::string& path : paths) AudioEngine::play2d(path);
    // end() runs on the main thread (its rule); a watchdog stops a hang.
    std::promise<void> ended;
    auto watchdog = std::async(std::launch::async, [done = ended.get_future()]() {
        if (done.wait_for(testsupport::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
            ADD_FAILURE() << "end() waits for load tasks that will never run";
            std::quick_exit(1);
        }
    });
    AudioEngine::end();
    ended.set_value();
    watchdog.wait();
    EXPECT_EQ(AudioEngine::getBackEnd(), nullptr);
}

}  // namespace
