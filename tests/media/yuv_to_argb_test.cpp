/*
 * Checks the two YUV-to-ARGB row converters, ConvertYuvRowTable and ConvertYuvRowSse2, against the
 * reference formula test::YuvToArgb. The first test runs every Y, U and V combination without
 * chroma subsampling. The second feeds random, unaligned rows with two-to-one subsampling, a
 * chroma phase and an optional alpha plane, over many widths.
 */
#include "media/yuv_to_argb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/video_fixtures.h"

using namespace quenlow;

namespace {

// Output pixels are 4 bytes each; memcpy reads one as a native 32-bit value without needing
// alignment.
std::uint32_t PixelAt(const std::vector<std::uint8_t>& out, int x) {
    std::uint32_t value;
    std::memcpy(&value, &out[std::size_t(x) * 4], 4);
    return value;
}

}  // namespace

TEST(YuvToArgb, EveryValueFollowsTheFormulaInBothForms) {
    // One row per chroma pair, every luma value along it, no subsampling.
    std::vector<std::uint8_t> y(256), u(256), v(256);
    for (int i = 0; i < 256; ++i) y[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> table(256 * 4), sse2(256 * 4);
    int wrong = 0;
    // All 16,777,216 combinations are checked, but the loops stop after five failures to keep the
    // report short.
    for (int cb = 0; cb < 256 && wrong < 5; ++cb) {
        for (int cr = 0; cr < 256 && wrong < 5; ++cr) {
            std::fill(u.begin(), u.end(), static_cast<std::uint8_t>(cb));
            std::fill(v.begin(), v.end(), static_cast<std::uint8_t>(cr));
            YuvRow row;
            row.y = y.data();
            row.u = u.data();
            row.v = v.data();
            row.chromaShift = 0;
            ConvertYuvRowTable(row, table.data(), 256);
            ConvertYuvRowSse2(row, sse2.data(), 256);
            for (int l = 0; l < 256; ++l) {
                const std::uint32_t want = test::YuvToArgb(l, cb, cr);
                if (PixelAt(table, l) != want || PixelAt(sse2, l) != want) {
                    ADD_FAILURE() << "Y " << l << " U " << cb << " V " << cr << ": table " << std::hex
                                  << PixelAt(table, l) << " SSE2 " << PixelAt(sse2, l) << " formula " << want;
                    ++wrong;
                }
            }
        }
    }
}

TEST(YuvToArgb, SubsampledRowsWithPhaseAndAlphaAgree) {
    // A fixed seed means every run checks the same bytes.
    std::mt19937 random(7);
    std::vector<std::uint8_t> y(200), u(120), v(120), alpha(200);
    for (auto* buffer : {&y, &u, &v, &alpha})
        for (auto& b : *buffer) b = static_cast<std::uint8_t>(random());
    for (int shift : {0, 1}) {
        for (int phase : {0, 1}) {
            // A phase shifts which chroma sample each pixel uses, which only matters when two
            // pixels share a sample.
            if (phase && !shift) continue;
            for (bool withAlpha : {false, true}) {
                // Widths from 0 to 70 cover an empty row and every remainder a vector loop can
                // leave behind.
                for (int width = 0; width <= 70; ++width) {
                    SCOPED_TRACE("shift " + std::to_string(shift) + " phase " + std::to_string(phase) + " width " +
                                 std::to_string(width) + (withAlpha ? " alpha" : ""));
                    YuvRow row;
                    // Offsets of 3 and 5 leave the row pointers unaligned. The planes still fit
                    // width 70: 3+70 luma bytes and 5+36 chroma bytes.
                    row.y = y.data() + 3;
                    row.u = u.data() + 5;
                    row.v = v.data() + 5;
                    row.alpha = withAlpha ? alpha.data() + 3 : nullptr;
                    row.chromaShift = shift;
                    row.phase = phase;
                    // Four spare bytes of 0xEE follow each output, and the whole buffers, spare
                    // bytes included, must match between the two converters.
                    std::vector<std::uint8_t> table(width * 4 + 4, 0xEE), sse2(width * 4 + 4, 0xEE);
                    ConvertYuvRowTable(row, table.data(), width);
                    ConvertYuvRowSse2(row, sse2.data(), width);
                    ASSERT_EQ(table, sse2);
                    for (int x = 0; x < width; ++x) {
                        // For example, with shift 1 and phase 1, pixels 0, 1, 2 and 3 use chroma
                        // samples 0, 1, 1 and 2. Without an alpha plane the expected alpha is 255.
                        const int c = (x + phase) >> shift;
                        ASSERT_EQ(PixelAt(table, x),
                                  test::YuvToArgb(row.y[x], row.u[c], row.v[c], withAlpha ? row.alpha[x] : 255))
                            << x;
                    }
                }
            }
        }
    }
}
