// Label text benchmark: glyphs per second rendered plain and as distance fields at
// sizes 20 and 40, beside FreeType's bare load-and-render of the same glyphs in the
// same run; microseconds per relayout of 20- and 200-character labels; the heap 200
// filled labels hold, beside the bytes of their vertex data; the first frame of a
// label of 10 KB, 1 MB and 10 MB of chat text (layout and fill): seconds and peak
// resident growth, per byte of text.
// Main thread only; run under Xvfb (the atlas keeps GL textures).
#include "BenchSupport.h"

#include "base/NameHash.h"
#include "base/RefPtr.h"
#include "editor-support/middleware/MeshBuffer.h"
#include "label/FontFreeType.h"
#include "label/LabelLayout.h"
#include "label/TextRenderGroup.h"
#include "renderer/core/Effect.h"
#include "renderer/core/EffectVariant.h"
#include "renderer/core/Pass.h"
#include "renderer/core/Technique.h"
#include "renderer/core/TechniqueParameter.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/scene/CustomAssembler.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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
constexpr int kMemoryLabels = 200;
constexpr size_t kMemoryLabelLength = 20;
// Chat text of 10 KB, 64 KB (just under the label's bound), 1 MB and 10 MB.
constexpr size_t kLongTexts[] = {10 << 10, 64 << 10, 1 << 20, 10 << 20};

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
        if (library) FT_Done_FreeType(library);
        return bench::skip(state, "FreeType could not open the font");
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
        return bench::skip(state, "the font did not load");
    }
    for (auto _ : state) {
        for (char32_t c = kFirstGlyph; c <= kLastGlyph; ++c)
            benchmark::DoNotOptimize(font.getGlyphBitmap(c, distanceField));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGlyphCount);
}

void BM_GlyphPlain(benchmark::State& state) { glyphs(state, false); }
void BM_GlyphDistanceField(benchmark::State& state) { glyphs(state, true); }

// A centred label without shadow wrapping into a 300 x 400 box, as a paragraph label
// does, aligned as halign says.
orvel::LabelLayoutInfo boxInfo(int halign) {
    orvel::LabelLayoutInfo info{};
    info.anchorX = 0.5f;
    info.anchorY = 0.5f;
    info.shadowBlur = -1;
    info.valign = 1;
    info.halign = halign;
    info.overflow = 3;
    info.width = 300.0f;
    info.height = 400.0f;
    info.lineHeight = 24.0f;
    return info;
}

