// Audio test helpers: fixtures made by sox, oggenc and lame in a private folder, their
// reference decodes by oggdec and mpg123, and a loop that drives the shared scheduler.
#pragma once

#include "SchedulerPump.h"
#include "TempDir.h"
#include "base/Scheduler.h"
#include "platform/Application.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace audiotest {

struct Fixture {
    const char* name;  // file name, extension chooses the encoder
    int rate;
    int channels;
    double seconds;
    int serial = 1;  // Ogg stream serial: each section of a chained file needs its own
};

// A chirp per channel (different bands) so misplaced or repeated frames show. sox
// dithers the 16-bit output with random noise unless told to be repeatable (-R), and
// oggenc picks a random stream serial: both fixed, the same file every run, so a failure
// seen once shows again.
inline std::string makeFixture(const testutil::TempDir& dir, const Fixture& fixture) {
    const std::string wav = dir / (std::string(fixture.name) + ".wav");
    const std::string out = dir / fixture.name;
    std::string synth = "sine 200-2000";
    if (fixture.channels == 2) synth += " sine 3000-500";
    const std::string make = "sox -R -q -n -r " + std::to_string(fixture.rate) + " -c " +
                             std::to_string(fixture.channels) + " -b 16 " + testutil::quote(wav) + " synth " +
                             std::to_string(fixture.seconds) + " " + synth + " vol 0.5";
    if (testutil::run(make) != 0) return "";
    std::string encode;
    const std::string name = fixture.name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0) {
        encode = "lame --quiet " + testutil::quote(wav) + " " + testutil::quote(out);
    } else {
        encode = "oggenc -Q -s " + std::to_string(fixture.serial) + " -o " + testutil::quote(out) + " " +
                 testutil::quote(wav);
    }
    return testutil::run(encode) == 0 ? out : "";
}

// A file kept in tests/data/audio (damaged files, seeds of the mutation sweep), as an
// absolute path: the engine resolves relative names against its search paths.
inline std::string dataFile(const std::string& name) {
    const char* data = std::getenv("ORVEL_TEST_DATA");
    return std::filesystem::absolute(std::filesystem::path(data ? data : "tests/data") / "audio" / name)
        .lexically_normal()
        .string();
}

// The reference tools' signed 16-bit little-endian interleaved PCM of a file.
inline std::string referenceDecode(const std::string& path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0) {
        return testutil::capture("mpg123 -q -s " + testutil::quote(path));
    }
    return testutil::capture("oggdec -Q -R -b 16 -e 0 -s 1 -o - " + testutil::quote(path));
}

// Installs a scheduler of its own as the application's and drives it like the frame loop.
class SchedulerDriver {
public:
    SchedulerDriver() : _scheduler(std::make_shared<orvel::Scheduler>()) {
        orvel::testing::setSharedScheduler(_scheduler);
    }
    ~SchedulerDriver() { orvel::testing::setSharedScheduler(nullptr); }

    orvel::Scheduler& scheduler() { return *_scheduler; }

    // Runs frames until the condition holds; false when it still fails after the limit
    // (a hang guard, generous on purpose).
    bool runUntil(const std::function<bool()>& condition, double limitSeconds = 20.0) {
        return testsupport::pumpUntil(*_scheduler, condition, limitSeconds, kFramePause);
    }

    void runFor(double seconds) { testsupport::pumpFor(*_scheduler, seconds, kFramePause); }

private:
    static constexpr std::chrono::milliseconds kFramePause{10};
    std::shared_ptr<orvel::Scheduler> _scheduler;
};

}  // namespace audiotest
