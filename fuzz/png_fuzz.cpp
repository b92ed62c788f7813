// PNG files, full and header-only loads.
#include "fuzz/image_fuzz_common.h"
#include "fuzz/support/quiet_start.h"
#include "graphics/png.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPng png;
    // A null surface is passed first for the header-only load, then LoadChecked loads the same
    // bytes into a real surface and checks its sides.
    png.Load(nullptr, fuzz::MemoryFile(data, size, "input.png"));
    fuzz::LoadChecked(png, data, size, "input.png");
    return 0;
}