// A label's text laid out again (its glyphs are in the atlas after the first pass).
void BM_Relayout(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
    std::string text;
    while (text.size() < length) text += sentence;
    text.resize(length);
    orvel::LabelLayoutInfo info = boxInfo(1);
    orvel::LabelLayout layout;
    if (!layout.init(kFont, text, 20.0f, 0.0f, &info)) {
        return bench::skip(state, "the label could not be laid out");
    }
    for (auto _ : state) {
        layout.setString(text, true);
        benchmark::DoNotOptimize(layout.getLines().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(length));
}

// The effect a label draws with: a texture and the outline settings.
orvel::RefPtr<orvel::renderer::EffectVariant> labelEffect() {
    using namespace orvel::renderer;
    using Param = Technique::Parameter;
    Pass::Properties properties;
    const float zero = 0.0f;
    const float black[4] = {0, 0, 0, 1};
    properties.emplace(orvel::hashName("texture"), Param("texture", Param::Type::TEXTURE_2D));
    properties.emplace(orvel::hashName("outlineSize"), Param("outlineSize", Param::Type::FLOAT, &zero, 1));
    properties.emplace(orvel::hashName("outlineColor"), Param("outlineColor", Param::Type::COLOR4, black, 1));
    orvel::Vector<Pass*> passes;
    auto pass = orvel::RefPtr<Pass>::adopt(new Pass("label", properties, DefineMap{}));
    passes.pushBack(pass.get());
    auto technique = orvel::RefPtr<Technique>::adopt(new Technique("label", passes));
    orvel::Vector<Technique*> techniques;
    techniques.pushBack(technique.get());
    auto effect = orvel::RefPtr<Effect>::adopt(new Effect());
    effect->init(techniques);
    return orvel::RefPtr<EffectVariant>::adopt(new EffectVariant(effect.get()));
}

struct LabelMemory {
    double layoutPerLabel = 0;  // heap bytes of the laid-out lines
    double fillPerLabel = 0;    // heap bytes the fill adds: meshes, draws, effect copies
    double vertexPerLabel = 0;  // bytes of their vertex data
};

size_t heapInUse() { return mallinfo2().uordblks; }

// Heap in use before and after laying out, then filling, kMemoryLabels labels of
// kMemoryLabelLength characters (their glyphs already in the shared atlas, so the
// atlas is not counted). The fill's share includes the GPU copies the software
// driver keeps in process memory.
LabelMemory measureLabels(bool shadow) {
    const std::string alphabet = "The quick brown fox jumps over the lazy dog 0123456789";
    orvel::LabelLayoutInfo info{};
    info.anchorX = 0.5f;
    info.anchorY = 0.5f;
    info.shadowBlur = shadow ? 0 : -1;
    info.shadowX = 2.0f;
    info.shadowY = -2.0f;
    info.valign = 1;
    info.halign = 1;
    info.lineHeight = 24.0f;
    info.color = {255, 255, 255, 255};
    auto textOf = [&](int n) {
        std::string text;
        for (size_t i = 0; i < kMemoryLabelLength; ++i) text += alphabet[(size_t(n) * 7 + i) % alphabet.size()];
        return text;
    };
    auto effect = labelEffect();
    using orvel::renderer::CustomAssembler;
    // Warms the atlas and the effect's first copy; kept alive so the shared atlas
    // (held through weak references by the registry) stays out of the figures.
    orvel::LabelLayout warm;
    warm.init(kFont, alphabet, 20.0f, 0.0f, &info);
    auto warmAssembler = orvel::RefPtr<CustomAssembler>::adopt(new CustomAssembler());
    warm.fillAssembler(warmAssembler.get(), effect.get());
    malloc_trim(0);
    const size_t start = heapInUse();
    std::vector<std::unique_ptr<orvel::LabelLayout>> layouts;
    for (int n = 0; n < kMemoryLabels; ++n) {
        layouts.push_back(std::make_unique<orvel::LabelLayout>());
        layouts.back()->init(kFont, textOf(n), 20.0f, 0.0f, &info);
    }
    const size_t laidOut = heapInUse();
    std::vector<orvel::RefPtr<CustomAssembler>> assemblers;
    size_t vertexBytes = 0;
    for (auto& layout : layouts) {
        assemblers.push_back(orvel::RefPtr<CustomAssembler>::adopt(new CustomAssembler()));
        layout->fillAssembler(assemblers.back().get(), effect.get());
        for (orvel::TextRenderGroup* group : {layout->getTextGroup(), layout->getShadowGroup()}) {
            if (!group) continue;
            for (const orvel::TextRenderGroupItem* item : group->getItems())
                vertexBytes += size_t(item->getQuadCount()) * orvel::TextRenderGroupItem::kBytesPerQuad;
        }
    }
    const size_t filled = heapInUse();
    LabelMemory out;
    out.layoutPerLabel = (double(laidOut) - double(start)) / kMemoryLabels;
    out.fillPerLabel = (double(filled) - double(laidOut)) / kMemoryLabels;
    out.vertexPerLabel = double(vertexBytes) / kMemoryLabels;
    return out;
}

// The process's resident kilobytes now and at their peak, from /proc/self/status.
struct Resident {
    double now = 0;
    double peak = 0;
};

Resident resident() {
    std::ifstream status("/proc/self/status");
    Resident r;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) r.now = std::stod(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) r.peak = std::stod(line.substr(6));
    }
    return r;
}

