// Layer tag speed: blocks through the tag table with their records kept, a
// 30-layer scene, lyprop among many siblings, the replay of the records and
// layer tweens against the registry's bare tick.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/save_data.h"
#include "graphics/render_test_support.h"
#include "graphics/tween_registry.h"
#include "stage/stage.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Every scene here uses the real stage and debug mode 0.
HarnessOptions Options() {
    HarnessOptions options;
    options.realStage = true;
    options.debugMode = 0;
    return options;
}

// Builds a tag block by name, with its parameters set wholesale from the given key-value pairs.
CScriptBlock Block(const std::string& name, std::initializer_list<std::pair<const std::string, std::string>> params) {
    CScriptBlock block(name, 1);
    block.params = params;
    return block;
}

struct Scene {
    // The harness is built from Options as a member initializer, before the body runs. The body
    // writes the 200 x 400 ARGB image that the lyc blocks load as chara.png and a main script
    // holding a single probe.wait with a large time. It then boots the engine and runs one frame
    // before any tag is timed.
    Scene() : h(Options()) {
        WritePngFile(h.GameDir() + "/chara.png", SolidSurface(200, 400, ISurface::PIXEL_BITS_ARGB, 0x80FF8000));
        h.WriteScript("main.iet", "[probe.wait time=100000000]\n");
        h.Boot();
        h.Frame();
    }
    CQuenlow& E() { return h.Engine(); }
    EngineHarness h;
};

// One tag's blocks per second: lyc of a cached image, lyprop, lydel, lytween.
void BM_LayerTag(benchmark::State& state) {
    Scene s;
    const int which = static_cast<int>(state.range(0));
    const CScriptBlock lyc = Block("lyc", {{"id", "a"}, {"file", "chara.png"}});
    const CScriptBlock lyprop = Block("lyprop", {{"id", "a"}, {"left", "100"}, {"top", "20"}, {"alpha", "200"}});
    const CScriptBlock lydel = Block("lydel", {{"id", "a"}});
    const CScriptBlock lytween =
        Block("lytween", {{"id", "a"}, {"param", "left"}, {"from", "0"}, {"to", "100"}, {"time", "500"}});
    // The layer is created once before timing, so in every case the first timed block runs against
    // an existing id.
    s.E().ExecuteTag(false, lyc);
    for (auto _ : state) {
        switch (which) {
        case 0:
            s.E().ExecuteTag(false, lyc);
            break;
        case 1:
            s.E().ExecuteTag(false, lyprop);
            break;
        // lydel removes the layer, and lyc recreates it with timing paused, so each lydel acts on
        // a live layer and only the lydel is counted.
        case 2:
            s.E().ExecuteTag(false, lydel);
            state.PauseTiming();
            s.E().ExecuteTag(false, lyc);
            state.ResumeTiming();
            break;
        default:
            s.E().ExecuteTag(false, lytween);
            break;
        }
    }
    // One item is one tag block, one per iteration.
    state.SetItemsProcessed(state.iterations());
    // Runs at the end so that entries left by this run, such as tweens started by lytween, do not
    // carry into the next benchmark.
    ReleaseRegistries();
}
BENCHMARK(BM_LayerTag)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// A 30-layer scene built by its blocks (lyc, lyprop) and flipped.
void BM_ThirtyLayerScene(benchmark::State& state) {
    Scene s;
    std::vector<CScriptBlock> blocks;
    // Two blocks per layer, 60 in all. The layers sit 20 pixels apart, from left 0 to 580.
    for (int i = 0; i < 30; ++i) {
        const std::string id = std::to_string(i);
        blocks.push_back(Block("lyc", {{"id", id}, {"file", "chara.png"}}));
        blocks.push_back(Block("lyprop", {{"id", id}, {"left", std::to_string(i * 20)}, {"top", "100"}}));
    }
    for (auto _ : state) {
        // Every iteration runs all 60 blocks and one flip on the same ids, so from the second
        // iteration on, each lyc meets ids that already exist.
        for (const CScriptBlock& block : blocks) s.E().ExecuteTag(false, block);
        s.E().ExecuteTag(false, CScriptBlock("flip"));
    }
    state.SetLabel("goal < 1 ms");
}
BENCHMARK(BM_ThirtyLayerScene)->Unit(benchmark::kMillisecond);

