// PNG files, full and header-only loads.
#include "fuzz/image_fuzz_common.h"
#include "graphics/png.h"

using namespace quenlow;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPng png;
    png.Load(nullptr, fuzz::MemoryFile(data, size, "input.png"));
    auto surface = std::make_shared<CSurface>();
    png.Load(surface, fuzz::MemoryFile(data, size, "input.png"));
    fuzz::CheckSurface(*surface);
    return 0;
}
