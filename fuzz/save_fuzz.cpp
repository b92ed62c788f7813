// Save files as the program loads them: the header and the zlib stream
// checked and unpacked, then a slot restored into the running engine (its
// state read, made safe and replayed: the backlog's pages, the layers, the
// message layers' text, the sounds), the globals or the system values read.
// The input is the whole file: versions 1000 and 1001 hold their archive
// uncompressed, so mutations reach the restore directly. A file the reader
// refuses must leave the running game as it was. After each load the
// engine writes its state back and runs one frame of the main loop on it.
//
// The engine is the program's own (see CProgramEngine) with the game of
// save_game.h; it is made afresh every few hundred inputs, and whenever the
// program would have ended, so that its logs and state stay small.
#include <cstdio>
#include <cstdlib>

#include "engine/quenlow.h"
#include "engine/save_data.h"
#include "fuzz/save_game.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/program_engine.h"

using namespace quenlow;

namespace {

constexpr int kRunsPerEngine = 500;

// Left alive at exit: the engine's parts must not outlive the statics they
// use, and the process ends anyway.
fuzz::CProgramEngine* g_host = nullptr;
int g_runs = 0;

fuzz::CProgramEngine* Host() {
    if (g_host && g_runs < kRunsPerEngine && !g_host->Ended()) return g_host;
    delete g_host;
    g_host = new fuzz::CProgramEngine(fuzz::SaveGameFiles());
    if (g_host->Start() || !dynamic_cast<CSaveData*>(g_host->Engine().saveData.get())) {
        std::fprintf(stderr, "fuzz_save: the program's engine did not start\n");
        std::abort();
    }
    g_host->Frame();
    g_runs = 0;
    return g_host;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    fuzz::CProgramEngine::UseHeadlessDevices();
    // The first engine starts before the inputs, with SDL's and the
    // libraries' one-time set-up.
    Host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    fuzz::CProgramEngine& host = *Host();
    ++g_runs;
    auto* saveData = static_cast<CSaveData*>(host.Engine().saveData.get());
    const CQuenlow::CCaret before = host.Engine().caret;
    const std::size_t depth = host.Engine().callStack.size();
    if (saveData->LoadBytes(data, size, "fuzz.dat")) {
        // A refused file changes nothing of the running game.
        const CQuenlow::CCaret& after = host.Engine().caret;
        if (after.file != before.file || after.index != before.index || after.status != before.status ||
            host.Engine().callStack.size() != depth)
            std::abort();
    } else {
        CSerializer writer;
        saveData->WriteState(writer, true);
        writer.Finish();
        host.Frame();
    }
    return 0;
}
