// The backlog: scrolling 101 pages by 40 px a frame on the software renderer
// (the p99 of a frame's update and draw is reported as a counter), a page
// turn of the page view, rendering one page against building it in the
// message window with the text tags, and writing and reading 101 pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/save_data.h"
#include "stage/stage.h"
#include "support/backlog_support.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

using Clock = std::chrono::steady_clock;

CScriptBlock Block(const std::string& name, const std::string& key = "", const std::string& value = "") {
    CScriptBlock block(name);
    // A parameter is set only when a key is given, so Block("rt") has no parameters.
    if (!key.empty()) block.params[key] = value;
    return block;
}

// A page of three lines with ruby, a style and a voice line.
std::vector<CScriptBlock> PageBlocks(int index) {
    // The page number goes into the first line and the voice file name, so every page differs.
    const std::string n = std::to_string(index);
    std::vector<CScriptBlock> blocks = {
        Block("print", "data", "ページ" + n + "、むかしむかしある町に"),
        Block("ruby", "text", "ふる"),
        Block("print", "data", "古"),
        Block("/ruby"),
        Block("print", "data", "い時計台がありました。"),
        Block("rt"),
        Block("font", "color", "0xffcc66"),
        Block("print", "data", "色のついた言葉"),
        Block("/font"),
        Block("print", "data", "が続きます。"),
        Block("rt"),
        Block("voice", "file", "v" + n),
        Block("print", "data", "「声の行です。」"),
        Block("/voice"),
    };
    return blocks;
}

struct Scene {
    EngineHarness h{BacklogOptions(true)};
    CBackLog* log = nullptr;

    explicit Scene(int pages) {
        // The script is a single probe.wait, which keeps the boot script from moving on while the
        // benchmark drives the stage.
        h.WriteScript("main.iet", "[probe.wait time=100000000]\n");
        h.Boot();
        h.Frame();
        log = &InstallBacklog(h);
        auto* window = dynamic_cast<CLinkableTextLayer*>(h.Engine().stage->FindMessageLayer(""));
        for (int i = 0; i < pages; ++i) {
            // The window's text gives the page its box.
            window->ClearNow();
            BuildInWindow(i);
            log->Record({CFontProperty(window->property)}, PageBlocks(i), true, "", "");
        }
        window->ClearNow();
    }

    // The page as the text tags build it in the message window.
    void BuildInWindow(int index) {
        for (const CScriptBlock& block : PageBlocks(index))
            if (block.name != "voice" && block.name != "/voice") h.Engine().ExecuteTag(false, block);
    }
};

// The values are copied, so sorting leaves the caller's vector as it is.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // This is a nearest-rank index clamped to the last element. For 600 frames, p = 0.99 gives
    // index 594 and p = 0.5 gives index 300.
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

void BM_BacklogScroll101Pages(benchmark::State& state) {
    Scene scene(101);
    // Binding the backlog layer and flipping shows it before the first measured frame.
    scene.h.Engine().ExecuteTag(false, Block("backloglayer", "bind", "1"));
    scene.h.Engine().ExecuteTag(false, Block("flip"));
    CStage& stage = scene.h.RealStage();
    stage.UpdateLayers();
    std::vector<double> frames;
    float step = 40;
    for (auto _ : state) {
        const float top = scene.log->GetTop();
        // The step reverses when the next top would go above 0 or below scrollLimit. For example,
        // top 0 with step 40 gives 40 > 0, so the step becomes -40 and scrolling bounces between
        // the ends.
        if (top + step > 0 || top + step < scene.log->scrollLimit) step = -step;
        scene.log->SetTop(top + step);
        // Only the update and draw are timed for the percentiles; SetTop is outside the measured
        // span.
        const auto start = Clock::now();
        stage.UpdateLayers();
        stage.DrawFrame();
        frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["p50_ms"] = Percentile(frames, 0.50);
    state.counters["p99_ms"] = Percentile(frames, 0.99);
}
// A fixed count of 600 frames gives every run the same number of samples for p50 and p99.
BENCHMARK(BM_BacklogScroll101Pages)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_BacklogPageTurn(benchmark::State& state) {
    Scene scene(101);
    CStage& stage = scene.h.RealStage();
    IMessageText* view = scene.h.Engine().stage->FindMessageLayer("backlog");
    scene.log->OpenPageView(*view);
    bool back = true;
    for (auto _ : state) {
        // With 101 pages, firstShown bounces between 0 and 100, turning back until the first page
        // and forward until the last.
        if (scene.log->firstShown == 0) back = false;
        if (scene.log->firstShown == 100) back = true;
        scene.log->TurnPage(back, !back);
        stage.UpdateLayers();
        stage.DrawFrame();
    }
}
BENCHMARK(BM_BacklogPageTurn)->Unit(benchmark::kMillisecond);

void BM_BacklogRenderEntry(benchmark::State& state) {
    Scene scene(1);
    for (auto _ : state) {
        // A fresh clone of the template each time measures rendering into an empty entry, not into
        // one already filled.
        auto entry = std::dynamic_pointer_cast<CLinkableTextLayer>(scene.log->templateLayer->Clone(true));
        scene.log->RenderEntry(scene.log->fontStacks[0], scene.log->blockLists[0], true, entry);
        entry->LayoutLines();
        benchmark::DoNotOptimize(entry->GetCharCounter());
    }
}
BENCHMARK(BM_BacklogRenderEntry)->Unit(benchmark::kMicrosecond);

// The same page built by the print, ruby, font and rt tags in the window.
void BM_BacklogSamePageByTextTags(benchmark::State& state) {
    Scene scene(1);
    auto* window = dynamic_cast<CLinkableTextLayer*>(scene.h.Engine().stage->FindMessageLayer(""));
    for (auto _ : state) {
        window->ClearNow();
        scene.BuildInWindow(0);
        window->LayoutLines();
        benchmark::DoNotOptimize(window->GetCharCounter());
    }
}
BENCHMARK(BM_BacklogSamePageByTextTags)->Unit(benchmark::kMicrosecond);

// The tween serializer is registered for this object's lifetime and removed when it goes out of
// scope.
struct TweenExtension {
    TweenExtension() { CSerializer::AddExtension(extension); }
    ~TweenExtension() { CSerializer::RemoveExtension(extension); }
    std::shared_ptr<CSaveData::CTweenInfoSerializer> extension = std::make_shared<CSaveData::CTweenInfoSerializer>();
};

void BM_BacklogSerialize101Pages(benchmark::State& state) {
    TweenExtension extension;
    Scene scene(101);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        CSerializer s;
        s.WriteObject(*scene.log, 0);
        // Bytes are summed over all iterations from the size of each finished blob.
        bytes += s.Finish()->GetSize();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BacklogSerialize101Pages)->Unit(benchmark::kMillisecond);

void BM_BacklogDeserialize101Pages(benchmark::State& state) {
    TweenExtension extension;
    Scene scene(101);
    CSerializer w;
    w.WriteObject(*scene.log, 0);
    // The log is written once, and each iteration reads the same blob back into the same log.
    auto blob = w.Finish();
    for (auto _ : state) {
        CSerializer r;
        r.Load(blob);
        r.ReadObject(*scene.log, 0);
        benchmark::DoNotOptimize(scene.log->GetPageCount());
    }
    // The bytes processed are the iteration count times the size of the one blob.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blob->GetSize()));
}
BENCHMARK(BM_BacklogDeserialize101Pages)->Unit(benchmark::kMillisecond);

}  // namespace
