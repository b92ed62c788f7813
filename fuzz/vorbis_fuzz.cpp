// Ogg Vorbis sources, read from the file and from the copy in memory.
#include "fuzz/sound_fuzz_common.h"
#include "fuzz/support/quiet_start.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CVorbisLoader loader;
    fuzz::RunSound(loader, data, size, "input.ogg", size % 2 == 0);
    return 0;
}
