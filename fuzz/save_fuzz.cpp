// Save files as the engine loads them: the header and the zlib stream
// checked and unpacked, then a slot restored into a running engine (its
// state read, made safe and replayed), the globals or the system values
// read. The input is the whole file: versions 1000 and 1001 hold their
// archive uncompressed, so mutations reach the restore directly. After each
// load the engine writes its state back and runs one frame on it.
//
// The engine is the tests' harness on the fake platform with the real save
// data; it is made afresh every few hundred inputs so its logs stay small.
#include "engine/save_data.h"
#include "fuzz/support/fuzz_support.h"
#include "support/engine_harness.h"

using namespace quenlow;

namespace {

constexpr int kRunsPerEngine = 500;

// Left alive at exit: the engine's parts must not outlive the statics they
// use, and the process ends anyway.
test::EngineHarness* g_harness = nullptr;
int g_runs = 0;

test::EngineHarness& Harness() {
    if (g_harness && g_runs < kRunsPerEngine) return *g_harness;
    delete g_harness;
    test::HarnessOptions options;
    options.realSaveData = true;
    options.debugMode = 0;
    g_harness = new test::EngineHarness(options);
    // Positions in a save point into these scripts.
    g_harness->WriteScript("main.iet",
                           "*start\n[probe.record n=1]\n[probe.state state=1]\n*next\n[probe.record n=2]\n"
                           "[probe.wait time=100]\n[call file=\"sub.iet\" label=\"*sub\"]\n");
    g_harness->WriteScript("sub.iet", "*sub\n[probe.record n=3]\n[return]\n");
    g_harness->Boot();
    g_harness->Frame();
    g_runs = 0;
    return *g_harness;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    test::EngineHarness& h = Harness();
    ++g_runs;
    h.ClearCalls();
    if (!h.RealSaveData().LoadBytes(data, size, "fuzz.dat")) {
        CSerializer writer;
        h.Engine().saveData->WriteState(writer, true);
        writer.Finish();
        h.Frame();
    }
    return 0;
}
