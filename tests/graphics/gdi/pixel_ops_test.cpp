/*
 * Checks the pixel routines on CSurface (per-mode blends, row copies, tiling, scaling and mapping
 * a rectangle to a polygon) with small hand-worked cases and, where ImageMagick's convert is
 * installed, against its output. Each routine returns false when it did the work and true when it
 * refused. Refusals are checked to leave the target's pixels as they were. BlendOne wraps a
 * one-pixel blend so each case compares a single expected word. The ImageMagick comparisons write
 * PAM files to a temporary directory, run convert and compare with tolerances that follow from the
 * fixed-point arithmetic.
 */
#include "graphics/gdi/pixel_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "support/pam_image.h"
#include "support/test_util.h"

using namespace quenlow;
using quenlow::test::PamImage;

namespace {

// Only size and valid are set; the offset fields keep ClippedCopy's defaults, and the cases that
// need an offset (destX, sourceY) set it after calling this.
ClippedCopy Whole(int w, int h) {
    ClippedCopy c;
    c.width = w;
    c.height = h;
    c.valid = true;
    return c;
}

// Reads one pixel as a 32-bit word, top-left by default; for an 8-bit surface the tile test
// compares it with the single byte value written.
std::uint32_t Pixel(ISurface& s, int x = 0, int y = 0) { return s.GetPixel({x, y}); }

// One pixel of each kind blended by mode.
std::uint32_t BlendOne(std::uint32_t d, ISurface::PIXEL_BITS dk, std::uint32_t s, ISurface::PIXEL_BITS sk, int mode,
                       int opacity, std::uint32_t key = 0) {
    // The source kind sk both creates the source surface and is passed on as the kind the blend
    // reads it as. The blend must report success (false), so a refused case fails the test instead
    // of looking like an unchanged pixel.
    CSurface dst, src;
    dst.Create(1, 1, dk, 0);
    src.Create(1, 1, sk, 0);
    dst.Fill(d);
    src.Fill(s);
    EXPECT_FALSE(BlendByMode(dst, src, Whole(1, 1), mode, sk, opacity, key));
    return Pixel(dst);
}

}  // namespace

// Each row is one pixel traced by hand into an RGB target with colour key 0xABCDEF. Normal at 128
// gives 255*128/256 = 127.5, floored to 0x7F from either side (0 + 127.5 and 255 - 127.5). Add
// 0x64 + 0xC8 = 300 clamps to 0xFF. Multiply 255*255/256 floors to 254, so white times white is
// 0xFE, and the opaque ARGB normal case shows the same 254. Wherever the two top bytes differ, the
// destination's is kept, except in full-opacity RGB normal, which copies the whole word.
TEST(PixelOps, ExamplesOfTheBlends) {
    const auto RGB = ISurface::PIXEL_BITS_RGB, ARGB = ISurface::PIXEL_BITS_ARGB;
    struct Case {
        const char* what;
        std::uint32_t d;
        std::uint32_t s;
        ISurface::PIXEL_BITS sk;
        int mode, opacity;
        std::uint32_t expected;
    } cases[] = {
        {"normal half of white onto black", 0x11000000, 0x00FFFFFF, RGB, 0, 128, 0x117F7F7F},
        {"normal half of black onto white (floor)", 0x11FFFFFF, 0x00000000, RGB, 0, 128, 0x117F7F7F},
        {"add saturates", 0x22646464, 0x00C8C8C8, RGB, 1, 255, 0x22FFFFFF},
        {"screen of white", 0x00304050, 0x00FFFFFF, RGB, 4, 255, 0x00FFFFFF},
        {"multiply by white loses one", 0x00FFFFFF, 0x00FFFFFF, RGB, 2, 255, 0x00FEFEFE},
        {"opaque ARGB normal", 0x00000000, 0xFFFFFFFF, ARGB, 0, 255, 0x00FEFEFE},
        {"normal RGB at full opacity copies all four bytes", 0x11223344, 0x55667788, RGB, 0, 255, 0x55667788},
        {"colour key hides the key", 0x33010203, 0x00ABCDEF, RGB, 3, 255, 0x33010203},
        {"colour key shows the rest", 0x33010203, 0x00ABCDEE, RGB, 3, 255, 0x33ABCDEE},
    };
    // The destination kind is always RGB here; only the source kind varies per case.
    for (const Case& c : cases)
        EXPECT_EQ(BlendOne(c.d, RGB, c.s, c.sk, c.mode, c.opacity, 0xABCDEF), c.expected) << c.what;
}