// lyprop on one layer among n siblings.
void BM_LypropAmongSiblings(benchmark::State& state) {
    Scene s;
    const int n = static_cast<int>(state.range(0));
    // Builds n layers of 4 x 4 pixels from width, height and color parameters instead of an image
    // file. The timed lyprop targets the middle id, n / 2.
    for (int i = 0; i < n; ++i)
        s.E().ExecuteTag(false, Block("lyc", {{"id", std::to_string(i)}, {"width", "4"}, {"height", "4"}, {"color", "FF"}}));
    s.E().ExecuteTag(false, CScriptBlock("flip"));
    const CScriptBlock lyprop = Block("lyprop", {{"id", std::to_string(n / 2)}, {"left", "10"}});
    for (auto _ : state) s.E().ExecuteTag(false, lyprop);
    state.SetLabel("1000 within 1.5x of 10");
}
BENCHMARK(BM_LypropAmongSiblings)->Arg(10)->Arg(1000);

// 100 layers built by running their blocks (0) against replaying their records (1).
void BM_HundredLayers(benchmark::State& state) {
    Scene s;
    std::vector<CScriptBlock> blocks;
    // Three blocks per layer, 300 in all. The second lyprop sets alpha on a layer that is already
    // placed.
    for (int i = 0; i < 100; ++i) {
        const std::string id = std::to_string(i);
        blocks.push_back(Block("lyc", {{"id", id}, {"file", "chara.png"}}));
        blocks.push_back(Block("lyprop", {{"id", id}, {"left", std::to_string(i)}, {"top", "10"}}));
        blocks.push_back(Block("lyprop", {{"id", id}, {"alpha", "128"}}));
    }
    // Runs every block once before timing, so the records that mode 1 replays already exist.
    for (const CScriptBlock& block : blocks) s.E().ExecuteTag(false, block);
    const bool replay = state.range(0) == 1;
    for (auto _ : state) {
        // The reset is untimed, so both modes start from reset layers and only the rebuild is
        // measured.
        state.PauseTiming();
        s.h.RealStage().ResetLayers();
        state.ResumeTiming();
        if (replay) {
            ReplayLayerRecords(s.E());
        } else {
            for (const CScriptBlock& block : blocks) s.E().ExecuteTag(false, block);
        }
    }
    state.SetLabel(replay ? "replay (goal within 1.2x of running)" : "running the blocks");
}
BENCHMARK(BM_HundredLayers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One registry tick over 1,000 layer tweens started by lytween (0), against
// 1,000 bare float tweens (1).
void BM_ThousandLayerTweens(benchmark::State& state) {
    Scene s;
    // Released first so that the registry holds only the 1,000 tweens made below.
    ReleaseRegistries();
    std::vector<float> values(1000);
    for (int i = 0; i < 1000; ++i) {
        const std::string id = std::to_string(i);
        if (state.range(0) == 0) {
            s.E().ExecuteTag(false, Block("lyc", {{"id", id}, {"width", "4"}, {"height", "4"}, {"color", "FF"}}));
            s.E().ExecuteTag(false, Block("lytween", {{"id", id}, {"param", "left"}, {"from", "0"}, {"to", "100"},
                                                      {"time", "1000"}, {"yoyo", "-1"}}));
        } else {
            // A bare tween writes into values[i] through a captured reference. values lives until
            // the function returns. SetReversals(-1) matches the yoyo -1 used on the layer side.
            auto tween = std::make_unique<TTween<float>>([&values, i](float v) { values[i] = v; }, 0.0f, 100.0f, 1000, 0);
            tween->SetReversals(-1);
            RegisterTween(std::move(tween));
        }
    }
    // Time starts at 1000 and steps by 16 per tick, so each tick sees a later time than the one
    // before.
    std::uint32_t now = 1000;
    for (auto _ : state) {
        UpdateRegisteredTweens(now);
        now += 16;
    }
    state.SetLabel(state.range(0) == 0 ? "layer tweens (goal within 3x of bare)" : "bare tweens");
    ReleaseRegistries();
}
BENCHMARK(BM_ThousandLayerTweens)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
