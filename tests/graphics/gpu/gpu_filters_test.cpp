// Negative, grayscale and colour multiply exist on the GPU only: their
// pictures are checked against ImageMagick's -negate, -fx with the same grey
// weights and -evaluate multiply per channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "graphics/gpu/cross_check_support.h"
#include "graphics/gpu/gl_window.h"
#include "graphics/gpu/gpu_surface.h"
#include "graphics/image_test_support.h"
#include "support/pam_image.h"
#include "support/test_util.h"

using namespace quenlow;

namespace {

// One size for the window, the source picture, the render target and every loop, so back-buffer
// pixels, target pixels and ImageMagick's output line up one to one.
constexpr int kWidth = 64, kHeight = 48;

// An opaque gradient in which each channel changes differently with x and y and wraps through &
// 255; for example (10, 5) gives r = 45, g = 45, b = 255 − 30 + 10 = 235, that is 0xFF2D2DEB.
// Because the channels differ, negation, grey weighting and a per-channel multiply each move every
// pixel in a distinct way.
std::uint32_t Paint(int x, int y) {
    const int r = (x * 4 + y) & 255, g = (y * 5 + x * 2) & 255, b = (255 - x * 3 + y * 2) & 255;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// One filter combination: the layer settings, and the convert operators that should produce the
// same picture.
struct FilterCase {
    const char* name;
    bool negative, grayscale;
    // A colour as 0x00RRGGBB. The cases give 0 where no multiply is wanted.
    std::uint32_t multiply;
    std::string imagemagick;  // the operators, in the order the GPU applies them
};

// Turns each channel of the colour into a factor over 255 for that channel alone. For 0x00FF8040
// the factors are 1.000000000, 0.501960784 and 0.250980392. The trailing +channel restores all
// channels for any operator that follows.
std::string Multiply(std::uint32_t c) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " -channel R -evaluate multiply %.9f -channel G -evaluate multiply %.9f -channel B -evaluate "
                  "multiply %.9f +channel",
                  ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0);
    return text;
}

// Sets every channel to the same weighted sum, with the weights that the GPU's grayscale uses, so
// the expected pixels are grey.
const std::string kGrey = " -fx \"0.298912*r+0.586611*g+0.114478*b\"";

}  // namespace

// For each case, convert writes out.pam from in.pam. The layer is then drawn twice, once into the
// back buffer and once into an ARGB target, and both results must lie within 1 of ImageMagick on
// every colour channel.
TEST(GpuFilters, AgainstImageMagick) {
    const std::string convert = test::ImageMagickConvert();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    test::GlWindow window(kWidth, kHeight);
    QUENLOW_REQUIRE_GL(window, r);
    test::TempDir dir;
    // A memory copy of the same gradient, written as ImageMagick's input.
    auto source = std::make_shared<CSurface>();
    source->Create(kWidth, kHeight, ISurface::PIXEL_BITS_RGB, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) reinterpret_cast<std::uint32_t*>(source->GetRow(y))[x] = Paint(x, y);
    ASSERT_TRUE(test::WritePam(dir / "in.pam", test::FromSurface(*source, false)));
    auto image = test::PaintSurface(*r, kWidth, kHeight, ISurface::PIXEL_BITS_RGB, Paint);
    auto target = std::static_pointer_cast<CGpuSurface>(r->CreateSurface());
    // Create returns false on success. With a target that has alpha, drawing goes through the
    // computed passes rather than hardware blending.
    ASSERT_FALSE(target->Create(kWidth, kHeight, ISurface::PIXEL_BITS_ARGB, ISurface::FLAG_RENDER_TARGET));

    // The "all three" string keeps the operators in the GPU's order: negate, then grey, then
    // multiply.
    const FilterCase cases[] = {
        {"negative", true, false, 0, " -negate"},
        {"grayscale", false, true, 0, kGrey},
        {"multiply", false, false, 0x00FF8040, Multiply(0x00FF8040)},
        {"all three", true, true, 0x0080C0FF, " -negate" + kGrey + Multiply(0x0080C0FF)},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // out.pam is overwritten for each case, so each comparison reads only its own result.
        test::Shell(test::ShellQuote(convert) + " " + test::ShellQuote(dir / "in.pam") + c.imagemagick + " " +
                    test::ShellQuote(dir / "out.pam"));
        test::PamImage expected;
        ASSERT_TRUE(test::ReadPam(dir / "out.pam", expected));
        auto layer = r->CreateLayer();
        layer->SetSurface(image);
        layer->SetNegative(c.negative);
        layer->SetGrayscale(c.grayscale);
        layer->SetColorMultiply(c.multiply);
        // Into the back buffer (blending passes) and into a target with alpha
        // (computed passes).
        r->BeginFrame();
        r->Clear();
        layer->Draw(CMatrix2D(), 1.0f);
        auto back = std::make_shared<CSurface>();
        // The back buffer is read before the target becomes current, so this copy holds only the
        // first draw.
        r->ReadBack(back);
        // Starts every case from a cleared target, so nothing left by the previous case can show
        // under the layer.
        target->Clear();
        r->SetRenderTarget(target.get());
        layer->Draw(CMatrix2D(), 1.0f);
        r->SetRenderTarget(nullptr);
        r->EndFrame();
        // Four bytes per pixel with no padding, matching the pitch of kWidth * 4 passed below.
        std::vector<std::uint8_t> inTarget(static_cast<std::size_t>(kWidth) * kHeight * 4);
        ASSERT_FALSE(r->GetDevice()->ReadTarget(target->GetTexture(), inTarget.data(), kWidth * 4));
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int want = expected.At(x, y)[ch];
                    worst = std::max(worst, std::abs(back->GetRow(y)[x * 4 + ch] - want));
                    worst = std::max(worst, std::abs(inTarget[(static_cast<std::size_t>(y) * kWidth + x) * 4 + ch] - want));
                }
        // One step of tolerance absorbs rounding differences between the shader's floating point
        // and ImageMagick.
        EXPECT_LE(worst, 1);
    }
}
