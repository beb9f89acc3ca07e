// Strict UTF-8 -> UTF-32 (label text) against glibc's iconv on the same mixed text,
// and XXTEA deciphering of a script-sized buffer. Ratios are read from one run.
#include "base/StringUtils.h"
#include "base/xxtea.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Cycles through five pieces, 31 bytes a round with characters of one to four bytes, until the
// text holds at least `bytes`. Pieces go in whole, so no character is cut at the end and the
// result may overshoot: 64 gives two rounds, 62 bytes, plus the 12 of the first piece, 74 in all.
std::string mixedText(size_t bytes) {
    const char* pieces[] = {"Score: 1234 ", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xC3\xA9t\xC3\xA9 ", "\xF0\x9F\x98\x80",
                            "abc"};
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) text += pieces[i % 5];
    return text;
}

void BM_UTF8ToUTF32(benchmark::State& state) {
    const std::string text = mixedText(static_cast<size_t>(state.range(0)));
    std::u32string out;
    for (auto _ : state) {
        orvel::StringUtils::UTF8ToUTF32(text, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_IconvUTF8ToUTF32(benchmark::State& state) {
    const std::string text = mixedText(static_cast<size_t>(state.range(0)));
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    // A UTF-8 byte yields at most one code point and a code point takes four bytes here, so iconv
    // cannot run out of room.
    std::vector<char> out(text.size() * 4);
    for (auto _ : state) {
        // iconv advances both pointers and lowers both counts as it converts, so each pass sets
        // them anew; otherwise the second would find no input left.
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* o = out.data();
        size_t outLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_XXTEADecrypt(benchmark::State& state) {
    const std::string script = mixedText(static_cast<size_t>(state.range(0)));
    const unsigned char key[] = "0123456789abcdef";
    uint32_t length = 0;
    unsigned char* cipher = xxtea_encrypt(reinterpret_cast<const unsigned char*>(script.data()),
                                          static_cast<uint32_t>(script.size()), key, 16, &length);
    for (auto _ : state) {
        uint32_t outLength = 0;
        unsigned char* plain = xxtea_decrypt(cipher, length, key, 16, &outLength);
        benchmark::DoNotOptimize(plain);
        // Every pass gets a buffer of its own from the decipher call, so the measured time
        // includes allocating and freeing it.
        free(plain);
    }
    free(cipher);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}

}  // namespace

BENCHMARK(BM_UTF8ToUTF32)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_IconvUTF8ToUTF32)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_XXTEADecrypt)->Arg(1 << 20);

BENCHMARK_MAIN();
