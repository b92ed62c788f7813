// The AVX2 and AVX-512 bilinear compositions against their scalar form, bit
// for bit, over the rows that turned, scaled, clipped and masked layers
// produce.
#include "graphics/gdi/blend_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

using namespace quenlow::gdi;

namespace {

std::int64_t Fixed(double v) { return static_cast<std::int64_t>(v * 65536.0); }

struct Image {
    int width = 0, height = 0;
    int pitch = 0, maskPitch = 0;  // rows may be longer than the image
    std::vector<std::uint8_t> pixels, mask;
    Image(int w, int h, unsigned seed, int padPixels = 0, int padMask = 0)
        : width(w), height(h), pitch((w + padPixels) * 4), maskPitch(w + padMask),
          pixels(static_cast<std::size_t>(pitch) * h), mask(static_cast<std::size_t>(maskPitch) * h) {
        std::mt19937 random(seed);
        for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
        for (auto& b : mask) b = static_cast<std::uint8_t>(random());
        // Bright and dark corners push the weighted sums past 255 and to 0.
        // (Pixel i counts along the rows.)
        const auto at = [&](int i) { return static_cast<std::size_t>(i / w) * pitch + (i % w) * 4; };
        const auto maskAt = [&](int i) { return static_cast<std::size_t>(i / w) * maskPitch + i % w; };
        for (int i = 0; i < 4 && i < w * h; ++i) pixels[at(i) + 0] = pixels[at(i) + 1] = pixels[at(i) + 3] = 255;
        if (w * h > 4) mask[maskAt(w * h - 1)] = 255, mask[maskAt(w * h - 2)] = 0;
    }
};

// How one work surface is sampled: its first pixel's source position and
// the steps along a row and down the rows (16.16), as ComposeMasked makes
// them from the inverse of a layer's matrix.
struct Sampling {
    int width = 0, height = 0;
    std::int64_t x = 0, y = 0, stepX = 0, stepY = 0, rowStepX = 0, rowStepY = 0;
};

Sampling Turned(double degrees, double scale, double originX, double originY, int width, int height,
                bool exactAngles) {
    const double turn = degrees * 3.14159265358979323846 / 180.0;
    // A float matrix as the layers keep, or the exact values of quarter turns.
    double c = static_cast<float>(std::cos(turn)), s = static_cast<float>(std::sin(turn));
    if (exactAngles) c = std::round(c * 2) / 2, s = std::round(s * 2) / 2;
    Sampling g;
    g.width = width;
    g.height = height;
    g.x = Fixed(originX);
    g.y = Fixed(originY);
    g.stepX = Fixed(static_cast<float>(c / scale));
    g.stepY = Fixed(static_cast<float>(-s / scale));
    g.rowStepX = Fixed(static_cast<float>(s / scale));
    g.rowStepY = Fixed(static_cast<float>(c / scale));
    return g;
}

// Composes every row both ways; the clip is [left..right] x [top..bottom].
void ExpectSameRows(ComposeKernel fast, const Image& image, const Sampling& g, bool withMask, int left, int top,
                    int right, int bottom, const char* what) {
    ASSERT_NE(fast, nullptr);
    ComposeRow row;
    row.count = g.width;
    row.stepX = g.stepX;
    row.stepY = g.stepY;
    row.source = image.pixels.data();
    row.sourcePitch = image.pitch;
    row.mask = withMask ? image.mask.data() : nullptr;
    row.maskPitch = image.maskPitch;
    row.left = left;
    row.top = top;
    row.right = right;
    row.bottom = bottom;
    std::vector<std::uint8_t> a(static_cast<std::size_t>(g.width) * 4), b(a.size());
    for (int j = 0; j < g.height; ++j) {
        row.x = g.x + j * g.rowStepX;
        row.y = g.y + j * g.rowStepY;
        std::fill(a.begin(), a.end(), 0xA5);
        std::fill(b.begin(), b.end(), 0x5A);
        row.out = a.data();
        ComposeSmooth32Scalar(row);
        row.out = b.data();
        fast(row);
        ASSERT_EQ(a, b) << what << ": row " << j << " of " << g.width << " x " << g.height << ", image "
                        << image.width << " x " << image.height << ", clip " << left << "," << top << " - " << right
                        << "," << bottom << ", mask " << withMask << ", start " << row.x << "," << row.y << ", step "
                        << g.stepX << "," << g.stepY;
    }
}

// Each SIMD form, skipped where the processor lacks it.
struct SimdForm {
    const char* name;
    ComposeKernel (*get)();
};

class ComposeKernels : public ::testing::TestWithParam<SimdForm> {
protected:
    void SetUp() override {
        kernel_ = GetParam().get();
        if (!kernel_) GTEST_SKIP() << "no " << GetParam().name << " on this machine";
    }
    ComposeKernel kernel_ = nullptr;
};

void PrintTo(const SimdForm& form, std::ostream* os) { *os << form.name; }

INSTANTIATE_TEST_SUITE_P(Forms, ComposeKernels,
                         ::testing::Values(SimdForm{"Avx2", ComposeSmooth32Avx2},
                                           SimdForm{"Avx512", ComposeSmooth32Avx512}),
                         [](const ::testing::TestParamInfo<SimdForm>& info) { return info.param.name; });

TEST_P(ComposeKernels, TurnedAndScaledLayersComposeAsTheScalarForm) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 5}, {2, 9}, {7, 5}, {37, 29}, {64, 64}, {131, 67}};
    const double angles[] = {0, 0.5, 1, 17, 30, 45, 89, 90, 91, 135, 180, 225, 270, 300, 359};
    const double scales[] = {0.3, 1, 1.7, 4};
    int cases = 0;
    for (const Size& size : sizes) {
        const Image image(size.w, size.h, static_cast<unsigned>(size.w * 131 + size.h));
        for (double angle : angles)
            for (double scale : scales)
                for (int exact = 0; exact < 2; ++exact) {
                    // The work surface covers the turned image with a margin
                    // on every side; its first pixel is placed so that the
                    // anchor (a point of the image) lands in its middle.
                    const int side = static_cast<int>(std::ceil((size.w + size.h) * scale * 1.5)) + 3;
                    const double anchors[][2] = {{0, 0}, {size.w / 2.0, size.h / 2.0}, {size.w - 0.25, 0.75}};
                    for (const auto& anchor : anchors) {
                        const double turn = angle * 3.14159265358979323846 / 180.0;
                        const double c = std::cos(turn) / scale, s = std::sin(turn) / scale;
                        const double half = side / 2.0;
                        const double originX = anchor[0] - c * half - s * half;
                        const double originY = anchor[1] + s * half - c * half;
                        const Sampling g = Turned(angle, scale, originX, originY, side, side, exact != 0);
                        for (int withMask = 0; withMask < 2; ++withMask) {
                            ExpectSameRows(kernel_, image, g, withMask != 0, 0, 0, size.w - 1, size.h - 1, "whole image");
                            if (size.w > 4 && size.h > 4)
                                ExpectSameRows(kernel_, image, g, withMask != 0, 1, 2, size.w - 2, size.h - 3, "clipped");
                            ++cases;
                        }
                    }
                }
    }
    EXPECT_GT(cases, 1000);
}

