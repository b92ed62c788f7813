#include "platform/font_face.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows_font_names.h"

using namespace quenlow::platform;

TEST(FontFace, BitmapsOfEveryModeBecomeCoverageRowsTopFirst) {
    // Two rows of nine 1-bit pixels, stored top row first, then bottom first.
    const std::uint8_t mono[] = {0xA0, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
    GlyphBitmapView view;
    view.buffer = mono;
    view.width = 9;
    view.rows = 2;
    view.pitch = 4;
    view.mode = GlyphBitmapView::kMono;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(ConvertGlyphBitmap(view, out));
    // Row one, bits 1010 0000 1 from 0xA0 0x80, gives 255, 0, 255, five zeros and 255; row two,
    // 0xFF 0x00, gives eight 255s and a 0.
    const std::vector<std::uint8_t> down = {255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0};
    EXPECT_EQ(out, down);
    view.pitch = -4;  // the same memory read bottom row first
    ASSERT_TRUE(ConvertGlyphBitmap(view, out));
    // With a negative pitch, the last stored row comes out first, so the two halves of the output
    // trade places.
    const std::vector<std::uint8_t> up(down.begin() + 9, down.end());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 9), up);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 9, out.end()), std::vector<std::uint8_t>(down.begin(), down.begin() + 9));

    const std::uint8_t gray2[] = {0x1B};  // levels 0, 1, 2, 3
    // The fields in order are buffer, width, rows, pitch, mode and the number of levels.
    view = GlyphBitmapView{gray2, 4, 1, 1, GlyphBitmapView::kGray2, 4};
    ASSERT_TRUE(ConvertGlyphBitmap(view, out));
    // Each 2-bit level is scaled by 255/3, so 1 gives 85 and 2 gives 170.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 85, 170, 255}));
    const std::uint8_t gray4[] = {0x0F, 0x80};
    view = GlyphBitmapView{gray4, 3, 1, 2, GlyphBitmapView::kGray4, 16};
    ASSERT_TRUE(ConvertGlyphBitmap(view, out));
    // The nibbles 0, 15 and 8 are each scaled by 17, giving 0, 255 and 136.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 255, 136}));
    const std::uint8_t gray[] = {0, 32, 64, 99};  // 65 levels scaled to 256
    view = GlyphBitmapView{gray, 4, 1, 4, GlyphBitmapView::kGray, 65};
    ASSERT_TRUE(ConvertGlyphBitmap(view, out));
    // 32 of 64 gives 128, 64 gives 255, and 99, which lies past the top level, still gives 255.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 128, 255, 255}));
    const std::uint8_t bgra[] = {1, 2, 3, 4, 5, 6, 7, 200};
    view = GlyphBitmapView{bgra, 2, 1, 8, GlyphBitmapView::kBgra, 256};
    ASSERT_TRUE(ConvertGlyphBitmap(view, out));
    // Only the fourth byte of each BGRA pixel, its alpha, is kept.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{4, 200}));
    view.mode = GlyphBitmapView::kOther;
    EXPECT_FALSE(ConvertGlyphBitmap(view, out));
}

TEST(FontFace, RefusesBytesThatAreNoFont) {
    const std::uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(OpenFontFaceFromMemory(junk, sizeof junk), nullptr);
    EXPECT_EQ(OpenFontFaceFromMemory(nullptr, 0), nullptr);
    EXPECT_EQ(OpenFontFaceFromFile("/nonexistent/font.ttf", 0), nullptr);
}

// A damaged font whose outline spans a gigapixel (found by fuzzing) made
// FreeType allocate and clear its bitmap for seconds; such glyphs are refused.
TEST(FontFace, OutlinesLargerThanTheLimitAreRefusedBeforeRendering) {
    std::ifstream in(std::string(QUENLOW_SOURCE_DIR) + "/tests/data/regressions/fonts/outline_spanning_a_gigapixel.ttf",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    auto face = OpenFontFaceFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(face, nullptr);
    int refused = 0;
    for (int size : {1, 24, 255}) {
        // The size is set as a cell height or, when that fails, as a pixel size.
        ASSERT_TRUE(face->RequestCellHeight(size) || face->SetPixelSize(size));
        for (std::uint32_t code : {0x41u, 0x20u, 0x3042u, 0x6F22u, 0u, 0xFFFFu, 0x10FFFFu, 0x61u}) {
            // Adding 0u makes both list items unsigned, so the braced list has a single element
            // type.
            for (unsigned flags : {0u + FontFace::kNoHinting, 0u + (FontFace::kNoHinting | FontFace::kEmbolden | FontFace::kOblique)}) {
                FontGlyph glyph;
                if (!face->LoadGlyph(face->CharIndex(code), flags, &glyph)) {
                    ++refused;
                    continue;
                }
                EXPECT_LE(glyph.width, FontFace::kMaxGlyphSide);
                EXPECT_LE(glyph.rows, FontFace::kMaxGlyphSide);
            }
        }
    }
    // At least one glyph across all sizes, codes and flags has to be refused.
    EXPECT_GT(refused, 0);
}

TEST(WindowsFontNames, NamesAndTheirStandIns) {
    const WindowsFontName* gothic = FindWindowsFontName("\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF");
    ASSERT_NE(gothic, nullptr);
    EXPECT_STREQ(gothic->families[0], "IPAGothic");
    EXPECT_EQ(gothic->em, gothic->cell);
    // The lookup ignores letter case.
    const WindowsFontName* tahoma = FindWindowsFontName("TAHOMA");
    ASSERT_NE(tahoma, nullptr);
    EXPECT_STREQ(tahoma->families[0], "DejaVu Sans");
    EXPECT_EQ(FindWindowsFontName("IPAGothic"), nullptr);
    int n = 0;
    // The list ends at an entry whose name is null.
    for (const WindowsFontName* e = WindowsFontNames(); e->name; ++e) ++n;
    EXPECT_GE(n, 10);
}
