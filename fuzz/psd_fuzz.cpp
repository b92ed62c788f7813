// PSD files: the merged image and the layer records.
#include "fuzz/image_fuzz_common.h"
#include "fuzz/support/quiet_start.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/psd_loader.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CPsdLoader loader;
    // This checks the merged image's sides against CSurface::kMaxSide.
    fuzz::LoadChecked(loader, data, size, "input.psd");

    auto renderer = std::make_shared<CGdiRenderer>();
    std::vector<CPsdLoader::CLayerImage> layers;
    int width = 0, height = 0;
    // The layer records are read from a fresh memory file over the same bytes, with a software
    // renderer for the images; width and height are outputs.
    loader.LoadLayerImages(layers, width, height, fuzz::MemoryFile(data, size, "input.psd"), renderer);
    // Layers without a surface are skipped; any surface present must be within the side limit.
    for (const auto& layer : layers)
        if (layer.surface) fuzz::CheckSurface(*layer.surface);
    return 0;
}
