// Software rendering speed. Each pixel operation reports vs_memcpy: how fast
// it is against memcpy of the same bytes measured in the same run (1.0 = as
// fast as memcpy). The frame benchmark's time is the time of one frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "graphics/gdi/gdi_layer.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gdi/pixel_ops.h"
#include "graphics/layer_set.h"
#include "platform/fake/fake_presenter.h"

using namespace quenlow;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds for one memcpy of the given bytes: the mean of a warm loop, as the
// operations themselves are measured.
double MemcpySeconds(std::size_t bytes) {
    // Both buffers are written when the vectors are built, so their pages are already mapped. The
    // five untimed copies warm the caches, so the timed copies see the same steady state that the
    // operations see inside the benchmark loop.
    std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);
    for (int i = 0; i < 5; ++i) std::memcpy(b.data(), a.data(), bytes);
    const int runs = 100;
    double total = 0;
    // Each of the 100 copies is timed on its own and the times are summed, the same way Measure
    // times each op call, so the two means can be compared. DoNotOptimize and ClobberMemory stop
    // the compiler from dropping or merging the copies.
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return total / runs;
}

// Fills every pixel with random 32-bit words from a seeded generator, so every run sees the same
// data and different seeds give source and target different contents. Rows are written as 32-bit
// words, four bytes per pixel, and the callers here pass only the RGB and ARGB kinds.
std::shared_ptr<CSurface> MakeSurface(int w, int h, ISurface::PIXEL_BITS bits, unsigned seed) {
    auto s = std::make_shared<CSurface>();
    s->Create(w, h, bits, 0);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(s->GetRow(y));
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint32_t>(random());
    }
    return s;
}

// Only width, height and valid are set. Every other field keeps its default-constructed value.
ClippedCopy Whole(int w, int h) {
    ClippedCopy c;
    c.width = w;
    c.height = h;
    c.valid = true;
    return c;
}

// Runs op in the benchmark loop and reports its speed against memcpy.
template <class Op>
void Measure(benchmark::State& state, std::size_t bytes, Op op) {
    // The memcpy reference is measured first, outside the loop, on the same byte count, so the
    // ratio compares equal amounts of memory.
    const double memcpySeconds = MemcpySeconds(bytes);
    double total = 0;
    // Each call is timed separately, so total holds only the time spent in op. ClobberMemory makes
    // op's writes count as done before the clock is read.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        op();
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Throughput assumes that every call touches `bytes` bytes. For the full frame that is 1920 x
    // 1080 x 4 = 8,294,400 bytes per call.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    // This is mean memcpy time over mean op time, memcpySeconds / (total / iterations). For
    // example, memcpy at 2 ms and op at 4 ms per call gives 0.5. Values above 1.0 mean the op is
    // faster than memcpy.
    state.counters["vs_memcpy"] = memcpySeconds * static_cast<double>(state.iterations()) / total;
}

constexpr int kW = 1920, kH = 1080;
constexpr std::size_t kBytes = static_cast<std::size_t>(kW) * kH * 4;

// memcpy goes through Measure itself, so its vs_memcpy shows how far the two timing paths drift
// apart when both do the same work.
void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> a(kBytes, 1), b(kBytes, 2);
    Measure(state, kBytes, [&] { std::memcpy(b.data(), a.data(), kBytes); });
}

void BM_CopyRows(benchmark::State& state) {
    // The different seeds give the target contents that differ from the source.
    auto src = MakeSurface(kW, kH, ISurface::PIXEL_BITS_RGB, 1), dst = MakeSurface(kW, kH, ISurface::PIXEL_BITS_RGB, 2);
    Measure(state, kBytes, [&] { CopyRows(*dst, *src, Whole(kW, kH)); });
}

void BM_Fill(benchmark::State& state) {
    auto dst = MakeSurface(kW, kH, ISurface::PIXEL_BITS_ARGB, 2);
    Measure(state, kBytes, [&] { dst->Fill(0xFF204080); });
}

void BM_Clear(benchmark::State& state) {
    auto dst = MakeSurface(kW, kH, ISurface::PIXEL_BITS_ARGB, 2);
    Measure(state, kBytes, [&] { dst->Clear(); });
}

