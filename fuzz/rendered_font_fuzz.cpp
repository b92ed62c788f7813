// Pre-rendered font files (.rft): the header, the code ranges and each
// glyph's image.
#include "fuzz/support/quiet_start.h"
#include "graphics/image_loaders.h"
#include "graphics/png.h"
#include "text/rendered_font.h"

using namespace quenlow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto factory = std::make_shared<fuzz::CMemoryFileFactory>();
    // The input is stored as face_24.rft; Open below asks for "face" at size 24.
    factory->Put("face_24.rft", std::string(reinterpret_cast<const char*>(data), size));
    auto loaders = std::make_shared<CImageLoaders>(factory);
    // PNG is the only image loader registered for the glyph images.
    loaders->Add(std::make_shared<CPng>());
    {
        CRenderedFont font(loaders, factory);
        // Glyphs are read only when Open returns false. The codes include zero, 0x82A0, 0xFFFF and
        // the largest 32-bit value.
        if (!font.Open("face", 128, 24, false, false)) {
            CFont::CGlyph glyph;
            for (std::uint32_t code : {0x41u, 0x20u, 0x3042u, 0x82A0u, 0u, 0xFFFFu, 0xFFFFFFFFu})
                font.GetGlyph(code, glyph);
        }
    }
    // The block has already destroyed the font, so the shared charset table is emptied for the
    // next input.
    CRenderedFontFile::CharsetTable().clear();
    return 0;
}
