// Label text benchmark: glyphs per second rendered plain and as distance fields at
// sizes 20 and 40, beside FreeType's bare load-and-render of the same glyphs in the
// same run, and microseconds per relayout of 20- and 200-character labels.
// Main thread only; run under Xvfb (the atlas keeps GL textures).
#include "BenchSupport.h"

#include "label/FontFreeType.h"
#include "label/LabelLayout.h"
#include "renderer/device/GLFunctions.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr FT_Int32 kLoadFlags = FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT;
constexpr char32_t kFirstGlyph = 33;  // printable ASCII, no space
constexpr char32_t kLastGlyph = 126;
constexpr int kGlyphCount = int(kLastGlyph - kFirstGlyph + 1);
constexpr int kRepetitions = 5;
constexpr int kSizes[] = {20, 40};
constexpr int kLengths[] = {20, 200};

// FreeType alone: load and render each glyph, touch its bitmap.
void BM_FreeTypeBare(benchmark::State& state) {
    // From memory, as the engine's font reads its face.
    std::ifstream file(kFont, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (bytes.empty() || FT_Init_FreeType(&library) ||
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face) ||
        FT_Set_Char_Size(face, FT_F26Dot6(state.range(0) * 64), FT_F26Dot6(state.range(0) * 64), 72, 72)) {
        state.SkipWithError("FreeType could not open the font");
        if (library) FT_Done_FreeType(library);
        return;
    }
    for (auto _ : state) {
        for (char32_t c = kFirstGlyph; c <= kLastGlyph; ++c) {
            if (FT_Load_Char(face, c, kLoadFlags) == 0) benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGlyphCount);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

void glyphs(benchmark::State& state, bool distanceField) {
    orvel::FontFreeType font(kFont, float(state.range(0)));
    if (!font.loadFont()) {
        state.SkipWithError("the font did not load");
        return;
    }
    for (auto _ : state) {
        for (char32_t c = kFirstGlyph; c <= kLastGlyph; ++c)
            benchmark::DoNotOptimize(font.getGlyphBitmap(c, distanceField));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGlyphCount);
}

void BM_GlyphPlain(benchmark::State& state) { glyphs(state, false); }
void BM_GlyphDistanceField(benchmark::State& state) { glyphs(state, true); }

// A label's text laid out again (its glyphs are in the atlas after the first pass).
void BM_Relayout(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
    std::string text;
    while (text.size() < length) text += sentence;
    text.resize(length);
    orvel::LabelLayoutInfo info{};
    info.anchorX = 0.5f;
    info.anchorY = 0.5f;
    info.shadowBlur = -1;
    info.valign = 1;
    info.halign = 1;
    info.overflow = 3;  // wrapping into a box, as a paragraph label does
    info.width = 300.0f;
    info.height = 400.0f;
    info.lineHeight = 24.0f;
    orvel::LabelLayout layout;
    if (!layout.init(kFont, text, 20.0f, 0.0f, &info)) {
        state.SkipWithError("the label could not be laid out");
        return;
    }
    for (auto _ : state) {
        layout.setString(text, true);
        benchmark::DoNotOptimize(layout.getLines().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(length));
}

bool createContext() {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "label bench", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    return glewInit() == GLEW_OK && orvel::gl::load();
}

}  // namespace

// Each size and length under its own name: the ratio reporter keys on the name.
static void registerAll() {
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> glyphBenchmarks[] = {{"BM_FreeTypeBare", BM_FreeTypeBare},
                                                          {"BM_GlyphPlain", BM_GlyphPlain},
                                                          {"BM_GlyphDistanceField", BM_GlyphDistanceField}};
    for (const auto& [name, fn] : glyphBenchmarks) {
        for (int size : kSizes) {
            benchmark::RegisterBenchmark((std::string(name) + "_" + std::to_string(size)).c_str(), fn)
                ->Arg(size)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (int length : kLengths) {
        benchmark::RegisterBenchmark(("BM_Relayout_" + std::to_string(length)).c_str(), BM_Relayout)
            ->Arg(length)
            ->Unit(benchmark::kMicrosecond);
    }
}

int main(int argc, char** argv) {
    if (!createContext()) {
        fprintf(stderr, "label_bench: no GL context (run under Xvfb: scripts/with-xvfb.sh)\n");
        return 1;
    }
    registerAll();
    bench::initialize(argc, argv, kRepetitions);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nglyphs per second (%d printable ASCII glyphs of DejaVu Sans per pass)\n", kGlyphCount);
    for (int size : kSizes) {
        const std::string arg = "_" + std::to_string(size);
        const double bare = reporter.nanoseconds("BM_FreeTypeBare" + arg);
        const double plain = reporter.nanoseconds("BM_GlyphPlain" + arg);
        const double field = reporter.nanoseconds("BM_GlyphDistanceField" + arg);
        if (bare <= 0 || plain <= 0 || field <= 0) continue;
        const auto perSecond = [](double ns) { return kGlyphCount * 1e9 / ns; };
        printf("  size %d: FreeType bare %.0f, plain %.0f (%.2f x bare time), distance field %.0f (%.2f x bare time)\n",
               size, perSecond(bare), perSecond(plain), plain / bare, perSecond(field), field / bare);
    }
    for (int length : kLengths) {
        const double ns = reporter.nanoseconds("BM_Relayout_" + std::to_string(length));
        if (ns > 0) printf("relayout of a %d-character label: %.2f us\n", length, ns / 1000.0);
    }
    return 0;
}
