// The SIMD blends and composition against their scalar forms, bit for bit.
#include "graphics/gdi/blend_kernels.h"
#include "graphics/gdi/over255.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace quenlow::gdi;

namespace {

bool IsOpacityKernel(int k) {
    switch (k) {
    case kNormalRgbOpacityToRgb: case kNormalArgbOpacityToRgb: case kAddRgbOpacityToRgb: case kAddArgbOpacityToRgb:
    case kMultiplyRgbOpacityToRgb: case kMultiplyArgbOpacityToRgb: case kScreenRgbOpacityToRgb:
    case kScreenArgbOpacityToRgb: case kColorKeyOpacityToRgb: case kNormalRgbOpacityToArgb:
    case kNormalArgbOpacityToArgb: case kAddRgbOpacityToArgb: case kAddArgbOpacityToArgb:
    case kMultiplyRgbOpacityToArgb: case kMultiplyArgbOpacityToArgb: case kScreenRgbOpacityToArgb:
    case kScreenArgbOpacityToArgb: case kColorKeyOpacityToArgb:
        return true;
    default:
        return false;
    }
}

bool IsArgbDestination(int k) { return k >= kNormalRgbToArgb; }

// Runs both forms of a kernel over the same rows and reports the first
// difference. The scratch rows are kept between calls.
void ExpectSameAs(RowKernel fast, const char* path, int kernel, const std::vector<std::uint8_t>& source,
                  const std::vector<std::uint8_t>& destination, const BlendParams& params, const char* what) {
    static std::vector<std::uint8_t> a, b;
    RowKernel slow = ScalarBlendKernels().kernels[kernel];
    ASSERT_NE(slow, nullptr);
    if (!fast) return;
    a.resize(destination.size());
    b.resize(destination.size());
    std::memcpy(a.data(), destination.data(), destination.size());
    std::memcpy(b.data(), destination.data(), destination.size());
    const int n = static_cast<int>(source.size() / 4);
    slow(a.data(), source.data(), n, params);
    fast(b.data(), source.data(), n, params);
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            const std::size_t p = i / 4 * 4;
            ADD_FAILURE() << path << " kernel " << kernel << " (" << what << ") opacity " << params.opacity
                          << " pixel " << i / 4 << " byte " << i % 4 << ": source " << int(source[p]) << ","
                          << int(source[p + 1]) << "," << int(source[p + 2]) << "," << int(source[p + 3])
                          << " destination " << int(destination[p]) << "," << int(destination[p + 1]) << ","
                          << int(destination[p + 2]) << "," << int(destination[p + 3]) << ": scalar " << int(a[i])
                          << " " << path << " " << int(b[i]);
            return;
        }
}

// Runs the scalar form and each SIMD form of a kernel over the same rows and
// reports the first difference.
void ExpectSame(int kernel, const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& destination,
                const BlendParams& params, const char* what) {
    ExpectSameAs(Sse2BlendKernels().kernels[kernel], "sse2", kernel, source, destination, params, what);
    ExpectSameAs(Avx2BlendKernels().kernels[kernel], "avx2", kernel, source, destination, params, what);
    ExpectSameAs(Avx512BlendKernels().kernels[kernel], "avx512", kernel, source, destination, params, what);
}

class BlendKernelTriples : public ::testing::TestWithParam<int> {};

}  // namespace

TEST(BlendKernels, EveryMemberHasAnSse2Form) {
#if defined(__SSE2__)
    for (int k = 0; k < kBlendKernelCount; ++k) EXPECT_NE(Sse2BlendKernels().kernels[k], nullptr) << k;
#else
    GTEST_SKIP() << "no SSE2 on this machine";
#endif
}

