// PSD files: the merged image and the layer records.
#include "fuzz/image_fuzz_common.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/psd_loader.h"

using namespace quenlow;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPsdLoader loader;
    auto surface = std::make_shared<CSurface>();
    loader.Load(surface, fuzz::MemoryFile(data, size, "input.psd"));
    fuzz::CheckSurface(*surface);

    auto renderer = std::make_shared<CGdiRenderer>();
    std::vector<CPsdLoader::CLayerImage> layers;
    int width = 0, height = 0;
    loader.LoadLayerImages(layers, width, height, fuzz::MemoryFile(data, size, "input.psd"), renderer);
    for (const auto& layer : layers)
        if (layer.surface) fuzz::CheckSurface(*layer.surface);
    return 0;
}