// The peak becomes what is resident now (Linux 4.0 on); false when it cannot.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return bool(clear);
}

// Chat lines (a name, words, some letters outside ASCII, a line feed) up to bytes.
std::string chatText(size_t bytes) {
    const char* const lines[] = {"anna: see you at the bridge in five minutes\n",
                                 "bo\xc3\xabl: caf\xc3\xa9 first? the queue was long yesterday, 12 people\n",
                                 "server: the event starts at 20:00, rewards x2 \xe2\x82\xac\n", "kit: ok\n"};
    std::string text;
    text.reserve(bytes + 80);
    for (size_t i = 0; text.size() < bytes; ++i) text += lines[i % 4];
    // Cut at a character boundary.
    size_t end = std::min(bytes, text.size());
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

struct LongLabel {
    double seconds = -1;
    double peakGrowthBytes = 0;
    bool laidOut = false;  // not refused for its length
};

// A new label's first frame of text of `bytes` bytes in a wrapping 300-pixel box (a
// chat window): the layout, then the fill into its assembler and the uploads.
LongLabel measureLongLabel(size_t bytes, orvel::renderer::EffectVariant* effect) {
    orvel::LabelLayoutInfo info = boxInfo(0);
    info.color = {255, 255, 255, 255};
    std::string text = chatText(bytes);
    LongLabel out;
    malloc_trim(0);
    if (!resetPeak()) return out;
    const Resident start = resident();
    const auto begin = std::chrono::steady_clock::now();
    {
        orvel::LabelLayout layout;
        layout.init(kFont, text, 20.0f, 0.0f, &info);
        auto assembler = orvel::RefPtr<orvel::renderer::CustomAssembler>::adopt(new orvel::renderer::CustomAssembler());
        layout.fillAssembler(assembler.get(), effect);
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        out.peakGrowthBytes = (resident().peak - start.now) * 1024.0;
        out.laidOut = !layout.getLines().empty() && !layout.getText32().empty();
    }
    return out;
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
    for (bool shadow : {false, true}) {
        const LabelMemory m = measureLabels(shadow);
        const double total = m.layoutPerLabel + m.fillPerLabel;
        printf(
            "memory of %d labels of %zu characters%s: %.0f bytes of heap per label (layout %.0f, meshes and "
            "draws %.0f) against %.0f bytes of vertex data (%.1f x)\n",
            kMemoryLabels, kMemoryLabelLength, shadow ? " with shadows" : "", total, m.layoutPerLabel, m.fillPerLabel,
            m.vertexPerLabel, m.vertexPerLabel > 0 ? total / m.vertexPerLabel : 0.0);
    }
    {
        // Warms the shared atlas with every character of the texts (kept alive by
        // `warm`), so each size pays for its layout and not for the glyphs.
        auto effect = labelEffect();
        orvel::LabelLayoutInfo info{};
        info.shadowBlur = -1;
        orvel::LabelLayout warm;
        warm.init(kFont, chatText(1 << 10), 20.0f, 0.0f, &info);
        printf("first frame of a label of chat text in a wrapping box (layout, fill, upload):\n");
        double firstPerByte = 0;
        for (size_t bytes : kLongTexts) {
            const LongLabel m = measureLongLabel(bytes, effect.get());
            if (m.seconds < 0) {
                printf("  %zu bytes: no peak measure (/proc/self/clear_refs)\n", bytes);
                continue;
            }
            const double perByte = m.seconds / double(bytes);
            if (firstPerByte == 0) firstPerByte = perByte;
            printf(
                "  %8zu bytes%s: %.3f s (%.0f ns per byte, %.2f x the 10 KB rate), peak resident growth %.1f MB "
                "(%.0f bytes per byte of text)\n",
                bytes, m.laidOut ? "" : " (refused)", m.seconds, perByte * 1e9, perByte / firstPerByte,
                m.peakGrowthBytes / 1e6, m.peakGrowthBytes / double(bytes));
        }
    }
    return bench::finish();
}
