// JPEG files, and colour JPEGs with an alpha JPEG (the input split at its
// second end-of-image marker).
#include <string_view>

#include "fuzz/image_fuzz_common.h"
#include "fuzz/support/quiet_start.h"
#include "graphics/jpg.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CJpg jpg;
    fuzz::LoadChecked(jpg, data, size, "input.jpg");

    std::string_view all(reinterpret_cast<const char*>(data), size), colour, alpha;
    fuzz::SplitAt(all, "\xFF\xD9", colour, alpha);
    if (!alpha.empty()) {
        auto withAlpha = std::make_shared<CSurface>();
        const std::uint32_t colourSize = static_cast<std::uint32_t>(colour.size() + 2);
        jpg.LoadWithAlpha(withAlpha, data, colourSize, data + colourSize,
                          static_cast<std::uint32_t>(size - colourSize));
        fuzz::CheckSurface(*withAlpha);
    }
    return 0;
}