// A source pixel with alpha 0 leaves the whole RGB target word unchanged, top byte included, for
// normal, add, multiply and screen, at opacity 255, 200 and 0, and for destination top bytes 0x80,
// 0x00 and 0xFF.
TEST(PixelOps, TransparentSourcePixelsLeaveAnRgbTargetAlone) {
    for (int mode : {0, 1, 2, 4})
        for (int opacity : {255, 200, 0})
            for (std::uint32_t d : {0x80123456u, 0x00FFFFFFu, 0xFF000000u})
                EXPECT_EQ(BlendOne(d, ISurface::PIXEL_BITS_RGB, 0x00FFFFFF, ISurface::PIXEL_BITS_ARGB, mode, opacity), d)
                    << mode << " " << opacity;
}

// Colour key from an RGB source into an ARGB target: a pixel other than the key 0x405060 is
// written with alpha forced to 0xFF (0x00102030 becomes 0xFF102030), while a key pixel leaves the
// transparent target at 0.
TEST(PixelOps, ColourKeyIntoArgbMakesTheRestOpaque) {
    EXPECT_EQ(BlendOne(0x00000000, ISurface::PIXEL_BITS_ARGB, 0x00102030, ISurface::PIXEL_BITS_RGB, 3, 255, 0x405060),
              0xFF102030u);
    EXPECT_EQ(BlendOne(0x00000000, ISurface::PIXEL_BITS_ARGB, 0x00405060, ISurface::PIXEL_BITS_RGB, 3, 255, 0x405060),
              0x00000000u);
}

