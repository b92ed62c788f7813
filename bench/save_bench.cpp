// Save data speed on a large slot: 200 layers, 2,000 variables and 500 text
// blocks; each stage of a save and a load.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "engine/save_data.h"
#include "support/engine_harness.h"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Real save data is needed for RealSaveData and for the on-disk Save and Load below; debug mode is
// off.
HarnessOptions Options() {
    HarnessOptions options;
    options.realSaveData = true;
    options.debugMode = 0;
    return options;
}

void FillSlot(EngineHarness& h) {
    h.WriteScript("main.iet", "[probe.state state=1]\n");
    h.Boot();
    h.Frame();
    CSaveData& d = h.RealSaveData();
    for (int i = 0; i < 200; ++i) {
        const std::string id = "layer" + std::to_string(i);
        CScriptBlock lyc("lyc");
        lyc.params = {{"id", id}, {"file", "image" + std::to_string(i) + ".png"}, {"layermode", "0"}};
        CScriptBlock prop("lyprop");
        prop.params = {{"id", id}, {"left", std::to_string(i)}, {"top", std::to_string(2 * i)}, {"alpha", "200"}};
        d.layerRecords[id] = {lyc, prop};
    }
    for (int i = 0; i < 2000; ++i)
        h.Engine().variables->SetString("var" + std::to_string(i), "value of variable " + std::to_string(i));
    auto& page = d.textRecords["message"];
    for (int i = 0; i < 500; ++i) {
        CScriptBlock print("print");
        print.params["data"] = "This is the text of block " + std::to_string(i) + ", as a page would hold it.";
        print.line = i + 1;
        page.push_back(print);
    }
    // The tags a load replays do nothing here (no stage behind them).
    for (const char* name : {"lyc", "lyprop", "print"}) h.Engine().tagTable[name] = [](CScriptBlock&, bool) {};
}

// One serialization of the filled state, made outside the timed loops of the stages that start
// from it.
std::shared_ptr<CMemory> StatePayload(EngineHarness& h) {
    CSerializer s;
    h.Engine().saveData->WriteState(s, true);
    return s.Finish();
}

void BM_SaveWriteState(benchmark::State& state) {
    EngineHarness h(Options());
    FillSlot(h);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        CSerializer s;
        h.Engine().saveData->WriteState(s, true);
        auto m = s.Finish();
        // Summed over iterations so that SetBytesProcessed reports serialized bytes per second.
        bytes += m->GetSize();
    }
    // Beside BM_SerializerWrite's bytes per second.
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SaveWriteState)->Unit(benchmark::kMillisecond);

void BM_SaveDeflate9(benchmark::State& state) {
    EngineHarness h(Options());
    FillSlot(h);
    auto payload = StatePayload(h);
    state.counters["bytes"] = payload->GetSize();
    // When the variable names a path, the unencoded payload is written there once, before any
    // timing.
    if (const char* dump = std::getenv("QUENLOW_SAVE_BENCH_DUMP"))
        std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(payload->GetData()), payload->GetSize());
    for (auto _ : state)
        benchmark::DoNotOptimize(CSaveData::Encode('S', payload->GetData(), payload->GetSize()));
}
BENCHMARK(BM_SaveDeflate9)->Unit(benchmark::kMillisecond);

// The whole slot save (state, deflate, atomic replace with its fsyncs).
void BM_SaveSlotFile(benchmark::State& state) {
    EngineHarness h(Options());
    FillSlot(h);
    // Every iteration writes the same file, so from the second on it replaces an existing one.
    for (auto _ : state) h.RealSaveData().Save(false, false, "bench.dat");
}
BENCHMARK(BM_SaveSlotFile)->Unit(benchmark::kMillisecond);

void BM_LoadDecode(benchmark::State& state) {
    EngineHarness h(Options());
    FillSlot(h);
    auto payload = StatePayload(h);
    // Encoded once outside the loop so that only Decode is timed.
    const auto bytes = CSaveData::Encode('S', payload->GetData(), payload->GetSize());
    for (auto _ : state) {
        CSaveData::Decoded decoded;
        std::string error;
        benchmark::DoNotOptimize(CSaveData::Decode(bytes.data(), bytes.size(), decoded, error));
    }
}
BENCHMARK(BM_LoadDecode)->Unit(benchmark::kMillisecond);

// Reading the state back and replaying its records (into empty tags).
void BM_LoadRestore(benchmark::State& state) {
    EngineHarness h(Options());
    FillSlot(h);
    auto payload = StatePayload(h);
    for (auto _ : state) {
        CSerializer s;
        s.Load(payload);
        h.Engine().saveData->Restore(s);
    }
    // Beside BM_SerializerRead's bytes per second (the replay included).
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload->GetSize()));
}
BENCHMARK(BM_LoadRestore)->Unit(benchmark::kMillisecond);

// The whole slot load from the file.
void BM_LoadSlotFile(benchmark::State& state) {
    EngineHarness h(Options());
    FillSlot(h);
    // Saved once first so that every timed Load reads an existing file.
    h.RealSaveData().Save(false, false, "bench.dat");
    for (auto _ : state) h.RealSaveData().Load(false, "bench.dat");
}
BENCHMARK(BM_LoadSlotFile)->Unit(benchmark::kMillisecond);

}  // namespace
