// Ogg Vorbis through libvorbisfile: 16-bit little-endian signed interleaved frames.
// One thread at a time.
#include "audio/AudioDecoderOgg.h"

#include "audio/AudioLog.h"
#include "platform/FileUtils.h"

#include <vorbis/vorbisfile.h>

#include <climits>

namespace orvel {

namespace {
constexpr const char* kTag = "AudioDecoderOgg";
constexpr int kLittleEndian = 0;
constexpr int kWordSize = 2;
constexpr int kSigned = 1;
// A hole (lost packets) is skipped; a stream of nothing but holes still ends.
constexpr int kMaxHolesPerRead = 1024;
}  // namespace

struct AudioDecoderOgg::File {
    OggVorbis_File vf{};
};

AudioDecoderOgg::AudioDecoderOgg() : _file(new File()) {}

AudioDecoderOgg::~AudioDecoderOgg() { close(); }

bool AudioDecoderOgg::open(const std::string& path) {
    if (_isOpened) return false;
    FileUtils* fileUtils = FileUtils::getInstance();
    std::string fullPath = fileUtils->getSuitableFOpen(fileUtils->fullPathForFilename(path));
    if (fullPath.empty() || ov_fopen(fullPath.c_str(), &_file->vf) != 0) return false;
    vorbis_info* info = ov_info(&_file->vf, -1);
    ogg_int64_t total = ov_pcm_total(&_file->vf, -1);
    if (info == nullptr || !checkFormat(kTag, path, info->rate, info->channels, total)) {
        ov_clear(&_file->vf);
        return false;
    }
    _sampleRate = static_cast<uint32_t>(info->rate);
    _channelCount = static_cast<uint32_t>(info->channels);
    _bytesPerFrame = _channelCount * kBytesPerSample;
    _totalFrames = static_cast<uint32_t>(total);
    _isOpened = true;
    return true;
}

void AudioDecoderOgg::close() {
    if (!_isOpened) return;
    ov_clear(&_file->vf);
    _isOpened = false;
}

uint32_t AudioDecoderOgg::read(uint32_t frames, char* buffer) {
    if (!_isOpened || _bytesPerFrame == 0) return 0;
    uint64_t want = static_cast<uint64_t>(frames) * _bytesPerFrame;
    const uint64_t cap = static_cast<uint64_t>(INT_MAX) / _bytesPerFrame * _bytesPerFrame;
    int length = static_cast<int>(want < cap ? want : cap);
    int bitstream = 0;
    for (int holes = 0; holes <= kMaxHolesPerRead; ++holes) {
        long got = ov_read(&_file->vf, buffer, length, kLittleEndian, kWordSize, kSigned, &bitstream);
        if (got == OV_HOLE) continue;
        if (got <= 0) return 0;
        return static_cast<uint32_t>(static_cast<unsigned long>(got) / _bytesPerFrame);
    }
    return 0;
}

bool AudioDecoderOgg::seek(uint32_t frameOffset) {
    return _isOpened && ov_pcm_seek(&_file->vf, static_cast<ogg_int64_t>(frameOffset)) == 0;
}

uint32_t AudioDecoderOgg::tell() const {
    if (!_isOpened) return 0;
    ogg_int64_t position = ov_pcm_tell(&_file->vf);
    return position < 0 ? 0 : static_cast<uint32_t>(position);
}

}  // namespace orvel
