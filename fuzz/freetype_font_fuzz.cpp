// Font files opened with FreeType: the face, sizes and glyphs.
#include "fuzz/support/quiet_start.h"
#include "text/freetype_font.h"

using namespace quenlow;

// Inputs over 1 MiB are skipped before anything is stored, so the memory file and FreeType never
// see them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto factory = std::make_shared<fuzz::CMemoryFileFactory>();
    factory->Put("input.ttf", std::string(reinterpret_cast<const char*>(data), size));
    {
        CFreeTypeFont font(factory);
        const std::uint8_t sizes[] = {24, 1, 255};
        // The input's length picks the open parameters: sizes[size % 3] and the two flags from
        // size % 5 and size % 7. A 35-byte input, for example, opens at 255 with both flags true.
        // Glyphs are asked for only when Open returns false.
        if (!font.Open("input.ttf", 128, sizes[size % 3], size % 5 == 0, size % 7 == 0)) {
            CFont::CGlyph glyph;
            // The codes include zero, 0xFFFF and 0x10FFFF, the highest Unicode code point.
            for (std::uint32_t code : {0x41u, 0x20u, 0x3042u, 0x6F22u, 0u, 0xFFFFu, 0x10FFFFu})
                font.GetGlyph(code, glyph);
            // The same font object is opened again at 12 with both flags off, then asked for one
            // glyph.
            font.Open("input.ttf", 128, 12, false, false);
            font.GetGlyph(0x61, glyph);
        }
    }
    // The inner block ends the font's life before the shared face table is cleared, so no face
    // carries over into the next input.
    CFreeTypeFont::FaceTable().clear();
    return 0;
}
