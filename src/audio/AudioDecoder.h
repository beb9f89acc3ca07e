// Decoders that turn one audio file into interleaved signed 16-bit PCM frames, and the
// factory that picks one by extension. A decoder object is used by one thread at a time;
// the factory's library setup and shutdown may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvel {

class AudioDecoder {
public:
    AudioDecoder() = default;
    virtual ~AudioDecoder() = default;
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    virtual bool open(const std::string& path) = 0;
    virtual bool isOpened() const { return _isOpened; }
    virtual void close() = 0;
    // Decodes at most `frames` frames into buffer; may return fewer; 0 at the end or on
    // an error.
    virtual uint32_t read(uint32_t frames, char* buffer) = 0;
    // Loops over read until `frames` frames are decoded or the file ends; the buffer
    // always receives `frames` frames (silence after the end). Returns the frames decoded.
    virtual uint32_t readFixedFrames(uint32_t frames, char* buffer);
    virtual bool seek(uint32_t frameOffset) = 0;
    virtual uint32_t tell() const = 0;

    virtual uint32_t getTotalFrames() const { return _totalFrames; }
    virtual uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    virtual uint32_t getSampleRate() const { return _sampleRate; }
    virtual uint32_t getChannelCount() const { return _channelCount; }

    // Header values a decoder accepts; anything outside is a broken or crafted file.
    static constexpr uint32_t kMaxSampleRate = 768000;
    static constexpr uint32_t kMaxChannels = 2;
    static constexpr uint32_t kBytesPerSample = 2;
    // Whether a file's reported format fits the limits above (logs why not).
    static bool checkFormat(const char* tag, const std::string& path, int64_t sampleRate, int64_t channels,
                            int64_t totalFrames);

protected:
    bool _isOpened = false;
    uint32_t _totalFrames = 0;
    uint32_t _bytesPerFrame = 0;
    uint32_t _sampleRate = 0;
    uint32_t _channelCount = 0;
};

class AudioDecoderFactory {
public:
    AudioDecoderFactory() = delete;

    // Nothing to set up up front; libmpg123 is set up by the first MP3 decoder.
    static bool init();
    // ".ogg" and ".mp3" (compared in lower case); null for anything else.
    static AudioDecoder* createDecoder(const std::string& path);
    static void destroyDecoder(AudioDecoder* decoder);
    // Shuts libmpg123 down when a decoder set it up. Call only while no decoder lives.
    static void destroy();
};

}  // namespace orvel
