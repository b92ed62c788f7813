// GPU renderer speed on the machine's OpenGL (Mesa llvmpipe off screen):
// the ten-layer frame on both renderers in one run (GL timed to glFinish),
// making the context, Initialize after it, a pass's first use, all passes
// compiled at once, and Unlock and ReadBack of a 1280 x 720 surface against
// memcpy of the same bytes. LP_NUM_THREADS=1 gives llvmpipe's one-thread
// figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "graphics/gdi/gdi_renderer.h"
#include "graphics/gpu/gpu_renderer.h"
#include "graphics/gpu/gpu_surface.h"
#include "platform/fake/fake_presenter.h"
#include "platform/gpu_device.h"
#include "graphics/gpu/gl_window.h"
#include "support/ten_layer_scene.h"
#include "stage_scene.h"

using namespace quenlow;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1280, kH = 720;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Processor time of every thread of the process (llvmpipe draws on its own
// threads), in seconds.
double ProcessSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// One window for every benchmark of the run.
struct GlEnvironment {
    test::GlWindow window{kW, kH};
    bool ok = false;
    // The process's first context: its time and the memory it took.
    double firstContextSeconds = 0;
    long firstContextKilobytes = 0;
    GlEnvironment() {
        if (!window.Ok()) return;
        const long before = ResidentKilobytes();
        const auto t0 = Clock::now();
        auto device = platform::CreateGpuDevice(Handle());
        firstContextSeconds = Seconds(t0);
        firstContextKilobytes = ResidentKilobytes() - before;
        ok = device != nullptr;
    }
    platform::WindowHandle Handle() const { return window.Handle(); }
};

GlEnvironment& Gl() {
    static GlEnvironment environment;
    return environment;
}

std::shared_ptr<CGpuRenderer> MakeGpu() {
    if (!Gl().ok) return nullptr;
    auto renderer = std::make_shared<CGpuRenderer>();
    if (renderer->Initialize(Gl().Handle())) return nullptr;
    return renderer;
}

double MemcpySeconds(std::size_t bytes) {
    std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);
    for (int i = 0; i < 5; ++i) std::memcpy(b.data(), a.data(), bytes);
    const int runs = 50;
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    return Seconds(t0) / runs;
}

// The scene on the software renderer with a window of the frame's size.
struct SoftwareScene {
    std::shared_ptr<platform::FakeScreen> screen = std::make_shared<platform::FakeScreen>();
    std::unique_ptr<platform::ScopedFakePresenter> fake;
    std::shared_ptr<CGdiRenderer> renderer = std::make_shared<CGdiRenderer>();
    test::TenLayerScene scene;
    SoftwareScene() {
        screen->clientWidth = kW;
        screen->clientHeight = kH;
        fake = std::make_unique<platform::ScopedFakePresenter>(screen);
        renderer->Initialize(reinterpret_cast<platform::WindowHandle>(1));
        scene = test::BuildTenLayerScene(renderer);
    }
    void Frame(int i) {
        const CMatrix2D identity;
        scene.MoveTo(i);
        renderer->BeginFrame();
        scene.root->Update(identity, 1.0f);
        scene.root->Draw(identity, 1.0f);
    }
};

// Seconds of one software frame of the scene, for the ratio.
double SoftwareFrameSeconds(int frames) {
    SoftwareScene software;
    software.Frame(0);
    const auto t0 = Clock::now();
    for (int i = 1; i <= frames; ++i) software.Frame(i);
    return Seconds(t0) / frames;
}

void BM_TenLayerFrameSoftware(benchmark::State& state) {
    SoftwareScene software;
    int frame = 0;
    for (auto _ : state) {
        software.Frame(frame++);
        benchmark::ClobberMemory();
    }
}

