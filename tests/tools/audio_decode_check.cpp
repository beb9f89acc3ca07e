// Decodes audio files with the engine's decoders in the ways the cache and the players
// drive them (reads to the end, a seek to the reported total and past it, back to the
// start, a looping stream's wrap, a seek into the middle), for the mutation sweep
// (audio_mutation_sweep.py). Prints "begin FILE" before each file and "FILE RESULT"
// after, so a crash names the file that caused it. Files come as arguments or, with
// none, one per line on standard input.
#include "audio/AudioDecoder.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frames decoded from one position at most: damaged totals may claim hours.
constexpr uint64_t kMostFramesPerPass = 1u << 20;
constexpr uint32_t kBlockFrames = 4410;

struct DecoderDeleter {
    void operator()(orvel::AudioDecoder* decoder) const { orvel::AudioDecoderFactory::destroyDecoder(decoder); }
};

uint64_t readOn(orvel::AudioDecoder& decoder, std::vector<char>& block, bool fixed) {
    uint64_t frames = 0;
    while (frames < kMostFramesPerPass) {
        uint32_t got =
            fixed ? decoder.readFixedFrames(kBlockFrames, block.data()) : decoder.read(kBlockFrames, block.data());
        if (got == 0) break;
        frames += got;
    }
    return frames;
}

std::string check(const std::string& path) {
    std::unique_ptr<orvel::AudioDecoder, DecoderDeleter> decoder(orvel::AudioDecoderFactory::createDecoder(path));
    if (!decoder) return "no-decoder";
    if (!decoder->open(path)) return "refused";
    const uint32_t total = decoder->getTotalFrames();
    std::vector<char> block(static_cast<size_t>(kBlockFrames) * decoder->getBytesPerFrame());
    // The whole-file load: frames past the reported total, then from the start.
    uint64_t decoded = 0;
    if (decoder->seek(total)) decoded += readOn(*decoder, block, false);
    if (decoder->seek(0)) decoded += readOn(*decoder, block, false);
    // A looping stream: on from three buffers in, and round again at the end.
    const uint32_t queue = decoder->getSampleRate() / 10;
    decoder->seek(3 * queue);
    decoded += readOn(*decoder, block, true);
    if (decoder->seek(0)) decoded += readOn(*decoder, block, true);
    // A seek into the middle and past the end.
    if (decoder->seek(total / 2)) decoded += readOn(*decoder, block, true);
    decoder->seek(total + 1);
    decoded += decoder->read(kBlockFrames, block.data());
    decoder->close();
    return "decoded " + std::to_string(decoded);
}

void run(const std::string& path) {
    std::cout << "begin " << path << std::endl;
    // The engine resolves relative names against its search paths, not the working folder.
    std::string result = check(std::filesystem::absolute(path).string());
    std::cout << path << " " << result << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) run(argv[i]);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty()) run(line);
        }
    }
    orvel::AudioDecoderFactory::destroy();
    return 0;
}