// Every call that should be refused returns true, and the loop after them checks that none changed
// a pixel of rgb. The last copy is the only accepted one and changes just its 2x2 corner.
TEST(PixelOps, WrongKindsAndBlocksAreRefusedWithoutTouchingPixels) {
    CSurface grey, rgb, small;
    grey.Create(4, 4, ISurface::PIXEL_BITS_8, 0);
    rgb.Create(4, 4, ISurface::PIXEL_BITS_RGB, 0);
    small.Create(2, 2, ISurface::PIXEL_BITS_ARGB, 0);
    grey.Fill(0x7F);
    rgb.Fill(0x01020304);
    small.Fill(0xFFFFFFFF);
    // An 8-bit surface through the 32-bit copy would be read past its end.
    EXPECT_TRUE(CopyRows(rgb, grey, Whole(4, 4)));
    // Refused in the other direction too: an 8-bit destination is refused like an 8-bit source.
    EXPECT_TRUE(CopyRows(grey, rgb, Whole(4, 4)));
    // The kind argument says ARGB while the surface is 8-bit, so the blend is refused.
    EXPECT_TRUE(BlendByMode(rgb, grey, Whole(4, 4), 0, ISurface::PIXEL_BITS_ARGB, 255, 0));
    // Kinds and block fit here (a 2x2 ARGB source, a 2x2 block into a 4x4 target), so the refusal
    // comes from mode 5, which no other case uses.
    EXPECT_TRUE(BlendByMode(rgb, small, Whole(2, 2), 5, ISurface::PIXEL_BITS_ARGB, 255, 0));
    // A block larger than the source, or placed outside the destination.
    EXPECT_TRUE(CopyRows(rgb, small, Whole(4, 4)));
    ClippedCopy outside = Whole(2, 2);
    // destX 3 plus width 2 reaches column 4 of a 4-wide target, one past its last column.
    outside.destX = 3;
    EXPECT_TRUE(BlendNormalArgbToRgb(rgb, small, outside));
    outside = Whole(2, 2);
    // A negative source row is refused even though a height of 2 would otherwise fit the 2x2
    // source.
    outside.sourceY = -1;
    EXPECT_TRUE(BlendAddArgbToRgb(rgb, small, outside));
    // Surfaces without pixels.
    CSurface empty;
    // A default-constructed CSurface has no pixels, so even a 1x1 block is refused.
    EXPECT_TRUE(CopyRows(rgb, empty, Whole(1, 1)));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(Pixel(rgb, x, y), 0x01020304u);
    // A 2x2 copy from the white ARGB surface is accepted and writes only rows and columns 0 and 1:
    // (1,1) turns white and (2,2) keeps the fill.
    EXPECT_FALSE(CopyRows(rgb, small, Whole(2, 2)));
    EXPECT_EQ(Pixel(rgb, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(rgb, 2, 2), 0x01020304u);
}

// A source with zero rows (4x0) or zero columns (0x4) has nothing to repeat, so the tile is
// refused and the target keeps its fill.
TEST(PixelOps, TileOfASourceWithoutRowsIsRefused) {
    CSurface target, none, flat;
    target.Create(8, 8, ISurface::PIXEL_BITS_RGB, 0);
    target.Fill(0x11111111);
    none.Create(4, 0, ISurface::PIXEL_BITS_RGB, 0);
    flat.Create(0, 4, ISurface::PIXEL_BITS_RGB, 0);
    EXPECT_TRUE(TileBlit(target, none));
    EXPECT_TRUE(TileBlit(target, flat));
    EXPECT_EQ(Pixel(target, 7, 7), 0x11111111u);
}

// Tiling starts at the target's top-left with source pixel (0,0), so target (x,y) gets source (x %
// 3, y % 2): (7,4) gets source (1,0), value 1, and (5,1) gets (2,1), value 12.
TEST(PixelOps, TileRepeatsRowsAndColumnsFromTheTopLeft) {
    CSurface rule, target;
    rule.Create(3, 2, ISurface::PIXEL_BITS_8, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) rule.GetRow(y)[x] = static_cast<std::uint8_t>(10 * y + x);
    target.Create(8, 5, ISurface::PIXEL_BITS_8, 0);
    ASSERT_FALSE(TileBlit(target, rule));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(target, x, y), static_cast<std::uint32_t>(10 * (y % 2) + x % 3));
}

// A 64x64 tile into 800x600 is 12.5 tiles across and 9.375 down, so the last column and row of
// tiles are cut at 32 and 24 pixels; the result must equal ImageMagick's tile: output byte for
// byte.
TEST(PixelOps, TileMatchesImageMagick) {
    const std::string convert = test::ImageMagickConvert();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    test::TempDir dir;
    PamImage rule;
    rule.width = 64, rule.height = 64, rule.alpha = false;
    rule.bgra.resize(64 * 64 * 4);
    std::mt19937 random(3);
    // Byte 3 of each BGRA quad is alpha and is kept at 255 so the tile is opaque; the fixed seed
    // makes the same tile on every run.
    for (std::size_t i = 0; i < rule.bgra.size(); ++i) rule.bgra[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
    test::WritePam(dir / "rule.pam", rule);
    ASSERT_EQ(test::RunCommand(convert + " -size 800x600 -depth 8 tile:" + dir / "rule.pam" + " " + dir / "tiled.pam"), 0);
    PamImage expected;
    ASSERT_TRUE(test::ReadPam(dir / "tiled.pam", expected));
    CSurface source, target;
    test::ToSurface(rule, source, ISurface::PIXEL_BITS_RGB);
    target.Create(800, 600, ISurface::PIXEL_BITS_RGB, 0);
    ASSERT_FALSE(TileBlit(target, source));
    PamImage got = test::FromSurface(target, false);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.bgra == expected.bgra);
}

