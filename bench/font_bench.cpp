// Fonts: first renderings of kanji through the renderer against FreeType's
// own load-and-render loop, cached lookups and drawing of a Japanese line,
// and reading character codes from UTF-8 text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/babel.h"
#include "foundation/file.h"
#include "foundation/text_mode.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gdi/pixel_ops.h"
#include "platform/font_face.h"
#include "support/japanese_text.h"
#include "support/test_util.h"
#include "text/freetype_font.h"
#include "text/font_renderer.h"

using namespace quenlow;

namespace {

constexpr const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Holds the whole font file in memory along with the code points its face maps to a glyph. The
// file is read once here, so later benchmarks can open their own face or copy the bytes without
// reading the disk again.
struct Kanji {
    std::vector<std::uint32_t> codes;  // 2,000 kanji the font has
    std::string bytes;
    Kanji() {
        bytes = test::ReadFile(kIpaGothic);
        auto face = platform::OpenFontFaceFromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // The scan starts at 0x4E00 and stops at 0x9FA0 or at 2000 codes, whichever comes first. A
        // CharIndex of 0 is FreeType's missing-glyph index, so such codes are skipped. If the face
        // fails to open, no code is kept and every loop over codes below runs zero times.
        for (std::uint32_t c = 0x4E00; c < 0x9FA0 && codes.size() < 2000; ++c)
            if (face && face->CharIndex(c)) codes.push_back(c);
    }
};

// As a function-local static, the file is read and scanned once per process, on the first call,
// and then shared by every benchmark.
const Kanji& TheKanji() {
    static Kanji kanji;
    return kanji;
}

// The plain loop: one face, the cell size set once, every glyph loaded and
// rendered unhinted as the font source asks for it.
void BM_FreeTypeLoadAndRender(benchmark::State& state) {
    const Kanji& k = TheKanji();
    auto face = platform::OpenFontFaceFromMemory(reinterpret_cast<const std::uint8_t*>(k.bytes.data()), k.bytes.size());
    // The cell height is set once, before timing, so each iteration times only the loads and
    // renders.
    face->RequestCellHeight(24);
    std::size_t ink = 0;
    for (auto _ : state) {
        for (std::uint32_t code : k.codes) {
            platform::FontGlyph g;
            face->LoadGlyph(face->CharIndex(code), platform::FontFace::kNoHinting, &g);
            // Summing the widths gives the loop a result that DoNotOptimize can hold, so the loads
            // are not discarded.
            ink += g.width;
        }
    }
    benchmark::DoNotOptimize(ink);
    // Items are glyphs: the number of iterations times the number of codes, for example 2000 per
    // pass.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k.codes.size()));
}
BENCHMARK(BM_FreeTypeLoadAndRender)->Unit(benchmark::kMillisecond);

// First renderings through the renderer: the cache is emptied before each
// pass, so every glyph is loaded, drawn into an atlas and stored.
void FirstRenderings(benchmark::State& state, std::uint8_t extraStyle) {
    const Kanji& k = TheKanji();
    // The renderer opens fonts by file name, so the bytes are written into a temporary directory
    // that is made current. That lets SelectFace find "ipag.ttf" by its relative name.
    test::TempDir dir;
    test::WriteFile(dir / "ipag.ttf", k.bytes);
    test::ScopedCurrentDir cwd(dir.Path());
    SetTextEncodingMode(TEXT_MODE_UTF8);
    auto font = std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>());
    CFontRenderer renderer({font}, std::make_shared<CGdiRenderer>());
    renderer.SelectFace("ipag.ttf", 24, false, false, false, false);
    // The OR keeps whatever style bits were already set and adds the shadow and outline bits for
    // the second variant.
    renderer.style = static_cast<std::uint8_t>(renderer.style | extraStyle);
    for (auto _ : state) {
        state.PauseTiming();
        // ReleaseGlyphCache is static, so the cache is shared by all renderers. Emptying it
        // outside the timing makes every RenderGlyph in the pass a miss.
        CFontRenderer::ReleaseGlyphCache();
        state.ResumeTiming();
        for (std::uint32_t code : k.codes) benchmark::DoNotOptimize(renderer.RenderGlyph(code, 0xFFFFFF, 0x202020, 0x000000));
    }
    // The cache is emptied again after the last pass, so glyphs from this benchmark do not linger
    // in the process-wide cache.
    CFontRenderer::ReleaseGlyphCache();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(k.codes.size()));
}
void BM_FirstRenderings(benchmark::State& state) { FirstRenderings(state, 0); }
void BM_FirstRenderingsShadowOutline(benchmark::State& state) {
    FirstRenderings(state, CFontRenderer::STYLE_SHADOW | CFontRenderer::STYLE_OUTLINE);
}
BENCHMARK(BM_FirstRenderings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRenderingsShadowOutline)->Unit(benchmark::kMillisecond);