void BM_TileBlit(benchmark::State& state) {
    // A 64 x 64 tile is repeated over the full-size target. The bytes counted are the target's,
    // since that is what gets written.
    auto rule = MakeSurface(64, 64, ISurface::PIXEL_BITS_RGB, 3), dst = MakeSurface(kW, kH, ISurface::PIXEL_BITS_RGB, 2);
    Measure(state, kBytes, [&] { TileBlit(*dst, *rule); });
}

// The source surface is always built as ARGB. sourceKind is only passed to BlendByMode, and the
// mode value goes through as given. Each wrapper below changes one of mode, opacity or target kind
// from the first wrapper.
void Blend(benchmark::State& state, int mode, ISurface::PIXEL_BITS sourceKind, ISurface::PIXEL_BITS targetKind,
           int opacity) {
    auto src = MakeSurface(kW, kH, ISurface::PIXEL_BITS_ARGB, 1), dst = MakeSurface(kW, kH, targetKind, 2);
    Measure(state, kBytes, [&] { BlendByMode(*dst, *src, Whole(kW, kH), mode, sourceKind, opacity, 0x123456); });
}

void BM_BlendNormalArgbToRgb(benchmark::State& s) { Blend(s, 0, ISurface::PIXEL_BITS_ARGB, ISurface::PIXEL_BITS_RGB, 255); }
void BM_BlendNormalArgbOpacityToRgb(benchmark::State& s) { Blend(s, 0, ISurface::PIXEL_BITS_ARGB, ISurface::PIXEL_BITS_RGB, 200); }
void BM_BlendAddArgbToRgb(benchmark::State& s) { Blend(s, 1, ISurface::PIXEL_BITS_ARGB, ISurface::PIXEL_BITS_RGB, 255); }
void BM_BlendMultiplyArgbToRgb(benchmark::State& s) { Blend(s, 2, ISurface::PIXEL_BITS_ARGB, ISurface::PIXEL_BITS_RGB, 255); }
void BM_BlendScreenArgbToRgb(benchmark::State& s) { Blend(s, 4, ISurface::PIXEL_BITS_ARGB, ISurface::PIXEL_BITS_RGB, 255); }
void BM_BlendNormalArgbToArgb(benchmark::State& s) { Blend(s, 0, ISurface::PIXEL_BITS_ARGB, ISurface::PIXEL_BITS_ARGB, 255); }

void BM_ScaleBlitHalf(benchmark::State& state) {
    // Halves both directions: the 1920 x 1080 source is read to write a 960 x 540 target, so the
    // bytes counted are the target's 960 x 540 x 4 = kBytes / 4.
    auto src = MakeSurface(kW, kH, ISurface::PIXEL_BITS_RGB, 1), dst = MakeSurface(kW / 2, kH / 2, ISurface::PIXEL_BITS_RGB, 2);
    Measure(state, kBytes / 4, [&] { ScaleBlit(kW / 2, kH / 2, 0, 0, kW, kH, 0, 0, *src, *dst); });
}

// A turned sprite composed with bilinear sampling and a mask, every frame.
void BM_ComposeRotatedMasked(benchmark::State& state) {
    // The renderer initializes against a fake 1280 x 720 screen. The scoped presenter keeps that
    // screen in place until the function returns.
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->clientWidth = 1280;
    screen->clientHeight = 720;
    platform::ScopedFakePresenter fake(screen);
    auto renderer = std::make_shared<CGdiRenderer>();
    renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1));
    // The layer is drawn directly, not through a layer set. The anchor is set to half of the 400 x
    // 400 size on both axes.
    auto layer = std::static_pointer_cast<CLayer>(renderer->CreateLayer());
    layer->SetSurface(MakeSurface(400, 400, ISurface::PIXEL_BITS_ARGB, 5));
    auto mask = std::make_shared<CSurface>();
    mask->Create(400, 400, ISurface::PIXEL_BITS_8, 0);
    // An 8-bit mask with the value 200 in every pixel, so every pixel is masked with the same
    // value.
    mask->Fill(200);
    layer->SetMask(mask);
    layer->SetLeft(600);
    layer->SetTop(300);
    layer->SetAnchorX(200);
    layer->SetAnchorY(200);
    float angle = 0;
    // The angle grows by one degree per call, so every draw uses a new rotation and no earlier
    // result matches. The bytes counted are the sprite's 400 x 400 x 4.
    Measure(state, 400 * 400 * 4, [&] {
        layer->SetRotate(angle += 1);
        layer->Draw(CMatrix2D(), 1.0f);
    });
}