void BM_TenLayerFrameGpu(benchmark::State& state) {
    auto renderer = MakeGpu();
    if (!renderer) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    test::TenLayerScene scene = test::BuildTenLayerScene(renderer);
    const CMatrix2D identity;
    int frame = 0;
    auto draw = [&] {
        scene.MoveTo(frame++);
        renderer->BeginFrame();
        renderer->Clear();
        scene.root->Update(identity, 1.0f);
        scene.root->Draw(identity, 1.0f);
        renderer->GetDevice()->Finish();
    };
    draw();  // first uses compile their passes
    double total = 0;
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        draw();
        total += Seconds(t0);
    }
    // All threads' processor time a frame: what the frame costs the machine.
    state.counters["process_cpu_ms"] = (ProcessSeconds() - cpu0) / static_cast<double>(state.iterations()) * 1e3;
    // Above 1: faster than the software renderer on the same frames.
    const double software = SoftwareFrameSeconds(20);
    state.counters["software_ms"] = software * 1e3;
    state.counters["vs_software"] = software * static_cast<double>(state.iterations()) / total;
}

// Making an OpenGL context (and the device's objects) once the process has
// made one; the first one's time and memory (the driver's start) apart.
void BM_GpuContext(benchmark::State& state) {
    if (!Gl().ok) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    state.counters["first_ms"] = Gl().firstContextSeconds * 1e3;
    state.counters["first_rss_mb"] = static_cast<double>(Gl().firstContextKilobytes) / 1024.0;
    long grown = 0;
    for (auto _ : state) {
        const long before = ResidentKilobytes();
        auto device = platform::CreateGpuDevice(Gl().Handle());
        if (!device) {
            state.SkipWithError("no OpenGL 3.3 core context");
            return;
        }
        grown = ResidentKilobytes() - before;
        state.PauseTiming();
        device.reset();
        state.ResumeTiming();
    }
    state.counters["later_rss_mb"] = static_cast<double>(grown) / 1024.0;
}

// Initialize once the context exists: the back buffer, the effect and its
// trial compile.
void BM_GpuInitializeAfterContext(benchmark::State& state) {
    if (!Gl().ok) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<platform::IGpuDevice> device = platform::CreateGpuDevice(Gl().Handle());
        if (!device) {
            state.SkipWithError("no OpenGL 3.3 core context");
            return;
        }
        platform::SetGpuDeviceFactory([&](platform::WindowHandle) { return std::move(device); });
        auto renderer = std::make_shared<CGpuRenderer>();
        state.ResumeTiming();
        const bool failed = renderer->Initialize(Gl().Handle());
        renderer->GetDevice()->Finish();
        state.PauseTiming();
        platform::SetGpuDeviceFactory(nullptr);
        if (failed) state.SkipWithError("Initialize failed");
        renderer.reset();
        state.ResumeTiming();
    }
}

// The first use of a pass: its program compiled (BeginPass), then its first
// draw, in which llvmpipe translates the program for the draw's state.
void BM_GpuPassFirstUse(benchmark::State& state) {
    auto renderer = MakeGpu();
    if (!renderer) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    int pass = 0;
    double compile = 0, draw = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh effect each time, so the pass is new to it.
        CGpuEffect effect(*renderer->GetDevice());
        const platform::GpuVertex quad[4] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
        const int p = (pass++ * 7) % CGpuEffect::kPassCount;
        state.ResumeTiming();
        const auto t0 = Clock::now();
        effect.Begin();
        const bool failed = effect.BeginPass(p);
        compile += Seconds(t0);
        const auto t1 = Clock::now();
        if (!failed) effect.Draw(quad, platform::GpuBlend::SrcAlpha, platform::GpuBlend::InvSrcAlpha);
        effect.End();
        renderer->GetDevice()->Finish();
        draw += Seconds(t1);
    }
    state.counters["compile_ms"] = compile / static_cast<double>(state.iterations()) * 1e3;
    state.counters["first_draw_ms"] = draw / static_cast<double>(state.iterations()) * 1e3;
}

// Every pass compiled at once.
void BM_GpuCompileAllPasses(benchmark::State& state) {
    auto renderer = MakeGpu();
    if (!renderer) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    for (auto _ : state) {
        CGpuEffect effect(*renderer->GetDevice());
        if (effect.CompileAll()) state.SkipWithError("a pass does not compile");
    }
}

