// MP3 through libmpg123, forced to signed 16-bit output whatever the library would pick.
// One thread at a time per decoder; the library setup flag is guarded by a mutex.
#include "audio/AudioDecoderMp3.h"

#include "audio/AudioLog.h"
#include "os/OS.h"
#include "platform/FileUtils.h"

#include <mpg123.h>

#include <mutex>

namespace orvel {

namespace {
constexpr const char* kTag = "AudioDecoderMp3";
constexpr const char* kSetupFailed = "E/AudioDecoderMp3 (50): Basic setup goes wrong: %s";
constexpr const char* kNewFailed = "E/AudioDecoderMp3 (90): Basic setup goes wrong: %s";
constexpr const char* kOpenTrouble = "E/AudioDecoderMp3 (97): Trouble with mpg123: %s\n";
constexpr const char* kReadTrouble = "E/AudioDecoderMp3 (160): Trouble with mpg123: %s\n";
// The library's own lines name neither the file nor, for a file that is no MP3 at all,
// the cause: these follow them.
constexpr const char* kOpenFailed = "E/AudioDecoderMp3: cannot open %s: %s";
constexpr const char* kDecodeStopped = "E/AudioDecoderMp3: decoding %s stopped: %s";

constexpr const char* kRateChanges =
    "W/AudioDecoderMp3: %s ends after %.2f s: from there its sample rate %ld and channel count %d differ from the first frame's %ld and %d";

constexpr int kReadAttempts = 2;
constexpr long kSeekPreframes = 16;

struct FrameFormat {
    long rate = 0;
    int channels = 0;
};

// Reads the frame headers of a file (no decoding) for the first frame whose sample rate
// differs from the first frame's: its format and the first one's, or false when there is
// none.
bool findRateChange(const std::string& fullPath, FrameFormat* first, FrameFormat* changed) {
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return false;
    bool found = false;
    if (mpg123_open(handle, fullPath.c_str()) == MPG123_OK) {
        bool seenFirst = false;
        mpg123_frameinfo2 info{};
        int result = MPG123_OK;
        while ((result = mpg123_framebyframe_next(handle)) == MPG123_OK || result == MPG123_NEW_FORMAT) {
            if (mpg123_info(handle, &info) != MPG123_OK) break;
            const FrameFormat format{info.rate, info.mode == MPG123_M_MONO ? 1 : 2};
            if (!seenFirst) {
                *first = format;
                seenFirst = true;
            } else if (format.rate != first->rate) {
                *changed = format;
                found = true;
                break;
            }
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return found;
}

std::mutex s_libraryMutex;
bool s_libraryReady = false;
}  // namespace

bool AudioDecoderMp3::initLibrary() {
    std::lock_guard<std::mutex> lock(s_libraryMutex);
    if (s_libraryReady) return true;
    int error = mpg123_init();
    if (error != MPG123_OK) {
        audioLog(kSetupFailed, mpg123_plain_strerror(error));
        return false;
    }
    s_libraryReady = true;
    return true;
}

void AudioDecoderMp3::shutdownLibrary() {
    std::lock_guard<std::mutex> lock(s_libraryMutex);
    if (!s_libraryReady) return;
    mpg123_exit();
    s_libraryReady = false;
}

AudioDecoderMp3::AudioDecoderMp3() { initLibrary(); }

AudioDecoderMp3::~AudioDecoderMp3() { close(); }

bool AudioDecoderMp3::openHandle(const std::string& fullPath, long* rate, int* channels, std::string* why) {
    int encoding = 0;
    if (mpg123_open(_handle, fullPath.c_str()) != MPG123_OK) {
        audioLog(kOpenTrouble, mpg123_strerror(_handle));
        *why = "the file cannot be read";
        return false;
    }
    const int error = mpg123_getformat(_handle, rate, channels, &encoding);
    if (error != MPG123_OK) {
        audioLog(kOpenTrouble, mpg123_strerror(_handle));
        // The library reads to the end looking for a frame and reports only that reading
        // stopped.
        if (error != MPG123_DONE) {
            *why = mpg123_strerror(_handle);
        } else if (os::fileSize(fullPath) == 0) {
            *why = "the file is empty";
        } else {
            *why = "no MPEG audio frame found";
        }
        return false;
    }
    // Float output would not fit the 16-bit buffers the cache declares: let the library
    // convert whatever it decodes to signed 16-bit.
    if (mpg123_format_none(_handle) != MPG123_OK ||
        mpg123_format(_handle, *rate, *channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
        audioLog(kOpenTrouble, mpg123_strerror(_handle));
        *why = std::string("no signed 16-bit output: ") + mpg123_strerror(_handle);
        return false;
    }
    if (mpg123_scan(_handle) != MPG123_OK) {
        audioLog(kOpenTrouble, mpg123_strerror(_handle));
        *why = std::string("the stream cannot be scanned: ") + mpg123_strerror(_handle);
        return false;
    }
    return true;
}

bool AudioDecoderMp3::open(const std::string& path) {
    if (_isOpened) return false;
    FileUtils* fileUtils = FileUtils::getInstance();
    std::string fullPath = fileUtils->getSuitableFOpen(fileUtils->fullPathForFilename(path));
    int error = MPG123_OK;
    long rate = 0;
    int channels = 0;
    off_t length = 0;
    long stitched = 0;
    double unused = 0.0;
    FrameFormat first;
    FrameFormat changed;
    bool cut = false;
    std::string why;
    _handle = mpg123_new(nullptr, &error);
    if (_handle == nullptr) {
        audioLog(kNewFailed, mpg123_plain_strerror(error));
        audioLog(kOpenFailed, path.c_str(), mpg123_plain_strerror(error));
        return false;
    }
    // A seek decodes this many frames ahead of the target so the bit reservoir is full
    // again: the streaming thread seeks and must continue the audio without a seam.
    mpg123_param(_handle, MPG123_PREFRAMES, kSeekPreframes, 0.0);
    if (!openHandle(fullPath, &rate, &channels, &why)) goto fail;
    // Files stitched together. The library converts a later part in another sample rate,
    // but neither counts nor seeks it right: the length is short and positions past the
    // change are wrong. Such a file ends at the change, where the library's strict mode
    // (no stitched streams) ends it.
    if (mpg123_getstate(_handle, MPG123_FRANKENSTEIN, &stitched, &unused) == MPG123_OK && stitched != 0 &&
        findRateChange(fullPath, &first, &changed)) {
        mpg123_param(_handle, MPG123_ADD_FLAGS, MPG123_NO_FRANKENSTEIN, 0.0);
        if (!openHandle(fullPath, &rate, &channels, &why)) goto fail;
        cut = true;
    }
    length = mpg123_length(_handle);
    if (!checkFormat(kTag, path, rate, channels, static_cast<int64_t>(length))) goto fail;
    _channelCount = static_cast<uint32_t>(channels);
    _sampleRate = static_cast<uint32_t>(rate);
    _bytesPerFrame = _channelCount * kBytesPerSample;
    _totalFrames = static_cast<uint32_t>(length);
    if (cut) {
        audioLog(kRateChanges, path.c_str(), static_cast<double>(length) / static_cast<double>(rate), changed.rate,
                 changed.channels, first.rate, first.channels);
    }
    _path = path;
    _isOpened = true;
    return true;

fail:
    if (!why.empty()) audioLog(kOpenFailed, path.c_str(), why.c_str());
    mpg123_close(_handle);
    mpg123_delete(_handle);
    _handle = nullptr;
    return false;
}

void AudioDecoderMp3::close() {
    if (!_isOpened) return;
    if (_handle != nullptr) {
        mpg123_close(_handle);
        mpg123_delete(_handle);
        _handle = nullptr;
    }
    _isOpened = false;
}

uint32_t AudioDecoderMp3::read(uint32_t frames, char* buffer) {
    if (!_isOpened || _bytesPerFrame == 0) return 0;
    size_t done = 0;
    int result = MPG123_OK;
    // A format report carries no samples; the format stays the fixed one, so read on.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        result = mpg123_read(_handle, reinterpret_cast<unsigned char*>(buffer),
                             static_cast<size_t>(frames) * _bytesPerFrame, &done);
        if (result != MPG123_NEW_FORMAT || done != 0) break;
    }
    if (result == MPG123_ERR) {
        audioLog(kReadTrouble, mpg123_strerror(_handle));
        audioLog(kDecodeStopped, _path.c_str(), mpg123_strerror(_handle));
        return 0;
    }
    return static_cast<uint32_t>(done / _bytesPerFrame);
}

bool AudioDecoderMp3::seek(uint32_t frameOffset) {
    if (!_isOpened) return false;
    off_t offset = mpg123_seek(_handle, static_cast<off_t>(frameOffset), SEEK_SET);
    return offset >= 0 && offset == static_cast<off_t>(frameOffset);
}

uint32_t AudioDecoderMp3::tell() const {
    if (!_isOpened) return 0;
    off_t position = mpg123_tell(_handle);
    return position < 0 ? 0 : static_cast<uint32_t>(position);
}

}  // namespace orvel
