// Ogg Vorbis through libvorbisfile: 16-bit little-endian signed interleaved frames.
// One thread at a time.
#include "audio/AudioDecoderOgg.h"

#include "audio/AudioLog.h"
#include "platform/FileUtils.h"

#include <vorbis/codec.h>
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

constexpr const char* kOpenFailed = "E/AudioDecoderOgg: cannot open %s: %s";
constexpr const char* kSetupFailed =
    "E/AudioDecoderOgg: cannot open %s: the decoder of stream section %d cannot be set up (damaged setup header)";
constexpr const char* kDecodeStopped = "E/AudioDecoderOgg: decoding %s stopped: %s";
constexpr const char* kSectionDiffers =
    "W/AudioDecoderOgg: %s ends before stream section %d: its sample rate %ld and channel count %d differ from the first section's %ld and %d";

// What vorbisfile's error codes mean (its own documentation has no text function).
const char* reason(long code) {
    switch (code) {
        case OV_FALSE: return "the file cannot be read";
        case OV_EREAD: return "read error";
        case OV_EFAULT: return "internal decoder fault";
        case OV_EIMPL: return "feature not implemented";
        case OV_EINVAL: return "invalid argument";
        case OV_ENOTVORBIS: return "not Vorbis data";
        case OV_EBADHEADER: return "invalid Vorbis header";
        case OV_EVERSION: return "Vorbis version mismatch";
        case OV_ENOTAUDIO: return "packet is not audio";
        case OV_EBADPACKET: return "invalid packet";
        case OV_EBADLINK: return "invalid stream section or damaged decoder set-up";
        case OV_ENOSEEK: return "stream is not seekable";
        default: return "unknown error";
    }
}

// The sections of a chained file that play: the first and those after it in its format.
// One OpenAL buffer, or one source's queue, holds a single format and rate, so the sound
// ends where a section in another format begins.
int playableSections(OggVorbis_File& vf) {
    const long sections = ov_streams(&vf);
    const vorbis_info* first = ov_info(&vf, 0);
    for (long i = 1; i < sections; ++i) {
        const vorbis_info* info = ov_info(&vf, static_cast<int>(i));
        if (info == nullptr || info->channels != first->channels || info->rate != first->rate) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(sections);
}

// libvorbis builds a section's codebooks once per file. When that fails it keeps the
// half-built books and a later attempt (the next read or seek) takes them as built and
// divides by zero. So each played section's decoder is set up once here, where a failure
// can still end the open, and the books stay for the real decoding. Returns 0 or the
// error, with the section it concerns.
int setUpSections(OggVorbis_File& vf, int sections, int* section) {
    // The first section's decoder, the one every play needs, is set up for real by a seek
    // to the start, so the check costs no second set-up there.
    *section = 0;
    const int result = ov_pcm_seek(&vf, 0);
    if (result != 0) return result;
    for (int i = 1; i < sections; ++i) {
        *section = i;
        vorbis_info* info = ov_info(&vf, i);
        vorbis_dsp_state dsp;
        if (info == nullptr || vorbis_synthesis_init(&dsp, info) != 0) return OV_EBADLINK;
        vorbis_dsp_clear(&dsp);
    }
    return 0;
}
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
    if (fullPath.empty()) return false;
    const int error = ov_fopen(fullPath.c_str(), &_file->vf);
    if (error != 0) {
        audioLog(kOpenFailed, path.c_str(), reason(error));
        return false;
    }
    const vorbis_info* first = ov_info(&_file->vf, 0);
    if (first == nullptr) {
        audioLog(kOpenFailed, path.c_str(), reason(OV_EBADHEADER));
        ov_clear(&_file->vf);
        return false;
    }
    const int sections = playableSections(_file->vf);
    int section = 0;
    const int setUp = setUpSections(_file->vf, sections, &section);
    if (setUp != 0) {
        if (setUp == OV_EBADLINK) {
            audioLog(kSetupFailed, path.c_str(), section);
        } else {
            audioLog(kOpenFailed, path.c_str(), reason(setUp));
        }
        ov_clear(&_file->vf);
        return false;
    }
    const bool cut = sections < ov_streams(&_file->vf);
    ogg_int64_t total = 0;
    if (cut) {
        for (int i = 0; i < sections && total >= 0; ++i) {
            const ogg_int64_t frames = ov_pcm_total(&_file->vf, i);
            total = frames < 0 ? frames : total + frames;
        }
    } else {
        total = ov_pcm_total(&_file->vf, -1);
    }
    if (!checkFormat(kTag, path, first->rate, first->channels, total)) {
        ov_clear(&_file->vf);
        return false;
    }
    if (cut) {
        const vorbis_info* other = ov_info(&_file->vf, sections);
        audioLog(kSectionDiffers, path.c_str(), sections, other != nullptr ? other->rate : 0L,
                 other != nullptr ? other->channels : 0, first->rate, first->channels);
    }
    _sampleRate = static_cast<uint32_t>(first->rate);
    _channelCount = static_cast<uint32_t>(first->channels);
    _bytesPerFrame = _channelCount * kBytesPerSample;
    _totalFrames = static_cast<uint32_t>(total);
    _endFrame = cut ? static_cast<int64_t>(total) : kNoEnd;
    _sections = sections;
    _path = path;
    _failed = false;
    _isOpened = true;
    return true;
}

