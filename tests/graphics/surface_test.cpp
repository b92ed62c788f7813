/*
 * Checks the pixel store's sizes, fill, clear and pixel access in its three formats. Create
 * reports failure with true, and a refused Create leaves the surface as empty as one never
 * created.
 */
#include "graphics/surface.h"

#include <gtest/gtest.h>

using namespace quenlow;

TEST(Surface, FreshSurfaceHasNoPixels) {
    CSurface s;
    EXPECT_EQ(s.GetWidth(), 0);
    EXPECT_EQ(s.GetHeight(), 0);
    EXPECT_EQ(s.GetPixelBits(), ISurface::PIXEL_BITS_ARGB);
    EXPECT_EQ(s.GetFlags(), 0u);
    EXPECT_EQ(s.GetByteSize(), 0);
    EXPECT_EQ(s.GetRow(0), nullptr);
    s.Fill(0x12345678);
    s.Clear();
    // With no pixels, Fill and Clear change nothing, and a read at (0, 0) gives all bits set
    // instead of a pixel.
    EXPECT_EQ(s.GetPixel({0, 0}), 0xFFFFFFFFu);
}

TEST(Surface, SizesByFormat) {
    struct {
        ISurface::PIXEL_BITS bits;
        int pitch;
        std::int64_t bytes;
    } cases[] = {{ISurface::PIXEL_BITS_8, 3, 6}, {ISurface::PIXEL_BITS_RGB, 12, 24}, {ISurface::PIXEL_BITS_ARGB, 12, 24}};
    for (auto& c : cases) {
        CSurface s;
        ASSERT_FALSE(s.Create(3, 2, c.bits, ISurface::FLAG_RENDER_TARGET));
        EXPECT_EQ(s.GetPitch(), c.pitch);
        EXPECT_EQ(s.GetByteSize(), c.bytes);
        EXPECT_EQ(s.GetFlags(), 1u);
        EXPECT_EQ(s.GetTextureWidth(), 3);
    }
}

TEST(Surface, FillClearAndPixels) {
    CSurface grey;
    ASSERT_FALSE(grey.Create(4, 3, ISurface::PIXEL_BITS_8, 0));
    grey.Fill(0xAABBCCC8);
    // An 8-bit surface keeps only the low byte of the fill colour, 0xC8.
    EXPECT_EQ(grey.GetPixel({3, 2}), 0xC8u);
    grey.Clear();
    EXPECT_EQ(grey.GetPixel({1, 1}), 0u);

    CSurface argb;
    ASSERT_FALSE(argb.Create(5, 2, ISurface::PIXEL_BITS_ARGB, 0));
    argb.Fill(0x80FF2010);
    EXPECT_EQ(argb.GetPixel({4, 1}), 0x80FF2010u);
    std::uint8_t* row = argb.GetRow(1);
    EXPECT_EQ(row[0], 0x10);  // blue first
    EXPECT_EQ(row[3], 0x80);  // alpha last
}

TEST(Surface, BadFormatsAndSizesAreRefused) {
    CSurface s;
    EXPECT_TRUE(s.Create(2, 2, static_cast<ISurface::PIXEL_BITS>(3), 0));
    EXPECT_EQ(s.GetRow(0), nullptr);
    EXPECT_TRUE(s.Create(-1, 2, ISurface::PIXEL_BITS_ARGB, 0));
    // At 100000 by 100000 with four bytes a pixel the store would need 4e10 bytes, so Create
    // refuses. The failed calls leave no rows and a byte size of 0.
    EXPECT_TRUE(s.Create(100000, 100000, ISurface::PIXEL_BITS_ARGB, 0));
    EXPECT_EQ(s.GetRow(0), nullptr);
    EXPECT_EQ(s.GetByteSize(), 0);
    // A surface of zero size is accepted.
    EXPECT_FALSE(s.Create(0, 0, ISurface::PIXEL_BITS_ARGB, 0));
}