// Against ImageMagick's composite operators: the source carries the
// effective alpha (its own times the opacity) and the destination is opaque
// (an RGB target) or carries alpha. The fixed-point forms divide by 256 where
// the operators divide by 255, and round down at each step.
namespace {

struct ModeCase {
    int mode;
    const char* compose;
};

// Compares each mode with the ImageMagick operator named beside it, for both source kinds and
// opacities 255, 128 and 30. Colour key (mode 3) is compared with Over on a reference whose alpha
// is 0 at key pixels and 255 elsewhere.
void CompareWithImageMagick(bool argbTarget) {
    const std::string convert = test::ImageMagickConvert();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    test::TempDir dir;
    const int w = 32, h = 32;
    // A different seed per target kind gives the two tests different pictures.
    std::mt19937 random(argbTarget ? 5 : 9);
    PamImage src, dst;
    src.width = dst.width = w;
    src.height = dst.height = h;
    src.alpha = true;
    dst.alpha = argbTarget;
    src.bgra.resize(w * h * 4);
    dst.bgra.resize(w * h * 4);
    for (auto& b : src.bgra) b = static_cast<std::uint8_t>(random());
    for (auto& b : dst.bgra) b = static_cast<std::uint8_t>(random());
    // An RGB target is opaque, so its alpha bytes are set to 255 in the reference as well.
    if (!argbTarget)
        for (int i = 0; i < w * h; ++i) dst.bgra[i * 4 + 3] = 255;
    // Some fully opaque and fully transparent source pixels.
    for (int i = 0; i < w; ++i) src.bgra[i * 4 + 3] = 255, src.bgra[(w + i) * 4 + 3] = 0;
    const ModeCase modes[] = {{0, "Over"}, {1, "Plus"}, {2, "Multiply"}, {4, "Screen"}, {3, "Over"}};
    const std::uint32_t key = 0x00C0FFEE;
    // Row 3 gets the key's blue, green and red bytes in that order, so colour key has pixels to
    // hide.
    for (int k = 0; k < w; ++k) src.bgra[(3 * w + k) * 4 + 0] = 0xEE, src.bgra[(3 * w + k) * 4 + 1] = 0xFF,
                                src.bgra[(3 * w + k) * 4 + 2] = 0xC0;
    test::WritePam(dir / "dst.pam", dst);
    for (const ModeCase& m : modes) {
        if (argbTarget && m.mode == 1) continue;  // checked against the formula below
        for (bool argbSource : {true, false})
            for (int opacity : {255, 128, 30}) {
                // The reference source: alpha = effective alpha of the member.
                PamImage ref = src;
                // The reference folds opacity into alpha: a = 200 at opacity 128 gives 200*128/255
                // = 100. An RGB source counts as alpha 255 whatever its top byte, and colour key
                // replaces alpha with 0 or 255 by comparing the pixel's 24-bit colour with the
                // key.
                for (int i = 0; i < w * h; ++i) {
                    std::uint8_t* p = &ref.bgra[i * 4];
                    int a = argbSource && m.mode != 3 ? p[3] : 255;
                    if (m.mode == 3) {
                        // The bytes are blue, green, red, so this assembles 0xRRGGBB in the same
                        // form as the key.
                        const std::uint32_t rgb = p[0] | (p[1] << 8) | (p[2] << 16);
                        a = rgb == key ? 0 : 255;
                    }
                    p[3] = static_cast<std::uint8_t>(a * opacity / 255);
                }
                test::WritePam(dir / "src.pam", ref);
                ASSERT_EQ(test::RunCommand(convert + " " + dir / "dst.pam" + " " + dir / "src.pam" + " -compose " +
                                           m.compose + " -composite " + dir / "out.pam"),
                          0);
                PamImage expected;
                ASSERT_TRUE(test::ReadPam(dir / "out.pam", expected));
                CSurface target, source;
                test::ToSurface(dst, target, argbTarget ? ISurface::PIXEL_BITS_ARGB : ISurface::PIXEL_BITS_RGB);
                // The surface under test gets the unmodified src, not ref: the blend applies
                // opacity and alpha itself.
                test::ToSurface(src, source, argbSource ? ISurface::PIXEL_BITS_ARGB : ISurface::PIXEL_BITS_RGB);
                ASSERT_FALSE(BlendByMode(target, source, Whole(w, h), m.mode,
                                         argbSource ? ISurface::PIXEL_BITS_ARGB : ISurface::PIXEL_BITS_RGB, opacity, key));
                PamImage got = test::FromSurface(target, argbTarget);
                int worst = 0;
                for (int i = 0; i < w * h; ++i) {
                    const std::uint8_t* g = &got.bgra[i * 4];
                    const std::uint8_t* e = &expected.bgra[i * 4];
                    // ea is the expected alpha, so a difference of 20 at alpha 51 counts as
                    // 20*51/255 = 4 and a fully transparent result counts nothing; into RGB, ea is
                    // 255 and the difference counts in full.
                    const int ea = argbTarget ? e[3] : 255;
                    if (argbTarget) worst = std::max(worst, std::abs(g[3] - e[3]));
                    // Colour counts as much as it shows: compare premultiplied.
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(g[c] * ea - e[c] * ea) / 255);
                }
                // Into RGB: one unit for 256 against 255 and one per rounding
                // step. Into ARGB the three terms round down separately.
                const int allowed = argbTarget ? 6 : (opacity == 255 ? 2 : 3);
                EXPECT_LE(worst, allowed) << "mode " << m.mode << " " << m.compose << " source "
                                          << (argbSource ? "ARGB" : "RGB") << " opacity " << opacity;
            }
    }
}

}  // namespace

