// RIFF WAVE sources.
#include "fuzz/sound_fuzz_common.h"
#include "fuzz/support/quiet_start.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CWaveLoader loader;
    // Passing false skips Preload, so the WAVE source is only drained and rewound, never
    // preloaded.
    fuzz::RunSound(loader, data, size, "input.wav", false);
    return 0;
}
