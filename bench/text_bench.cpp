// Text layers: laying out real Japanese text with a warm glyph cache, a page
// of 4 x 40 characters with 8 ruby words laid out and drawn by the software
// renderer (warm and cold) against blending the same cells directly, and one
// frame of a 160-character show effect.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/babel.h"
#include "foundation/file.h"
#include "foundation/text_mode.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/tween_registry.h"
#include "platform/fake/fake_presenter.h"
#include "support/japanese_text.h"
#include "support/test_util.h"
#include "text/freetype_font.h"
#include "text/linkable_text_layer.h"

using namespace quenlow;

namespace {

constexpr const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::shared_ptr<platform::FakeScreen> MakeScreen() {
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->clientWidth = 800;
    screen->clientHeight = 600;
    return screen;
}

// IPAGothic at 24 px through a FreeType source, on an 800 x 600 software
// back buffer.
struct TextSetup {
    test::TempDir dir;
    std::shared_ptr<platform::FakeScreen> screen = MakeScreen();
    platform::ScopedFakePresenter presenter{screen};
    std::shared_ptr<CGdiRenderer> graphics;
    std::shared_ptr<CFontRenderer> fonts;
    std::string text;  // real Japanese running text
    std::string page;  // four lines of forty characters
    std::vector<std::string> rubyWords;

    TextSetup() {
        test::WriteFile(dir / "ipag.ttf", test::ReadFile(kIpaGothic));
        SetTextEncodingMode(TEXT_MODE_UTF8);
        graphics = std::make_shared<CGdiRenderer>();
        graphics->Initialize(reinterpret_cast<platform::WindowHandle>(1));
        fonts = std::make_shared<CFontRenderer>(
            std::vector<std::shared_ptr<CFont>>{std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>())},
            graphics);
        std::string all = test::JapaneseText(1 << 16);
        // Only characters outside ASCII, no line feeds: a dense page.
        const std::u16string wide = babel::Utf8ToWide(all);
        std::u16string dense;
        for (char16_t c : wide)
            if (c >= 0x3000) dense += c;
        text = babel::WideToUtf8(dense);
        page = babel::WideToUtf8(dense.substr(0, 160));
        for (int i = 0; i < 8; ++i) rubyWords.push_back(babel::WideToUtf8(dense.substr(200 + 3 * i, 2)));
    }

    std::shared_ptr<CLinkableTextLayer> MakeLayer(float width, float height) {
        test::ScopedCurrentDir cwd(dir.Path());
        auto layer = std::make_shared<CLinkableTextLayer>(fonts, graphics);
        layer->property.face = layer->property.rubyface = "ipag.ttf";
        layer->property.size = 24;
        layer->property.rubysize = 10;
        layer->property.width = width;
        layer->property.height = height;
        return layer;
    }
};

TextSetup& Setup() {
    static TextSetup setup;
    return setup;
}

// Characters laid out per second: the text is added in pieces of 200
// characters to a wide, endless page, which is cleared when it holds 20,000.
void BM_LayoutCharacters(benchmark::State& state) {
    TextSetup& s = Setup();
    test::ScopedCurrentDir cwd(s.dir.Path());
    auto layer = s.MakeLayer(960, 1e9f);
    const std::u16string wide = babel::Utf8ToWide(s.text);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i + 200 <= wide.size() && pieces.size() < 64; i += 200)
        pieces.push_back(babel::WideToUtf8(wide.substr(i, 200)));
    for (const std::string& p : pieces) layer->AddTextAll(p.c_str());  // warm the glyph cache
    layer->ClearNow();
    std::int64_t chars = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        layer->AddTextAll(pieces[next].c_str());
        next = (next + 1) % pieces.size();
        chars += 200;
        if (layer->GetCharCounter() >= 20000) {
            state.PauseTiming();
            layer->ClearNow();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(chars);
}
BENCHMARK(BM_LayoutCharacters)->Unit(benchmark::kMicrosecond);

// One page: four lines of forty characters, eight of the words with ruby,
// laid out and drawn into the back buffer.
void DrawPage(TextSetup& s, CLinkableTextLayer& layer) {
    const std::u16string wide = babel::Utf8ToWide(s.page);
    for (int line = 0; line < 4; ++line) {
        const std::u16string row = wide.substr(40 * line, 40);
        for (int w = 0; w < 2; ++w) {
            layer.AddTextAll(babel::WideToUtf8(row.substr(w * 19, 17)).c_str());
            layer.AddBlock(babel::WideToUtf8(row.substr(w * 19 + 17, 2)), s.rubyWords[line * 2 + w]);
        }
        layer.AddTextAll(babel::WideToUtf8(row.substr(38, 2)).c_str());
        layer.NewLine(false);
    }
    layer.ShowText({}, false);
    layer.Draw(CMatrix2D(), 1.0f);
}

