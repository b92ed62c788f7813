// Font caches: the glyph table (index.dat) over one atlas image (0.png), and
// the atlas images themselves (the input split at "IEND" and what follows).
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "graphics/gdi/gdi_renderer.h"
#include "graphics/image_loaders.h"
#include "graphics/png.h"
#include "text/font_cache.h"
#include "text/font_renderer.h"

using namespace quenlow;

namespace {

std::string g_atlas;

// A 64x64 atlas of grey levels, written by the engine's own PNG encoder.
std::string MakeAtlas() {
    auto surface = std::make_shared<CSurface>();
    if (surface->Create(64, 64, ISurface::PIXEL_BITS_ARGB, 0)) return {};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) surface->GetRow(y)[x] = static_cast<std::uint8_t>(x * 7 + y);
    CPng png;
    CPng::CBuffer buffer(4096);
    if (png.Save(surface, buffer, 1)) return {};
    return std::string(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogs();
    g_atlas = MakeAtlas();
    return 0;
}

// Without "IEND" in it the whole input is the glyph table; with it, what
// runs to 8 bytes past it (the chunk's CRC) is a second atlas image and the
// rest the table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::string_view all(reinterpret_cast<const char*>(data), size), image, table;
    fuzz::SplitAt(all, "IEND", image, table);
    auto factory = std::make_shared<fuzz::CMemoryFileFactory>();
    factory->Put("cache\\0.png", g_atlas);
    if (table.empty() && image.size() == all.size()) {
        factory->Put("cache\\index.dat", std::string(all));
    } else {
        const std::size_t crc = std::min<std::size_t>(4, table.size());
        factory->Put("cache\\1.png", std::string(image) + "IEND" + std::string(table.substr(0, crc)));
        factory->Put("cache\\index.dat", std::string(table.substr(crc)));
    }
    auto loaders = std::make_shared<CImageLoaders>(factory);
    loaders->Add(std::make_shared<CPng>());
    auto graphics = std::make_shared<CGdiRenderer>();
    LoadFontCache(factory->Create(), graphics, loaders, "cache\\");
    CFontRenderer::ReleaseGlyphCache();
    return 0;
}