TEST_P(ComposeKernels, LayersPartlyOffTheTargetComposeAsTheScalarForm) {
    // Only part of a turned layer is on the target: the work surface starts
    // inside the image or past it, and may be narrower than the image.
    const Image image(53, 41, 5);
    const double starts[][2] = {{20.3, 10.7}, {-30, 5}, {60, 50}, {52.9, 40.9}, {0, -0.001}, {-0.001, 0}};
    const int widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100};
    for (double angle : {0.0, 10.0, 90.0, 180.0, 200.0, 315.0})
        for (const auto& start : starts)
            for (int width : widths)
                for (int withMask = 0; withMask < 2; ++withMask) {
                    const Sampling g = Turned(angle, 0.9, start[0], start[1], width, 30, false);
                    ExpectSameRows(kernel_, image, g, withMask != 0, 0, 0, 52, 40, "partly off");
                }
}

TEST_P(ComposeKernels, RandomRowsAndExtremePositionsComposeAsTheScalarForm) {
    std::mt19937 random(29);
    const Image image(37, 29, 11);
    for (int trial = 0; trial < 3000; ++trial) {
        Sampling g;
        g.width = 1 + static_cast<int>(random() % 90);
        g.height = 1;
        g.x = static_cast<std::int64_t>(random() % (50 * 65536)) - 6 * 65536;
        g.y = static_cast<std::int64_t>(random() % (40 * 65536)) - 6 * 65536;
        g.stepX = static_cast<std::int64_t>(random() % 262144) - 131072;
        g.stepY = static_cast<std::int64_t>(random() % 262144) - 131072;
        if (trial % 7 == 0) g.stepY = 0;  // along a source row
        if (trial % 11 == 0) g.stepX = 0;  // down a source column
        const int left = static_cast<int>(random() % 5), top = static_cast<int>(random() % 5);
        const int right = 36 - static_cast<int>(random() % 5), bottom = 28 - static_cast<int>(random() % 5);
        ExpectSameRows(kernel_, image, g, trial % 2 != 0, left, top, right, bottom, "random");
        if (HasFailure()) return;
    }
    // Positions and steps too far for 32-bit lanes, and a rectangle of one
    // column or one row, which has no pixel with four neighbours inside.
    const std::int64_t far = std::int64_t{1} << 45;
    const Sampling farRows[] = {{20, 3, far, 5 << 16, -far / 7, 0, 0, 65536},
                                {20, 3, 5 << 16, 5 << 16, far, far, 1, 1},
                                {20, 3, -far, -far, far / 3, far / 3, 0, 0}};
    for (const Sampling& g : farRows) ExpectSameRows(kernel_, image, g, true, 0, 0, 36, 28, "far");
    const Sampling across = Turned(30, 0.5, -3, -3, 40, 40, false);
    ExpectSameRows(kernel_, image, across, true, 5, 0, 5, 28, "one column");
    ExpectSameRows(kernel_, image, across, true, 0, 7, 36, 7, "one row");
}