TEST(PixelOps, BlendsIntoRgbMatchImageMagick) { CompareWithImageMagick(false); }
TEST(PixelOps, BlendsIntoArgbMatchImageMagick) { CompareWithImageMagick(true); }

// Add into a target with alpha is the separable compositing formula with the
// blend min(1, S + D), in real arithmetic.
TEST(PixelOps, AddIntoArgbMatchesTheCompositingFormula) {
    // 4000 random pixel pairs alternate the source kind, with opacity 255 every third trial and 0
    // to 254 otherwise. The result alpha is compared with sa + da - sa*da, so sa = da = 0.5 gives
    // 0.75.
    std::mt19937 random(17);
    for (int trial = 0; trial < 4000; ++trial) {
        const std::uint32_t d = static_cast<std::uint32_t>(random()), s = static_cast<std::uint32_t>(random());
        const bool argbSource = trial % 2;
        const int opacity = trial % 3 == 0 ? 255 : static_cast<int>(random() % 255);
        const std::uint32_t got = BlendOne(d, ISurface::PIXEL_BITS_ARGB, s, argbSource ? ISurface::PIXEL_BITS_ARGB
                                                                                      : ISurface::PIXEL_BITS_RGB, 1, opacity);
        // An RGB source counts as alpha 1 before opacity; its top byte is ignored.
        const double sa = (argbSource ? (s >> 24) / 255.0 : 1.0) * opacity / 255.0, da = (d >> 24) / 255.0;
        const double na = sa + da - sa * da;
        EXPECT_NEAR((got >> 24) / 255.0, na, 3.0 / 255) << std::hex << d << " " << s;
        for (int c = 0; c < 3; ++c) {
            const double sc = ((s >> (8 * c)) & 255) / 255.0, dc = ((d >> (8 * c)) & 255) / 255.0;
            // min(1, sc + dc) is the saturating add weighted by the overlap sa*da; the other two
            // terms are each side where the other is absent.
            const double premultiplied = std::min(1.0, sc + dc) * sa * da + sc * sa * (1 - da) + dc * da * (1 - sa);
            // The stored colour is not premultiplied, so it is scaled by the expected alpha before
            // the comparison; the tolerance is 6/255 here against 3/255 for alpha.
            EXPECT_NEAR(((got >> (8 * c)) & 255) / 255.0 * na, premultiplied, 6.0 / 255) << std::hex << d << " " << s;
        }
    }
}

