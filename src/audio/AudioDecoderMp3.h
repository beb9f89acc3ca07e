// MP3 decoder over libmpg123, always producing signed 16-bit samples. One thread at a
// time; the library's process-wide setup is shared and guarded.
#pragma once

#include "audio/AudioDecoder.h"

#include <string>

struct mpg123_handle_struct;

namespace orvel {

class AudioDecoderMp3 : public AudioDecoder {
public:
    AudioDecoderMp3();
    ~AudioDecoderMp3() override;

    bool open(const std::string& path) override;
    void close() override;
    uint32_t read(uint32_t frames, char* buffer) override;
    bool seek(uint32_t frameOffset) override;
    uint32_t tell() const override;

    // Sets libmpg123 up once per process (again after shutdownLibrary); any thread.
    static bool initLibrary();
    static void shutdownLibrary();

private:
    // Opens the file on the handle, fixes signed 16-bit output and scans it; on failure
    // logs the library's line and says why.
    bool openHandle(const std::string& fullPath, long* rate, int* channels, std::string* why);

    mpg123_handle_struct* _handle = nullptr;
    std::string _path;
};

}  // namespace orvel