TEST_P(ComposeKernels, PaddedRowsComposeAsTheScalarForm) {
    // Source and mask rows longer than the image, by different amounts: the
    // mask's offsets are then not the source's divided by four.
    for (const auto& pad : {std::pair{3, 5}, std::pair{0, 7}, std::pair{2, 0}}) {
        const Image image(45, 31, 17, pad.first, pad.second);
        for (double angle : {0.0, 7.0, 45.0, 100.0, 250.0})
            for (double scale : {0.6, 1.0, 2.5}) {
                const Sampling g = Turned(angle, scale, -10, 5, 90, 40, false);
                for (int withMask = 0; withMask < 2; ++withMask)
                    ExpectSameRows(kernel_, image, g, withMask != 0, 0, 0, 44, 30, "padded");
            }
    }
}

TEST_P(ComposeKernels, EveryWeightOverExtremePixelsComposesAsTheScalarForm) {
    // A 2 x 2 block inside a 4 x 4 image of extreme values, sampled at every
    // fraction pair: all weights meet the brightest and darkest bytes.
    Image image(4, 4, 3);
    for (int i = 0; i < 16; ++i) {
        const bool bright = (i + i / 4) % 2 == 0;
        for (int c = 0; c < 4; ++c) image.pixels[i * 4 + c] = bright ? 255 : (c == 3 ? 255 : 0);
        image.mask[i] = bright ? 255 : 0;
    }
    for (int fy = 0; fy < 256; ++fy) {
        Sampling g;
        g.width = 256;
        g.height = 1;
        g.x = 1 << 16;
        g.y = (1 << 16) + (fy << 8) + (fy & 255);
        g.stepX = 256;
        for (int withMask = 0; withMask < 2; ++withMask)
            ExpectSameRows(kernel_, image, g, withMask != 0, 0, 0, 3, 3, "extremes");
    }
}

}  // namespace

namespace {

// A composed work surface is mostly runs of fully transparent pixels around
// the turned image; the blends step over groups of them. Every AVX2 and
// AVX-512 blend against its scalar form on rows of such runs, with colour
// bytes that are not 0 under alpha 0.
TEST(BlendKernelsOverTransparentRuns, WideFormsEqualScalar) {
    std::mt19937 random(31);
    for (int k = 0; k < kBlendKernelCount; ++k) {
        for (const BlendKernelTable* table : {&Avx2BlendKernels(), &Avx512BlendKernels()}) {
            RowKernel fast = table->kernels[k];
            if (!fast) continue;
            RowKernel slow = ScalarBlendKernels().kernels[k];
            for (int n : {8, 9, 16, 23, 32, 40, 47, 67})
                for (int trial = 0; trial < 40; ++trial) {
                    std::vector<std::uint8_t> source(n * 4), a(n * 4), b;
                    for (auto& v : source) v = static_cast<std::uint8_t>(random());
                    for (auto& v : a) v = static_cast<std::uint8_t>(random());
                    // A transparent run of any length at any place; sometimes all.
                    const int first = trial % 5 == 0 ? 0 : static_cast<int>(random() % n);
                    const int last = trial % 5 == 0 ? n : first + static_cast<int>(random() % (n - first + 1));
                    for (int i = first; i < last; ++i) source[i * 4 + 3] = 0;
                    BlendParams params;
                    params.opacity = static_cast<int>(random() % 255);
                    params.colorKey = 0x123456;
                    b = a;
                    slow(a.data(), source.data(), n, params);
                    fast(b.data(), source.data(), n, params);
                    ASSERT_EQ(a, b) << "kernel " << k << " width " << n << " run " << first << ".." << last;
                }
        }
    }
}

}  // namespace