// A line of 40 Japanese characters whose glyphs are all cached.
struct CachedLine {
    test::TempDir dir;
    std::string line;
    std::shared_ptr<CFreeTypeFont> font;
    std::unique_ptr<CFontRenderer> renderer;
    std::shared_ptr<CSurface> target;
    CachedLine() {
        const Kanji& k = TheKanji();
        test::WriteFile(dir / "ipag.ttf", k.bytes);
        // The directory change lasts only for this constructor. The glyphs rendered by the Lookups
        // call at its end are what later calls find cached.
        test::ScopedCurrentDir cwd(dir.Path());
        SetTextEncodingMode(TEXT_MODE_UTF8);
        const std::u16string text = babel::Utf8ToWide(
            "\xE5\x90\xBE\xE8\xBC\xA9\xE3\x81\xAF\xE7\x8C\xAB\xE3\x81\xA7\xE3\x81\x82\xE3\x82\x8B\xE3\x80\x82"
            "\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\xAF\xE3\x81\xBE\xE3\x81\xA0\xE7\x84\xA1\xE3\x81\x84\xE3\x80\x82");
        while (babel::Utf8ToWide(line).size() < 40) line += babel::WideToUtf8(text);
        // The text is repeated until it has at least 40 UTF-16 units, then cut to exactly 40 and
        // converted back to UTF-8. The cut counts code units, so it gives 40 characters only when
        // all of them lie in the BMP.
        line = babel::WideToUtf8(babel::Utf8ToWide(line).substr(0, 40));
        font = std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>());
        renderer = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, std::make_shared<CGdiRenderer>());
        renderer->SelectFace("ipag.ttf", 24, false, false, false, false);
        target = std::make_shared<CSurface>();
        // This is a 1280 x 720 RGB target; Blend draws onto it at row 600.
        target->Create(1280, 720, ISurface::PIXEL_BITS_RGB, 0);
        Lookups();  // every glyph rendered once
    }
    // Codes and cached glyphs of the line, the way a text layer asks for them.
    std::vector<CFontRenderer::CClippedSurface> Lookups() {
        std::vector<CFontRenderer::CClippedSurface> cells;
        cells.reserve(40);
        const char* p = line.c_str();
        while (*p) {
            const std::int32_t code = renderer->GetCharCode(p);
            cells.push_back(renderer->RenderGlyph(static_cast<std::uint32_t>(code), 0xFFFFFF, 0, 0));
            p += babel::Utf8SequenceLength(static_cast<unsigned char>(*p));
        }
        return cells;
    }
    // Places the cells left to right from x = 16 on row 600, each advancing x by its own width.
    // For example, 40 cells 24 pixels wide end at x = 976, inside the 1280-wide target. Each copy
    // takes the cell's rectangle from its surface.
    void Blend(const std::vector<CFontRenderer::CClippedSurface>& cells) {
        int x = 16;
        for (const auto& cell : cells) {
            ClippedCopy clip;
            clip.sourceX = static_cast<std::int32_t>(cell.rect.left);
            clip.sourceY = static_cast<std::int32_t>(cell.rect.top);
            clip.destX = x;
            clip.destY = 600;
            clip.width = static_cast<std::int32_t>(cell.rect.width);
            clip.height = static_cast<std::int32_t>(cell.rect.height);
            clip.valid = true;
            BlendNormalArgbToRgb(*target, *cell.surface, clip);
            x += clip.width;
        }
    }
};

// A static, so the font setup and the first renderings run once, outside any timed loop. The three
// line benchmarks share it.
CachedLine& TheLine() {
    static CachedLine line;
    return line;
}

void BM_CachedLineLookups(benchmark::State& state) {
    CachedLine& line = TheLine();
    // Times lookups alone: 40 cache hits per iteration, plus building the returned vector.
    for (auto _ : state) benchmark::DoNotOptimize(line.Lookups());
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_CachedLineLookups)->Unit(benchmark::kMicrosecond);

void BM_CachedLineDrawing(benchmark::State& state) {
    CachedLine& line = TheLine();
    // Times lookup and blending together; subtracting BM_CachedLineBlendOnly from this leaves the
    // lookup cost.
    for (auto _ : state) line.Blend(line.Lookups());
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_CachedLineDrawing)->Unit(benchmark::kMicrosecond);

// The same cells blended without looking anything up.
void BM_CachedLineBlendOnly(benchmark::State& state) {
    CachedLine& line = TheLine();
    // The cells are looked up once, before timing, so only the blends are measured.
    const auto cells = line.Lookups();
    for (auto _ : state) line.Blend(cells);
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_CachedLineBlendOnly)->Unit(benchmark::kMicrosecond);

// Character codes of a long UTF-8 text, one character at a time.
void BM_GetCharCodeUtf8(benchmark::State& state) {
    // 8 << 20 is 8,388,608. The byte count reported below uses text.size() rather than this
    // number.
    static const std::string text = test::JapaneseText(8 << 20);
    // This renderer has no fonts and no base renderer. Only GetCharCode is called on it, with the
    // encoding set directly to UTF-8.
    CFontRenderer renderer({}, nullptr);
    renderer.encoding = TEXT_MODE_UTF8;
    for (auto _ : state) {
        std::int64_t sum = 0;
        const char* p = text.c_str();
        const char* end = p + text.size();
        while (p < end) {
            sum += renderer.GetCharCode(p);
            const int n = babel::Utf8SequenceLength(static_cast<unsigned char>(*p));
            // A zero sequence length would leave p in place forever, so the loop steps one byte
            // instead.
            p += n ? n : 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GetCharCodeUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
