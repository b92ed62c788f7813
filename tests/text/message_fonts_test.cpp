/*
 * Checks the order in which the message font renderer tries its three sources for a face and size:
 * a font file in the working directory named like the face, then a pre-rendered face_size.rft
 * file, then an installed family found through a private fontconfig setup. The test builds a
 * temporary game directory holding one font file and two small rft1 files, makes it the working
 * directory, and selects each case in turn. For each case it checks the failure flag, which kind
 * of source became current and the reported face name. Process-wide system font state and the
 * glyph cache are reset at both ends.
 */
#include "text/message_fonts.h"

#include <gtest/gtest.h>

#include "foundation/babel.h"
#include "foundation/pack_file.h"
#include "graphics/png.h"
#include "support/font_fixtures.h"
#include "support/test_util.h"
#include "text/freetype_font.h"
#include "text/rendered_font.h"
#include "text/text_property.h"
#include "text/system_font.h"
#include "text/font_test_support.h"

using namespace quenlow;

namespace {

// An rft1 file whose only image is "A".
std::string SmallRft() {
    // Builds a small rft1 file: the magic, a zeroed eight-byte record (offset, then size) for
    // every code of the rft1 ranges, and one grey 6 by 24 PNG appended after the index.
    auto surface = std::make_shared<CSurface>();
    surface->Create(6, 24, ISurface::PIXEL_BITS_8, 0);
    surface->Fill(0x80);
    CPng png;
    CPng::CBuffer buffer(1024);
    png.Save(surface, buffer, -1);
    const std::string image(reinterpret_cast<const char*>(buffer.data.get()), buffer.size);
    // One record per code in the five rft1 ranges: 0x21 to 0x7E gives 94, 0xA1 to 0xDF 63, 0x8140
    // to 0x9FFC 7869, 0xE040 to 0xEAA4 2661 and 0xF040 to 0xF9FC 2493.
    const std::size_t records = 94 + 63 + 7869 + 2661 + 2493;
    std::string out = "rft1" + std::string(8 * records, '\0');
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size()), size = static_cast<std::uint32_t>(image.size());
    // Code 0x41 is 32 codes into the first range, so its record starts at 4 + 8 * 32 = 260; offset
    // and size are stored little-endian, one byte per shift of 8.
    for (int i = 0; i < 4; ++i) {
        out[260 + i] = static_cast<char>(offset >> (8 * i));
        out[264 + i] = static_cast<char>(size >> (8 * i));
    }
    return out + image;
}

}  // namespace

TEST(MessageFonts, FontFileThenPreRenderedThenInstalledFamily) {
    for (const char* path : {test::kIpaGothicDir, test::kDejaVuDir})
        if (!test::PathExists(path)) GTEST_SKIP() << path << " is missing";
    // The renderer runs in UTF-8 mode, so the last case checks that the Shift_JIS mode's default
    // face, a byte string in another encoding, still finds an installed family.
    test::TextModeScope mode(TEXT_MODE_UTF8);
    test::PrivateFontConfig config({test::kIpaGothicDir, test::kDejaVuDir});
    // Clears state CSystemFont keeps for the whole process, so families listed under an earlier
    // configuration are not reused with this private one.
    CSystemFont::ResetProcessState();
    test::TempDir game;
    // With the temporary directory as working directory, the files written below are found by bare
    // name.
    test::ScopedCurrentDir cwd(game.Path());
    test::WriteFile(game / "DejaVu Sans", test::ReadFile(test::kDejaVuSansFile));  // a font file named like a family
    test::WriteFile(game / "msg_24.rft", SmallRft());
    // IPAGothic_24.rft shares its face with an installed family, so the IPAGothic 24 case shows
    // the pre-rendered file taking precedence.
    test::WriteFile(game / "IPAGothic_24.rft", SmallRft());

    auto factory = std::make_shared<CQuenlowPackFileFactory>();
    auto loaders = std::make_shared<CImageLoaders>(factory);
    loaders->Add(std::make_shared<CPng>());
    auto renderer = MakeMessageFontRenderer(factory, loaders, test::SoftwareRenderer());
    // Three sources are expected; kindOf tells by dynamic type which one served the last
    // selection.
    ASSERT_EQ(renderer->GetSources().size(), 3u);
    auto kindOf = [&]() -> std::string {
        const CFont* current = renderer->GetCurrentSource().get();
        if (dynamic_cast<const CFreeTypeFont*>(current)) return "file";
        if (dynamic_cast<const CRenderedFont*>(current)) return "rft";
        if (dynamic_cast<const CSystemFont*>(current)) return "installed";
        return "none";
    };
    struct Case {
        std::string face;
        int size;
        const char* kind;
    };
    // The cases run in order on one renderer, so each selection replaces the current source of the
    // one before, including after the failing msg 12 case.
    const Case cases[] = {
        {"DejaVu Sans", 24, "file"},        // the file wins over the family
        {"msg", 24, "rft"},
        {"msg", 12, "none"},                // no msg_12.rft, no family msg
        {"IPAGothic", 24, "rft"},           // the pre-rendered file wins over the family
        {"IPAGothic", 20, "installed"},
        {"\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 24, "installed"},
        {CTextProperty::DefaultFace(TEXT_MODE_SJIS), 24, "installed"},  // older saves' default face
    };
    for (const Case& c : cases) {
        // SelectFace returns true on failure, so only the none case may report it; the face name
        // is recorded even then, as the last check expects.
        const bool failed = renderer->SelectFace(c.face, static_cast<std::uint8_t>(c.size), false, false, false, false);
        EXPECT_EQ(failed, std::string(c.kind) == "none") << c.face << " " << c.size;
        EXPECT_EQ(kindOf(), c.kind) << c.face << " " << c.size;
        EXPECT_EQ(renderer->GetFaceName(), c.face);
    }
    CSystemFont::ResetProcessState();
    CFontRenderer::ReleaseGlyphCache();
}