void AudioDecoderOgg::close() {
    if (!_isOpened) return;
    ov_clear(&_file->vf);
    _isOpened = false;
}

void AudioDecoderOgg::fail(long code) {
    if (_failed) return;
    _failed = true;
    audioLog(kDecodeStopped, _path.c_str(), reason(code));
}

uint32_t AudioDecoderOgg::read(uint32_t frames, char* buffer) {
    if (!_isOpened || _failed || _bytesPerFrame == 0) return 0;
    if (_endFrame != kNoEnd) {
        // Never a read at the end of the last section that plays: it would go on into the
        // next one and set up its decoder.
        const ogg_int64_t position = ov_pcm_tell(&_file->vf);
        if (position < 0 || position >= _endFrame) return 0;
        if (static_cast<uint64_t>(_endFrame - position) < frames) frames = static_cast<uint32_t>(_endFrame - position);
    }
    uint64_t want = static_cast<uint64_t>(frames) * _bytesPerFrame;
    const uint64_t cap = static_cast<uint64_t>(INT_MAX) / _bytesPerFrame * _bytesPerFrame;
    int length = static_cast<int>(want < cap ? want : cap);
    int bitstream = 0;
    for (int holes = 0; holes <= kMaxHolesPerRead; ++holes) {
        long got = ov_read(&_file->vf, buffer, length, kLittleEndian, kWordSize, kSigned, &bitstream);
        if (got == OV_HOLE) continue;
        if (got == 0) return 0;
        // As oggdec does: the first error ends the file; reading on past it is what
        // walks into the library's broken states.
        if (got < 0) {
            fail(got);
            return 0;
        }
        // Damaged positions can still carry a read into a section in another format: its
        // samples are not this file's.
        if (_endFrame != kNoEnd && bitstream >= _sections) return 0;
        return static_cast<uint32_t>(static_cast<unsigned long>(got) / _bytesPerFrame);
    }
    return 0;
}

bool AudioDecoderOgg::seek(uint32_t frameOffset) {
    if (!_isOpened || _failed) return false;
    if (_endFrame != kNoEnd && static_cast<int64_t>(frameOffset) >= _endFrame) return false;
    const int result = ov_pcm_seek(&_file->vf, static_cast<ogg_int64_t>(frameOffset));
    // A position past the end is refused and changes nothing; any other error leaves the
    // decoder in a state not to be read from.
    if (result != 0 && result != OV_EINVAL && result != OV_ENOSEEK) fail(result);
    return result == 0;
}

uint32_t AudioDecoderOgg::tell() const {
    if (!_isOpened) return 0;
    ogg_int64_t position = ov_pcm_tell(&_file->vf);
    return position < 0 ? 0 : static_cast<uint32_t>(position);
}

}  // namespace orvel