// A smooth 160x120 picture, made of sines and a ramp, is scaled up to 320x240, down to 100x75 and
// 40x30, and in one axis only to 160x60. Each result is compared with ImageMagick's Triangle
// resize on the mean and the largest channel difference away from the border.
TEST(PixelOps, ScaleMatchesImageMagickTriangleFilter) {
    const std::string convert = test::ImageMagickConvert();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    test::TempDir dir;
    PamImage image;
    image.width = 160, image.height = 120, image.alpha = false;
    image.bgra.resize(160 * 120 * 4);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            std::uint8_t* p = image.At(x, y);
            p[0] = static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(x / 25.0));
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>(127.5 + 127.5 * std::cos((x + y) / 40.0));
            p[3] = 255;
        }
    test::WritePam(dir / "in.pam", image);
    CSurface source;
    test::ToSurface(image, source, ISurface::PIXEL_BITS_RGB);
    struct Size {
        int w, h;
    } sizes[] = {{320, 240}, {100, 75}, {40, 30}, {160, 60}};
    for (const Size& z : sizes) {
        const std::string out = dir / "out.pam";
        // The filters place samples differently: here a destination pixel
        // starts at source pixel x * factor, there it is centred on
        // (x + 0.5) * factor - 0.5. The image handed to ImageMagick is moved
        // by the difference first.
        const double tx = (160.0 / z.w - 1) / 2, ty = (120.0 / z.h - 1) / 2;
        char shift[64];
        std::snprintf(shift, sizeof shift, "'0,0 1 0 %.4f,%.4f'", tx, ty);
        // SRT with '0,0 1 0 tx,ty' keeps scale 1 and angle 0 and only translates, resampled
        // bilinearly with edge pixels repeated, before the Triangle resize to the exact size.
        ASSERT_EQ(test::RunCommand(convert + " " + dir / "in.pam" +
                                   " -virtual-pixel edge -filter point -interpolate bilinear -distort SRT " + shift +
                                   " +repage -filter Triangle -resize " + std::to_string(z.w) + "x" +
                                   std::to_string(z.h) + "! -depth 8 " + out),
                  0);
        PamImage expected;
        ASSERT_TRUE(test::ReadPam(out, expected));
        CSurface target;
        target.Create(z.w, z.h, ISurface::PIXEL_BITS_RGB, 0);
        // ScaleBlit takes the destination size, the source rectangle (x, y, width, height), the
        // destination offset, then the source and the target; here the whole source goes into the
        // whole target.
        ASSERT_FALSE(ScaleBlit(z.w, z.h, 0, 0, 160, 120, 0, 0, source, target));
        PamImage got = test::FromSurface(target, false);
        double total = 0;
        int worst = 0;
        // The edges differ in how the filters treat the border: look inside.
        int n = 0;
        // Two pixels on each side are left out, so a 40x30 result compares 36x26 pixels with three
        // channels each.
        for (int y = 2; y < z.h - 2; ++y)
            for (int x = 2; x < z.w - 2; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int diff = std::abs(got.At(x, y)[c] - expected.At(x, y)[c]);
                    total += diff;
                    worst = std::max(worst, diff);
                    ++n;
                }
        // The message prints pixel (5,5) of both results, so a failing mean shows which way the
        // colours are off.
        EXPECT_LT(total / n, 2.0) << z.w << "x" << z.h << " " << int(got.At(5, 5)[0]) << "," << int(got.At(5, 5)[1]) << ","
                                  << int(got.At(5, 5)[2]) << " vs " << int(expected.At(5, 5)[0]) << ","
                                  << int(expected.At(5, 5)[1]) << "," << int(expected.At(5, 5)[2]);
        EXPECT_LE(worst, 6) << z.w << "x" << z.h;
    }
}

