// Engine core speed: an idle frame, logging, the interpreter loop, loading.
#include <benchmark/benchmark.h>

#include "bench/scenario_text.h"
#include "script/kwz_reader.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

HarnessOptions Options(int debugMode) {
    HarnessOptions options;
    options.debugMode = debugMode;
    return options;
}

// A frame of a script waiting for a click (text shown, no key down).
void BM_IdleClickWaitFrame(benchmark::State& state) {
    EngineHarness h(Options(0));
    h.WriteScript("main.iet", "[probe.wait input=1]\n");
    h.Boot();
    h.Frame();
    CQuenlow& e = h.Engine();
    std::uint32_t now = h.Clock().Now();
    for (auto _ : state) {
        now += 16;
        h.Clock().Set(now);
        e.Update(now);
    }
    h.Calls().clear();
    if (e.caret.status != CQuenlow::STATUS_CLICK_WAIT) state.SkipWithError("not waiting");
}
BENCHMARK(BM_IdleClickWaitFrame);

// A log call below the debug mode: nothing is formatted.
void BM_LogDebugModeOff(benchmark::State& state) {
    EngineHarness h(Options(0));
    CQuenlow& e = h.Engine();
    int i = 0;
    for (auto _ : state) {
        e.Log(3, "value %d of %s", ++i, "x");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogDebugModeOff);

// The tag trace of one block written to a console sink that drops it.
void BM_TraceTagToNullSink(benchmark::State& state) {
    EngineHarness h(Options(1));
    CQuenlow& e = h.Engine();
    e.parts.consoleSink = [](const std::string&) {};
    e.tagTable["probe.empty"] = [](CScriptBlock&, bool) {};
    CScriptBlock block("probe.empty", 12);
    block.params = {{"id", "chara"}, {"file", "chara12.png"}, {"left", "100"}, {"top", "200"}};
    for (auto _ : state) e.ExecuteTag(false, block);
}
BENCHMARK(BM_TraceTagToNullSink);

const char* const kBlockLine = "[probe.empty id=chara file=\"chara12.png\" left=100 top=200]\n";
constexpr int kLoopBlocks = 10000;

// Blocks run through the interpreter loop to an empty handler (read marks
// kept, trace off); per block.
void BM_BlockThroughTheLoop(benchmark::State& state) {
    EngineHarness h(Options(0));
    std::string script;
    for (int i = 0; i < kLoopBlocks; ++i) script += kBlockLine;
    h.WriteScript("main.iet", script);
    CQuenlow& e = h.Engine();
    e.tagTable["probe.empty"] = [](CScriptBlock&, bool) {};
    h.Boot();
    for (auto _ : state) {
        e.caret = CQuenlow::CCaret("main.iet", 0);
        e.Update(h.Clock().Now());
        if (e.caret.status != CQuenlow::STATUS_ENDED) state.SkipWithError("did not run through");
    }
    state.SetItemsProcessed(state.iterations() * kLoopBlocks);
}
BENCHMARK(BM_BlockThroughTheLoop)->Unit(benchmark::kMicrosecond);

// The copy of a block that the loop must make for each block; per block.
void BM_BlockCopy(benchmark::State& state) {
    EngineHarness h(Options(0));
    std::string script;
    for (int i = 0; i < kLoopBlocks; ++i) script += kBlockLine;
    h.WriteScript("main.iet", script);
    h.Boot();
    const auto& blocks = h.Engine().scriptCache.at("main.iet");
    for (auto _ : state) {
        for (const CScriptBlock& block : blocks) {
            CScriptBlock copy = block;
            benchmark::DoNotOptimize(copy);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoopBlocks);
}
BENCHMARK(BM_BlockCopy)->Unit(benchmark::kMicrosecond);

// The same program as a pre-parsed file.
std::string ToKwz(CQuenlow& engine, const std::string& file) {
    std::vector<EngineHarness::KwzRecord> records;
    std::map<std::int32_t, std::vector<std::string>> labels;
    for (const auto& [label, index] : engine.labelMaps.at(file)) labels[index].push_back(label);
    const auto& blocks = engine.scriptCache.at(file);
    for (std::size_t i = 0; i <= blocks.size(); ++i) {
        for (const std::string& label : labels[static_cast<std::int32_t>(i)]) records.push_back({1, label, 0, {}});
        if (i == blocks.size()) break;
        EngineHarness::KwzRecord record{0, blocks[i].name, blocks[i].line, {}};
        for (const auto& param : blocks[i].params) record.params.push_back(param);
        records.push_back(std::move(record));
    }
    return EngineHarness::MakeKwz(records);
}

void LoadBenchmark(benchmark::State& state, bool kwz) {
    EngineHarness h(Options(0));
    const std::string text = GenerateScenario(5 << 20);
    h.WriteFile("tag.ini", kScenarioLineTags);
    h.WriteScript("game.iet", text);
    CQuenlow& e = h.Engine();
    std::string name = "game.iet";
    e.LoadScript(name);
    const std::string program = ToKwz(e, name);
    if (kwz) h.WriteFile("game.iet", program);
    std::size_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();  // freeing the last load is no part of loading
        e.scriptCache.clear();
        e.labelMaps.clear();
        state.ResumeTiming();
        name = "game.iet";
        e.LoadScript(name);
        blocks = e.scriptCache.at(name).size();
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Load5MBText(benchmark::State& state) { LoadBenchmark(state, false); }
void BM_Load5MBKwz(benchmark::State& state) { LoadBenchmark(state, true); }
BENCHMARK(BM_Load5MBText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load5MBKwz)->Unit(benchmark::kMillisecond);

}  // namespace