// A 1280 x 720 frame of ten layers: a background, six sprites with alpha
// (two of them moving), a half-transparent message window and two lines of
// text.
void BM_FrameOfTenLayers(benchmark::State& state) {
    auto screen = std::make_shared<platform::FakeScreen>();
    screen->clientWidth = 1280;
    screen->clientHeight = 720;
    platform::ScopedFakePresenter fake(screen);
    auto renderer = std::make_shared<CGdiRenderer>();
    renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1));
    // A root set with one child set per layer. Each child is built on its own renderer layer and
    // added under a name string.
    auto root = std::make_shared<CLayerSet>(renderer);
    auto add = [&](const std::string& name, std::shared_ptr<ISurface> surface, float x, float y, float alpha) {
        auto set = std::make_shared<CLayerSet>(renderer, renderer->CreateLayer());
        set->SetSurface(surface);
        set->SetLeft(x);
        set->SetTop(y);
        set->SetAlpha(alpha);
        root->AddChild(name, set);
        return set;
    };
    add("0", MakeSurface(1280, 720, ISurface::PIXEL_BITS_RGB, 1), 0, 0, 1);
    std::vector<std::shared_ptr<CLayerSet>> sprites;
    // Six 360 x 600 sprites are placed 180 pixels apart, from x = 0 to x = 900, so each one
    // overlaps its neighbour by 180 pixels.
    for (int i = 0; i < 6; ++i)
        sprites.push_back(add(std::to_string(10 + i), MakeSurface(360, 600, ISurface::PIXEL_BITS_ARGB, 10 + i),
                              static_cast<float>(i * 180), 60, 1));
    add("30", MakeSurface(1200, 200, ISurface::PIXEL_BITS_ARGB, 30), 40, 500, 0.8f);
    add("40", MakeSurface(1100, 40, ISurface::PIXEL_BITS_ARGB, 40), 70, 530, 1);
    add("41", MakeSurface(1100, 40, ISurface::PIXEL_BITS_ARGB, 41), 70, 580, 1);
    root->Flip();
    const CMatrix2D identity;
    int frame = 0;
    for (auto _ : state) {
        // Two sprites move every frame. The first slides over x 0..199 and the fourth over y
        // 40..89, so positions differ from frame to frame.
        sprites[0]->SetLeft(static_cast<float>(frame % 200));
        sprites[3]->SetTop(static_cast<float>(40 + frame % 50));
        ++frame;
        // Each frame runs BeginFrame, then Update, then Draw, in that order, with the identity
        // matrix and full opacity. The framework times the whole iteration.
        renderer->BeginFrame();
        root->Update(identity, 1.0f);
        root->Draw(identity, 1.0f);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_CopyRows);
BENCHMARK(BM_Fill);
BENCHMARK(BM_Clear);
BENCHMARK(BM_TileBlit);
BENCHMARK(BM_BlendNormalArgbToRgb);
BENCHMARK(BM_BlendNormalArgbOpacityToRgb);
BENCHMARK(BM_BlendAddArgbToRgb);
BENCHMARK(BM_BlendMultiplyArgbToRgb);
BENCHMARK(BM_BlendScreenArgbToRgb);
BENCHMARK(BM_BlendNormalArgbToArgb);
BENCHMARK(BM_ScaleBlitHalf);
BENCHMARK(BM_ComposeRotatedMasked);
// Frame times are reported in milliseconds. The pixel benchmarks above keep the default unit and
// are read through vs_memcpy.
BENCHMARK(BM_FrameOfTenLayers)->Unit(benchmark::kMillisecond);
