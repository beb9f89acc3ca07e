// Ogg Vorbis decoder over libvorbisfile. One thread at a time.
#pragma once

#include "audio/AudioDecoder.h"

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
};

}  // namespace orvel