// A uniform 4x4 source makes every clamped read return the fill, so wherever a destination pixel
// lands, it must equal 0x80402010, alpha included.
TEST(PixelOps, ScaleRectangleOutsideTheSourceIsClamped) {
    CSurface source, target;
    source.Create(4, 4, ISurface::PIXEL_BITS_ARGB, 0);
    source.Fill(0x80402010);
    target.Create(16, 16, ISurface::PIXEL_BITS_ARGB, 0);
    target.Clear();
    // Far outside, larger than the source, and a grid larger than the target.
    EXPECT_FALSE(ScaleBlit(64, 64, -100, 50, 400, 400, 0, 0, source, target));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(Pixel(target, x, y), 0x80402010u);
    CSurface grey;
    grey.Create(4, 4, ISurface::PIXEL_BITS_8, 0);
    // Refused: an 8-bit source, a zero source width, a NaN width and a 1e7 by 1e7 rectangle.
    EXPECT_TRUE(ScaleBlit(8, 8, 0, 0, 4, 4, 0, 0, grey, target));
    EXPECT_TRUE(ScaleBlit(8, 8, 0, 0, 0, 4, 0, 0, source, target));
    EXPECT_TRUE(ScaleBlit(8, 8, 0, 0, NAN, 4, 0, 0, source, target));
    EXPECT_TRUE(ScaleBlit(1, 1, 0, 0, 1e7f, 1e7f, 0, 0, source, target));
}

// A black-and-white 2x1 source stretched over a 4-wide grid that starts at destination x = 2:
// columns 0 and 1 keep the fill and column 2 is drawn.
TEST(PixelOps, ScaleFromAnOffsetDrawsOnlyFromThere) {
    CSurface source, target;
    source.Create(2, 1, ISurface::PIXEL_BITS_RGB, 0);
    reinterpret_cast<std::uint32_t*>(source.GetRow(0))[0] = 0x000000;
    reinterpret_cast<std::uint32_t*>(source.GetRow(0))[1] = 0xFFFFFF;
    target.Create(4, 1, ISurface::PIXEL_BITS_RGB, 0);
    target.Fill(0x01010101);
    ASSERT_FALSE(ScaleBlit(4, 1, 0, 0, 2, 1, 2, 0, source, target));
    EXPECT_EQ(Pixel(target, 0), 0x01010101u);
    EXPECT_EQ(Pixel(target, 1), 0x01010101u);
    EXPECT_NE(Pixel(target, 2), 0x01010101u);
}

// The expected points match x' = 100 - y, y' = 50 + x applied to corners (0,0), (9,0) and (9,4),
// so the far corner sits one short of the rectangle's 10 and 5. The ring has five points, the last
// repeating the first to close it.
TEST(PixelOps, PolygonOfARectangle) {
    TPolygon polygon;
    TRect<float> r(0, 0, 10, 5);
    CMatrix2D m(0, -1, 100, 1, 0, 50);  // quarter turn, moved
    TransformRectToPolygon(polygon, r, m);
    const auto& ring = polygon.outer();
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_FLOAT_EQ(ring[0].x, 100);
    EXPECT_FLOAT_EQ(ring[0].y, 50);
    EXPECT_FLOAT_EQ(ring[1].x, 100);
    EXPECT_FLOAT_EQ(ring[1].y, 59);
    EXPECT_FLOAT_EQ(ring[2].x, 96);
    EXPECT_FLOAT_EQ(ring[2].y, 59);
    EXPECT_FLOAT_EQ(ring[4].x, ring[0].x);
    EXPECT_FLOAT_EQ(ring[4].y, ring[0].y);
}