// A transfer of a 1280 x 720 frame against memcpy of the same bytes: prepare
// gives the step, which does one transfer and returns the seconds of the part
// that counts.
void MeasureTransfer(benchmark::State& state,
                     const std::function<std::function<double()>(CGpuRenderer&)>& prepare) {
    auto renderer = MakeGpu();
    if (!renderer) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(kW) * kH * 4;
    const double memcpySeconds = MemcpySeconds(bytes);
    std::function<double()> step = prepare(*renderer);
    double total = 0;
    for (auto _ : state) total += step();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["vs_memcpy"] = memcpySeconds * static_cast<double>(state.iterations()) / total;
}

// Unlock of an ARGB surface whose rows were written: the upload.
void BM_GpuUnlock(benchmark::State& state) {
    MeasureTransfer(state, [](CGpuRenderer& renderer) -> std::function<double()> {
        std::shared_ptr<ISurface> surface = renderer.CreateSurface();
        surface->Create(kW, kH, ISurface::PIXEL_BITS_ARGB, 0);
        return [surface, &renderer] {
            surface->Lock();
            surface->GetRow(0)[0] ^= 1;
            const auto t0 = Clock::now();
            surface->Unlock();
            renderer.GetDevice()->Finish();
            return Seconds(t0);
        };
    });
}

// ReadBack of the back buffer into a memory surface.
void BM_GpuReadBack(benchmark::State& state) {
    MeasureTransfer(state, [](CGpuRenderer& renderer) -> std::function<double()> {
        auto into = std::make_shared<CSurface>();
        renderer.BeginFrame();
        renderer.Clear();
        renderer.GetDevice()->Finish();
        return [into, &renderer] {
            const auto t0 = Clock::now();
            renderer.ReadBack(into);
            return Seconds(t0);
        };
    });
}

}  // namespace

// The stage's 30 moving alpha layers at 1280 x 720 (bench/stage_scene.h),
// whole frames (tweens, update pass, DrawFrame with its present) on both
// renderers in one run: processor time of every thread per frame. The
// software renderer shows its frames in a fake window; the GPU renderer in
// the offscreen window, its work waited for at the end.
void BM_StageThirtyLayersBothRenderers(benchmark::State& state) {
    if (!Gl().ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    constexpr int kFrames = 120;
    auto run = [](platform::WindowHandle window) {
        bench::Scene scene(window);
        if (window && scene.stage->IsSoftwareRenderer()) return -1.0;
        for (int i = 0; i < 10; ++i) {  // first uses: programs, textures
            scene.Tick();
            scene.stage->UpdateLayers();
            scene.stage->DrawFrame();
        }
        auto* gpu = dynamic_cast<CGpuRenderer*>(scene.stage->GetRenderer().get());
        if (gpu) gpu->GetDevice()->Finish();
        const double cpu0 = ProcessSeconds();
        for (int i = 0; i < kFrames; ++i) {
            scene.Tick();
            scene.stage->UpdateLayers();
            scene.stage->DrawFrame();
        }
        if (gpu) gpu->GetDevice()->Finish();
        return (ProcessSeconds() - cpu0) / kFrames;
    };
    double software = 0, gpu = 0;
    for (auto _ : state) {
        software = run(nullptr);
        gpu = run(Gl().Handle());
        if (gpu < 0) {
            state.SkipWithError("the stage fell back to the software renderer");
            return;
        }
    }
    state.counters["software_cpu_ms"] = software * 1e3;
    state.counters["gpu_cpu_ms"] = gpu * 1e3;
    state.counters["gpu_vs_software"] = gpu / software;
}
BENCHMARK(BM_StageThirtyLayersBothRenderers)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_GpuContext)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TenLayerFrameSoftware)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenLayerFrameGpu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuInitializeAfterContext)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GpuPassFirstUse)->Unit(benchmark::kMillisecond)->Iterations(24);
BENCHMARK(BM_GpuCompileAllPasses)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GpuUnlock);
BENCHMARK(BM_GpuReadBack);
