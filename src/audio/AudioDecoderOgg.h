// Ogg Vorbis decoder over libvorbisfile. One thread at a time.
#pragma once

#include "audio/AudioDecoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvel {

class AudioDecoderOgg : public AudioDecoder {
public:
    AudioDecoderOgg();
    ~AudioDecoderOgg() override;

    bool open(const std::string& path) override;
    void close() override;
    uint32_t read(uint32_t frames, char* buffer) override;
    bool seek(uint32_t frameOffset) override;
    uint32_t tell() const override;

private:
    // Logs why decoding stopped; from then on reads give 0 frames and seeks fail.
    void fail(long code);

    struct File;  // keeps vorbisfile's header out of every includer
    std::unique_ptr<File> _file;
    std::string _path;
    bool _failed = false;
    // A chained file whose later sections change format plays only its first _sections
    // sections, which end at _endFrame; kNoEnd when every section plays.
    static constexpr int64_t kNoEnd = -1;
    int64_t _endFrame = kNoEnd;
    int _sections = 0;
};

}  // namespace orvel