void BM_PageWarm(benchmark::State& state) {
    TextSetup& s = Setup();
    test::ScopedCurrentDir cwd(s.dir.Path());
    auto layer = s.MakeLayer(800, 600);
    DrawPage(s, *layer);
    for (auto _ : state) {
        layer->ClearNow();
        DrawPage(s, *layer);
    }
}
BENCHMARK(BM_PageWarm)->Unit(benchmark::kMicrosecond);

void BM_PageCold(benchmark::State& state) {
    TextSetup& s = Setup();
    test::ScopedCurrentDir cwd(s.dir.Path());
    for (auto _ : state) {
        state.PauseTiming();
        CFontRenderer::ReleaseGlyphCache();
        auto layer = s.MakeLayer(800, 600);
        state.ResumeTiming();
        DrawPage(s, *layer);
        state.PauseTiming();
        layer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageCold)->Unit(benchmark::kMicrosecond);

// The drawing alone against blending every cell of the page directly.
void BM_PageDrawOnly(benchmark::State& state) {
    TextSetup& s = Setup();
    test::ScopedCurrentDir cwd(s.dir.Path());
    auto layer = s.MakeLayer(800, 600);
    DrawPage(s, *layer);
    for (auto _ : state) layer->Draw(CMatrix2D(), 1.0f);
}
BENCHMARK(BM_PageDrawOnly)->Unit(benchmark::kMicrosecond);

void BM_PageBlendCells(benchmark::State& state) {
    TextSetup& s = Setup();
    test::ScopedCurrentDir cwd(s.dir.Path());
    auto layer = s.MakeLayer(800, 600);
    DrawPage(s, *layer);
    auto target = std::make_shared<CSurface>();
    target->Create(800, 600, ISurface::PIXEL_BITS_RGB, 0);
    struct Cell {
        std::shared_ptr<ISurface> surface;
        ClippedCopy clip;
    };
    std::vector<Cell> cells;
    for (auto& line : layer->lines)
        for (auto& b : line->blocks)
            for (auto* row : {&b->chars, &b->rubyChars})
                for (auto& c : *row) {
                    if (!c->glyph) continue;
                    Cell cell;
                    cell.surface = c->glyph->GetSurface();
                    const TRect<float>& r = c->glyph->GetClip();
                    cell.clip.sourceX = static_cast<std::int32_t>(r.left);
                    cell.clip.sourceY = static_cast<std::int32_t>(r.top);
                    cell.clip.destX = static_cast<std::int32_t>(line->GetLeft() + b->x + c->x);
                    cell.clip.destY = static_cast<std::int32_t>(line->GetTop() + b->y + c->y);
                    cell.clip.width = static_cast<std::int32_t>(r.width);
                    cell.clip.height = static_cast<std::int32_t>(r.height);
                    cell.clip.valid = true;
                    cells.push_back(cell);
                }
    for (auto _ : state)
        for (const Cell& cell : cells)
            BlendNormalArgbToRgb(*target, *cell.surface, cell.clip);
    state.counters["cells"] = static_cast<double>(cells.size());
}
BENCHMARK(BM_PageBlendCells)->Unit(benchmark::kMicrosecond);

// One frame while 160 characters fade in: the tween update and the layer's
// update and draw passes.
void BM_ShowEffectFrame(benchmark::State& state) {
    TextSetup& s = Setup();
    test::ScopedCurrentDir cwd(s.dir.Path());
    auto layer = s.MakeLayer(1000, 600);
    layer->AddTextAll(s.page.c_str());
    CTextTweenInfo fade;
    fade.kind = CTextTweenInfo::KIND_ALPHA;
    fade.diff = -1;
    fade.time = 1000000;
    fade.delay = 0;
    layer->ShowText({fade}, false);
    std::uint32_t now = 1000;
    UpdateRegisteredTweens(now);
    for (auto _ : state) {
        now += 16;
        UpdateRegisteredTweens(now);
        layer->Update(CMatrix2D(), 1.0f);
    }
    layer->FinishTweens();
}
BENCHMARK(BM_ShowEffectFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