// Every (source byte, destination byte, alpha) triple: pixel i of a row
// carries source byte i & 255 and destination byte i >> 8 (and bijective
// variants in the other colour bytes); one row per alpha value. The opacity
// members run at a spread of opacities; into an ARGB destination the
// destination alpha runs over a spread of values too.
TEST_P(BlendKernelTriples, Sse2EqualsScalar) {
    std::vector<std::uint8_t> source(65536 * 4), destination(65536 * 4);
    const int k = GetParam();
    const int opacities[] = {128, 1, 254};
    const int destinationAlphas[] = {77, 0, 1, 128, 254, 255};
    {
        const bool opacity = IsOpacityKernel(k);
        const bool argb = IsArgbDestination(k);
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int i = 0; i < 65536; ++i) {
                const int s = i & 255, d = i >> 8;
                std::uint8_t* sp = &source[i * 4];
                std::uint8_t* dp = &destination[i * 4];
                sp[0] = s, sp[1] = 255 - s, sp[2] = s ^ 0xA5, sp[3] = static_cast<std::uint8_t>(alpha);
                dp[0] = d, dp[1] = 255 - d, dp[2] = d ^ 0x5A, dp[3] = static_cast<std::uint8_t>(i * 7);
            }
            for (int o : opacities) {
                if ((!opacity || argb) && o != opacities[0]) break;
                BlendParams params;
                params.opacity = opacity ? o : 255;
                params.colorKey = 0x00A5FF00u | static_cast<std::uint32_t>(alpha);
                if (argb) {
                    for (int da : destinationAlphas) {
                        if (alpha % 51 != 0 && da != 77) continue;
                        for (int i = 0; i < 65536; ++i) destination[i * 4 + 3] = static_cast<std::uint8_t>(da);
                        ExpectSame(k, source, destination, params, "argb");
                        if (HasFailure()) return;
                    }
                } else {
                    ExpectSame(k, source, destination, params, "rgb");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMember, BlendKernelTriples, ::testing::Range(0, static_cast<int>(kBlendKernelCount)));

// The opacity members of an RGB source depend on (source, destination,
// opacity) only: all of them.
TEST(BlendKernels, Sse2EqualsScalarOverAllOpacities) {
    std::vector<std::uint8_t> source(65536 * 4), destination(65536 * 4);
    for (int i = 0; i < 65536; ++i) {
        const int s = i & 255, d = i >> 8;
        std::uint8_t* sp = &source[i * 4];
        std::uint8_t* dp = &destination[i * 4];
        sp[0] = s, sp[1] = 255 - s, sp[2] = s ^ 0x33, sp[3] = static_cast<std::uint8_t>(i * 13);
        dp[0] = d, dp[1] = 255 - d, dp[2] = d ^ 0xCC, dp[3] = static_cast<std::uint8_t>(i * 5);
    }
    const int kernels[] = {kNormalRgbOpacityToRgb, kAddRgbOpacityToRgb, kMultiplyRgbOpacityToRgb,
                           kScreenRgbOpacityToRgb, kColorKeyOpacityToRgb, kNormalRgbOpacityToArgb,
                           kAddRgbOpacityToArgb, kMultiplyRgbOpacityToArgb, kScreenRgbOpacityToArgb,
                           kColorKeyOpacityToArgb};
    for (int k : kernels)
        for (int o = 0; o < 255; ++o) {
            BlendParams params;
            params.opacity = o;
            params.colorKey = 0x123456;
            ExpectSame(k, source, destination, params, "opacity sweep");
            if (HasFailure()) return;
        }
}

// Random pixels and row lengths that leave remainders after the groups of four.
TEST(BlendKernels, Sse2EqualsScalarOnRandomRows) {
    std::mt19937 random(7);
    for (int k = 0; k < kBlendKernelCount; ++k)
        for (int n : {1, 2, 3, 5, 7, 17, 31, 64, 259}) {
            std::vector<std::uint8_t> source(n * 4), destination(n * 4);
            for (auto& b : source) b = static_cast<std::uint8_t>(random());
            for (auto& b : destination) b = static_cast<std::uint8_t>(random());
            source[3] = 0;  // a transparent pixel
            BlendParams params;
            params.opacity = static_cast<int>(random() % 255);
            params.colorKey = static_cast<std::uint32_t>(source[4 * (n / 2)] | (source[4 * (n / 2) + 1] << 8) |
                                                         (source[4 * (n / 2) + 2] << 16));
            ExpectSame(k, source, destination, params, "random");
        }
}

TEST(BlendKernels, SmoothCompositionSse2EqualsScalar) {
    ComposeKernel fast = ComposeSmooth32Sse2();
    if (!fast) GTEST_SKIP() << "no SSE2 on this machine";
    std::mt19937 random(11);
    const int w = 37, h = 29;
    std::vector<std::uint8_t> source(w * h * 4), mask(w * h);
    for (auto& b : source) b = static_cast<std::uint8_t>(random());
    for (auto& b : mask) b = static_cast<std::uint8_t>(random());
    // Bright corners push the weighted sums past 255.
    for (int i = 0; i < 16; ++i) source[i] = 255;
    for (int withMask = 0; withMask < 2; ++withMask)
        for (int trial = 0; trial < 200; ++trial) {
            ComposeRow row;
            std::vector<std::uint8_t> a(64 * 4), b(64 * 4);
            row.count = 64;
            row.x = static_cast<std::int64_t>(random() % (w * 65536 + 131072)) - 65536;
            row.y = static_cast<std::int64_t>(random() % (h * 65536 + 131072)) - 65536;
            row.stepX = static_cast<std::int64_t>(random() % 131072) - 65536;
            row.stepY = static_cast<std::int64_t>(random() % 131072) - 65536;
            row.source = source.data();
            row.sourcePitch = w * 4;
            row.mask = withMask ? mask.data() : nullptr;
            row.maskPitch = w;
            row.left = static_cast<int>(random() % 5);
            row.top = static_cast<int>(random() % 5);
            row.right = w - 1 - static_cast<int>(random() % 5);
            row.bottom = h - 1 - static_cast<int>(random() % 5);
            row.out = a.data();
            ComposeSmooth32Scalar(row);
            row.out = b.data();
            fast(row);
            ASSERT_EQ(a, b) << "trial " << trial << " mask " << withMask;
        }
    // Every weight pair over one 2 x 2 block of extreme pixels.
    std::vector<std::uint8_t> block = {255, 255, 255, 255, 255, 0, 255, 255, 0, 255, 255, 255, 255, 255, 0, 255};
    std::vector<std::uint8_t> blockMask = {255, 255, 255, 255};
    for (int fy = 0; fy < 256; ++fy) {
        ComposeRow row;
        std::vector<std::uint8_t> a(256 * 4), b(256 * 4);
        row.count = 256;
        row.x = 0;
        row.y = fy << 8;
        row.stepX = 256;
        row.source = block.data();
        row.sourcePitch = 8;
        row.mask = blockMask.data();
        row.maskPitch = 2;
        row.right = 1;
        row.bottom = 1;
        row.out = a.data();
        ComposeSmooth32Scalar(row);
        row.out = b.data();
        fast(row);
        ASSERT_EQ(a, b) << fy;
    }
}

TEST(BlendKernels, ScaleRowSse2EqualsScalar) {
    ScaleKernel fast = ScaleRowSse2();
    if (!fast) GTEST_SKIP() << "no SSE2 on this machine";
    std::mt19937 random(23);
    const int w = 53;
    std::vector<std::uint8_t> top(w * 4), bottom(w * 4);
    for (int trial = 0; trial < 3000; ++trial) {
        for (auto& b : top) b = static_cast<std::uint8_t>(random());
        for (auto& b : bottom) b = static_cast<std::uint8_t>(random());
        if (trial % 3 == 0)  // extremes side by side
            for (int i = 0; i < w * 4; ++i) top[i] = (i / 4) % 2 ? 255 : 0, bottom[i] = (i / 4) % 2 ? 0 : 255;
        ScaleRow row;
        row.count = 64;
        row.position = static_cast<std::int64_t>(random() % (w * 65535 + 200000)) - 100000;
        row.step = static_cast<std::int64_t>(random() % 140000);
        row.top = top.data();
        row.bottom = bottom.data();
        row.lastColumn = w - 1;
        row.fy = static_cast<int>(trial % 256);
        std::vector<std::uint8_t> a(64 * 4), b(64 * 4);
        row.out = a.data();
        ScaleRowScalar(row);
        row.out = b.data();
        fast(row);
        ASSERT_EQ(a, b) << "trial " << trial;
    }
}

// Rows of every length around the groups of four, with the last column and
// positions left of the row among the pixels.
TEST(BlendKernels, ScaleRowSse2EqualsScalarAtEveryLength) {
    ScaleKernel fast = ScaleRowSse2();
    if (!fast) GTEST_SKIP() << "no SSE2 on this machine";
    std::mt19937 random(31);
    for (int w : {1, 2, 3, 5, 9}) {
        std::vector<std::uint8_t> top(w * 4), bottom(w * 4);
        for (auto& b : top) b = static_cast<std::uint8_t>(random());
        for (auto& b : bottom) b = static_cast<std::uint8_t>(random());
        for (int count = 1; count <= 19; ++count)
            for (std::int64_t step : {0, 9000, 32767, 65535, 131070}) {
                ScaleRow row;
                row.count = count;
                row.position = static_cast<std::int64_t>(random() % (w * 65535 + 70000)) - 70000;
                row.step = step;
                row.top = top.data();
                row.bottom = bottom.data();
                row.lastColumn = w - 1;
                row.fy = static_cast<int>(random() % 256);
                std::vector<std::uint8_t> a(count * 4), b(count * 4);
                row.out = a.data();
                ScaleRowScalar(row);
                row.out = b.data();
                fast(row);
                ASSERT_EQ(a, b) << "width " << w << " count " << count << " step " << step;
            }
    }
}

// The normal blend into ARGB over every (source alpha, destination alpha)
// pair, each with a spread of colour pairs; groups of opaque source pixels
// among them.
TEST(BlendKernels, NormalArgbIntoArgbOverEveryAlphaPair) {
    std::vector<std::uint8_t> source(65536 * 4), destination(65536 * 4);
    for (int da = 0; da < 256; ++da) {
        for (int i = 0; i < 65536; ++i) {
            std::uint8_t* sp = &source[i * 4];
            std::uint8_t* dp = &destination[i * 4];
            const int colour = i >> 8;
            sp[0] = static_cast<std::uint8_t>(colour), sp[1] = static_cast<std::uint8_t>(255 - colour);
            sp[2] = static_cast<std::uint8_t>(colour * 7), sp[3] = static_cast<std::uint8_t>(i < 4096 ? 255 : i & 255);
            dp[0] = static_cast<std::uint8_t>(colour * 13), dp[1] = static_cast<std::uint8_t>(colour ^ 0x5A);
            dp[2] = static_cast<std::uint8_t>(255 - colour * 3), dp[3] = static_cast<std::uint8_t>(da);
        }
        ExpectSame(kNormalArgbToArgb, source, destination, BlendParams(), "every alpha pair");
        if (HasFailure()) return;
    }
}

// The quotients of whole numbers by 255 that the SIMD blends form from two
// products, for every such number.
TEST(BlendKernels, WholeNumbersOver255WithoutDivision) {
    for (int n = 0; n < 256; ++n) {
        volatile float high = static_cast<float>(n) * kOver255High;
        volatile float low = static_cast<float>(n) * kOver255Low;
        EXPECT_EQ(high + low, static_cast<float>(n) / 255.0f) << n;
    }
}

// Quotients next to a whole number, where a step rounded in another order
// would give one less: equal source and destination colours, a transparent
// source, the colour extremes. Every alpha pair, the source alpha changing
// from pixel to pixel (so opaque pixels also go through the mixed groups);
// the kernels the blends use are compared too.
TEST(BlendKernels, NormalArgbIntoArgbNearWholeQuotients) {
    std::vector<std::uint8_t> source(65536 * 4), destination(65536 * 4);
    const RowKernel active = ActiveBlendKernels().kernels[kNormalArgbToArgb];
    const bool activeCompared = active == Sse2BlendKernels().kernels[kNormalArgbToArgb] ||
                                active == Avx2BlendKernels().kernels[kNormalArgbToArgb] ||
                                active == Avx512BlendKernels().kernels[kNormalArgbToArgb];
    for (int da = 0; da < 256; ++da) {
        const bool odd = da & 1;
        for (int i = 0; i < 65536; ++i) {
            const auto c = static_cast<std::uint8_t>(i >> 8);
            std::uint8_t* sp = &source[i * 4];
            std::uint8_t* dp = &destination[i * 4];
            sp[0] = c, sp[1] = odd ? 255 : c, sp[2] = odd ? c : 0, sp[3] = static_cast<std::uint8_t>(i);
            dp[0] = c, dp[1] = odd ? c : 255, dp[2] = odd ? 0 : c, dp[3] = static_cast<std::uint8_t>(da);
        }
        ExpectSame(kNormalArgbToArgb, source, destination, BlendParams(), "near whole quotients");
        if (!activeCompared)
            ExpectSameAs(active, "active", kNormalArgbToArgb, source, destination, BlendParams(), "near whole quotients");
        if (HasFailure()) return;
    }
}
