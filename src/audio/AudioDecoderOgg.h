// Ogg Vorbis decoder over libvorbisfile. One thread at a time.
#pragma once

#include "audio/AudioDecoder.h"

#include <memory>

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
    struct File;  // keeps vorbisfile's header out of every includer
    std::unique_ptr<File> _file;
};

}  // namespace orvel
