// The stage's frame at 1280 x 720 on the software renderer: 30 layers (a
// background, 20 ARGB sprites of 256 x 512, a message window at alpha 0.8,
// 8 icons) with 10 tweens (moves, fades, scales, a rotation). Reported:
// the whole frame (tweens, update pass, DrawFrame), DrawFrame alone, the
// tree's own Draw for comparison, the clear, and wipe frames with an
// unchanged and a changed back page; a frame at a click wait, left out and
// drawn.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "foundation/dynamic_variables.h"
#include "graphics/tween.h"
#include "graphics/tween_registry.h"
#include "platform/fake/fake_presenter.h"
#include "stage/quenlow_layer.h"
#include "stage/stage.h"
#include "stage_scene.h"

using namespace quenlow;

namespace {

using bench::Scene;

void BM_StageFrame(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.Tick();
        scene.stage->UpdateLayers();
        scene.stage->DrawFrame();
    }
}
BENCHMARK(BM_StageFrame)->Unit(benchmark::kMillisecond);

void BM_StageDrawFrame(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        state.PauseTiming();
        scene.Tick();
        scene.stage->UpdateLayers();
        state.ResumeTiming();
        scene.stage->DrawFrame();
    }
}
BENCHMARK(BM_StageDrawFrame)->Unit(benchmark::kMillisecond);

// The tree alone, drawn as DrawFrame draws it, and shown in the window as
// DrawFrame shows it (the renderer's BeginFrame and EndFrame around it).
void BM_LayerTreeDraw(benchmark::State& state) {
    Scene scene;
    auto renderer = scene.stage->GetRenderer();
    for (auto _ : state) {
        state.PauseTiming();
        scene.Tick();
        scene.stage->UpdateLayers();
        state.ResumeTiming();
        renderer->BeginFrame();
        scene.stage->GetRoot()->Draw(scene.stage->GetScreenMatrix(), 1.0f);
        renderer->EndFrame();
    }
}
BENCHMARK(BM_LayerTreeDraw)->Unit(benchmark::kMillisecond);

// Showing a frame in the (fake) window alone.
void BM_StagePresent(benchmark::State& state) {
    Scene scene;
    auto renderer = scene.stage->GetRenderer();
    for (auto _ : state) renderer->EndFrame();
}
BENCHMARK(BM_StagePresent)->Unit(benchmark::kMillisecond);

void BM_StageClear(benchmark::State& state) {
    Scene scene;
    auto renderer = scene.stage->GetRenderer();
    for (auto _ : state) renderer->Clear();
}
BENCHMARK(BM_StageClear)->Unit(benchmark::kMillisecond);

// A frame at a click wait: nothing changed since the last one shown (the
// tweens stand still), so it is neither drawn nor shown.
void BM_StageIdleFrame(benchmark::State& state) {
    Scene scene;
    for (int i = 0; i < 3; ++i) {
        scene.stage->UpdateLayers();
        scene.stage->DrawFrame();
    }
    for (auto _ : state) {
        scene.stage->UpdateLayers();
        scene.stage->DrawFrame();
    }
}
BENCHMARK(BM_StageIdleFrame)->Unit(benchmark::kMicrosecond);

// The same frame drawn and shown all the same (the window asked for it).
void BM_StageIdleFrameRedrawn(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.stage->UpdateLayers();
        scene.stage->GetRenderer()->InvalidateFrame();
        scene.stage->DrawFrame();
    }
}
BENCHMARK(BM_StageIdleFrameRedrawn)->Unit(benchmark::kMicrosecond);

// A crossfade frame whose back page did not change: the back page is not
// rendered again.
void BM_StageWipeFrameUnchangedBack(benchmark::State& state) {
    Scene scene;
    scene.SeparatePages();
    scene.stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    scene.stage->GetTransitionLayer()->SetAlpha(0.5f);
    for (auto _ : state) {
        scene.Tick();
        scene.stage->UpdateLayers();
        scene.stage->DrawFrame();
    }
}
BENCHMARK(BM_StageWipeFrameUnchangedBack)->Unit(benchmark::kMillisecond);

// The same with one back-page layer moved every frame: the back page is
// rendered into the transition layer each time.
void BM_StageWipeFrameChangedBack(benchmark::State& state) {
    Scene scene;
    auto root = scene.stage->GetRoot();
    auto moving = std::dynamic_pointer_cast<CQuenlowLayer>(root->FindChild("15"));
    scene.SeparatePages();
    scene.stage->SetTransitionMode(CStage::TRANSITION_CROSSFADE);
    scene.stage->GetTransitionLayer()->SetAlpha(0.5f);
    float x = 0;
    for (auto _ : state) {
        scene.Tick();
        moving->GetBackPage()->SetLeft(x += 1);
        scene.stage->UpdateLayers();
        scene.stage->DrawFrame();
    }
}
BENCHMARK(BM_StageWipeFrameChangedBack)->Unit(benchmark::kMillisecond);

}  // namespace
