// Audio benchmarks: decoding a 60 s Ogg and MP3 through our decoders beside the bare
// library loop over the same file, a short Ogg's open and first block beside the
// library's, and the main-thread cost of the back end's update
// pass with 32 live players beside the 32 source-state queries it cannot avoid.
#include "BenchSupport.h"
#include "audio/AudioDecoder.h"
#include "audio/AudioEngine.h"
#include "audio/AudioEngineImpl.h"
#include "base/Scheduler.h"
#include "platform/Application.h"

#include <AL/al.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kChunkFrames = 4410;  // one streaming buffer at 44.1 kHz
constexpr int kLivePlayers = 32;
constexpr double kDecodeTarget = 1.05;

// Makes the sound files with sox, oggenc and lame in a folder named after the process id, so runs
// side by side do not overwrite each other. The first command that fails stops the chain and
// leaves `ok` false, and the benchmarks then skip.
struct Files {
    Files() {
        dir = (std::filesystem::temp_directory_path() / ("orvel-audio-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        const std::string wav = dir + "/long.wav";
        ogg = dir + "/long.ogg";
        mp3 = dir + "/long.mp3";
        shortOgg = dir + "/short.ogg";
        // The long Ogg and the MP3 are encoded from one 60 s stereo WAV at 44.1 kHz; the short Ogg
        // is 2 s of mono at 22.05 kHz.
        ok = std::system(
                 ("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 60 sine 200-2000 sine 3000-500 vol 0.5").c_str()) ==
                 0 &&
             std::system(("oggenc -Q -o " + ogg + " " + wav).c_str()) == 0 &&
             std::system(("lame --quiet " + wav + " " + mp3).c_str()) == 0 &&
             std::system(("sox -q -n -r 22050 -c 1 -b 16 " + dir + "/s.wav synth 2 sine 440 && oggenc -Q -o " +
                          shortOgg + " " + dir + "/s.wav")
                             .c_str()) == 0;
    }
    ~Files() {
        // The overload taking an error code does not throw on a file system error, which in a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, ogg, mp3, shortOgg;
    bool ok = false;
};

// The encoding happens at the first call. The benchmarks reach it before their timed loops, so it
// does not enter a figure.
Files& files() {
    static Files f;
    return f;
}

// Each iteration opens the file, reads it to the end and destroys the decoder, all of it timed.
// `bytes` adds up over all iterations, which is the total SetBytesProcessed expects.
void decodeOurs(benchmark::State& state, const std::string& path) {
    if (!files().ok) return bench::skip(state, "fixture tools failed");
    // Four bytes hold one frame of 16-bit stereo, so the block is 17640 bytes.
    std::vector<char> block(kChunkFrames * 4);
    size_t bytes = 0;
    for (auto _ : state) {
        orvel::AudioDecoder* decoder = orvel::AudioDecoderFactory::createDecoder(path);
        if (decoder == nullptr || !decoder->open(path)) {
            bench::fail(state, "open failed");
            orvel::AudioDecoderFactory::destroyDecoder(decoder);
            continue;
        }
        uint32_t got;
        // Counts the frames actually returned, so a short last chunk adds only its own size; zero
        // ends the loop.
        while ((got = decoder->readFixedFrames(kChunkFrames, block.data())) > 0)
            bytes += got * decoder->getBytesPerFrame();
        orvel::AudioDecoderFactory::destroyDecoder(decoder);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_DecodeOgg(benchmark::State& state) { decodeOurs(state, files().ogg); }
BENCHMARK(BM_DecodeOgg)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3(benchmark::State& state) { decodeOurs(state, files().mp3); }
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);

// Reference: libvorbisfile's own open and ov_read loop into the same chunk.
void BM_DecodeOggLibrary(benchmark::State& state) {
    if (!files().ok) return bench::skip(state, "fixture tools failed");
    std::vector<char> block(kChunkFrames * 4);
    size_t bytes = 0;
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(files().ogg.c_str(), &vf) != 0) {
            bench::fail(state, "open failed");
            continue;
        }
        int bitstream = 0;
        long got;
        // Asks for little-endian, 16-bit, signed samples. ov_read returns bytes, often far fewer
        // than the block holds, so it takes more calls than our loop; zero at the end and a
        // negative error both stop it.
        while ((got = ov_read(&vf, block.data(), static_cast<int>(block.size()), 0, 2, 1, &bitstream)) > 0)
            bytes += got;
        ov_clear(&vf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeOggLibrary)->Unit(benchmark::kMillisecond);

// Time to the first sound of a short Ogg: open (with its check of every stream
// section's decoder set-up) and the first block, against libvorbisfile's open and first
// ov_read of the same block.
void BM_OpenAndFirstBlockOgg(benchmark::State& state) {
    if (!files().ok) return bench::skip(state, "fixture tools failed");
    std::vector<char> block(kChunkFrames * 4);
    for (auto _ : state) {
        orvel::AudioDecoder* decoder = orvel::AudioDecoderFactory::createDecoder(files().shortOgg);
        if (decoder == nullptr || !decoder->open(files().shortOgg)) {
            bench::fail(state, "open failed");
            orvel::AudioDecoderFactory::destroyDecoder(decoder);
            continue;
        }
        // At 22.05 kHz half a chunk, 2205 frames, is a tenth of a second, as long as a full chunk
        // at 44.1 kHz.
        benchmark::DoNotOptimize(decoder->readFixedFrames(kChunkFrames / 2, block.data()));
        orvel::AudioDecoderFactory::destroyDecoder(decoder);
    }
}
BENCHMARK(BM_OpenAndFirstBlockOgg)->Unit(benchmark::kMicrosecond);

void BM_OpenAndFirstBlockOggLibrary(benchmark::State& state) {
    if (!files().ok) return bench::skip(state, "fixture tools failed");
    std::vector<char> block(kChunkFrames * 4);
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(files().shortOgg.c_str(), &vf) != 0) {
            bench::fail(state, "open failed");
            continue;
        }
        int bitstream = 0;
        // The same 2205 frames in bytes: the short file is 16-bit mono, two bytes a frame, so
        // 4410.
        int want = static_cast<int>(kChunkFrames / 2 * 2);
        // One ov_read may deliver only part of the block, so the reads continue behind what is
        // already there until it is full or the file ends.
        int got = 0;
        long n;
        while (got < want && (n = ov_read(&vf, block.data() + got, want - got, 0, 2, 1, &bitstream)) > 0) got += n;
        benchmark::DoNotOptimize(got);
        ov_clear(&vf);
    }
}
BENCHMARK(BM_OpenAndFirstBlockOggLibrary)->Unit(benchmark::kMicrosecond);

// Reference: libmpg123's open, exact length scan and read loop into the same chunk.
void BM_DecodeMp3Library(benchmark::State& state) {
    if (!files().ok) return bench::skip(state, "fixture tools failed");
    // Called once, ahead of the timed loop, so the library's global set-up is not measured.
    mpg123_init();
    std::vector<unsigned char> block(kChunkFrames * 4);
    size_t bytes = 0;
    for (auto _ : state) {
        int error = 0;
        mpg123_handle* handle = mpg123_new(nullptr, &error);
        if (handle == nullptr || mpg123_open(handle, files().mp3.c_str()) != MPG123_OK) {
            bench::fail(state, "open failed");
            mpg123_delete(handle);
            continue;
        }
        mpg123_scan(handle);
        size_t done = 0;
        int result;
        // `done` is added before the result is looked at, since a call that does not return
        // MPG123_OK may still have delivered bytes. MPG123_NEW_FORMAT only announces the output
        // format, normally at the first read, and must not end the loop.
        do {
            result = mpg123_read(handle, block.data(), block.size(), &done);
            bytes += done;
        } while (result == MPG123_OK || result == MPG123_NEW_FORMAT);
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeMp3Library)->Unit(benchmark::kMillisecond);

// 32 looping players on OpenAL Soft's null output, kept alive for both update benchmarks.
struct LivePlayers {
    LivePlayers() {
        // Has to precede the first use of OpenAL, which reads the variable when it starts up. The
        // final 0 keeps a driver already chosen in the environment.
        setenv("ALSOFT_DRIVERS", "null", 0);
        orvel::testing::setSharedScheduler(scheduler);
        for (int i = 0; i < kLivePlayers; ++i) ids.push_back(orvel::AudioEngine::play2d(files().shortOgg, true));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Playing starts asynchronously, so the scheduler is updated with short sleeps between
        // until all 32 players report state 1 in the same pass. After ten seconds `ready` stays
        // false and the update benchmarks skip.
        while (std::chrono::steady_clock::now() < deadline) {
            scheduler->update(0.016f);
            int playing = 0;
            for (int id : ids) playing += orvel::AudioEngine::getState(id) == 1;
            if (playing == kLivePlayers) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The update benchmark calls through this pointer, so without a back end the players do
        // not count as ready.
        if (orvel::AudioEngine::getBackEnd() == nullptr) ready = false;
        if (ready) {
            // Creating a source needs a current OpenAL context, hence only once the players run.
            // This source is never played; it exists to be queried.
            alGenSources(1, &probe);
        }
    }
    std::shared_ptr<orvel::Scheduler> scheduler = std::make_shared<orvel::Scheduler>();
    std::vector<int> ids;
    unsigned int probe = 0;
    bool ready = false;
};

LivePlayers& players() {
    static LivePlayers p;
    return p;
}

void BM_UpdateWith32Players(benchmark::State& state) {
    // The files are tested first, so players are not started on a sound file that could not be
    // made.
    if (!files().ok || !players().ready) return bench::skip(state, "no live players");
    orvel::AudioEngineImpl* backEnd = orvel::AudioEngine::getBackEnd();
    for (auto _ : state) backEnd->update(0.05f);
    // Checked after the loop: with fewer than 32 players left, the passes would have done less
    // work than the figure claims. The players loop, so none should reach its end.
    if (backEnd->getPlayerCount() != kLivePlayers) bench::fail(state, "players were retired");
}
BENCHMARK(BM_UpdateWith32Players)->Unit(benchmark::kMicrosecond);

// Reference: the 32 source-state queries alone.
void BM_SourceStateQueries(benchmark::State& state) {
    if (!files().ok || !players().ready) return bench::skip(state, "no live players");
    // One source is asked 32 times, standing in for one query per player.
    const unsigned int source = players().probe;
    for (auto _ : state) {
        for (int i = 0; i < kLivePlayers; ++i) {
            ALint value = 0;
            alGetSourcei(source, AL_SOURCE_STATE, &value);
            benchmark::DoNotOptimize(value);
        }
    }
}
BENCHMARK(BM_SourceStateQueries)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    bench::initialize(argc, argv, 5);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* kind : {"Ogg", "Mp3"}) {
        const std::string ours = std::string("BM_Decode") + kind;
        double ratio = reporter.ratio(ours, ours + "Library");
        // A negative ratio means there is no pair of times to compare, as when a filter left one
        // out, so no verdict is printed.
        if (ratio < 0) continue;
        printf("%s decode of 60 s: ours/library time ratio %.3f (target <= %.2f): %s\n", kind, ratio, kDecodeTarget,
               ratio <= kDecodeTarget ? "met" : "NOT met");
    }
    double update = reporter.nanoseconds("BM_UpdateWith32Players");
    double queries = reporter.nanoseconds("BM_SourceStateQueries");
    if (update >= 0 && queries > 0) {
        printf("update with %d live players: %.2f us a pass, %.2fx the %d source-state queries alone (%.2f us)\n",
               kLivePlayers, update / 1000.0, update / queries, kLivePlayers, queries / 1000.0);
    }
    // The players are still looping here, so the engine is shut down while its scheduler is
    // installed, and only then is the scheduler cleared. The static players object itself lives
    // until the program exits.
    orvel::AudioEngine::end();
    orvel::testing::setSharedScheduler(nullptr);
    return bench::finish();
}
